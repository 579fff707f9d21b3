#pragma once

// Every seam through which the mailboxes and the messenger reach the higher subsystems, in one
// struct: the main window (its automation events), the notification senders, the settings
// dialogs and windows that come later (message backup, properties, the fax and remote-message
// windows), the questions to the user and what the computer has left. The main program fills
// it once at start-up; tests fill it with the scoped filler of mailbox/testsupport. A member left
// empty keeps its documented default, so the mailboxes work with nothing filled.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMailBoxNode;
class CMailBoxNodes;
class CRemote;
class IDVMailox;
class MessageBackup;
class QColor;
class QWidget;
class MailboxPropertiesDialog;
class MailboxImportDialog;
class RemoteMessagesView;
class FaxReceiveView;
class TSAPIX;
struct LanNotifyRequest;
struct MailBoxFileRequest;
struct PlayMessageRequest;
struct ProgramCommand;
struct RXCALL;

// --- The types of the members

// The message backup and call-log writer of one profile and caller name.
using MessageBackupFactory = std::function<std::unique_ptr<MessageBackup>(
    const std::string& profile, const std::string& name)>;
// The remote-option property dialog for one option of a mailbox; true when closed with OK.
using RemotePropertiesHook = std::function<bool(void* owner, CMailBoxNodes* mailboxes,
                                                CRemote* remote, CMailBoxNode* mailbox,
                                                TSAPIX* speech)>;
// Shows the message dialog modally; its result (2: the user erased the message).
using PlayMessageHook = std::function<int(const PlayMessageRequest& request)>;
// Shows a fax file with the profile's viewer choice.
using ViewFaxHook = std::function<bool(const std::string& profile, const std::string& faxFile)>;
// A Yes/No question to the user; true for Yes.
using QuestionHook = std::function<bool(const std::string& text)>;
// Available physical memory in bytes.
using AvailableMemoryHook = std::function<std::int64_t()>;
// Free bytes of the disk that holds the folder; -1 when it cannot be read.
using FreeDiskHook = std::function<std::int64_t(const std::string& folder)>;
// The YAC settings text with its message replaced.
using YacTextWithMessageHook =
    std::function<std::string(const std::string& yacText, const std::string& message)>;
// A new fax receive window, or a new remote-message reading window. May throw.
using RXFaxFormFactory = std::function<std::unique_ptr<FaxReceiveView>()>;
using RemoteMessageFormFactory = std::function<std::unique_ptr<RemoteMessagesView>()>;
// Starts a caller's program command; false with the reason ("Failed to ...") when it cannot.
using ProgramLauncher = std::function<bool(const ProgramCommand& command, std::string& errorText)>;
// The mailbox window's dialogs: the properties dialog and "Auto generate mailboxes".
using MailBoxPropertiesFactory = std::function<std::unique_ptr<MailboxPropertiesDialog>()>;
using MailboxImportFactory = std::function<std::unique_ptr<MailboxImportDialog>()>;
// An open-file question: the chosen file, "" when cancelled.
using MailBoxFileChooser =
    std::function<std::string(QWidget* owner, const MailBoxFileRequest& request)>;
// The tree's background colour: true with a chosen colour.
using MailBoxColorChooser = std::function<bool(QWidget* owner, QColor& color)>;
// Asks for a password with the caption; true for OK with the entry filled. The entry is never
// logged or shown.
using MailBoxPasswordPrompt =
    std::function<bool(QWidget* owner, const std::string& caption, std::string& entry)>;

// A new object of the e-mail reader.
using MailoxServerFactory = std::function<std::unique_ptr<IDVMailox>()>;

// The events of the main window's automation object, which expect no answer, with their texts.
enum class MailboxEvent {
    GreetingStart,
    GreetingDone,
    RecordStart,
    RecordDone,
    NewMessage, // real name, friendly name, phone number, message file, status
};
using MailboxEventSink =
    std::function<void(MailboxEvent event, const std::vector<std::string>& texts)>;

struct MailboxHooks {
    // --- The main window
    // The automation events (FireAutomation...). Empty: no automation object, nothing happens.
    MailboxEventSink events;

    // --- The notification subsystem
    // The message template of a LAN target file (the remote options' summaries). Empty: "".
    std::function<std::string(const std::string& targetFile)> lanMessageTemplate;
    // The recipients' addresses of an e-mail settings text. Empty: none.
    std::function<std::vector<std::string>(const std::string& mailSettings)> mailRecipients;
    // The message text of a YAC settings text. Empty: "".
    std::function<std::string(const std::string& yacSettings)> yacMessage;
    // YacTextWithMessage. Empty: the settings text as it stands.
    YacTextWithMessageHook yacTextWithMessage;
    // The remote option RunProgram "<myip>": the local host name resolved to dotted text, false
    // when it does not resolve. Empty: the host name's first IPv4 address.
    std::function<bool(std::string& address)> localAddress;
    // The remote option LANNotify: starts a LAN notification at once; false when it cannot
    // start. Empty: it cannot start (the caller hears so).
    std::function<bool(const LanNotifyRequest& request)> startLan;
    // The remote option SendEMail: queues one mail job per recipient group of the e-mail
    // settings text and starts the mail sender; false when it cannot. Empty: it cannot.
    std::function<bool(const std::string& mailSettings, const RXCALL& call,
                       const std::string& callerName, const std::string& mailboxName)>
        sendMail;
    // The remote option YACMessage: broadcasts the YAC message of the settings text, expanded by
    // expandMessage; true when sent. Empty: not sent.
    std::function<bool(const std::string& yacSettings,
                       const std::function<std::string(const std::string&)>& expandMessage)>
        broadcastYac;

    // --- The setup subsystem and the dialogs of the main window
    // MakeBackup. Empty: no backup object (nothing is backed up or logged).
    MessageBackupFactory messageBackup;
    // ShowRemoteProperties. Empty: no dialog, false.
    RemotePropertiesHook remoteProperties;
    // ShowPlayMessage. Empty: no dialog, 0.
    PlayMessageHook playMessage;
    // ViewFaxFile. Empty: CShell::ViewFax.
    ViewFaxHook viewFax;
    // AskYesNo. Empty: the foundation's message box with Yes and No.
    QuestionHook question;
    // The mailbox window's properties dialog. Empty: the properties command does nothing.
    MailBoxPropertiesFactory mailBoxProperties;
    // The mailbox window's "Auto generate mailboxes" dialog. Empty: none opens.
    MailboxImportFactory mailboxImport;
    // The mailbox window's open-file question. Empty: a non-native open dialog (unattended
    // runs: "").
    MailBoxFileChooser fileChooser;
    // The mailbox window's colour question. Empty: the colour dialog (unattended runs: false).
    MailBoxColorChooser colorChooser;
    // The mailbox window's password prompt. Empty: the one-line input dialog in password mode.
    MailBoxPasswordPrompt passwordPrompt;

    // --- The messenger's windows and programs
    // MakeRXFaxForm. Empty: no fax window can be made.
    RXFaxFormFactory rxFaxForm;
    // MakeRemoteMessageForm. Empty: no remote-message window can be made.
    RemoteMessageFormFactory remoteMessageForm;
    // LaunchProgram. Empty: an executable starts detached in its folder, anything else goes to
    // the desktop's opener.
    ProgramLauncher programLauncher;

    // --- The e-mail reader
    // CreateMailoxServer. Empty: there is no e-mail reader.
    MailoxServerFactory mailoxServer;

    // --- The computer
    // AvailableMemory. Empty: platform::availableMemory.
    AvailableMemoryHook availableMemory;
    // FreeDisk. Empty: CTFile::FreeDiskSpace.
    FreeDiskHook freeDisk;
};

// Puts the hooks in force for the whole process.
void SetMailboxHooks(MailboxHooks hooks);
// A copy of the hooks in force.
MailboxHooks GetMailboxHooks();

// Hands the event to the sink; without one nothing happens. What the sink throws is logged
// under the event's name and dropped.
void PostMailboxEvent(MailboxEvent event, const std::vector<std::string>& texts = {});
