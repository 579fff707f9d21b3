#pragma once

// Tags in greetings, prompts, notices and subjects: markers such as "<time>" or "<name>" that
// are replaced by their values just before a text is spoken or sent. The tags themselves (the
// NAME as texts contain it and a DESCRIPTION for the user) are defined in section "CTags" of
// the string table; the program numbers them and knows what value each number stands for.

#include "foundation/core/datetime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct CTag {
    std::int32_t id = 0;
    std::string NAME;
    std::string DESCRIPTION;
    std::string value;
};

// The ids whose values the tag objects give.
enum TagId : std::int32_t {
    kTagTime12 = 0,
    kTagHour = 1,
    kTagMinute = 2,
    kTagDateWords = 3,
    kTagAmPm = 4,
    kTagMonthName = 5,
    kTagMonth = 6,
    kTagDay = 7,
    kTagYear = 8,
    kTagDayName = 9,
    kTagWeekDay = 10,
    kTagPartOfDay = 11,
    kTagLineBreak = 14,
    kTagCallerName = 100,
    kTagNumber = 101,
    kTagCallType = 102,
    kTagLength = 103,
    kTagMailboxName = 200,
    kTagMessageCount = 201,
    kTagMessageWord = 202,
    kTagAccessCode = 203,
    kTagPreviousMailboxKey = 204,
    kTagRewindKey = 205,
    kTagForwardKey = 206,
    kTagPreviousMessageKey = 207,
    kTagNextKey = 208,
    kTagClearKey = 209,
    kTagDeleteKey = 210,
    kTagExtraValue = 211,
    kTagRemoteMenu = 212,
};

class CTags {
public:
    // Moment now, the time tags defined ("BASE000" on) and their values set.
    CTags();
    virtual ~CTags() = default;
    CTags(const CTags&) = delete;
    CTags& operator=(const CTags&) = delete;

    // The text with its tags replaced. Here only the time tags have values.
    virtual std::string ExpandTags(const std::string& text);

    // Reads the definitions "<prefix><nnn>" from the first number on, up to the first key
    // without a "NAME=" line. A NAME defined twice keeps its place and takes the later id.
    void LoadDefinitions(const std::string& prefix, int first);
    // The first tag whose NAME is the name exactly (letter case counts).
    CTag* FindTag(std::string_view name) const;
    CTag* AddTag(std::string_view name);
    // The value of the first tag with the id; nothing when there is none.
    void SetValue(std::int32_t id, const std::string& value);
    int Count() const { return int(tags_.size()); }
    CTag* Item(int index) const;
    void DeleteTag(int index);
    void DeleteAll();

    // Ids 0 to 11 and 14 from the moment.
    void SetTimeValues();
    // Typed line breaks (CR LF) removed, then each tag in list order replaced by its value; a
    // NAME holding "<!" is markup for the player and stays.
    std::string ReplaceTags(const std::string& text) const;

    bool ValuesSet = false;
    // The default or example text of this kind of tag text.
    std::string SampleText;
    TDateTime Moment;

private:
    std::vector<std::unique_ptr<CTag>> tags_;
};

// Tags of a call.
class CCallerTags : public CTags {
public:
    CCallerTags();

    // A name of a ".txt" file that exists becomes the file's text; then the call values are set
    // and the tags replaced.
    std::string ExpandTags(const std::string& text) override;
    // Time values, then ids 100 to 103 and 211. The caller name and number come from caller ID,
    // which the caller controls: they go in as plain words, never as tags or play-list syntax.
    void SetCallerValues();

    bool NumberFormatting = true; // the number is spoken digit by digit
    std::int32_t Length = 0;      // seconds of the message
    std::string CallerName = "Sam Taylor";
    std::string Number = "713-555-1212";
    std::string Type = "voice";
    std::string ExtraValue;
};

// Tags of a mailbox and a call.
class CMailboxTags : public CCallerTags {
public:
    CMailboxTags();

    // The mailbox values set and the tags replaced; a file name stays a file name.
    std::string ExpandTags(const std::string& text) override;
    // Caller values, then ids 200 to 210 and 212.
    void SetMailboxValues();

    std::string MailboxName = "My Mailbox";
    std::string MessageCount = "0";
    std::string Spare1;
    std::string Spare2;
    std::string PreviousMailboxKey;
    std::string RewindKey;
    std::string PreviousMessageKey;
    std::string RemoteMenu;
    std::string ForwardKey;
    std::string NextKey;
    std::string ClearKey;
    std::string DeleteKey;
    std::string AccessCode;
};
