// dvsim: drives the simulated line of a running dovrin from a shell.
//
//   dvsim [--profile P] [--line N] COMMAND [ARGUMENTS]
//
// Exit status: 0 done, 1 refused by the program, 2 wrong usage or no program running.

#include "app/busname.h"
#include "app/simaudio.h"
#include "app/simbus.h"

#include "platform/clock.h"
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The values serve twice: call() returns them too, so main can hand a call's result straight back
// as the exit status.
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
// A calling fax machine's rings: about a minute of the line's default cadence.
constexpr int kFaxRings = 10;

const char* kUsageText =
    "usage: dvsim [--profile P] [--line N] COMMAND [ARGUMENTS]\n"
    "  ring [NAME [NUMBER]] [--name NAME] [--number NUMBER] [--rings N] [--cadence MS[,MS...]]\n"
    "                                             a call with caller ID\n"
    "  keys DIGITS                 touch tones (0-9 * # A-D)\n"
    "  play FILE                   a wave file into the line\n"
    "  say TEXT...                 speech into the line\n"
    "  record FILE                 what the line played in the call, as a wave file\n"
    "  hangup                      the caller hangs up\n"
    "  outgoing answer|busy|noanswer|nodialtone   the next call the line places\n"
    "  watch [--for SECONDS]       prints what the line does\n"
    "  status                      the line and its call\n"
    "  fax send FILE [NAME [NUMBER]] [--rings N]\n"
    "                              the caller's fax machine rings (10 times unless told) until\n"
    "                              it is answered, then sends a TIFF-F file\n"
    "  fax receive FILE            the fax machine answers the next call; writes what came\n";

// Returns kUsage so that a caller can print the problem and leave in one statement. An empty
// problem prints the usage text alone. Everything goes to stderr, unlike --help, which prints the
// same text to stdout and succeeds.
int usage(const std::string& problem = {}) {
    if (!problem.empty()) std::cerr << "dvsim: " << problem << "\n";
    std::cerr << kUsageText;
    return kUsage;
}

// Accepts text only if the whole of it is one decimal number: "12x" stops strtol at the x and is
// refused. Empty text needs its own test, because strtol then stops at the terminating zero as if
// all had been read. The bounds keep the value inside an int, and on failure value is left as it
// was.
bool parseInt(const std::string& text, int& value) {
    char* end = nullptr;
    // strtol reports a number too large for a long through errno but never clears it, so an old
    // error would otherwise refuse a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < -1000000000 || v > 1000000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Prints each signal of the line as its name and arguments.
class SignalPrinter : public QObject {
    Q_OBJECT
public slots:
    // Taking the whole message lets one slot serve signals with different arguments.
    void print(const QDBusMessage& m) {
        std::string line = m.member().toStdString();
        for (const QVariant& v : m.arguments())
            line += " " + v.toString().toStdString();
        // endl flushes after each signal, so a program that reads the output through a pipe sees
        // it at once.
        std::cout << line << std::endl;
    }
};

// The D-Bus address of one simulated line. main derives the service from the profile and the path
// from the line number, and every call() goes there.
struct Target {
    QString service;
    QString path;
};

// Calls a method of the line; 0, 1 (the program refused) or 2 (no program).
int call(const Target& t, const char* method, const QVariantList& args,
         QDBusMessage* reply = nullptr) {
    // Errors are printed in this function, so callers only pass the result on. The reply is
    // written on success alone; a caller that reads it has to check the result first.
    QDBusMessage m = QDBusMessage::createMethodCall(t.service, t.path, kSimModemInterface, method);
    m.setArguments(args);
    // Blocks for up to 60 seconds. A timeout comes back as an error message too, under the NoReply
    // name that is sorted out below.
    QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 60000);
    if (r.type() == QDBusMessage::ErrorMessage) {
        const QString name = r.errorName();
        std::cerr << "dvsim: " << r.errorMessage().toStdString() << "\n";
        // These names mean that the line gave no answer: the service, the object for this --line
        // or the method is not there, or the reply did not come. Every other error counts as a
        // refusal and gives status 1.
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            name == "org.freedesktop.DBus.Error.UnknownObject" ||
            name == "org.freedesktop.DBus.Error.UnknownMethod" ||
            name == "org.freedesktop.DBus.Error.NoReply")
            return kUsage;
        return kRefused;
    }
    if (reply) *reply = r;
    return kOk;
}

// A string list is joined by hand, because QVariant::toString gives text only for a list of
// exactly one item. With the items a and b the line reads name=a,b.
void printValue(const QString& name, const QVariant& v) {
    std::cout << name.toStdString() << "=";
    if (v.metaType().id() == QMetaType::QStringList)
        std::cout << v.toStringList().join(",").toStdString();
    else
        std::cout << v.toString().toStdString();
    std::cout << "\n";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Makes the sample list known to QtDBus: play sends its samples as a QList<short> and record
    // gets them back as one.
    qDBusRegisterMetaType<QList<short>>();
    std::vector<std::string> a(argv + 1, argv + argc);
    std::string profile = "Default";
    int line = 0;
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (a[i] == "--profile" && i + 1 < a.size()) {
            profile = a[++i];
        } else if (a[i] == "--line" && i + 1 < a.size()) {
            if (!parseInt(a[++i], line) || line < 0) return usage("--line takes a line number");
        } else if (a[i] == "-h" || a[i] == "--help") {
            std::cout << kUsageText;
            return kOk;
        } else {
            break;
        }
    }
    if (i >= a.size()) return usage();
    const std::string command = a[i++];
    // i already points past the command, so rest holds only the command's own arguments.
    std::vector<std::string> rest(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "dvsim: no session bus\n";
        return kUsage;
    }
    Target t{QString::fromStdString(DovrinBusName(profile)),
             QString::fromStdString(SimBus::LinePath(line))};
    // Checked before the command is looked at, so that the message can name the profile. For this
    // reason even a mistyped command gets this answer while no program runs.
    if (!bus.interface()->isServiceRegistered(t.service)) {
        std::cerr << "dvsim: no dovrin runs for profile " << profile << " ("
                  << t.service.toStdString() << ")\n";
        return kUsage;
    }

    if (command == "ring") {
        QString name, number;
        int rings = 2;
        // Stays empty without --cadence and is sent that way, just as fax send does.
        QList<int> cadence;
        std::vector<std::string> words;
        for (std::size_t k = 0; k < rest.size(); ++k) {
            if (rest[k] == "--rings" && k + 1 < rest.size()) {
                if (!parseInt(rest[++k], rings)) return usage("--rings takes a number");
            } else if (rest[k] == "--cadence" && k + 1 < rest.size()) {
                // "2000,4000" gives two gaps. "2000,,4000" has an empty part in the middle, which
                // parseInt refuses. A second --cadence adds to the first one's gaps.
                for (const QString& part : QString::fromStdString(rest[++k]).split(',')) {
                    int gap = 0;
                    if (!parseInt(part.toStdString(), gap))
                        return usage("--cadence takes MS,MS,...");
                    cadence.append(gap);
                }
            } else if ((rest[k] == "--name" || rest[k] == "--number") && k + 1 < rest.size()) {
                (rest[k] == "--name" ? name : number) = QString::fromStdString(rest[k + 1]);
                // The index moves past the value only now, because the line above still needs the
                // option's own name to choose between name and number.
                ++k;
            } else if (rest[k].rfind("--", 0) == 0) {
                // A known option that stands last, without its value, also ends here, since the
                // branches above ask for a following word.
                return usage("ring takes --name, --number, --rings N and --cadence MS,MS,...");
            } else {
                words.push_back(rest[k]);
            }
        }
        if (words.size() > 2) return usage("ring takes a name and a number");
        // The options win over plain words: "ring Ann 555 --name Bob" rings as Bob with 555. An
        // empty --name counts as not given.
        if (words.size() > 0 && name.isEmpty()) name = QString::fromStdString(words[0]);
        if (words.size() > 1 && number.isEmpty()) number = QString::fromStdString(words[1]);
        if (int r = call(t, "Offer", {name, number, rings, QVariant::fromValue(cadence)});
            r != kOk)
            return r;
        QDBusMessage reply;
        // Status only picks the wording below. If it fails, the || stops before the unset reply is
        // read and the plain message is printed; the exit status stays 0 because the call has been
        // offered.
        const bool open =
            call(t, "Status", {}, &reply) != kOk ||
            qdbus_cast<QVariantMap>(reply.arguments().value(0)).value("open").toBool();
        std::cout << (open ? "the call is ringing\n"
                           : "the call is ringing; the line is not open: dovrin sees the call "
                             "once it opens the line\n");
        return kOk;
    }
    if (command == "keys") {
        if (rest.size() != 1) return usage("keys takes the digits");
        // The digits are not checked here: a refusal by the program comes back from call() as
        // status 1.
        return call(t, "Keys", {QString::fromStdString(rest[0])});
    }
    if (command == "play") {
        if (rest.size() != 1) return usage("play takes a wave file");
        std::vector<std::int16_t> samples;
        std::string error;
        if (!ReadLineWave(rest[0], samples, error)) {
            std::cerr << "dvsim: " << error << "\n";
            return kUsage;
        }
        // The limit is tested before the samples are packed into a D-Bus message.
        if (samples.size() > kMaxLineSamples) return usage("at most ten minutes at a time");
        return call(t, "SendSamples",
                    {QVariant::fromValue(QList<short>(samples.begin(), samples.end()))});
    }
    if (command == "say") {
        if (rest.empty()) return usage("say takes a text");
        std::string text;
        // Joins the words with single spaces, so the shell needs no quotes: say hello there sends
        // "hello there".
        for (const std::string& w : rest)
            text += (text.empty() ? "" : " ") + w;
        return call(t, "Say", {QString::fromStdString(text)});
    }
    if (command == "record") {
        if (rest.size() != 1) return usage("record takes a file to write");
        QDBusMessage reply;
        if (int r = call(t, "Captured", {}, &reply); r != kOk) return r;
        // value(0) yields an invalid variant when the reply has no argument; the cast then gives
        // an empty list instead of reading past the end.
        const QList<short> samples = qdbus_cast<QList<short>>(reply.arguments().value(0));
        std::string error;
        if (!WriteLineWave(rest[0], std::vector<std::int16_t>(samples.begin(), samples.end()),
                           error)) {
            std::cerr << "dvsim: " << error << "\n";
            return kRefused;
        }
        return kOk;
    }
    if (command == "hangup") {
        if (!rest.empty()) return usage("hangup takes no arguments");
        return call(t, "HangUp", {});
    }
    if (command == "outgoing") {
        if (rest.size() != 1) return usage("outgoing takes answer, busy, noanswer or nodialtone");
        return call(t, "ScriptOutgoing", {QString::fromStdString(rest[0])});
    }
    if (command == "status") {
        if (!rest.empty()) return usage("status takes no arguments");
        QDBusMessage reply;
        if (int r = call(t, "Status", {}, &reply); r != kOk) return r;
        const QVariantMap map = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        // A QVariantMap is walked in the order of its keys, so the lines come out sorted by name.
        for (auto it = map.begin(); it != map.end(); ++it)
            printValue(it.key(), it.value());
        return kOk;
    }
    if (command == "fax") {
        if (rest.size() < 2 || (rest[0] != "send" && rest[0] != "receive"))
            return usage("fax send FILE [NAME [NUMBER]] [--rings N] or fax receive FILE");
        const bool sending = rest[0] == "send";
        // A fax machine rings until it is answered or it gives up, as one does after a minute.
        int rings = kFaxRings;
        std::vector<std::string> words;
        // Starts at 1 to pass over send or receive, so words[0] is the file in both forms.
        for (std::size_t k = 1; k < rest.size(); ++k) {
            if (rest[k] == "--rings" && k + 1 < rest.size()) {
                if (!parseInt(rest[++k], rings) || rings < 1)
                    return usage("--rings takes a number");
            } else if (rest[k].rfind("--", 0) == 0) {
                return usage("fax send takes FILE [NAME [NUMBER]] and --rings N");
            } else {
                words.push_back(rest[k]);
            }
        }
        std::int64_t giveUpAt = 0;
        if (sending) {
            if (words.empty() || words.size() > 3) return usage("fax send FILE [NAME [NUMBER]]");
            QFile f(QString::fromStdString(words[0]));
            if (!f.open(QIODevice::ReadOnly)) return usage("cannot read " + words[0]);
            // The file goes to the program before the call is offered: if it is refused, the
            // command ends here and nothing rings.
            if (int r = call(t, "SendFax", {f.readAll()}); r != kOk) return r;
            const QString name = words.size() > 1 ? QString::fromStdString(words[1]) : "Fax";
            const QString number = words.size() > 2 ? QString::fromStdString(words[2]) : "5550142";
            if (int r = call(t, "Offer", {name, number, rings, QVariant::fromValue(QList<int>{})});
                r != kOk)
                return r;
            // The last ring and the pause after it: then the caller hangs up.
            giveUpAt =
                platform::clock().ticks() + std::int64_t(rings) * SimModemLine::kDefaultGapMs;
        } else if (words.size() != 1) {
            return usage("fax receive takes the file to write");
        } else if (int r = call(t, "ReceiveFax", {}); r != kOk) {
            return r;
        }
        // Until the machine is done (a fax takes a minute or two of the line's time).
        bool answered = !sending;
        // Looks up to 600 times with a second's sleep between looks, so about ten minutes of the
        // clock's time. When receiving, answered starts out true, which leaves FaxResult as the
        // only way to end early.
        for (int waited = 0; waited < 600; ++waited) {
            QDBusMessage reply;
            if (int r = call(t, "FaxResult", {}, &reply); r != kOk) return r;
            const int code = reply.arguments().value(0).toInt();
            // A negative code means that the machine is still at work; 0 is success and anything
            // above it a failure.
            if (code >= 0) {
                std::cout << "fax " << (code == 0 ? "done" : "failed") << ": "
                          << reply.arguments().value(1).toString().toStdString() << "\n";
                if (!sending && code == 0) {
                    QFile out(QString::fromStdString(words[0]));
                    const QByteArray bytes = reply.arguments().value(2).toByteArray();
                    // A short write counts as a failure too, as on a full disk.
                    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                        out.write(bytes) != bytes.size())
                        return usage("cannot write " + words[0]);
                }
                return code == 0 ? kOk : kRefused;
            }
            if (!answered) {
                QDBusMessage status;
                if (int r = call(t, "Status", {}, &status); r != kOk) return r;
                const QVariantMap s = qdbus_cast<QVariantMap>(status.arguments().value(0));
                const QString state = s.value("call").toString();
                // All the states named here come before an answer or without a call, so any other
                // one means that somebody answered. Once set, answered is not tested again, and
                // the deadline no longer applies to a fax under way.
                answered = state != "RINGING" && state != "OFFERING" && state != "ACCEPTED" &&
                           state != "NONE" && state != "IDLE";
                if (!answered && platform::clock().ticks() >= giveUpAt) {
                    // The result is ignored on purpose of the outcome: the command ends with
                    // status 1 whether or not the hangup succeeds.
                    call(t, "HangUp", {});
                    std::cout << "fax failed: nobody answered after " << rings
                              << (rings == 1 ? " ring" : " rings") << "; the fax machine hung up\n";
                    return kRefused;
                }
            }
            // Sleeps on the same clock that giveUpAt is measured with, so that the polling and the
            // deadline keep the same time.
            platform::clock().sleep(1000);
        }
        std::cerr << "dvsim: the fax did not end\n";
        return kRefused;
    }
    if (command == "watch") {
        int seconds = 0;
        if (rest.size() == 2 && rest[0] == "--for") {
            if (!parseInt(rest[1], seconds) || seconds < 1) return usage("--for takes seconds");
        } else if (!rest.empty()) {
            return usage("watch takes --for SECONDS");
        }
        // Must outlive the event loop below, since the signals are delivered to it from there.
        SignalPrinter printer;
        for (const char* signal : {"Dialed", "Answered", "Dropped", "StateChanged", "HeardDigit"}) {
            bus.connect(t.service, t.path, kSimModemInterface, signal, &printer,
                        SLOT(print(QDBusMessage)));
        }
        // Without --for no timer is set and the loop runs until the process is ended from outside.
        // quit() makes exec() return 0, which is also kOk.
        if (seconds > 0)
            platform::Timer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
        return QCoreApplication::exec();
    }
    return usage("unknown command " + command);
}

#include "dvsim.moc"
