// The mail sender's path for a full queue: jobs with a 1 MB attachment each, written into the
// queue, taken by DVSendMail (time-scaled, so its waits between mails do not count) and sent to a
// local SMTP server (python3-aiosmtpd). Prints jobs per second and DVSendMail's peak resident
// memory. Goals: at least 10 jobs/s, under 80 MB. Beside it, Python's smtplib sends the same
// mails to the same server, as the floor the server itself sets; the ratio is ours against it.
// A side that does not deliver every mail has failed (exit 2).
//
//   sendmail_queue [--pairs N] [jobs]     (100 by default)

#include "bench/paired.h"
#include "foundation/core/ctstring.h"
#include "notify/mailjob.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int countLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

constexpr double kRunLimitSeconds = 600;

struct Setup {
    int jobs = 0;
    int port = 0;
    std::string attachment;
    QString out; // the peer's record of every mail it took, one line each
};

// Queues the jobs, then times DVSendMail from its start until the server holds every mail and
// the sender has ended. False, with the reason on stderr, when it ends early, fails or stalls.
bool sendOurs(const Setup& s, bench::Cost& cost, double& peakMb) {
    for (int i = 1; i <= s.jobs; ++i) {
        MailJobRecord job;
        job.To = "a@x.org";
        job.From = "dovrin@x.org";
        job.Subject = "Call " + std::to_string(i);
        job.Body = "A message was taken.";
        job.Server = "127.0.0.1";
        job.Port = std::to_string(s.port);
        job.Attachment = s.attachment;
        job.ID = std::to_string(i);
        if (!mailqueue::WriteJob(job)) {
            std::fprintf(stderr, "sendmail_queue: job %d cannot be queued\n", i);
            return false;
        }
    }
    platform::registry::closeConnections();

    const int before = countLines(s.out);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(DVSENDMAIL_PATH, DVSENDMAIL_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (countLines(s.out) - before < s.jobs) {
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            ended = true;
            break;
        }
        if (elapsed() > kRunLimitSeconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            std::fprintf(stderr, "sendmail_queue: DVSendMail sent %d of %d in %.0f s\n",
                         countLines(s.out) - before, s.jobs, kRunLimitSeconds);
            return false;
        }
        ::usleep(2000);
    }
    const int sent = countLines(s.out) - before;
    if (ended && sent < s.jobs) {
        std::fprintf(stderr, "sendmail_queue: DVSendMail ended (status %d) after %d of %d\n",
                     status, sent, s.jobs);
        return false;
    }
    if (!ended) ::wait4(pid, &status, 0, &usage);
    cost.wall = elapsed();
    cost.cpu = bench::seconds(usage.ru_utime) + bench::seconds(usage.ru_stime);
    peakMb = std::max(peakMb, usage.ru_maxrss / 1024.0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sendmail_queue: DVSendMail sent every mail but ended with status %d\n",
                     status);
        return false;
    }
    const auto left = mailqueue::JobNumbers();
    platform::registry::closeConnections();
    if (!left.empty()) {
        std::fprintf(stderr, "sendmail_queue: %zu jobs are left in the queue\n", left.size());
        return false;
    }
    return true;
}

// The same mails through Python's smtplib, one connection each as ours; its own time of the
// sending, without the interpreter's start.
bool sendPython(const Setup& s, bench::Cost& cost) {
    const QString script = QString(
        "import smtplib, sys, time\n"
        "from email.message import EmailMessage\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "t = time.time()\n"
        "for i in range(int(sys.argv[3])):\n"
        "    m = EmailMessage(); m['From'] = 'dovrin@x.org'; m['To'] = 'a@x.org'\n"
        "    m['Subject'] = 'Call %d' % i; m.set_content('A message was taken.')\n"
        "    m.add_attachment(data, maintype='audio', subtype='mpeg', filename='recording.mp3')\n"
        "    s = smtplib.SMTP('127.0.0.1', int(sys.argv[2])); s.send_message(m); s.quit()\n"
        "print(time.time() - t)\n");
    const int before = countLines(s.out);
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(s.attachment),
                                      QString::number(s.port), QString::number(s.jobs)});
    if (!python.waitForFinished(int(kRunLimitSeconds * 1000))) {
        python.kill();
        python.waitForFinished(5000);
        std::fprintf(stderr, "sendmail_queue: smtplib did not finish in %.0f s\n",
                     kRunLimitSeconds);
        return false;
    }
    bool number = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&number);
    const int sent = countLines(s.out) - before;
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0 || !number ||
        seconds <= 0 || sent < s.jobs) {
        std::fprintf(stderr, "sendmail_queue: smtplib ended with %d after %d of %d\n",
                     python.exitCode(), sent, s.jobs);
        return false;
    }
    cost.wall = seconds;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 3;
    const int jobs = std::max(1, int(bench::sizes(argc, argv, {100}, pairs).front()));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    ::setenv("DOVRIN_HOME", (root + "/home").c_str(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", (root + "/reg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("DOVRIN_TIME_SCALE", "1000", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    Setup setup;
    setup.jobs = jobs;
    setup.out = dir.filePath("mail.jsonl");
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start("/usr/bin/python3", {SMTP_PEER_SCRIPT, "--out", setup.out, "--envelope-only"});
    while (peer.canReadLine() || peer.waitForReadyRead(15000)) {
        if (!peer.canReadLine()) continue;
        const QString line = QString::fromUtf8(peer.readLine()).trimmed();
        if (line.startsWith("PORT ")) {
            setup.port = line.mid(5).toInt();
            break;
        }
    }
    if (setup.port == 0) {
        std::fprintf(stderr, "sendmail_queue: the SMTP peer did not start\n");
        return 2;
    }

    setup.attachment = root + "/recording.mp3";
    {
        std::string bytes(1 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        QFile f(QString::fromStdString(setup.attachment));
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    double peakMb = 0;
    bench::Pairs p;
    const bool ok = bench::runPairs(
        pairs, [&](bench::Cost& c) { return sendOurs(setup, c, peakMb); },
        [&](bench::Cost& c) { return sendPython(setup, c); }, p);
    peer.closeWriteChannel();
    peer.waitForFinished(5000);
    if (!ok) {
        std::printf("sendmail_queue: a side did not send every mail\n");
        return 2;
    }

    const double ours = p.oursWall(), theirs = p.theirsWall();
    const double rate = jobs / ours;
    std::printf("jobs %d in %.2f s (median of %d)\n", jobs, ours, pairs);
    std::printf("smtplib %d in %.2f s (%.1f jobs/s)\n", jobs, theirs, jobs / theirs);
    const double rssGoal = bench::atMost(80), rateGoal = bench::atLeast(10);
    std::printf("peak RSS %.1f MB (goal < %.3g)\n", peakMb, rssGoal);
    std::printf("jobs/s %.1f (goal >= %.3g)\n", rate, rateGoal);
    std::printf("ratio %.2f (our time against smtplib's)\n", p.ratio());
    return rate >= rateGoal && peakMb < rssGoal ? 0 : 1;
}
