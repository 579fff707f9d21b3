#include "mailbox/seams.h"

#include "foundation/core/log.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace {

// The hooks live for the whole process; each is set at start-up on the UI thread.
struct Seams {
    AutomationEventHooks automation;
    YacTextWithMessageHook yacText;
    BackupFactory backup;
    RemotePropertiesHook remoteProperties;
    PlayMessageHook playMessage;
    ViewFaxHook viewFax;
    QuestionHook question;
    AvailableMemoryHook memory;
    FreeDiskHook freeDisk;
};

Seams& seams() {
    static Seams s;
    return s;
}

template <class Fn, class... Args> void fire(const Fn& fn, const char* name, Args&&... args) {
    if (!fn) return;
    try {
        fn(std::forward<Args>(args)...);
    } catch (...) {
        WriteDebugLine(std::string("\t!E") + name);
    }
}

std::int64_t memAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        std::int64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return 0;
}

} // namespace

void SetAutomationEventHooks(AutomationEventHooks hooks) {
    seams().automation = std::move(hooks);
}
void FireAutomationGreetingStart() {
    fire(seams().automation.GreetingStart, "TriggerOnGreetingStart");
}
void FireAutomationGreetingDone() {
    fire(seams().automation.GreetingDone, "TriggerOnGreetingDone");
}
void FireAutomationRecordStart() {
    fire(seams().automation.RecordStart, "TriggerOnRecordStart");
}
void FireAutomationRecordDone() {
    fire(seams().automation.RecordDone, "TriggerOnRecordDone");
}
void FireAutomationNewMessage(const std::string& realName, const std::string& friendlyName,
                              const std::string& phoneNumber, const std::string& messageFile,
                              const std::string& status) {
    fire(seams().automation.NewMessage, "TriggerOnNewMessage", realName, friendlyName, phoneNumber,
         messageFile, status);
}

void SetYacTextWithMessageHook(YacTextWithMessageHook hook) {
    seams().yacText = std::move(hook);
}
std::string YacTextWithMessage(const std::string& yacText, const std::string& message) {
    return seams().yacText ? seams().yacText(yacText, message) : yacText;
}

void SetBackupFactory(BackupFactory factory) {
    seams().backup = std::move(factory);
}
std::unique_ptr<CBackup> MakeBackup(const std::string& profile, const std::string& name) {
    return seams().backup ? seams().backup(profile, name) : nullptr;
}

void SetRemotePropertiesHook(RemotePropertiesHook hook) {
    seams().remoteProperties = std::move(hook);
}
bool ShowRemoteProperties(void* owner, CRemote* remote, CMailBoxNode* mailbox, TSAPIX* speech) {
    return seams().remoteProperties && seams().remoteProperties(owner, remote, mailbox, speech);
}

void SetPlayMessageHook(PlayMessageHook hook) {
    seams().playMessage = std::move(hook);
}
int ShowPlayMessage(const PlayMessageRequest& request) {
    return seams().playMessage ? seams().playMessage(request) : 0;
}

void SetViewFaxHook(ViewFaxHook hook) {
    seams().viewFax = std::move(hook);
}
bool ViewFaxFile(const std::string& profile, const std::string& faxFile) {
    if (seams().viewFax) return seams().viewFax(profile, faxFile);
    return CShell().ViewFax(profile, faxFile);
}

void SetQuestionHook(QuestionHook hook) {
    seams().question = std::move(hook);
}
bool AskYesNo(const std::string& text) {
    if (seams().question) return seams().question(text);
    return ShowMsgBox(text, 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok;
}

void SetAvailableMemoryHook(AvailableMemoryHook hook) {
    seams().memory = std::move(hook);
}
std::int64_t AvailableMemory() {
    return seams().memory ? seams().memory() : memAvailable();
}

void SetFreeDiskHook(FreeDiskHook hook) {
    seams().freeDisk = std::move(hook);
}
std::int64_t FreeDisk(const std::string& folder) {
    if (seams().freeDisk) return seams().freeDisk(folder);
    return CTFile().FreeDiskSpace(folder);
}
