#pragma once

// One mailbox: its greeting, the key that enters it, what happens after the greeting, the
// recording limits, the message-review keys and access code, when it is active, how its owner
// is notified and its remote touch-tone options; with the item it occupies in "MailBoxes.xml"
// and the texts it builds for speech. The mailbox tree (CMailBoxNodes) owns every mailbox.

#include "foundation/core/rxcall.h"
#include "foundation/core/stringliststore.h"
#include "mailbox/remote.h"
#include "telephony/audiopreset.h"

#include <cstdint>
#include <string>

class CCallRecordList;
class CMailboxTags;
class CTreeNode;
class CTimeFrameItems;

// OtherFlags bits.
enum MailboxOtherFlags : std::int32_t {
    kMbAcceptsFax = 0x0001,
    kMbGlobalKey = 0x0002, // entered by its key from any other mailbox
    kMbEchoGreeting = 0x0004,
    kMbEchoRecording = 0x0008,
    kMbKeepOnlyWithMessage = 0x0010,
    kMbRejectTones = 0x0020,
    kMbEchoTones = 0x0100,
    kMbNoBeepAfterGreeting = 0x0200,
    kMbNoBeepAfterRecording = 0x0800,
    kMbIgnoreDisconnectInGreeting = 0x1000,
};

// GreetingFlags: the action after the greeting.
enum MailboxGreetingFlags : std::int32_t {
    kGreetTakeMessage = 0x001,
    kGreetHangUp = 0x002,
    kGreetWaitForInput = 0x004,
    kGreetPreLink = 0x008,
    kGreetAskDigits = 0x020,
    kGreetFaxOnDemand = 0x040,
    kGreetForward = 0x080,
    kGreetReceiveFax = 0x100,
    kGreetDial = 0x400,
};

// RecordingFlags bits.
enum MailboxRecordingFlags : std::int32_t {
    kRecDoneHangUp = 0x002,
    kRecDoneWait = 0x004,
    kRecDonePostLink = 0x008,
    kRecSilenceDetection = 0x010,
    kRecTrimSilence = 0x080,
    kRecSilenceOnly = 0x400,
};

// NotifyFlags bits.
enum MailboxNotifyFlags : std::int32_t {
    kNotifyOff = 0x0001,
    kNotifyEveryCaller = 0x0002,
    kNotifyPhoneBookCallers = 0x0004,
    kNotifyOldNoMessageNoFax = 0x0008, // older files only
    kNotifyByCall = 0x0010,
    kNotifyPager = 0x0020,
    kNotifyPhone = 0x0040,
    kNotifyEMail = 0x0080,
    kNotifyNotWithoutMessage = 0x0100,
    kNotifyNotForFax = 0x0200,
    kNotifyLAN = 0x0400,
    kNotifyNotForVoice = 0x0800,
    kNotifyYAC = 0x1000,
};

// AnyOption bits.
enum MailboxAnyOption : std::int32_t {
    kAnyWatchForwarding = 0x01,
    kAnyHangUpAfterForward = 0x02,
    kAnyCallLog = 0x04,
    kAnyBackupCopy = 0x08,
    kAnyConfirmDigits = 0x10,
};

// SecurityFlags bits.
enum MailboxSecurityFlags : std::int32_t {
    kSecPassword = 0x01,
    kSecThroughParent = 0x02,
    kSecNotListable = 0x04,
};

// The GUID lists of CMailBoxNode::AddLinkedGUID and RemoveLinkedGUID.
enum MailboxGuidList : int { kListMsgGUID = 1, kListCopyTo = 2 };

class CMailBoxNode {
public:
    // A new mailbox with the defaults of a new mailbox; its access code comes from the
    // profile's "DefaultMsgCode".
    explicit CMailBoxNode(const std::string& profile = "Default");
    ~CMailBoxNode();
    CMailBoxNode(const CMailBoxNode&) = delete;
    CMailBoxNode& operator=(const CMailBoxNode&) = delete;

    // Copies the other's settings (not its GUID, Ver or CapTemplate), then takes a new GUID.
    void Assign(const CMailBoxNode& other);
    // Fills the mailbox from its item in the mailboxes file; meant for a mailbox just made.
    void ReadItem(CTreeNode* node);
    // Replaces the node's items by the mailbox's item.
    void WriteItem(CTreeNode* node);
    // The tick count in upper-case hex, one above the last GUID made when the tick stood still.
    void NewGUID();

    std::string Caption() const;
    bool MatchesToActivate(const std::string& digits, bool prefix) const;
    bool MatchesToPrevious(const std::string& digits, bool prefix) const;
    bool MatchesMsgCode(const std::string& digits, bool prefix) const;
    // Milliseconds, 50 to 3000 (a stored 0 is 500); the field keeps the normalised value.
    std::int32_t ToneDelay();

    void SetPassword(const std::string& password);
    std::string GetPassword() const;

    // An active-times item covers now. An empty ActiveTimes is first built from ActiveTime.
    bool IsActiveNow();
    // A notify-times item covers now. An empty NotifyTimes is first built from NotifyTime.
    bool IsNotifyTime();
    // The time frames of ActiveTimes and NotifyTimes, with those fallbacks.
    CTimeFrameItems ActiveTimeFrames();
    CTimeFrameItems NotifyTimeFrames();

    // Unheard messages of this mailbox whose files exist.
    int CountNewMessages(const CCallRecordList* records) const;
    // The STRINGS2 line of string n ("STR<n>"); "" when missing.
    std::string MessageString(int n) const;
    std::string MessageCountText(int count) const;
    std::string MessageMenuText(bool email, bool search, int index, int count) const;
    // The spoken status; without call records the count is not known.
    std::string StatusText(const CCallRecordList* records);
    std::string AnnouncementText(const RXCALL* record, const std::string& callerName,
                                 const std::string& templateText);
    std::string AlertText();
    void FillTags(CMailboxTags& tags);

    // List 1 is MsgGUID, list 2 CopyTo.
    void AddLinkedGUID(int list, const std::string& guid);
    bool RemoveLinkedGUID(int list, const std::string& guid);
    bool HasMsgSource(const std::string& guid) const;
    bool HasCopyTo(const std::string& guid) const;

    // Run time only.
    bool Exclusive = false;
    bool AlertStopped = false;
    // Stored.
    std::uint8_t MsgAutoPlay = 0;
    // Run time only: the end of this mailbox's greeting was handled in the current call.
    bool PostGreetingMark = false;

    std::string Name;
    std::string Greeting;
    std::string ToActivate;
    std::string ToPrevious;
    std::string GUID;
    std::string PreLink;
    std::string PostLink;
    std::string ActiveTime;
    std::string FODFiles;
    std::string LANNotifyFile;
    std::string ActiveTimes;
    std::string NotifyTimes;
    std::string MsgRewind = "1";
    std::string MsgForward = "2";
    std::string MsgPrevious = "4";
    std::string MsgNext = "5";
    std::string MsgClear = "9";
    std::string MsgCode;
    std::string NotifyTime;
    std::string NotifyPreDial;
    std::string NotifyPostDial;
    std::string MsgGUID;
    std::string MailObj;
    std::string NotifySubject;
    std::string NotifyBody;
    std::string LogAndBkup;
    std::string CapTemplate = "<2activate> <name> (<messages>)";
    std::string NotifyYac;
    std::string MsgDelete = "7";
    std::string CopyTo;
    std::string Image;
    std::string DialStr;
    ScrambledText Password;
    std::string Ver = kVersion;

    std::int32_t OtherFlags = 4109;
    std::int32_t RecordWait = 2;
    std::int32_t RecordingFlags = 146;
    std::int32_t GreetingFlags = 1;
    std::int32_t MaxRecord = 240;
    std::int32_t MinRecord = 0;
    std::int32_t UnreadCount = 0;   // run time only
    std::int32_t PictureIndex = -1; // run time only
    std::int32_t NotifyFlags = 1;
    std::int32_t NotifyOff = 0; // run time only: switched off by the caller's remote option
    std::int32_t AnyOption = 0;
    std::int32_t SecurityFlags = 0;
    std::int64_t LogOnMoment = 0;     // run time only: Unix time of the owner's log-on, 0 = none
    std::int32_t StoredToneDelay = 0; // "ToneDelay" as stored; ToneDelay() normalises it

    CKeyValueList Sessions;
    CAudioPreset AltSound;
    CAudioPreset AlertMsg;
    CRemotes Remotes;
    CStringListStore STRINGS2;

    static constexpr const char* kVersion = "030126";
    // The short form of the two options of a new mailbox: hang up on "*", status on "100".
    static constexpr const char* kDefaultRemotes = "2&*&;7&100&;";
};

// String n ("STR<n>") of the mailbox string table, section "TMailBoxPropertiesForm"; the
// table's error text when it is missing. One reader serves the process.
std::string MailboxString(int n);
bool MailboxStringExists(int n);
// Frees the process-wide reader (the mailbox tree does when it is destroyed).
void FreeMailboxStrings();

// One expansion of a template with a mailbox and a call: the mailbox's values, the caller
// name, and the record's number, type, message counter and length.
std::string ExpandMailboxTags(CMailBoxNode* mailbox, const RXCALL* record,
                              const std::string& callerName, bool numberFormatting,
                              const std::string& templateText);
