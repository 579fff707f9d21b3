/*
 * Keeps a mailbox's remote options: it reads and writes them as text, finds the one that a
 * caller's digits or an event select, and builds the spoken menu. The list owns its options and
 * passes each record line to one of them, which holds its values in stored form. That form depends
 * on the option's type, so the type has to be set before a value is written or read. Menu texts
 * and type names come from a numbered string table. The mailbox name lookup and the hooks are
 * shared by all options, and one that is unset gives an empty result.
 */
#include "mailbox/remote.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/stringliststore.h"
#include "foundation/core/tfile.h"
#include "mailbox/hooks.h"
#include "mailbox/tonecodes.h"
#include "platform/text.h"
#include "telephony/audiopreset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

constexpr const char* kSection = "TRemotePropertiesForm";
constexpr int kDefaultMenuString = 34;
constexpr int kMaxValuePiece = 512;
constexpr int kMaxShortField = 256;

// Built on first use, so the lookup can be set even while other static objects are still being
// constructed.
MailboxNameLookup& mailboxLookup() {
    static MailboxNameLookup lookup;
    return lookup;
}

// "(null)" as a menu text means deliberately silent, while an empty one means that the type's
// default has yet to be filled in.
bool isNull(std::string_view text) {
    return CTString::EqualsNoCase(text, "(null)");
}

// A tab separates values in GetValues, so one left inside a value would split it in two when
// SetValues reads the text back.
std::string tabsToBlanks(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

// The value of the line of that name as it stands: "(null)" stays "(null)".
std::string rawValue(const CStringListStore& list, std::string_view name) {
    // The first matching line wins. A missing name and an empty value both give "", which
    // CRemote::SetText takes as "keep the menu text there is".
    for (const std::string& line : list.Lines) {
        const auto eq = line.find('=');
        if (eq != std::string::npos &&
            CTString::EqualsNoCase(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

// Clamps to 32 bits, so "3000000000" gives 2147483647. Text that doesn't start with a number gives
// 0, which is GoToMailBox.
int intOf(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int(v);
}

std::string tableValue(int n, const char* name) {
    CINIValuesDVP table(kSection);
    return table.ReadNumberedValue(n, name);
}

// An unset hook, or one that throws a std::exception, yields an empty result of the hook's own
// return type. Anything else thrown passes through.
template <class F> auto callHook(const F& hook, const std::string& arg) -> decltype(hook(arg)) {
    using R = decltype(hook(arg));
    if (!hook) return R();
    try {
        return hook(arg);
    } catch (const std::exception&) {
        return R();
    }
}

} // namespace

void SetMailboxNameLookup(MailboxNameLookup lookup) {
    mailboxLookup() = std::move(lookup);
}

// --- CRemote -----------------------------------------------------------------------------------

CRemote::CRemote(const CRemote& other) {
    // Comes first because it may put in a default key; the lines below then overwrite that with
    // the source's own values.
    SetType(other.Type);
    IV = other.IV;
    SetText(other.GetText());
    // Taken straight from the source, so that a Hangup option with another key can't end up with
    // the "*" that SetType gave it.
    KY = other.KY;
    std::string menu;
    if (isNull(other.MT))
        menu = "";
    else if (other.MT.empty())
        menu = other.DefaultMenuText();
    else
        menu = other.MT;
    // SetMenuText turns "" back into "(null)", so a silent option stays silent in the copy.
    SetMenuText(menu);
    // The values as they are: through the tab-joined text a value longer than 512 characters
    // (a scrambled e-mail setup easily is) would be cut and an empty one would shift the rest.
    Values = other.Values;
}

bool CRemote::AllowedWhen(std::int32_t iv) const {
    static constexpr std::int32_t kOnEnter[] = {0, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 18, 20};
    static constexpr std::int32_t kAfterMessage[] = {0, 2, 5, 8, 9, 10, 11};
    switch (iv) {
    case ByKey:
        return true;
    case OnEnter:
        return std::find(std::begin(kOnEnter), std::end(kOnEnter), Type) != std::end(kOnEnter);
    case AfterMessage:
        return std::find(std::begin(kAfterMessage), std::end(kAfterMessage), Type) !=
               std::end(kAfterMessage);
    default:
        return false;
    }
}

// Types without a default key leave KY alone: an option changed from Hangup to DialThis still has
// "*". Set the key after the type, or the default replaces it.
void CRemote::SetType(std::int32_t type) {
    Type = type;
    switch (type) {
    case SpeakerPhone:
        KY = "80";
        break;
    case Hangup:
        KY = "*";
        break;
    case GetStatus:
        KY = "100";
        break;
    default:
        break;
    }
}

int CRemote::AddValue(const std::string& text) {
    // The result alone doesn't tell whether the text was added: with two values present, a skipped
    // text and an added one both return 2. Compare ValueCount for that.
    if (text.empty() || isNull(text)) return int(Values.size());
    Values.push_back(tabsToBlanks(text));
    return int(Values.size()) - 1;
}

void CRemote::SetValue(int n, const std::string& text) {
    if (n < 0) return;
    // Pads up to and including n, and the last line then replaces entry n. Setting value 2 of an
    // empty option leaves "x", "x" and the new text.
    while (int(Values.size()) <= n)
        Values.emplace_back("x");
    std::string stored = text;
    if (Type == PlayOrSayHere) stored = CTString::ReplaceAll(stored, "\r\n", "<rn>");
    if (Type == SendEMail) stored = CTString::Scramble(stored);
    Values[std::size_t(n)] = tabsToBlanks(stored);
}

std::string CRemote::GetValue(int n) const {
    if (n < 0 || n >= int(Values.size())) return {};
    const std::string& stored = Values[std::size_t(n)];
    // Undoes what SetValue did for the same type. If the type changes in between, the stored text
    // is decoded by the wrong rule.
    if (Type == PlayOrSayHere) return CTString::ReplaceAll(stored, "<rn>", "\r\n");
    if (Type == SendEMail) return CTString::Unscramble(stored);
    return stored;
}

void CRemote::SetValues(const std::string& text) {
    Values.clear();
    // Pieces are taken as already in stored form, with no encoding by type. Since empty ones are
    // skipped, "a", "" and "b" become values 0 and 1, not 0 and 2.
    for (const std::string& value : platform::text::split(text, '\t'))
        AddValue(CTString::CutText(value, kMaxValuePiece));
}

std::string CRemote::GetValues() const {
    std::string text;
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i) text += '\t';
        text += Values[i];
    }
    return text;
}

std::string CRemote::GetMenuText() {
    if (isNull(MT)) return {};
    // The default is kept in MT, so a later change of type doesn't bring in the new type's text.
    if (MT.empty()) MT = DefaultMenuText();
    return MT;
}

void CRemote::SetMenuText(const std::string& text) {
    if (CTString::EqualsNoCase(text, "default"))
        MT = tableValue(kDefaultMenuString, "DM");
    else if (text.empty())
        MT = "(null)";
    else
        MT = text;
}

std::string CRemote::TypeName() const {
    return tableValue(Type, "T");
}

std::string CRemote::DefaultMenuText() const {
    return tableValue(Type, "DM");
}

std::string CRemote::MenuPrompt() const {
    if (MT.empty() || isNull(MT)) return {};
    std::string prompt = CTString::ReplaceAll(MT, "<code>", KY);
    // Placeholders count from 1 and values from 0, so "<param1>" is Values[0]. The closing ">"
    // keeps "<param1>" from matching "<param10>". A placeholder beyond the last value stays in the
    // text.
    for (std::size_t i = 1; i <= Values.size(); ++i) {
        const std::string placeholder = "<param" + std::to_string(i) + ">";
        if (prompt.find(placeholder) == std::string::npos) continue;
        std::string value = Values[i - 1];
        // The first value of this type is a mailbox GUID, which means nothing when spoken, so the
        // mailbox's name takes its place.
        if (Type == GoToMailBox && i == 1) value = callHook(mailboxLookup(), Values[0]);
        prompt = CTString::ReplaceAll(prompt, placeholder, value);
    }
    return prompt;
}

std::string CRemote::Summary() const {
    std::string text;
    // What the notification subsystem reads of the settings; an unset hook reads as nothing.
    const MailboxHooks hooks = GetMailboxHooks();
    switch (Type) {
    case PlayOrSayHere:
        text = CAudioPreset(GetValue(0)).POS;
        break;
    case LANNotify:
        text = callHook(hooks.lanMessageTemplate, GetValue(0));
        break;
    case SendEMail: {
        // Only the addresses: the settings also hold the mail server's password.
        const auto recipients = callHook(hooks.mailRecipients, GetValue(0));
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            if (i) text += ",";
            text += recipients[i];
        }
        break;
    }
    case YACMessage:
        text = callHook(hooks.yacMessage, GetValue(1));
        break;
    default:
        for (std::size_t i = 0; i < Values.size(); ++i) {
            if (i) text += " & ";
            text += Values[i];
        }
        break;
    }
    // Decoded values can hold line breaks, which would not fit a one-line summary.
    return CTString::ReplaceAll(text, "\r\n", " ");
}

void CRemote::SetText(const std::string& text) {
    Values.clear();
    const CStringListStore list(text);
    // Read before the menu text, because DefaultMenuText looks up its string by Type. A field
    // missing from the record keeps its present value.
    Type = list.ReadInt("ID", Type);
    IV = list.ReadInt("IV", IV);
    KY = list.ReadString("KY", KY);
    // "(null)" is the silent menu text and must survive a save.
    const std::string mt = rawValue(list, "MT");
    if (!mt.empty()) MT = mt;
    if (MT.empty()) MT = DefaultMenuText();
    // An empty value between others keeps its place, so the ones after it stay where they were.
    std::vector<std::string> values;
    for (int i = 0;; ++i) {
        const std::string name = "V" + std::to_string(i);
        // The "=" must follow the name directly, so looking for "V1" doesn't stop at "V10=". The
        // length test comes first to keep the index inside the line.
        const bool present = std::any_of(list.Lines.begin(), list.Lines.end(), [&](const std::string& line) {
            return line.size() > name.size() && line[name.size()] == '=' &&
                   CTString::EqualsNoCase(std::string_view(line).substr(0, name.size()), name);
        });
        // Numbering ends at the first gap: with V0, V1 and V3 present, V3 is not read.
        if (!present) break;
        values.push_back(list.GetValue(name));
    }
    while (!values.empty() && values.back().empty()) values.pop_back();
    // Added directly, since AddValue would drop the empty ones and shift those after them.
    for (const std::string& value : values) Values.push_back(tabsToBlanks(value));
}

std::string CRemote::GetText() const {
    CStringListStore list;
    // ID goes first because CRemotes::SetText recognises a record by a line that begins with it.
    list.Lines.push_back("ID=" + std::to_string(Type));
    list.Lines.push_back("IV=" + std::to_string(IV));
    list.Lines.push_back("KY=" + KY);
    list.Lines.push_back("MT=" + MT);
    for (std::size_t i = 0; i < Values.size(); ++i)
        list.Lines.push_back("V" + std::to_string(i) + "=" + Values[i]);
    return CStringListStore::Encode(list.GetText());
}

// --- CRemotes ----------------------------------------------------------------------------------

CRemote* CRemotes::Add() {
    // Each option has its own allocation, so the returned pointer stays valid while the list
    // grows, until Remove, Clear or SetText destroys the option.
    items_.push_back(std::make_unique<CRemote>());
    return items_.back().get();
}

CRemote* CRemotes::AddCopy(const CRemote& option) {
    items_.push_back(std::make_unique<CRemote>(option));
    return items_.back().get();
}

int CRemotes::Remove(const CRemote* option) {
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [option](const auto& item) { return item.get() == option; });
    if (it != items_.end()) items_.erase(it);
    return Count();
}

CRemote* CRemotes::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[std::size_t(index)].get();
}

CRemote* CRemotes::Find(int* start, std::int32_t iv, bool prefix, const std::string& digits) const {
    // A null or negative start means 0. After a hit *start is the index of that option, so to go
    // on searching the caller must add 1; otherwise the same option comes back.
    for (int i = start && *start > 0 ? *start : 0; i < Count(); ++i) {
        const CRemote& option = *items_[std::size_t(i)];
        bool qualifies;
        if (prefix)
            qualifies = iv == ByKey && MatchTonePrefix(option.KY, digits);
        else
            qualifies = option.IV == iv && (iv != ByKey || MatchTonePattern(option.KY, digits));
        if (qualifies) {
            if (start) *start = i;
            return items_[std::size_t(i)].get();
        }
    }
    if (start) *start = Count();
    return nullptr;
}

std::string CRemotes::MenuText() const {
    std::string text;
    // A flag rather than the index, because silent options are skipped: a separator goes only
    // between prompts that are really there.
    bool first = true;
    for (const auto& option : items_) {
        const std::string prompt = option->MenuPrompt();
        if (prompt.empty()) continue;
        // A sound file is a piece of its own in the play list.
        if (!first) text += CTFile::HasExtension(prompt, "wav") ? "\r\n ++ " : " \r\n";
        text += prompt;
        first = false;
    }
    return text;
}

void CRemotes::SetText(const std::string& text) {
    Clear();
    const auto lines = platform::text::splitLines(text);
    // One line with a non-empty ID is enough for every non-empty line to be read as a record.
    const bool records = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        const auto eq = line.find('=');
        return eq != std::string_view::npos && eq + 1 < line.size() &&
               CTString::EqualsNoCase(line.substr(0, eq), "ID");
    });
    if (records) {
        for (std::string_view line : lines)
            if (!line.empty()) Add()->SetText(std::string(line));
        return;
    }
    // The short form of older mailbox files: type&key&values; ...
    const char* p = text.c_str();
    char field[kMaxShortField + 1];
    for (;;) {
        const char* q = CTString::NextField(p, field, '&', kMaxShortField);
        if (!q) break;
        // Added before its key and values are read, so if the text ends early the option stays
        // with what it has so far.
        CRemote* option = Add();
        // The type goes before the key, so "2&9&;" gives a Hangup option with key "9" instead of
        // its default "*".
        option->SetType(intOf(field));
        p = q;
        q = CTString::NextField(p, field, '&', kMaxShortField);
        if (!q) break;
        option->SetKey(field);
        p = q;
        q = CTString::NextField(p, field, ';', kMaxShortField);
        if (!q) break;
        option->SetValues(field);
        p = q;
    }
}

std::string CRemotes::GetText() const {
    std::string text;
    for (const auto& option : items_)
        text += option->GetText() + "\r\n";
    return text;
}
