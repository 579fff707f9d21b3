/*
 * Clicks the test button of the mail settings dialog and follows the mail through the separate
 * sender program to a local SMTP peer. The fixture prepares a private runtime folder, a settings
 * file and a dial-up stub before the dialog opens. While the mail is on its way, pump() keeps Qt's
 * events running until the peer has recorded a message. Teardown waits for the sender's lock
 * before it takes the hooks and the registry connections down.
 */
#include "notify/mailnotify.h"
#include "notify/ras.h"
#include "notify/sendmailform.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/registry.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reports no entries and no connection and refuses to dial, so the result does not depend on the
// dial-up set-up of the machine.
struct NoDialUp : IRas {
    int EnumEntries() override { return 0; }
    std::string EntryName(int) const override { return ""; }
    bool IsConnected() const override { return false; }
    bool HangUp() override { return false; }
    bool Dial(const std::string&) override { return false; }
};

class SendMailTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_TRUE(bus().running()) << bus().error();
        ASSERT_TRUE(runtime_.isValid());
        // Has to be set before the sender starts: lockFree() looks for the lock under this same
        // folder.
        setEnv("XDG_RUNTIME_DIR", runtime_.path().toStdString());
        setEnv("DOVRIN_TIME_SCALE", "20");
        ::mkdir(homePath("LOGS").c_str(), 0700);
        writeFileText(homePath("dovrinpro.ini"),
                      "[MailNotify]\nSTR1=[1]\nSTR2=[2]\nSTR3=[3]\nSTR4=[4]\nSTR5=[5]\n");
        SetMailSenderProgram(DVSENDMAIL_PATH);
        hooks_.set(&NotifyHooks::sendMailRas,
                   [] { return std::unique_ptr<IRas>(std::make_unique<NoDialUp>()); });
    }
    void TearDown() override {
        // The sender ends itself once the queue is empty.
        pump([&] { return lockFree(); }, 20000);
        hooks_.set(&NotifyHooks::sendMailRas, nullptr);
        SetMailSenderProgram({});
        platform::registry::closeConnections();
        BusTest::TearDown();
    }
    // Returns true as soon as done() holds, or false after ms milliseconds. The condition is
    // tested before the time, so one that already holds succeeds at once. A plain sleep would hold
    // up the Qt events due on this thread.
    template <class Done> bool pump(Done done, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }
    // Tries to take the lock without waiting. A file that cannot be opened counts as free, which
    // covers a sender that never started. Closing the descriptor gives up a lock the probe did
    // get.
    bool lockFree() {
        const std::string path = runtime_.path().toStdString() + "/dovrin/DVSendMail.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    QTemporaryDir runtime_;
    // The real mail sender starts.
    ScopedNotifyHooks hooks_{NotifyHooks{}};
};

TEST_F(SendMailTest, TheDialogsTestMailArrivesThroughTheMailSender) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    CSendMailObj settings;
    settings.SetRecipients("0|a@x.org");
    settings.Server = "127.0.0.1";
    settings.Port = peer.port();
    settings.Authenticate = false;
    settings.From = "dovrin@x.org";
    settings.Subject = "Test <name>";
    settings.Body = "<name> called from <number>.";
    {
        // The form is rejected and destroyed right after the click, so the mail has to arrive
        // without the dialog being there.
        TSendMailForm form(settings, "Default");
        form.show();
        form.TestEmailButton->click();
        form.reject();
    }
    ASSERT_TRUE(pump([&] { return !peer.messages().empty(); })) << "no mail arrived";
    const QJsonObject mail = peer.messages().front();
    // The whole record is searched as text, so it does not matter which field holds the values
    // that replaced <name> and <number>.
    const QString whole = QJsonDocument(mail).toJson();
    EXPECT_TRUE(whole.contains("Dovrin Test")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("555-555-1212")) << whole.toStdString();
}

} // namespace
