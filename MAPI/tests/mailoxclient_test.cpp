// The wired client of the e-mail reader, and the mail sender's MAPI way through it.

#include "MAPI/mailoxclient.h"
#include "MAPI/tests/mailoxpeer.h"
#include "foundation/core/ctstring.h"
#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "platform/registry.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/dovrintest.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

#include <sys/stat.h>

namespace {

class MailoxClientTest : public MailoxPeer {
protected:
    // Leaves out registerMailox, so that each test decides whether the bus can start a reader.
    void SetUp() override {
        MailoxPeer::SetUp();
        makeMail();
        makeContacts();
        writeAccount();
    }
};

template <class Done> bool pump(Done done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

} // namespace

// Runs the real mail sender against a queued job, with a runtime directory of its own so that
// nothing is shared with the session of whoever runs the tests.
class SendMailMapi : public MailoxPeer {
protected:
    void SetUp() override {
        MailoxPeer::SetUp();
        ASSERT_TRUE(runtime_.isValid());
        setEnv("XDG_RUNTIME_DIR", runtime_.path().toStdString());
        setEnv("DOVRIN_TIME_SCALE", "20");
        ::mkdir(homePath("LOGS").c_str(), 0700);
        makeMail();
        makeContacts();
    }
    // A sender that is still running after a failed check is killed first, before the base class
    // takes down what it uses.
    void TearDown() override {
        if (sender_.state() != QProcess::NotRunning) {
            sender_.kill();
            sender_.waitForFinished(3000);
        }
        platform::registry::closeConnections();
        MailoxPeer::TearDown();
    }
    // Queues one job with its own SMTP server and port. In these tests type 2 needs the reader,
    // while type 3 falls back to SMTP when the MAPI way fails.
    void job(const std::string& sendType, int port) {
        MailJobRecord j;
        j.To = "ann@example.org";
        j.From = "dovrin@example.org";
        j.Subject = "Call";
        j.Body = "Body";
        j.Server = "127.0.0.1";
        j.Port = std::to_string(port);
        j.SendType = sendType;
        j.ID = "1";
        j.HWND = "0";
        ASSERT_TRUE(mailqueue::WriteJob(j));
    }
    // Waits until the sender ends by itself, so the log and the queue are final when a test reads
    // them.
    void runSender() {
        sender_.setProcessChannelMode(QProcess::ForwardedChannels);
        sender_.start(DVSENDMAIL_PATH, {});
        ASSERT_TRUE(sender_.waitForStarted(5000));
        ASSERT_TRUE(sender_.waitForFinished(60000));
    }
    QTemporaryDir runtime_;
    QProcess sender_;
};

namespace clienttests {
// The fixture has the same name as the class under test, so it sits in a namespace and the tests
// write ::MailoxClient for the real one.
class MailoxClient : public MailoxClientTest {};

TEST_F(MailoxClient, ReadsThroughTheActivatedReader) {
    registerMailox();
    std::unique_ptr<::MailoxClient> reader = ::MailoxClient::Create(conn());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->CanUse(), 1);
    // Starts at -1, a value no search gives, so a count that was never written shows up.
    long count = -1;
    ASSERT_TRUE(reader->SearchMessages(8, "Inbox", "second", count));
    EXPECT_EQ(count, 1);
    MAPIMessage m;
    ASSERT_TRUE(reader->GetMessage(0, m));
    EXPECT_EQ(m.Subject, "Second");
    EXPECT_EQ(m.From, "bob@example.org");
    // The search left one message, so index 1 is already outside. The wrapper returns false, and
    // the reader's text is fetched separately.
    EXPECT_FALSE(reader->GetMessage(1, m));
    EXPECT_EQ(reader->get_LastError(), "List index out of bounds (1)");
    long folders = 0;
    ASSERT_TRUE(reader->GetFolders(folders));
    EXPECT_EQ(folders, 4);
    std::string inbox;
    ASSERT_TRUE(reader->get_InboxName(inbox));
    EXPECT_EQ(inbox, "Inbox");
    MAPIContact c;
    EXPECT_FALSE(reader->GetContactsFormContact(0, c)) << "no chooser";
    // Destroying the client gives up its object, the last one, and an activated reader then ends.
    reader.reset();
    EXPECT_TRUE(waitReaderGone(15000));
}

TEST_F(MailoxClient, WithoutTheActivationFileThereIsNone) {
    // Nothing was registered here, so the bus has no program to start and Create returns null.
    EXPECT_EQ(::MailoxClient::Create(conn()), nullptr);
}
} // namespace clienttests

TEST_F(SendMailMapi, AMapiJobGoesThroughTheReader) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    // The account's SMTP settings lead to the test peer, so a message that arrives there was sent
    // by the reader.
    writeAccount({{"SendWith", "smtp"}, {"SmtpHost", "127.0.0.1"},
                  {"SmtpPort", std::to_string(peer.port())}});
    registerMailox();
    // The SMTP way would go to a port where nobody listens: only the reader can send it.
    job("2", 1);
    runSender();
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_EQ(peer.messages()[0]["subject"].toString(), "Call");
    const std::string log = readFileText(homePath("LOGS/DVSendMail.log"));
    EXPECT_NE(log.find("MAPI mail sent successfully"), std::string::npos) << log;
    EXPECT_TRUE(mailqueue::ReadJobs().empty());
}

TEST_F(SendMailMapi, WithoutAReaderBothWaysSendBySmtp) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    // There is neither an account nor a registration here: the MAPI way has to fail first, and the
    // job's own port then leads to the peer.
    job("3", peer.port());
    runSender();
    ASSERT_EQ(peer.messages().size(), 1u);
    const std::string log = readFileText(homePath("LOGS/DVSendMail.log"));
    EXPECT_NE(log.find("MAPI mail failed reason"), std::string::npos) << log;
    EXPECT_TRUE(mailqueue::ReadJobs().empty()) << "sent, not retried";
}
