/*
 * Connects the messengers to what the program's hooks supply: two windows and a program launcher.
 * The window makers share one guarded template, so a missing or throwing factory gives null. The
 * other functions turn settings text into checked values: a fax port, a list of mailbox GUIDs, a
 * recording path or a command. A caller's command passes through RunProgramCommand, which checks
 * and fills in the digits, and its result then goes to LaunchProgram.
 */
#include "mailbox/messengerseams.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/remote.h"
#include "platform/paths.h"

#include <utility>

namespace {

// T is named by the caller and Factory is deduced; the name serves only the log line written when
// the factory throws.
template <class T, class Factory>
std::unique_ptr<T> make(const Factory& factory, const char* name) {
    if (!factory) return nullptr;
    try {
        return factory();
    } catch (...) {
        WriteDebugLine(std::string("\t!E") + name);
        return nullptr;
    }
}

constexpr const char* kDigits = "<digits>";

bool defaultLaunch(const ProgramCommand& command, std::string& errorText) {
    CShell shell;
    if (shell.OpenFile(command.File, command.Arguments)) return true;
    errorText = shell.ErrorText();
    return false;
}

} // namespace

// --- The fax receive window ----------------------------------------------------------------

std::unique_ptr<FaxReceiveView> MakeRXFaxForm() {
    return make<FaxReceiveView>(GetMailboxHooks().rxFaxForm, "RXFaxForm");
}

int FaxPort(const std::string& commPortSetting, int linePort) {
    std::string text = CTString::Trim(commPortSetting);
    // Five characters at most keep the sum below 100000, so the int cannot overflow; "70000" still
    // gets through to the range test below and yields linePort.
    if (text.empty() || text.size() > 5) return linePort;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return linePort;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : linePort;
}

// --- The remote-message reading window -----------------------------------------------------

std::unique_ptr<RemoteMessagesView> MakeRemoteMessageForm() {
    return make<RemoteMessagesView>(GetMailboxHooks().remoteMessageForm, "RemoteMessageForm");
}

std::vector<std::string> RemoteMessageSources(const CMailBoxNode& mailbox,
                                              const CMailBoxNodes* tree) {
    std::vector<std::string> sources;
    const std::string& list = mailbox.MsgGUID;
    for (std::size_t b = 0; b < list.size();) {
        std::size_t e = list.find_first_of(" \t;,", b);
        if (e == std::string::npos) e = list.size();
        // An item is cut to 32 characters, but the next search starts after its separator, so the
        // excess is dropped and not read as another GUID.
        std::string guid = list.substr(b, std::min<std::size_t>(e - b, 32));
        b = e + 1;
        if (guid.empty()) continue;
        // The mailbox's own GUID skips the lookup and stays even if it is flagged not listable; a
        // GUID that no mailbox answers to stays as well.
        if (!CTString::EqualsNoCase(guid, mailbox.GUID)) {
            const CMailBoxNode* listed = tree ? tree->FindByGUID(guid) : FindMailboxByGUID(guid);
            if (listed && (listed->SecurityFlags & kSecNotListable)) continue;
        }
        sources.push_back(guid);
    }
    return sources;
}

// --- Recording over the phone --------------------------------------------------------------

std::string SafeMailboxFileName(const std::string& name) {
    std::string safe;
    for (char c : name)
        if (c != '/' && c != '\\') safe += c;
    // Separators must be gone before this loop, because removing one can join two dots: "a./.b"
    // becomes "a..b" and then "ab". Each search restarts, so "...." vanishes completely.
    for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find(".."))
        safe.erase(at, 2);
    if (CTString::Trim(safe).empty()) return "Mailbox";
    return safe;
}

std::string RemoteGreetingPath(const std::string& mailboxName) {
    return platform::joinPath(platform::programFolder(),
                              "Greetings/" + SafeMailboxFileName(mailboxName) + "-remote.wav");
}

RemoteRecordingTarget RemoteRecordingFile(const CRemote& option, const CMailBoxNode& mailbox) {
    RemoteRecordingTarget target;
    std::string value = option.Type == RecordFile ? option.GetValue(0) : std::string();
    // A blank value, or an option of another type, selects the mailbox's greeting.
    target.IsGreeting = CTString::IsBlank(value);
    target.Path = target.IsGreeting ? mailbox.Greeting : value;
    if (!CTFile::HasExtension(target.Path, "wav")) target.Path = RemoteGreetingPath(mailbox.Name);
    return target;
}

// --- Programs for a caller's remote command ------------------------------------------------

bool HasDigitsPlaceholder(const std::string& value) {
    return value.find(kDigits) != std::string::npos;
}

std::optional<ProgramCommand> RunProgramCommand(const std::string& value, const std::string& digits,
                                                std::string* error) {
    auto refuse = [error](const char* reason) -> std::optional<ProgramCommand> {
        if (error) *error = reason;
        return std::nullopt;
    };
    // Empty digits pass this test, and the placeholder is then replaced by nothing.
    for (char c : digits)
        if (c < '0' || c > '9') return refuse("Only the digits 0 to 9 are accepted");

    // Splitting comes before the digits are filled in, so they cannot move an argument's borders:
    // "-n<digits>" with 42 becomes the single argument "-n42".
    CShell::Command split = CShell::SplitCommand(value);
    if (CTString::Trim(split.file).empty()) return refuse("No program to run");
    ProgramCommand command;
    command.File = CTString::ReplaceEvery(split.file, kDigits, digits);
    for (const std::string& argument : split.arguments)
        command.Arguments.push_back(CTString::ReplaceEvery(argument, kDigits, digits));
    return command;
}

bool LaunchProgram(const ProgramCommand& command, std::string& errorText) {
    errorText.clear();
    try {
        if (const ProgramLauncher launcher = GetMailboxHooks().programLauncher)
            return launcher(command, errorText);
        return defaultLaunch(command, errorText);
    } catch (...) {
        // A text the launcher set before throwing is kept; the general one fills in only when
        // there is none, which relies on the clearing at the start.
        if (errorText.empty()) errorText = "Failed to open(" + command.File + ") Reason:exception";
        return false;
    }
}
