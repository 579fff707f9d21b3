/*
 * Turns one call and one set of mail settings into queued jobs and gets the mail sender to work on
 * them. QueueMails groups the open recipients by flags and hands each group to WriteMailJob, which
 * fills the templates, decides about the attachment and writes the record. StartMailSender comes
 * after that: it uses the launcher hook if one is set, else it asks a running sender over D-Bus to
 * reload the queue or starts the program. Failures end up as text in ErrorText.
 */
#include "notify/mailnotify.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "foundation/core/ctwave.h"
#include "notify/hooks.h"
#include "notify/mailjob.h"
#include "platform/paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLocale>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <mutex>

namespace {

// Guards g_program, which the getter and the setter may reach from different threads.
std::mutex g_launcherMutex;
std::string g_program;

bool isWave(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "a.wav/msg" has no extension and is no wave
    // file.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return CTString::EqualsNoCase(path.substr(dot + 1), "wav");
}

} // namespace

std::string CleanTagValue(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    // The cast matters in the test above: where char is signed, bytes from 0x80 up are negative
    // and would be blanked as well, which would destroy UTF-8 letters.
    return out;
}

std::string ExpandMailTags(const std::string& text, const MailTagValues& v) {
    const std::pair<const char*, const std::string*> tags[] = {
        {"<name>", &v.name},     {"<number>", &v.number}, {"<time>", &v.time},
        {"<digits>", &v.digits}, {"<length>", &v.length}, {"<type>", &v.type},
    };
    static const std::string crlf = "\r\n";
    std::string out;
    out.reserve(text.size());
    // Copies the text character by character and replaces a tag where one starts at i. The match
    // is case-sensitive, and an unknown tag such as "<foo>" goes through unchanged.
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == '<') {
            for (const auto& [tag, value] : tags) {
                const std::size_t n = std::char_traits<char>::length(tag);
                if (text.compare(i, n, tag) == 0) {
                    out += *value;
                    i += n;
                    matched = true;
                    break;
                }
            }
            if (!matched && text.compare(i, 6, "<crlf>") == 0) {
                out += crlf;
                i += 6;
                matched = true;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

CMailNotify::CMailNotify() {
    Strings.Open("dovrinpro.ini");
    Strings.SetSection("MailNotify");
}

CMailNotify::~CMailNotify() = default;

void CMailNotify::SetMailSettings(const CSendMailObj& settings) {
    Settings.Assign(settings);
}

int CMailNotify::QueueMails() {
    int written = 0;
    CToAddresses& list = Settings.Recipients;
    // Each round takes the first recipient not queued yet and gathers the others with equal flags.
    // With A (flags 1), B (0) and C (1) the first job goes to A and C, the second to B, and 2 is
    // returned.
    for (;;) {
        CToAddress* first = nullptr;
        for (std::size_t i = 0; i < list.Count() && !first; ++i)
            if (list.Item(i)->Queued == 0) first = list.Item(i);
        if (!first) break;
        // Marked before the job is written: this ends the loop even if a write fails, and a later
        // call passes these recipients over.
        first->Queued = 1;
        std::string addresses = first->Address;
        for (std::size_t i = 0; i < list.Count(); ++i) {
            CToAddress* other = list.Item(i);
            if (other->Queued == 0 && other->Flags == first->Flags) {
                other->Queued = 1;
                addresses += "\r\n" + other->Address;
            }
        }
        if (WriteMailJob(addresses, first->Flags)) ++written;
    }
    return written;
}

bool CMailNotify::WriteMailJob(const std::string& addresses, int flags) {
    std::string attachment = Attachment;
    // A bare file name is looked up in the Messages folder; a name with a slash is taken as a path
    // and used as it stands.
    if (!attachment.empty() && attachment.find_first_of("/\\") == std::string::npos) {
        attachment = platform::joinPath(platform::programFolder(), "Messages/" + attachment);
        if (isWave(attachment)) {
            CtWave wave;
            // The measured length replaces the caller's value and has to be set before the tags
            // are filled, as "<length>" shows it.
            Length = static_cast<int>(wave.FileSeconds(attachment));
        }
    }

    MailTagValues values;
    // Values that come from the call are cleaned before they enter the template, so a line break
    // inside a caller's name cannot add lines to the mail. The body template's own "<crlf>" still
    // breaks lines.
    values.name = CleanTagValue(Name);
    values.number = CleanTagValue(Number);
    values.time =
        QLocale::system().toString(Time.ToQDateTime().time(), QLocale::ShortFormat).toStdString();
    values.digits = CleanTagValue(Digits);
    values.length = std::to_string(Length);
    values.type = CleanTagValue(Type);
    std::string body = ExpandMailTags(Settings.Body, values);
    // A subject is one header line: a "<crlf>" in its template becomes a blank there.
    std::string subject = CleanTagValue(ExpandMailTags(Settings.Subject, values));

    auto text = [this](const char* key) { return Strings.ReadString(key); };
    // Any type other than exactly "Fax" takes the voice texts and the voice rule for the
    // attachment.
    const bool fax = Type == "Fax";
    body += text(fax ? "STR1" : "STR3");
    if (fax) {
        if (attachment.empty())
            body += text("STR2");
        else if (Settings.AttachFax)
            body += " A fax was received.";
        else {
            // The settings decide for a fax: without AttachFax the body gets another text and the
            // job is written without the file.
            body += text("STR5");
            attachment.clear();
        }
    } else {
        if (attachment.empty())
            body += text("STR4");
        else if (flags & 1)
            body += " ";
        else {
            // For a voice message bit 0 of the flags decides for each group, which is why
            // recipients with different flags need separate jobs. Flags 3 keep the file, flags 2
            // drop it.
            body += text("STR5");
            attachment.clear();
        }
    }

    MailJobRecord job;
    job.SendType = std::to_string(Settings.SendType);
    job.UseMP3 = Settings.MakeMP3 ? "1" : "0";
    job.MP3Ext = Settings.MP3Ext;
    job.Authenticate = Settings.Authenticate ? "1" : "0";
    job.MaxTry = std::to_string(Settings.MaxTry);
    job.MaxSize = std::to_string(Settings.MaxSize);
    job.BitRate = std::to_string(Settings.BitRate);
    job.Port = std::to_string(Settings.Port);
    job.Subject = subject;
    job.Body = body;
    job.To = addresses;
    job.From = Settings.From;
    // The queued job carries the password as the settings keep it: a reference into the
    // secret store where one runs, else scrambled.
    job.Password = secrets::IsReference(Settings.Password)
                       ? Settings.Password
                       : CTString::Scramble(Settings.GetPassword());
    job.Server = Settings.Server;
    job.UserName = Settings.UserName;
    job.MakeMP3 = Settings.MakeMP3 ? "1" : "0";
    job.Attachment = attachment;
    job.ID = std::to_string(ID);
    job.RASConnectionName = Settings.RASUseConnection ? Settings.RASConnectionName : std::string();
    job.RASUserName = Settings.RASUserName;
    job.RASPassword = secrets::IsReference(Settings.RASPassword)
                          ? Settings.RASPassword
                          : CTString::Scramble(Settings.GetRASPassword());
    job.RASUseConnection = Settings.RASUseConnection ? "1" : "0";
    job.HWND = HWND.empty() ? "0" : HWND;
    if (!mailqueue::WriteJob(job)) {
        SetError("Queue Mail", "the mail queue cannot be written");
        return false;
    }
    LastJobNumber = job.Number;
    return true;
}

bool CMailNotify::StartMailSender() {
    const MailSenderLauncher launcher = GetNotifyHooks().mailSender;
    std::string reason;
    // A launcher set in the hooks replaces the real start; both report a failure through reason.
    const bool started = launcher ? launcher(reason) : LaunchMailSender(reason);
    if (!started) SetError("Send Mail", reason);
    return started;
}

void CMailNotify::SetError(const std::string& action, const std::string& reason) {
    ErrorText = action + " failed\r\nReason: " + reason;
}

std::string MailSenderProgram() {
    {
        std::lock_guard lock(g_launcherMutex);
        // A program set by SetMailSenderProgram wins; an empty text falls through to the default
        // path below.
        if (!g_program.empty()) return g_program;
    }
    return platform::joinPath(platform::executableFolder(), "DVSendMail");
}

void SetMailSenderProgram(const std::string& path) {
    std::lock_guard lock(g_launcherMutex);
    g_program = path;
}

bool LaunchMailSender(std::string& reason) {
    return LaunchMailSender(reason, QDBusConnection::sessionBus());
}

bool LaunchMailSender(std::string& reason, const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered("org.pellix.DVSendMail").value()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.pellix.DVSendMail", "/org/pellix/DVSendMail",
                                           "org.pellix.DVSendMail", "ReloadQueue");
        // Blocks for up to 5 seconds. An error or a timeout is not reported as a failure; it leads
        // on to starting the program.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        // A sender that is closing gives up its name; a new one takes the jobs.
    }
    const QString program = QString::fromStdString(MailSenderProgram());
    qint64 pid = 0;
    // Started detached, so the sender runs on after this program ends. True means that it was
    // started, not that a mail was sent.
    if (!QProcess::startDetached(program, QStringList(), QString(), &pid)) {
        reason = program.toStdString() + " cannot be started";
        return false;
    }
    return true;
}
