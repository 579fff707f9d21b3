#pragma once

// Remote options: what a caller can reach from a mailbox by pressing a key code, by entering
// the mailbox or by leaving a message there (speakerphone, hang up, record, dial, forward, read
// e-mail, send a LAN, e-mail or YAC message, ...). CRemote is one option, CRemotes a mailbox's
// list of them, stored as one record text per line.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum RemoteOptionType : std::int32_t {
    GoToMailBox = 0,
    SpeakerPhone = 1,
    Hangup = 2,
    ToggleNotify = 3,
    RecordNow = 4,
    ForwardFax = 5,
    DontReconnect = 6,
    GetStatus = 7,
    RunProgram = 8,
    DialThis = 9,
    ForwardCall = 10,
    PlayOrSayHere = 11,
    RepeatGreeting = 12,
    ReadUnreadEMail = 13,
    ReadTodaysEMail = 14,
    SearchEMail = 15,
    RecordGreeting = 16,
    RecordFile = 17,
    SayMenu = 18,
    LANNotify = 19,
    SendEMail = 20,
    YACMessage = 21,
};

enum RemoteInvoke : std::int32_t {
    ByKey = 0,        // the caller's digits match KY
    OnEnter = 1,      // the caller enters the mailbox
    AfterMessage = 2, // the caller left a message
};

// The name of the mailbox with a GUID, "" when there is none. The mailbox tree sets it; unset,
// every name is empty.
using MailboxNameLookup = std::function<std::string(const std::string& guid)>;
void SetMailboxNameLookup(MailboxNameLookup lookup);

class CRemote {
public:
    CRemote() = default;
    CRemote(const CRemote& other);
    CRemote& operator=(const CRemote&) = delete;

    // IV 0 allows every type; IV 1 and 2 the types that make sense then; others none.
    bool AllowedWhen(std::int32_t iv) const;
    // Types 1, 2 and 7 also take their default key ("80", "*", "100").
    void SetType(std::int32_t type);
    void SetInvoke(std::int32_t iv) { IV = iv; }
    void SetKey(const std::string& key) { KY = key; }

    // The next value (tabs become blanks); an empty text or "(null)" is not added and the count
    // comes back instead of an index.
    int AddValue(const std::string& text);
    // Value n, padding with "x" up to it; type 11 keeps its line breaks as "<rn>", type 20 is
    // stored scrambled.
    void SetValue(int n, const std::string& text);
    // Value n as the option means it; "" when there is none.
    std::string GetValue(int n) const;
    // All values from tab-separated pieces (each cut at 512 characters; empty ones left out).
    void SetValues(const std::string& text);
    std::string GetValues() const;
    int ValueCount() const { return int(Values.size()); }
    // The values as stored.
    const std::vector<std::string>& StoredValues() const { return Values; }

    // "" for "(null)"; an empty menu text becomes the type's default first.
    std::string GetMenuText();
    // "default" stands for string 34 of the table; "" stores "(null)" (no menu text).
    void SetMenuText(const std::string& text);
    // Lines "T" and "DM" of the string of the option's type.
    std::string TypeName() const;
    std::string DefaultMenuText() const;
    // The menu text with "<code>" and "<param1>", "<param2>", ... filled in.
    std::string MenuPrompt() const;
    // One line about the values, for lists (the notification options read their settings
    // through MailboxHooks); never shows a password.
    std::string Summary() const;

    // The record form: a name=value list (ID, IV, KY, MT, V0, V1, ...) on one line.
    void SetText(const std::string& text);
    std::string GetText() const;

    std::int32_t Type = GoToMailBox;
    std::int32_t IV = ByKey;
    std::string KY;
    std::string MT;

private:
    std::vector<std::string> Values;
};

class CRemotes {
public:
    CRemotes() = default;
    CRemotes(const CRemotes&) = delete;
    CRemotes& operator=(const CRemotes&) = delete;

    CRemote* Add();
    CRemote* AddCopy(const CRemote& option);
    // Destroys and removes the option when it is in the list; the new count.
    int Remove(const CRemote* option);
    CRemote* Items(int index) const;
    int Count() const { return int(items_.size()); }
    void Clear() { items_.clear(); }

    // The first option from *start on that the digits or the trigger select; its index goes to
    // *start (the count when there is none). With the prefix flag (IV 0 only) an option's key
    // need only begin to match, whatever its own IV.
    CRemote* Find(int* start, std::int32_t iv, bool prefix, const std::string& digits) const;
    // The spoken menu: every option's prompt in list order.
    std::string MenuText() const;

    // One record per line; a text without records is read in the short form
    // "type&key&values;type&key&values;...".
    void SetText(const std::string& text);
    std::string GetText() const;

private:
    std::vector<std::unique_ptr<CRemote>> items_;
};
