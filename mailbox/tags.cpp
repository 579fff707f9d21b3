/*
 * Replaces markers in greetings and notices with values. LoadDefinitions fills the tag list from
 * the string table, the Set...Values methods store values by id, and ReplaceTags puts them into
 * the text. Base constructors run first, so the list holds time tags, then caller tags, then
 * mailbox tags, and each SetValues method calls the one of its base class. ExpandTags refreshes
 * the values from the public fields before replacing, so fields must be set before that call.
 * Moment is taken at construction and does not follow the clock.
 */
#include "mailbox/tags.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/inifile.h"
#include "foundation/core/stringliststore.h"
#include "foundation/core/tfile.h"
#include "telephony/plainspokentext.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kSection = "CTags";

} // namespace

// --- CTags -------------------------------------------------------------------------------------

CTags::CTags() : Moment(TDateTime::Now()) {
    // Loading ends at the first gap, so BASE000 to BASE014 must all be defined for the line-break
    // tag, id 14, to be reached.
    LoadDefinitions("BASE", 0);
    SetTimeValues();
}

std::string CTags::ExpandTags(const std::string& text) {
    SetTimeValues();
    return ReplaceTags(text);
}

void CTags::LoadDefinitions(const std::string& prefix, int first) {
    CINIValuesDVP table(kSection);
    for (int n = first; n < INT_MAX; ++n) {
        char key[64];
        // The prefix is cut to 40 characters so that key and number fit the buffer. "BASE" with 0
        // gives "BASE000", "CALLER" with 100 gives "CALLER100".
        std::snprintf(key, sizeof key, "%.40s%03d", prefix.c_str(), n);
        // A missing key reads as an empty text, which ends the list.
        const std::string definition = table.ReadString(key);
        if (definition.find("NAME=") == std::string::npos) break;
        const CStringListStore lines(definition);
        CTag* tag = AddTag(lines.GetValue("NAME"));
        // For a NAME already in the list AddTag returns the old tag, so its former id is gone and
        // SetValue for that id does nothing.
        tag->id = n;
        tag->DESCRIPTION = lines.GetValue("DESCRIPTION");
    }
}

CTag* CTags::FindTag(std::string_view name) const {
    for (const auto& tag : tags_)
        if (tag->NAME == name) return tag.get();
    return nullptr;
}

CTag* CTags::AddTag(std::string_view name) {
    // The returned pointer survives growth of the list, because the vector holds owning pointers;
    // deleting the tag ends it. A new tag has id 0 until the caller numbers it.
    if (CTag* tag = FindTag(name)) return tag;
    auto tag = std::make_unique<CTag>();
    tag->NAME = std::string(name);
    tags_.push_back(std::move(tag));
    return tags_.back().get();
}

void CTags::SetValue(std::int32_t id, const std::string& value) {
    for (const auto& tag : tags_) {
        if (tag->id == id) {
            tag->value = value;
            return;
        }
    }
}

CTag* CTags::Item(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return tags_[std::size_t(index)].get();
}

void CTags::DeleteTag(int index) {
    if (index < 0 || index >= Count()) return;
    tags_.erase(tags_.begin() + index);
}

void CTags::DeleteAll() {
    tags_.clear();
}

void CTags::SetTimeValues() {
    ValuesSet = true;
    const CTTime words;
    const TDateTime m = Moment;
    SetValue(kTagTime12, words.Time12Text(m));
    SetValue(kTagHour, std::to_string(m.Hour()));
    SetValue(kTagMinute, std::to_string(m.Minute()));
    SetValue(kTagDateWords, words.DateWords(m));
    SetValue(kTagAmPm, words.AmPm(m));
    SetValue(kTagMonthName, words.MonthName(m));
    SetValue(kTagMonth, std::to_string(m.Month()));
    SetValue(kTagDay, std::to_string(m.Day()));
    SetValue(kTagYear, std::to_string(m.Year()));
    SetValue(kTagDayName, words.DayName(m));
    SetValue(kTagWeekDay, std::to_string(m.DayOfWeek() + 1));
    SetValue(kTagPartOfDay, words.PartOfDay(m));
    SetValue(kTagLineBreak, "\r\n");
}

std::string CTags::ReplaceTags(const std::string& text) const {
    // Breaks are removed before the values go in, so those that come with a value, such as the CR
    // LF of id 14, stay in the result.
    std::string out = CTString::RemoveLineBreaks(text);
    // In list order: a value holding a later tag's NAME is replaced again by that tag.
    for (const auto& tag : tags_) {
        // An empty NAME would be found at position 0 of every text, so it has to be skipped before
        // the search.
        if (tag->NAME.empty() || tag->NAME.find("<!") != std::string::npos) continue;
        if (out.find(tag->NAME) == std::string::npos) continue;
        out = CTString::ReplaceAll(out, tag->NAME, tag->value);
    }
    return out;
}

// --- CCallerTags -------------------------------------------------------------------------------

CCallerTags::CCallerTags() {
    SampleText = "Good <day of week> <day segment>. We are not home. So please leave a message "
                 "after the beep. Bye bye.";
    LoadDefinitions("CALLER", 100);
}

std::string CCallerTags::ExpandTags(const std::string& text) {
    std::string source = text;
    // The extension is tested first, so ordinary text causes no file lookup. A ".txt" name without
    // a file is expanded as plain text.
    if (CTFile::HasExtension(text, "txt") && CTFile::FileExists(text)) {
        CTFile file;
        source = file.ReadTextFile(text);
    }
    SetCallerValues();
    return ReplaceTags(source);
}

void CCallerTags::SetCallerValues() {
    SetTimeValues();
    SetValue(kTagCallerName, PlainSpokenText(CallerName));
    SetValue(kTagCallType, Type);
    // Id 211 lies in the range that CMailboxTags loads. With only caller tags loaded SetValue
    // finds no such tag and does nothing, unless the CALLER list runs that far.
    SetValue(kTagExtraValue, ExtraValue);
    if (Length > 0) {
        char buf[32];
        // 75 seconds give "1:15" and 3600 give "60:00", as hours are not split off. Zero or less
        // gives "0".
        std::snprintf(buf, sizeof buf, "%d:%02d", int(Length / 60), int(Length % 60));
        SetValue(kTagLength, buf);
    } else {
        SetValue(kTagLength, "0");
    }
    if (!Number.empty() && CTString::DigitSum(Number.c_str()) != 0)
        SetValue(kTagNumber,
                 PlainSpokenText(NumberFormatting ? CTString::SpeakableNumber(Number) : Number));
    else
        SetValue(kTagNumber, "Unknown number");
}

// --- CMailboxTags ------------------------------------------------------------------------------

CMailboxTags::CMailboxTags() {
    SampleText = "<type> call in mailbox <mailbox> from <name> <number> at <time>";
    LoadDefinitions("MAILBOX", 200);
}

std::string CMailboxTags::ExpandTags(const std::string& text) {
    SetMailboxValues();
    return ReplaceTags(text);
}

void CMailboxTags::SetMailboxValues() {
    SetCallerValues();
    SetValue(kTagMailboxName, MailboxName);
    SetValue(kTagMessageCount, MessageCount);
    // Text that does not start with a number reads as 0 and takes the plural, as does an empty
    // count.
    SetValue(kTagMessageWord,
             std::strtol(MessageCount.c_str(), nullptr, 10) == 1 ? "message" : "messages");
    SetValue(kTagAccessCode, CTString::SpeakableNumber(AccessCode));
    SetValue(kTagPreviousMailboxKey, PreviousMailboxKey);
    SetValue(kTagRewindKey, RewindKey);
    SetValue(kTagForwardKey, ForwardKey);
    SetValue(kTagPreviousMessageKey, PreviousMessageKey);
    SetValue(kTagNextKey, NextKey);
    SetValue(kTagClearKey, ClearKey);
    SetValue(kTagDeleteKey, DeleteKey);
    SetValue(kTagRemoteMenu, RemoteMenu);
}
