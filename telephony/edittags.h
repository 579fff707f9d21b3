#pragma once

// The tags that the text editor offers: markers such as "<time>" that are replaced by their
// values just before a text is spoken or sent. The editor lists them, shows the default text of
// the kind of text being edited and previews texts with their tags filled in. The tag objects
// of the mailboxes implement it; tests give their own.

#include <string>

class CTagList {
public:
    virtual ~CTagList() = default;

    virtual int Count() const = 0;
    // The tag as texts contain it, and what it stands for; index 0 .. Count() - 1.
    virtual std::string TagName(int index) const = 0;
    virtual std::string TagDescription(int index) const = 0;
    // The default or example text of this kind of text; may be empty.
    virtual std::string DefaultText() const = 0;
    // The text with its tags replaced by their present values.
    virtual std::string ExpandTags(const std::string& text) = 0;
};
