#pragma once

// Readers of the bracket-tag files of earlier versions (old mailboxes, schedules and the old fax
// phone book): tags in angle brackets with name="value" attributes, nested by opening ("N") and
// closing ("/") tags, items in "I" tags, a "?" header with the version. Two dialects exist:
// CEXML, whose nodes and items carry the caller's field list, and CXML, whose items always carry
// Name, Number and Company. Both only read. Values are the file's bytes as they stand (the old
// files are Windows-1252); OldTextToUtf8 turns them into texts.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised by the readers when a file is not a bracket-tag file or cannot be read as one.
class COldXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text of an old file as UTF-8: valid UTF-8 stays as it is, anything else is read as
// Windows-1252 (its five unassigned bytes as the control characters of the same number).
std::string OldTextToUtf8(std::string_view text);

// The most nodes open at once; a deeper file is refused.
inline constexpr int kOldXmlMaxDepth = 256;

// ---- CEXML: fields given by the caller ---------------------------------------------------------

class CMItem {
public:
    CMItem(std::vector<std::string> fieldNames, std::int64_t id);
    virtual ~CMItem() = default;
    CMItem(const CMItem&) = delete;
    CMItem& operator=(const CMItem&) = delete;

    // The value of the field of that name (exact case); "0" when the item has no such field.
    std::string GetValue(std::string_view fieldName) const;
    // Sets the field of that name; false when the item has no such field.
    bool SetValue(std::string_view fieldName, std::string value);
    bool SetValue(int index, std::string value);
    int FieldCount() const { return static_cast<int>(fieldNames_.size()); }
    // "" beyond the end.
    std::string FieldName(int index) const;
    std::string FieldValue(int index) const;
    const std::vector<std::string>& FieldNames() const { return fieldNames_; }

    std::string Name;
    // The time in seconds plus a running counter; 0 for a root.
    std::int64_t Id = 0;

private:
    std::vector<std::string> fieldNames_;
    std::vector<std::string> values_;
};

class CMNode : public CMItem {
public:
    CMNode(std::vector<std::string> fieldNames, std::int64_t id, CMNode* parent);

    // A new child node or item carrying this node's field names.
    CMNode* AddChild();
    CMItem* AddItem();
    int ChildCount() const { return static_cast<int>(children_.size()); }
    // Null beyond the end.
    CMNode* Child(int index) const;
    int ItemCount() const { return static_cast<int>(items_.size()); }
    CMItem* Item(int index) const;
    CMNode* Parent() const { return parent_; }

    // Set on the nodes directly below the root.
    bool TopLevel = false;
    std::int32_t Type = 0;

private:
    std::vector<std::unique_ptr<CMNode>> children_;
    std::vector<std::unique_ptr<CMItem>> items_;
    CMNode* parent_ = nullptr;
};

class CEXML {
public:
    CEXML();
    ~CEXML();
    CEXML(const CEXML&) = delete;
    CEXML& operator=(const CEXML&) = delete;

    // Every node and item read afterwards carries this field.
    void AddField(std::string name);
    const std::vector<std::string>& Fields() const { return fields_; }

    // Drops the tree and reads the file. False when it cannot be opened (the tree is then
    // empty). A file that is not a bracket-tag file raises COldXmlError; a damaged one (a tag
    // that does not end, nodes nested too deep) also shows a box first.
    bool LoadFile(const std::string& path);
    // The root, made with the name "Root", the number 0 and the reader's fields when there is
    // none.
    CMNode* GetRoot();

    int Major = 0;
    int Minor = 0;

private:
    std::vector<std::string> fields_;
    std::unique_ptr<CMNode> root_;
};

// ---- CXML: items of Name, Number and Company ----------------------------------------------------

class MItem {
public:
    // The fields are Name, Number, Company and then the given ones.
    MItem(const std::vector<std::string>& extraFields);
    virtual ~MItem() = default;
    MItem(const MItem&) = delete;
    MItem& operator=(const MItem&) = delete;

    // The value of the field of that name (exact case); "0" when the item has no such field.
    std::string GetValue(std::string_view fieldName) const;
    // Setting field 0 (Name) also sets the item's name.
    bool SetValue(std::string_view fieldName, std::string value);
    bool SetValue(int index, std::string value);
    int FieldCount() const { return static_cast<int>(fieldNames_.size()); }
    std::string FieldName(int index) const;

    std::string Name;
    // From one running counter of the process, starting at 1.
    std::int64_t Id = 0;

private:
    std::vector<std::string> fieldNames_;
    std::vector<std::string> values_;
};

class MNode : public MItem {
public:
    MNode(const std::vector<std::string>& extraFields, MNode* parent);

    MNode* AddChild();
    MItem* AddItem();
    int ChildCount() const { return static_cast<int>(children_.size()); }
    MNode* Child(int index) const;
    int ItemCount() const { return static_cast<int>(items_.size()); }
    MItem* Item(int index) const;
    MNode* Parent() const { return parent_; }

    int Flag = 0;

private:
    std::vector<std::string> extraFields_;
    std::vector<std::unique_ptr<MNode>> children_;
    std::vector<std::unique_ptr<MItem>> items_;
    MNode* parent_ = nullptr;
};

class CXML {
public:
    CXML();
    ~CXML();
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;

    void AddField(std::string name);

    // Drops the tree and reads the file; false when it cannot be opened. A file that is not a
    // bracket-tag file or ends inside a tag raises COldXmlError.
    bool LoadFile(const std::string& path);
    // The root, made with the name "Root" when there is none.
    MNode* GetRoot();
    bool HasRoot() const { return root_ != nullptr; }

    int Major = 0;
    int Minor = 0;

private:
    std::vector<std::string> fields_;
    std::unique_ptr<MNode> root_;
};
