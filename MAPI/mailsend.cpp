/*
 * Turns a simple message into a mail and sends it by SMTP or through a local command.
 * SendSimpleMail resolves the recipients, loads the account's settings and gives both to
 * SubmitMail, which builds the raw message and picks the way out. RunSendCommand feeds that raw
 * text to the command's standard input and judges success by its exit code. The steps pass
 * failures upwards as a result and a reason text, and SendSimpleMail leaves a short version in
 * m_LastError.
 */
#include "MAPI/mailsend.h"

#include "MAPI/mailoxlog.h"
#include "MAPI/mapiex.h"
#include "foundation/core/ctstring.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>

// Passed to posix_spawnp, so the send command runs with this program's environment.
extern char** environ;

namespace reg = platform::registry;

namespace {

// A missing key, a failed read and a value that is not a string all give an empty text, which lets
// callers keep their defaults.
std::string readText(const std::string& key, const char* name) {
    reg::Value value;
    if (reg::readValue(reg::Root::User, key, name, value) != reg::Status::Ok) return {};
    if (value.kind != reg::Kind::String) return {};
    return value.data;
}

std::string hostName() {
    // One byte is held back from gethostname, so the zeroed buffer stays terminated even when a
    // long name is cut.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || !*buffer) return "localhost";
    return buffer;
}

std::string loginName() {
    const char* u = std::getenv("USER");
    if (u && *u) return u;
    return "user";
}

} // namespace

MailSendSettings LoadMailSendSettings(const CMAPIEX& session) {
    MailSendSettings s;
    const MailAccount& account = session.m_Account;
    // Without an account name the registry is not read and the defaults of MailSendSettings stand,
    // as they do for an empty SendWith, SendCommand or SmtpPort.
    if (!account.name.empty()) {
        const std::string key = std::string(kMailAccountsKey) + "\\" + account.name;
        const std::string with = platform::text::asciiLower(
            platform::text::trim(readText(key, "SendWith"), platform::text::kBlanks));
        if (!with.empty()) s.sendWith = with;
        const std::string command =
            platform::text::trim(readText(key, "SendCommand"), platform::text::kBlanks);
        if (!command.empty()) s.sendCommand = command;
        s.smtpHost = platform::text::trim(readText(key, "SmtpHost"), platform::text::kBlanks);
        const std::string port =
            platform::text::trim(readText(key, "SmtpPort"), platform::text::kBlanks);
        if (!port.empty()) s.smtpPort = std::atoi(port.c_str());
        s.smtpUser = readText(key, "SmtpUser");
        s.smtpPassword =
            ReadAccountPassword(key, "SmtpPassword", "SMTP password of " + account.name);
    }
    // The identity: the SMTP user when it is an address, the IMAP login, else the local user.
    if (s.smtpUser.find('@') != std::string::npos) {
        s.from = s.smtpUser;
    } else {
        // The reason is not looked at: a store that does not parse simply leads to the local user
        // below.
        std::string reason;
        const StoreLocation loc = ParseStoreLocation(account.store, account.security, reason);
        // A login without "@" is completed with the server's name: user "u" on host "h" sends as
        // "u@h".
        if (loc.kind == StoreLocation::Imap && !loc.user.empty())
            s.from = loc.user.find('@') != std::string::npos ? loc.user : loc.user + "@" + loc.host;
        else
            s.from = loginName() + "@" + hostName();
    }
    return s;
}

std::vector<std::string> MailLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    // Blank pieces are dropped, which also takes care of the empty piece between CR and LF: "a\r\n
    // b \n" gives "a" and "b".
    auto flush = [&] {
        const std::string t = platform::text::trim(current, platform::text::kBlanks);
        if (!t.empty()) lines.push_back(t);
        current.clear();
    };
    for (char c : text) {
        if (c == '\r' || c == '\n')
            flush();
        else
            current += c;
    }
    // Takes the last line when the text does not end in a line break.
    flush();
    return lines;
}

// Stops at the first line that cannot be resolved and puts it in failedLine; addresses then holds
// the earlier ones, so the caller must look at the result before using them.
int ResolveRecipients(CMAPIEX& session, const std::vector<std::string>& lines,
                      std::vector<std::string>& addresses, std::string& failedLine) {
    std::unique_ptr<CMAPIContactNodes> contacts;
    for (const auto& line : lines) {
        if (line.find('@') != std::string::npos) {
            const std::size_t open = line.find('<');
            // The search for ">" starts at "<", so an earlier ">" in the name does no harm. "Ann
            // <a@b>" has them at 4 and 8, and the three characters from 5 on give "a@b". Without
            // both brackets the whole line is the address.
            const std::size_t close = line.find('>', open == std::string::npos ? 0 : open);
            if (open != std::string::npos && close != std::string::npos)
                addresses.push_back(platform::text::trim(line.substr(open + 1, close - open - 1),
                                                         platform::text::kBlanks));
            else
                addresses.push_back(line);
            continue;
        }
        // Built at the first line without "@" and used for the rest, so a mail with plain
        // addresses does not load the contacts.
        if (!contacts) contacts.reset(session.BuildContactList());
        const CMAPIContactNode* match = nullptr;
        int matches = 0;
        for (int i = 0; i < contacts->Count(); ++i) {
            const CMAPIContactNode* node = contacts->Items(i);
            // Containers and contacts without an address are passed over before counting, so they
            // cannot make a name ambiguous.
            if (node->IsContainer || node->EMailAddresses.empty()) continue;
            if (!CTString::EqualsNoCase(node->DisplayName, line)) continue;
            ++matches;
            match = node;
        }
        if (matches != 1) {
            failedLine = line;
            return matches == 0 ? kUnknownRecipient : kAmbiguousRecipient;
        }
        addresses.push_back(match->EMailAddresses.front());
    }
    return kResolvedAll;
}

std::vector<std::string> CommandArguments(const std::string& command) {
    std::vector<std::string> args;
    std::string current;
    // The flag any notes that an argument has begun, even an empty one: a "" b gives three
    // arguments. Quotes inside a word join its parts, so x" y"z is the one argument "x yz". A
    // quote left open runs to the end.
    bool inQuotes = false, any = false;
    for (char c : command) {
        if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

bool RunSendCommand(const std::string& command, const std::string& message, std::string& reason) {
    const std::vector<std::string> args = CommandArguments(command);
    if (args.empty()) {
        reason = "No send command";
        return false;
    }
    // A command that ends early must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Close-on-exec keeps the write end out of the child. If the child held a copy, it would never
    // see the end of its input. The copy made on descriptor 0 does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        reason = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until the command has been started.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program is looked up in PATH and no shell is involved. The error comes back as the
    // return value and not in errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        reason = args[0] + " cannot be started: " + std::strerror(rc);
        return false;
    }
    std::size_t off = 0;
    while (off < message.size()) {
        // A pipe may take less than was offered, so off moves on by what was written. On an error
        // such as the command closing its input early, the loop ends and the exit code decides.
        const ssize_t n = ::write(fds[1], message.data() + off, message.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        off += std::size_t(n);
    }
    ::close(fds[1]);
    // The write end is closed by now, which tells the command that the message is complete;
    // waiting before that could block for good.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        reason = args[0] + (WIFEXITED(status)
                                ? " exited with " + std::to_string(WEXITSTATUS(status))
                                : std::string(" was ended by a signal"));
        return false;
    }
    return true;
}

bool SubmitMail(const MailSendSettings& settings, const SmtpMail& given, std::string& raw,
                std::string& reason) {
    SmtpMail mail = given;
    // A date of 0 means not set. The clock gives milliseconds and the mail takes seconds: 5000
    // becomes 5.
    if (mail.date == 0) mail.date = platform::clock().wallMs() / 1000;
    // Built for both ways, so a message that cannot be put together fails before a server or
    // command is involved. SMTP is given the mail itself, the command gets raw.
    if (!BuildMessage(mail, raw, reason)) return false;
    if (settings.sendWith == "smtp") {
        mail.server = settings.smtpHost;
        mail.port = settings.smtpPort;
        // An empty user name means sending without a login.
        mail.authenticate = !settings.smtpUser.empty();
        mail.userName = settings.smtpUser;
        mail.password = settings.smtpPassword;
        if (mail.server.empty()) {
            reason = "No SMTP host";
            return false;
        }
        return SendSmtpMail(mail, reason, [](const std::string& s) { WriteMailoxLog("SMTP: " + s); });
    }
    if (settings.sendWith != "sendmail") {
        reason = "Unknown SendWith \"" + settings.sendWith + "\"";
        return false;
    }
    return RunSendCommand(settings.sendCommand, raw, reason);
}

// --- Simple sending --------------------------------------------------------------------------

bool CMAPIEX::SendSimpleMail(CMAPIMessage& message) {
    if (message.To.empty() || MailLines(message.To).empty()) {
        m_LastError = "No recipient(s)";
        return false;
    }
    std::vector<std::string> addresses;
    std::string failed;
    const int code = ResolveRecipients(*this, MailLines(message.To), addresses, failed);
    if (code != kResolvedAll) {
        // The client gets this short text; the line that failed goes to the log.
        m_LastError = code == kUnknownRecipient ? "Unknown recipent" : "Ambiguious Recipient";
        WriteMailoxLog(m_LastError + ": " + failed);
        return false;
    }
    const MailSendSettings settings = LoadMailSendSettings(*this);
    SmtpMail mail;
    // A sender without "@" is replaced by the identity from the settings.
    mail.from = message.From.find('@') != std::string::npos ? message.From : settings.from;
    mail.to = addresses;
    mail.subject = message.Subject;
    mail.body = message.Body;
    for (const auto& line : MailLines(message.Attachments)) {
        struct stat st {};
        // Something other than an existing regular file, such as a directory, is logged and left
        // out, and the mail still goes.
        if (::stat(line.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            mail.attachments.push_back(line);
        else
            WriteMailoxLog("Attachment skipped, no such file: " + line);
    }
    std::string raw, reason;
    // The detailed reason goes to the log alone; SendMail passes the general text on to its
    // client.
    if (!SubmitMail(settings, mail, raw, reason)) {
        WriteMailoxLog("Sending failed: " + reason);
        m_LastError = "Unknown failure";
        return false;
    }
    return true;
}
