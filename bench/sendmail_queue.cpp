// The mail sender's path for a full queue: jobs with a 1 MB attachment each, written into the
// queue, taken by DVSendMail (time-scaled, so its waits between mails do not count) and sent to a
// local SMTP server (python3-aiosmtpd). Prints jobs per second and DVSendMail's peak resident
// memory. Goals: at least 10 jobs/s, under 80 MB. Beside it, Python's smtplib sends the same
// mails to the same server, as the floor the server itself sets; the ratio is ours against it.
//
//   sendmail_queue [jobs]     (100 by default)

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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int countLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 100;
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    ::setenv("DOVRIN_HOME", (root + "/home").c_str(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", (root + "/reg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("DOVRIN_TIME_SCALE", "1000", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QProcess peer;
    const QString out = dir.filePath("mail.jsonl");
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start("/usr/bin/python3", {SMTP_PEER_SCRIPT, "--out", out, "--envelope-only"});
    int port = 0;
    while (peer.canReadLine() || peer.waitForReadyRead(15000)) {
        if (!peer.canReadLine()) continue;
        const QString line = QString::fromUtf8(peer.readLine()).trimmed();
        if (line.startsWith("PORT ")) {
            port = line.mid(5).toInt();
            break;
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "sendmail_queue: the SMTP peer did not start\n");
        return 2;
    }

    const std::string attachment = root + "/recording.mp3";
    {
        std::string bytes(1 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        QFile f(QString::fromStdString(attachment));
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    for (int i = 1; i <= jobs; ++i) {
        MailJobRecord job;
        job.To = "a@x.org";
        job.From = "dovrin@x.org";
        job.Subject = "Call " + std::to_string(i);
        job.Body = "A message was taken.";
        job.Server = "127.0.0.1";
        job.Port = std::to_string(port);
        job.Attachment = attachment;
        job.ID = std::to_string(i);
        if (!mailqueue::WriteJob(job)) return 2;
    }
    platform::registry::closeConnections();

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(DVSENDMAIL_PATH, DVSENDMAIL_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double sentSeconds = 0;
    while (countLines(out) < jobs) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "sendmail_queue: DVSendMail ended after %d of %d\n",
                         countLines(out), jobs);
            return 2;
        }
        ::usleep(2000);
    }
    sentSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The same mails through Python's smtplib, one connection each as ours.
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
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(attachment),
                                      QString::number(port), QString::number(jobs)});
    python.waitForFinished(600000);
    const double peerSeconds = python.readAllStandardOutput().trimmed().toDouble();
    peer.closeWriteChannel();
    peer.waitForFinished(5000);

    const double rate = jobs / sentSeconds;
    const double peakMb = usage.ru_maxrss / 1024.0;
    std::printf("jobs %d in %.2f s\n", jobs, sentSeconds);
    if (peerSeconds > 0)
        std::printf("smtplib %d in %.2f s (%.1f jobs/s)\n", jobs, peerSeconds, jobs / peerSeconds);
    const double rssGoal = bench::atMost(80), rateGoal = bench::atLeast(10);
    std::printf("peak RSS %.1f MB (goal < %.3g)\n", peakMb, rssGoal);
    std::printf("jobs/s %.1f (goal >= %.3g)\n", rate, rateGoal);
    if (peerSeconds > 0)
        std::printf("ratio %.2f (our time against smtplib's)\n", sentSeconds / peerSeconds);
    return rate >= rateGoal && peakMb < rssGoal ? 0 : 1;
}
