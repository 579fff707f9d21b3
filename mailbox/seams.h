#pragma once

// What the mailboxes and the answering dialogue use of the higher subsystems: the main window
// (its reports, its automation events, its incoming call list), the phone book, the notification
// senders and the settings dialogs. Each seam is an interface named for its role, which the
// higher subsystem's class implements, or a member of MailboxHooks (mailbox/hooks.h) that the
// main program fills at start-up; the functions here are the one place that runs each hook.
// Until a hook is filled the mailboxes still work and the seam does nothing (or the documented
// default). Tests fill them with the fakes of mailbox/testsupport.

#include "foundation/core/rxcall.h"
#include "mailbox/hooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMailBoxNode;
class CRemote;
class TSAPIX;

// --- Reports to the main window ----------------------------------------------------------

// What the messenger reports to its owner.
enum class MailBoxIOEvent : int {
    Log = 0,          // a line for the owner's log
    MessageTaken = 1, // text: GUID of the mailbox that receives the call record
    DropRecord = 2,   // the pending history entry is to be dropped
    SessionClosed = 3,
    Stopped = 4,
    ForceFax = 5,
    MessageCopy = 6, // text: GUID of a further mailbox that receives a copy
};
// (event, text, owner value); the text is valid only during the call.
using MailBoxIOCallback = void (*)(MailBoxIOEvent event, const std::string& text, void* owner);

// What the mailbox window reports to its owner.
enum class MailBoxFormEvent : int {
    Log = 0,
    MailBoxSelected = 1,
    TestMailBox = 2,
    HistoryImported = 3,
    ListLookChanged = 4,
    SaveHistory = 6,
    ForceCallHere = 8,
    MailBoxesSaved = 9,
    CanForceCall = 20,
};
// (event, text, mailbox or none, owner value) -> answer (CanForceCall: non-zero enables).
using MailBoxFormCallback = std::int32_t (*)(MailBoxFormEvent event, const std::string& text,
                                             CMailBoxNode* mailbox, void* owner);

// --- Automation events of the main window ------------------------------------------------

// The events of the main window's automation object, through the event sink of MailboxHooks.
// Without a sink there is no object and nothing happens. What the sink throws is swallowed.
void FireAutomationGreetingStart();
void FireAutomationGreetingDone();
void FireAutomationRecordStart();
void FireAutomationRecordDone();
void FireAutomationNewMessage(const std::string& realName, const std::string& friendlyName,
                              const std::string& phoneNumber, const std::string& messageFile,
                              const std::string& status);

// --- The incoming call list of the main window -------------------------------------------

// One row of the list; it carries its call record. The main window's list item implements it.
class IncomingCallRow {
public:
    virtual ~IncomingCallRow() = default;
    virtual RXCALL* Record() const = 0;
    // The text of the row's first sub-item (the caller as shown).
    virtual std::string CallerText() const = 0;
};

// The rows of the main window's incoming call list, which implements it.
class IncomingCallRows {
public:
    virtual ~IncomingCallRows() = default;
    // The row that carries the record, or none.
    virtual IncomingCallRow* FindItem(const RXCALL* record) = 0;
    // Deletes the row. The main window's deletion handler then takes the row's record out of
    // its call record list, so the record may be gone afterwards.
    virtual void RemoveItem(IncomingCallRow* item) = 0;
    virtual std::vector<IncomingCallRow*> SelectedItems() = 0;
};

// --- The phone book ----------------------------------------------------------------------

// Flags of a phone-book entry.
enum ContactFlags : std::uint32_t {
    kContactNotify = 0x04,      // notify when the mailbox notifies for phone-book callers
    kContactNeverNotify = 0x08, // never notify for this caller
    kContactHangUp = 0x10,      // hang up after the greeting
};

// One phone-book entry as the mailboxes read it: a copy that the messenger keeps for the call,
// since the phone book may free its entries meanwhile (a reload, a delete in a window).
struct PhoneBookEntry {
    std::string DisplayName; // the entry's CName
    std::uint32_t Flags = 0; // the entry's Action
    std::string MailBoxGUID;
    std::string Greeting;
};

// What the mailboxes look up in the main window's phone book, which implements it; passed,
// not owned.
class PhoneBookLookup {
public:
    virtual ~PhoneBookLookup() = default;
    // The entry of a caller by name and number, or none.
    virtual std::optional<PhoneBookEntry> CallerEntry(const std::string& name,
                                                      const std::string& number) = 0;
};

// --- Notifications and network -----------------------------------------------------------

// A prepared LAN notification; the notification senders make their LAN message from it.
struct LanNotifyRequest {
    std::int32_t Id = 0;    // the call's mail job id
    double Time = 0.0;      // date-time value of the moment it was prepared
    std::string TargetFile; // the mailbox's LAN target file
    std::string CallerName;
    std::string Number;
    std::string MailboxName;
    std::string ResultText;
    std::string MessageFile;
};

// The one service of the YAC settings that the notifications need beyond the remote options'
// hooks: the settings text with its message replaced. Without a hook the text stays as it is.
std::string YacTextWithMessage(const std::string& yacText, const std::string& message);

// --- Message backup and call log ---------------------------------------------------------

// The message backup and call-log writer of one profile and caller name; the setup
// subsystem's backup writer implements it.
class MessageBackup {
public:
    virtual ~MessageBackup() = default;
    // Reads a backup and log settings text; names it lacks keep their values.
    virtual void ReadSettings(const std::string& settingsText) = 0;
    // Copies the call's message into the backup folder; the target path, "" when nothing was
    // copied.
    virtual std::string CopyMessage(const RXCALL& call) = 0;
    // Appends the call-log line for the call; 1 when written, 0 on failure.
    virtual int AppendLogLine(const RXCALL& call, const std::string& text,
                              const std::string& mailboxName, const std::string& logFile) = 0;
    // The call-log file of the settings read.
    virtual std::string LogFile() const = 0;
};
// A backup object from the factory (MailboxHooks::messageBackup); none while no factory is set.
std::unique_ptr<MessageBackup> MakeBackup(const std::string& profile, const std::string& name);

// --- Dialogs -----------------------------------------------------------------------------

// The remote-option property dialog for one option of a mailbox, with the tree its go-to
// choices list; true when closed with OK. False while no hook is set.
bool ShowRemoteProperties(void* owner, CMailBoxNodes* mailboxes, CRemote* remote,
                          CMailBoxNode* mailbox, TSAPIX* speech);

// What the message dialog is given to play one voice message.
struct PlayMessageRequest {
    std::string Caller;     // the row's caller text
    std::string CalledFrom; // the record's number
    std::string When;       // the record's time text
    std::string Profile;    // the dialog plays on this profile's wave-out device
    bool QuitButton = false;
    std::string MessageFile;
};
// Shows the message dialog modally; its result (2: the user erased the message). 0 while no
// hook is set.
int ShowPlayMessage(const PlayMessageRequest& request);

// Shows a fax file with the profile's viewer choice; by default CShell::ViewFax.
bool ViewFaxFile(const std::string& profile, const std::string& faxFile);

// A Yes/No question to the user; true for Yes. By default the foundation's message box.
bool AskYesNo(const std::string& text);

// --- The computer ------------------------------------------------------------------------

// Available physical memory in bytes; by default platform::availableMemory (0 when it cannot be
// read).
std::int64_t AvailableMemory();

// Free bytes of the disk that holds the folder; by default CTFile::FreeDiskSpace (-1 when it
// cannot be read).
std::int64_t FreeDisk(const std::string& folder);
