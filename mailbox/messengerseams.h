#pragma once

// What the messenger uses of subsystems that come later or live elsewhere: the fax receive
// window, the window that reads messages and e-mail to a caller, and the start of a program for
// a caller's remote command. Each sits behind a member of MailboxHooks; until the main program
// fills it the default does nothing (no window can be made) or, for programs, starts them the way
// the shell helpers do. Also the pure rules the messenger applies around them: which mailboxes'
// messages a caller may hear, where a greeting recorded over the phone goes, and how a command
// with the caller's digits becomes an argument vector.

#include "mailbox/hooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PhoneBookLookup;
class CMailBoxNode;
class CMailBoxNodes;
class CPlayAudio;
class CRemote;
class CTAPI;
class QWidget;

namespace platform::tapi {
class MediaChannel;
}

// --- The fax receive window ----------------------------------------------------------------

// Codes the fax receive window reports (code, text, owner value). Any other code carries a
// status text.
enum RXFaxEvent : int {
    kRXFaxLog = 0,        // a line for the window's own log
    kRXFaxReceived = 1,   // sent at close; the results below are then readable
    kRXFaxFailed = 2,     // sent at close; the results below are then readable
    kRXFaxClosing = 3,    // the window is closing
    kRXFaxViewable = 111, // the fax can be viewed while it arrives; text = the copy's size
};
using RXFaxCallback = void (*)(int code, const std::string& text, void* owner);

// What the messenger hands the window before it receives.
struct RXFaxSetup {
    std::string Profile;
    // The answered call's duplex audio, over which the fax session runs; none without a line.
    std::shared_ptr<platform::tapi::MediaChannel> Channel;
    // "COMMPORT" when set, else the line's port (FaxPort); kept for the session's log and setup.
    int CommPort = 0;
    std::string FaxFolder; // the program folder's "Messages"
    void* Owner = nullptr;
    RXFaxCallback Callback = nullptr;
    std::string CallerName;
    std::string CallerNumber;
    int FaxClass = 0;             // "FaxClass"
    std::string ReceiveModemInit; // "RXFaxModemInit"
    std::string SendModemInit;    // "RSFaxModemInit"
};

// The fax receive window over the fax session. Created hidden; the messenger owns it and never
// destroys it from inside its callback.
class FaxReceiveView {
public:
    virtual ~FaxReceiveView() = default;
    virtual void Setup(const RXFaxSetup& setup) = 0;
    // Marks the receive as requested; the session starts on the window's 1 s timer.
    virtual void StartReceive() = 0;
    // "User aborted fax": cancels the session; never throws.
    virtual void Abort() = 0;
    // Shows the fax being received in a viewer that follows the file; false when none opens.
    virtual bool ShowInViewer() = 0;
    // After code 1 or 2.
    virtual int Pages() const = 0;
    virtual std::string FaxFile() const = 0;
    virtual std::string StatusText() const = 0;
    virtual std::string LogText() const = 0;
};

// A new window from the factory (MailboxHooks::rxFaxForm); none while no factory is set or when it
// fails (what it throws is swallowed).
std::unique_ptr<FaxReceiveView> MakeRXFaxForm();

// The port handed to the fax window: "COMMPORT" trimmed when it is a number from 1 to 65535,
// else the line's port.
int FaxPort(const std::string& commPortSetting, int linePort);

// --- The remote-message reading window -----------------------------------------------------

// Reports of the window (event, text, owner value).
enum RemoteMessagesEvent : int {
    kRemoteMessagesStatus = 0, // text: a status line
    kRemoteMessagesDone = 1,   // the caller left the messages; read SummaryText
};
using RemoteMessagesCallback = void (*)(int event, const std::string& text, void* owner);

// What the messenger hands the window before Start. Pointers are not owned.
struct RemoteMessagesSetup {
    void* Owner = nullptr;
    RemoteMessagesCallback Callback = nullptr;
    bool AtPC = false;       // LocalCall
    bool PromptEcho = false; // EchoPrompts
    bool Monitor = false;    // OtherFlags 0x08 of the mailbox
    bool AutoPlay = false;   // ListenOnly, else the mailbox's MsgAutoPlay
    // The call's line, asked for each time: the owner may close it during the call.
    std::function<CTAPI*()> Line;
    CPlayAudio* LineAudio = nullptr;
    CPlayAudio* PcAudio = nullptr;
    std::string Profile;
    PhoneBookLookup* Contacts = nullptr;
    CRemote* Option = nullptr; // the e-mail option that started it; none for voice messages
    CMailBoxNode* Mailbox = nullptr;
    CMailBoxNodes* Tree = nullptr;
    // The mailboxes whose messages are heard (RemoteMessageSources).
    std::vector<std::string> Sources;
};

class RemoteMessagesView {
public:
    virtual ~RemoteMessagesView() = default;
    virtual void Setup(const RemoteMessagesSetup& setup) = 0;
    // The widget the messenger docks into its panel; none for a window without one.
    virtual QWidget* Widget() { return nullptr; }
    virtual void Start() = 0;
    // Every tone but '#'.
    virtual void ToneReceived(char tone) = 0;
    // Once only: stops the players; with report sends event 1; closes the window.
    virtual void Finish(bool report) = 0;
    // What the caller did, joined by ", ".
    virtual std::string SummaryText() const = 0;
};

// A new window from the factory (MailboxHooks::remoteMessageForm); none while no factory is set
// or when it fails.
std::unique_ptr<RemoteMessagesView> MakeRemoteMessageForm();

// The message sources of a mailbox: each GUID of its MsgGUID list (split at blanks, ';' and ',',
// at most 32 characters each), in order, leaving out the other listed mailboxes that are not to
// be listed (SecurityFlags 0x04). A GUID that names no mailbox of the tree stays. The tree is
// the process tree when none is given.
std::vector<std::string> RemoteMessageSources(const CMailBoxNode& mailbox,
                                              const CMailBoxNodes* tree = nullptr);

// --- Recording over the phone --------------------------------------------------------------

// The mailbox name as part of a file name: without "/", "\" and "..", "Mailbox" when nothing
// is left.
std::string SafeMailboxFileName(const std::string& name);
// "<program folder>/Greetings/<safe name>-remote.wav".
std::string RemoteGreetingPath(const std::string& mailboxName);

struct RemoteRecordingTarget {
    std::string Path;
    // The target is the mailbox's greeting, which becomes Path.
    bool IsGreeting = false;
};
// The file a RecordGreeting (16) or RecordFile (17) option records: the Greeting, or for type 17
// its value 0 when not blank; a target without the extension "wav" becomes RemoteGreetingPath.
RemoteRecordingTarget RemoteRecordingFile(const CRemote& option, const CMailBoxNode& mailbox);

// --- Programs for a caller's remote command ------------------------------------------------

// A program or document to start: the file and its arguments, never a shell command line.
struct ProgramCommand {
    std::string File;
    std::vector<std::string> Arguments;
    bool operator==(const ProgramCommand&) const = default;
};

// Whether a RunProgram value asks the caller for digits.
bool HasDigitsPlaceholder(const std::string& value);

// A RunProgram value as the shell helpers read a command: the first double-quoted part is the
// file and the text after it the parameters, split into arguments (double quotes group, no
// other shell syntax); without such a part the whole value is the file. Then every "<digits>"
// inside the file or an argument becomes the digits. Digits other than 0 to 9 (a keypad letter)
// refuse, as does an empty file; the reason goes to error.
std::optional<ProgramCommand> RunProgramCommand(const std::string& value, const std::string& digits,
                                                std::string* error = nullptr);

// Starts the command (MailboxHooks::programLauncher); false with the reason ("Failed to ..." as
// the shell helpers word it) when it cannot. The default starts an executable file detached with
// its arguments in its folder, and hands anything else (a document, a folder, an address) to the
// desktop's opener as one argument, as CShell::Open does.
bool LaunchProgram(const ProgramCommand& command, std::string& errorText);
