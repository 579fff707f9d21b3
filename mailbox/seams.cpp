/*
 * Connects the mailbox code to the hooks that the main program fills. The dialog, backup, YAC and
 * computer functions read their hook from GetMailboxHooks() on every call, so a hook set later
 * takes effect at the next call. Without one they return a neutral result or fall back to the
 * foundation or platform code. The automation functions hand their events to PostMailboxEvent
 * instead.
 */
#include "mailbox/seams.h"

#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/computer.h"

void FireAutomationGreetingStart() {
    PostMailboxEvent(MailboxEvent::GreetingStart);
}
void FireAutomationGreetingDone() {
    PostMailboxEvent(MailboxEvent::GreetingDone);
}
void FireAutomationRecordStart() {
    PostMailboxEvent(MailboxEvent::RecordStart);
}
void FireAutomationRecordDone() {
    PostMailboxEvent(MailboxEvent::RecordDone);
}
void FireAutomationNewMessage(const std::string& realName, const std::string& friendlyName,
                              const std::string& phoneNumber, const std::string& messageFile,
                              const std::string& status) {
    // The five texts travel by position. They are all strings, so a changed order would still
    // compile and reach the sink under the wrong meaning.
    PostMailboxEvent(MailboxEvent::NewMessage,
                     {realName, friendlyName, phoneNumber, messageFile, status});
}

std::string YacTextWithMessage(const std::string& yacText, const std::string& message) {
    const YacTextWithMessageHook hook = GetMailboxHooks().yacTextWithMessage;
    return hook ? hook(yacText, message) : yacText;
}

std::unique_ptr<MessageBackup> MakeBackup(const std::string& profile, const std::string& name) {
    const MessageBackupFactory factory = GetMailboxHooks().messageBackup;
    return factory ? factory(profile, name) : nullptr;
}

bool ShowRemoteProperties(void* owner, CMailBoxNodes* mailboxes, CRemote* remote,
                          CMailBoxNode* mailbox, TSAPIX* speech) {
    const RemotePropertiesHook hook = GetMailboxHooks().remoteProperties;
    // False has two meanings here: no hook is set, or the dialog was not closed with OK.
    return hook && hook(owner, mailboxes, remote, mailbox, speech);
}

int ShowPlayMessage(const PlayMessageRequest& request) {
    const PlayMessageHook hook = GetMailboxHooks().playMessage;
    return hook ? hook(request) : 0;
}

bool ViewFaxFile(const std::string& profile, const std::string& faxFile) {
    if (const ViewFaxHook hook = GetMailboxHooks().viewFax) return hook(profile, faxFile);
    return CShell().ViewFax(profile, faxFile);
}

bool AskYesNo(const std::string& text) {
    if (const QuestionHook hook = GetMailboxHooks().question) return hook(text);
    // The Ok button carries the label "Yes", so Ok is the yes answer and every other result counts
    // as no.
    return ShowMsgBox(text, 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok;
}

std::int64_t AvailableMemory() {
    const AvailableMemoryHook hook = GetMailboxHooks().availableMemory;
    return hook ? hook() : platform::availableMemory();
}

std::int64_t FreeDisk(const std::string& folder) {
    if (const FreeDiskHook hook = GetMailboxHooks().freeDisk) return hook(folder);
    return CTFile().FreeDiskSpace(folder);
}
