/*
 * Runs the real mail sender program as a child process, with a private bus and an SMTP peer on the
 * test's side. Jobs go through the shared queue, mails arrive at the peer, and results come back
 * as MailResult calls to Listener objects. Those calls are answered from the test's own event
 * loop, so waiting is done with pump wherever a result is due. Two signs tell whether a sender
 * runs: its name on the bus and the lock file in the runtime directory.
 */
#include "foundation/core/ctstring.h"
#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "platform/registry.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// The sender's time runs this many times faster: its close delay of 10 s takes 500 ms here.
constexpr int kScale = 20;

struct Result {
    int id;
    bool sent;
    std::string reason;
};

// A run of the main program as far as the mail results go: its bus name with the main window's
// MailResult.
class Listener : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "MailResult" || message.arguments().size() != 3) return false;
        const auto args = message.arguments();
        results.push_back({args[0].toInt(), args[1].toBool(), args[2].toString().toStdString()});
        // The sender blocks until this reply arrives and takes its absence for a failed report. A
        // virtual object has to send it by itself.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    std::vector<Result> results;
};

class MailSenderProcess : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_TRUE(bus().running()) << bus().error();
        ASSERT_TRUE(runtime_.isValid());
        // Set before any sender starts, as a child process inherits the environment it is started
        // with. The private directory also keeps the lock file apart from that of a sender in the
        // user's session.
        setEnv("XDG_RUNTIME_DIR", runtime_.path().toStdString());
        setEnv("DOVRIN_TIME_SCALE", std::to_string(kScale));
        ::mkdir(homePath("LOGS").c_str(), 0700);
        SetMailSenderProgram(DVSENDMAIL_PATH);
    }
    void TearDown() override {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        // Comes after the kills, since the system drops a process's lock when it ends.
        waitUntilNoSenderRuns();
        SetMailSenderProgram({});
        listeners.clear();
        platform::registry::closeConnections();
        BusTest::TearDown();
    }

    Listener& listen(const std::string& profile) {
        auto listener = std::make_unique<Listener>();
        QDBusConnection c = bus().connect();
        EXPECT_TRUE(c.registerVirtualObject("/org/pellix/Dovrin/MainWindow", listener.get()));
        EXPECT_TRUE(c.registerService(QString::fromStdString("org.pellix.Dovrin." + profile)));
        listeners.push_back(std::move(listener));
        // The vector holds pointers, so this reference stays good when further listeners are
        // added.
        return *listeners.back();
    }
    int job(int port, const std::string& hwnd, int id) {
        MailJobRecord j;
        j.To = "a@x.org";
        j.From = "dovrin@x.org";
        j.Subject = "Call " + std::to_string(id);
        j.Body = "Body";
        j.Server = "127.0.0.1";
        j.Port = std::to_string(port);
        j.UserName = "dovrin";
        j.Password = CTString::Scramble("proc-secret");
        j.ID = std::to_string(id);
        j.HWND = hwnd;
        EXPECT_TRUE(mailqueue::WriteJob(j));
        return j.Number;
    }
    QProcess* startSender() {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(DVSENDMAIL_PATH, {});
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(std::move(p));
        return processes.back().get();
    }
    // Runs the test's event loop in real time until done() or ms pass.
    template <class Done> bool pump(Done done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            // Listener::handleMessage runs from here; a plain sleep would leave the sender's
            // MailResult call without an answer.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }
    bool lockFree() {
        const std::string path = runtime_.path().toStdString() + "/dovrin/DVSendMail.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // No file yet means that no sender has taken the lock in this directory.
        if (fd < 0) return true;
        // LOCK_NB makes this a probe: it fails at once while a sender holds the lock, and a lock
        // it does get is given up by the close below.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    bool senderOnBus() {
        QDBusConnection c = bus().connect();
        return c.interface()->isServiceRegistered("org.pellix.DVSendMail").value();
    }
    void waitUntilNoSenderRuns() {
        pump([&] { return lockFree(); }, 15000);
    }
    // What the main program does after writing a job.
    void notifySender() {
        QDBusConnection c = bus().connect();
        if (c.interface()->isServiceRegistered("org.pellix.DVSendMail").value()) {
            QDBusMessage call =
                QDBusMessage::createMethodCall("org.pellix.DVSendMail", "/org/pellix/DVSendMail",
                                               "org.pellix.DVSendMail", "ReloadQueue");
            // An error reply, such as a closing window gives, leads to a new sender just as a
            // missing name does.
            if (c.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return;
        }
        startSender();
    }

    QTemporaryDir runtime_;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<std::unique_ptr<Listener>> listeners;
};

} // namespace

TEST_F(MailSenderProcess, EachListenerGetsItsOwnResultAndNobodyJobsAreSent) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    Listener& a = listen("A");
    Listener& b = listen("B");
    job(peer.port(), "org.pellix.Dovrin.A", 1);
    job(peer.port(), "org.pellix.Dovrin.B", 2);
    job(peer.port(), "0", 3);
    QProcess* sender = startSender();
    // Once the name is on the bus, the child surely runs its own program, so its command line can
    // be read.
    ASSERT_TRUE(pump([&] { return senderOnBus(); }, 10000));
    const std::string cmdline =
        readFileText("/proc/" + std::to_string(sender->processId()) + "/cmdline");
    EXPECT_EQ(cmdline.find("proc-secret"), std::string::npos);
    // Three mails but two results: the job with "0" is sent and nobody is told.
    ASSERT_TRUE(pump(
        [&] { return peer.messages().size() == 3 && !a.results.empty() && !b.results.empty(); }));
    ASSERT_TRUE(sender->waitForFinished(20000));
    EXPECT_EQ(sender->exitCode(), 0);
    ASSERT_EQ(a.results.size(), 1u);
    ASSERT_EQ(b.results.size(), 1u);
    EXPECT_EQ(a.results[0].id, 1);
    EXPECT_EQ(b.results[0].id, 2);
    EXPECT_TRUE(a.results[0].sent);
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
    const std::string log = readFileText(homePath("LOGS/DVSendMail.log"));
    EXPECT_NE(log.find("**** Done sending Email(s) ****"), std::string::npos) << log;
    const std::string output = sender->readAllStandardOutput().toStdString() +
                               sender->readAllStandardError().toStdString();
    for (const std::string& text : {log, output}) {
        EXPECT_EQ(text.find("proc-secret"), std::string::npos);
        // An SMTP login can carry the password in Base64, so a logged dialogue would show it in
        // this form.
        EXPECT_EQ(text.find(QByteArray("proc-secret").toBase64().toStdString()), std::string::npos);
    }
}

TEST_F(MailSenderProcess, ASecondStartEndsAndTheFirstSendsItsJob) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    Listener& a = listen("A");
    job(peer.port(), "org.pellix.Dovrin.A", 1);
    QProcess* first = startSender();
    ASSERT_TRUE(pump([&] { return senderOnBus(); }, 10000));
    // Written while the first sender runs and without a ReloadQueue call. The second process ends
    // with code 0 and leaves the job to the first, and the count of two mails shows that neither
    // job went out twice.
    job(peer.port(), "org.pellix.Dovrin.A", 2);
    QProcess* second = startSender();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    ASSERT_TRUE(pump([&] { return a.results.size() == 2; }));
    EXPECT_EQ(peer.messages().size(), 2u);
    ASSERT_TRUE(first->waitForFinished(20000));
}

TEST_F(MailSenderProcess, EndsTenSecondsAfterTheLastResult) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    Listener& a = listen("A");
    // An empty queue first: it says so and ends by itself.
    QProcess* idle = startSender();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(idle->waitForFinished(20000));
    // 10000 / 20 * 8 / 10 gives 400 ms, four fifths of the scaled delay. The slack is needed
    // because t starts a little after the moment the sender counts from.
    EXPECT_GE(t.elapsed(), 10000 / kScale * 8 / 10);
    EXPECT_NE(readFileText(homePath("LOGS/DVSendMail.log")).find("No Emails to send"),
              std::string::npos);

    job(peer.port(), "org.pellix.Dovrin.A", 1);
    QProcess* sender = startSender();
    ASSERT_TRUE(pump([&] { return !a.results.empty(); }));
    t.restart();
    ASSERT_TRUE(sender->waitForFinished(20000));
    EXPECT_GE(t.elapsed(), 10000 / kScale * 8 / 10);
}

TEST_F(MailSenderProcess, AJobWrittenAsItDecidesToCloseIsSent) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    Listener& a = listen("A");
    // Around the moment it closes: 10 s scaled after it started, plus its start-up time.
    int id = 0;
    // The delay ends 500 ms after start-up, so these offsets fall before, around and after the
    // close. The job may meet a sender that is open, closing or gone.
    for (const int offset : {400, 550, 700, 850, 1000}) {
        // The previous round's sender has to be gone, or the offset would not count from the start
        // of the one that is running.
        waitUntilNoSenderRuns();
        startSender();
        QElapsedTimer t;
        t.start();
        pump([&] { return t.elapsed() >= offset; }, offset + 1000);
        // The job is in the queue before anyone is told, so whichever sender reacts, the old one
        // or a new one, can find it.
        job(peer.port(), "org.pellix.Dovrin.A", ++id);
        notifySender();
        ASSERT_TRUE(pump([&] { return a.results.size() == static_cast<std::size_t>(id); }))
            << "the job written " << offset << " ms after the start was not sent";
    }
    // One mail for each of the five offsets: no job is lost, and none is sent by both the closing
    // sender and its successor.
    EXPECT_EQ(peer.messages().size(), 5u);
    waitUntilNoSenderRuns();
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
}
