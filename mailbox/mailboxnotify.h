#pragma once

// The notifications of calls: after a call its record is completed and the mailbox's settings
// decide whether and how the owner is told (phone or pager call, e-mail job, LAN message, YAC
// broadcast, a forwarded fax), and whether a call-log line and a backup copy are made. The
// main window owns the list of pending notifications, hands it to each messenger, walks it
// with its notification timer and hands each due one to the senders.

#include "foundation/core/datetime.h"
#include "foundation/core/rxcall.h"
#include "mailbox/seams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCallRecordList;
struct PhoneBookEntry;
class CMailBoxNode;
class CNotes;

// What the line player tells about the call's recording.
struct LinePlayerState {
    bool TrimSilence = false; // it cuts the silence off the end of a recording
    std::int32_t SilenceSeconds = 0;
    bool CallerGone = false;   // the caller had hung up when the recording ended
    bool RecordedSound = true; // something in it rose to the silence threshold
};

class CMailBoxNotify {
public:
    // All ways off, texts empty, due now, no LAN request and no fax list.
    CMailBoxNotify();

    RXCALL* CallRecord() { return &Call; }
    const RXCALL* CallRecord() const { return &Call; }
    void SetCallRecord(const RXCALL& record) { Call = record; }
    // The files of the unread faxes of the mailboxes in the GUID list (";"-separated), in the
    // order of the list and then of the records.
    const std::vector<std::string>& CollectFaxFiles(const CCallRecordList* records,
                                                    const std::string& guids);
    // The ";"-separated items of the text.
    const std::vector<std::string>& SetFaxFiles(const std::string& text);

    bool Pager = false;
    bool Phone = false;
    bool EMail = false;
    bool FaxForward = false;
    bool Special = false; // a command for the main window ("<reboot>" and minutes)
    bool LAN = false;
    bool YAC = false;
    bool Deleted = false; // executed; removed by the next purge

    std::string Number; // phone, pager or fax number
    std::string PagerData;
    std::string Digits;
    std::string CallerName;
    std::string SpecialText; // the special command, or the YAC settings text
    std::string MailboxName;
    TDateTime DueTime;
    std::string MailSettings; // the e-mail settings text (the mailbox's MailObj)
    std::optional<LanNotifyRequest> LanNotify;
    std::optional<std::vector<std::string>> FaxFiles;
    RXCALL Call{};
    // Tells this notification apart for as long as its list lives (set when it is added); a
    // window that shows the list finds it again by this key, since a pass may have freed it.
    std::uint64_t Key = 0;
};

class CMailBoxNotifies {
public:
    CMailBoxNotifies() = default;
    ~CMailBoxNotifies() { Clear(); }
    CMailBoxNotifies(const CMailBoxNotifies&) = delete;
    CMailBoxNotifies& operator=(const CMailBoxNotifies&) = delete;

    void SetProfile(const std::string& profile) { Profile = profile; }

    int Count() const { return static_cast<int>(items_.size()); }
    CMailBoxNotify* Items(int index) const;
    CMailBoxNotify* Add(std::unique_ptr<CMailBoxNotify> notify);
    // The notification with the key, or null when it is no longer in the list.
    CMailBoxNotify* FindByKey(std::uint64_t key) const;
    void Clear();

    // Completes the call record after a message (length, flags, log text, mailbox) and adds
    // the notifications it calls for. True when a message was kept.
    bool FinishMessage(RXCALL* call, const PhoneBookEntry* entry, const std::string& digits,
                       bool keepPending, int reasonNote, bool conversation,
                       std::vector<std::string>* eventTexts, const LinePlayerState* player,
                       CMailBoxNode* mailbox);
    // True when a notification was added; else Reason says why not.
    bool AddForMessage(CMailBoxNode* mailbox, RXCALL* call, bool keepPending,
                       const std::string& name, const std::string& digits);
    int AddSpecial(CMailBoxNode* mailbox, const std::string& text);
    int AddFaxForward(CMailBoxNode* mailbox, const CCallRecordList* records,
                      const std::string& faxNumber, const RXCALL* call);
    int AddFaxOnDemand(const RXCALL* call, const std::string& fileList,
                       const std::string& faxNumber);

    bool NeedsLogOrBackup(const CMailBoxNode* mailbox) const;
    // The call-log lines, backup copies and new-message event of a new call; always false.
    bool LogAndBackupMessage(RXCALL* call, const PhoneBookEntry* entry, CMailBoxNode* mailbox);

    // Frees every executed notification; the others keep their order.
    void PurgeDeleted();

    // The last reason why no notification was added.
    std::string Reason;
    std::string Profile = "Default";
    // The call's notes, not owned; dropped when a note fails.
    CNotes* Notes = nullptr;

private:
    std::string note(int n, const std::string& text = {}, bool withText = false);
    std::string noteWith(int n, const std::string& text) { return note(n, text, true); }
    void debugLine(const std::string& text) const;
    int profileInt(const std::string& name, const std::string& defaultText) const;

    std::vector<std::unique_ptr<CMailBoxNotify>> items_;
    std::uint64_t nextKey_ = 0;
};
