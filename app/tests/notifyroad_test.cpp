// The road of a notification from end to end: a caller leaves a message with the real main
// window on the simulated line in virtual time; the notification pass queues the e-mail job and
// the phone call; the real mail sender delivers the mail to an SMTP server on 127.0.0.1 and its
// result comes back over the bus into the call record.

#include "app/tests/answerfixture.h"

#include "app/busname.h"
#include "app/mainwindowbus.h"
#include "app/notifydispatch.h"
#include "app/tocall.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/remotemessageform.h"
#include "notify/mailnotify.h"
#include "notify/sendmailobj.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/registry.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/privatebus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace answertest;
using platform::tapi::Op;

namespace {

constexpr const char* kOwner = "owner@example.org";
constexpr const char* kSubject = "Road test: a new message";
constexpr const char* kNotifyNumber = "5550199";

class NotifyRoad : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        bus_.emplace();
        ASSERT_TRUE(bus_->running()) << bus_->error();
        ASSERT_TRUE(runtime_.isValid());
        setEnv("XDG_RUNTIME_DIR", runtime_.path().toStdString());
        setEnv("DOVRIN_TIME_SCALE", "20");
        ::mkdir(homePath("LOGS").c_str(), 0700);
        SetMailSenderProgram(DVSENDMAIL_PATH);
        windowBusConnection_ = bus_->connect();
        notifyHooks_.set(&NotifyHooks::mailSender, [this](std::string& reason) {
            ++senderStarts_;
            return LaunchMailSender(reason, *windowBusConnection_);
        });
        editHooks_ = [](MainFormHooks& h) { FillNotifyHooks(h); };
    }
    void TearDown() override {
        pump([&] { return senderGone(); }, 20000);
        windowBus_.reset();
        closeForm();
        notifyHooks_.set(&NotifyHooks::mailSender, nullptr);
        SetMailSenderProgram({});
        platform::registry::closeConnections();
        windowBusConnection_.reset();
        bus_.reset();
        AnswerTest::TearDown();
    }

    // The window with the main mailbox notifying by e-mail (no MP3, one try) to the server and
    // by phone to one number, on the private bus under the run's name.
    TMainForm& openNotifyingForm(int port) {
        TMainForm& f = openForm();
        // The window's own box: unattended, the question whether to abort sends.
        f.SetTimedBox([](const MainBoxRequest& r) {
            return ShowMsgBox(r.Text, r.TimeOutSeconds, r.OkCaption, r.DefaultButton,
                              r.CancelCaption);
        });
        CMailBoxNode* mailbox = FindMailboxByGUID(kMain);
        EXPECT_NE(mailbox, nullptr);
        if (!mailbox) return f;
        CSendMailObj mail;
        mail.Server = "127.0.0.1";
        mail.Port = port;
        mail.From = "dovrin@example.org";
        mail.Subject = kSubject;
        mail.Body = "<name> called from <number>.";
        mail.MakeMP3 = false;
        mail.Authenticate = false;
        mail.MaxTry = 1;
        mail.SendType = 1;
        mail.SetRecipients(std::string("1|") + kOwner);
        mailbox->MailObj = mail.ToText();
        mailbox->NotifyFlags = kNotifyEveryCaller | kNotifyPhone | kNotifyEMail;
        mailbox->NotifyPreDial = kNotifyNumber;
        mailbox->MsgAutoPlay = 1;
        windowBus_ = std::make_unique<MainWindowBus>();
        EXPECT_TRUE(windowBus_->Export(&f, *windowBusConnection_));
        EXPECT_TRUE(windowBusConnection_->registerService(
            QString::fromStdString(DovrinBusName("Default"))));
        return f;
    }

    // Runs the event loop in real time (the virtual clock stands) until done() or ms pass.
    template <class Done> static bool pump(Done done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }
    // No mail sender holds its lock any more.
    bool senderGone() const {
        const std::string path = runtime_.path().toStdString() + "/dovrin/DVSendMail.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    int rows() const { return form_->Outgoing().ToCallList()->topLevelItemCount(); }

    std::optional<PrivateBus> bus_;
    std::optional<QDBusConnection> windowBusConnection_;
    std::unique_ptr<MainWindowBus> windowBus_;
    QTemporaryDir runtime_;
    ScopedNotifyHooks notifyHooks_{GetNotifyHooks()};
    int senderStarts_ = 0;
};

} // namespace

TEST_F(NotifyRoad, AMessageIsMailedAndItsResultComesBackIntoTheRecord) {
    struct Row {
        const char* name;
        bool refuse;
        std::uint32_t flag;
    } const table[] = {
        {"the server takes the mail", false, kRxEmailSent},
        {"the server refuses the recipient", true, kRxEmailFailed},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        SmtpPeerServer server(row.refuse ? QStringList{"--refuse-rcpt", kOwner} : QStringList{});
        ASSERT_GT(server.port(), 0);
        // The caller's name from the phone book, one that Latin-1 could hold.
        addEntry("Renée Dubois", "5551234567", 0, 0);
        TMainForm& f = openNotifyingForm(server.port());
        ASSERT_TRUE(leaveMessage(f)) << notes();
        ASSERT_EQ(f.Incoming().Records().Count(), 1);
        RXCALL& r = f.Incoming().Records().Last()->Record;
        const std::string wave = RXCALL::FieldText(r.MessageFile);
        ASSERT_FALSE(wave.empty());
        ASSERT_EQ(f.Notifies()->Count(), 1) << notes();

        // 4 s after the call the pass queues the mail job and the call.
        const std::int64_t closed = clock_.ticks();
        ASSERT_TRUE(advanceUntil([&] { return f.Notifies()->Count() == 0; }, 6000));
        const std::int64_t passAt = clock_.ticks();
        EXPECT_NEAR(double(passAt - closed), 4000.0, 250.0);
        EXPECT_EQ(senderStarts_, 1);
        ASSERT_EQ(rows(), 1);
        const TOCALL* call =
            OutgoingCalls::ToCallRecordOf(f.Outgoing().ToCallList()->topLevelItem(0));
        EXPECT_EQ(TOCALL::FieldText(call->Number), kNotifyNumber);
        EXPECT_EQ(TOCALL::FieldText(call->MailBoxGUID), kMain);
        EXPECT_EQ(call->Kind, 4);

        // The mail sender's result arrives over the bus while the virtual clock stands.
        ASSERT_TRUE(pump([&] { return (r.ResultFlags & (kRxEmailSent | kRxEmailFailed)) != 0; },
                         30000))
            << readFileText(homePath("LOGS/DVSendMail.log"));
        EXPECT_EQ(r.ResultFlags & (kRxEmailSent | kRxEmailFailed), row.flag);
        if (row.refuse) {
            EXPECT_NE(RXCALL::FieldText(r.MailErrorText).find("550"), std::string::npos)
                << RXCALL::FieldText(r.MailErrorText);
            EXPECT_TRUE(server.messages().empty());
        } else {
            const std::vector<QJsonObject> mails = server.messages();
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_EQ(mails[0]["subject"].toString().toStdString(), kSubject);
            const std::string body = mails[0]["body"].toString().toStdString();
            EXPECT_EQ(body.rfind("Renée Dubois called from 555-123-4567.", 0), 0u) << body;
            const QJsonArray attachments = mails[0]["attachments"].toArray();
            ASSERT_EQ(attachments.size(), 1);
            const QByteArray data =
                QByteArray::fromBase64(attachments[0].toObject()["data"].toString().toLatin1());
            EXPECT_EQ(data.toStdString(), readFileText(wave)) << "the recording, byte for byte";
        }
        // The history file holds the result.
        {
            std::ifstream in(homePath("RX Call History.log"), std::ios::binary);
            RXCALL saved{};
            ASSERT_TRUE(in.read(reinterpret_cast<char*>(&saved), sizeof saved));
            EXPECT_EQ(saved.ResultFlags & (kRxEmailSent | kRxEmailFailed), row.flag);
        }

        // The phone notification is dialled at the first main-timer tick after its due time.
        ASSERT_TRUE(advanceUntil([&] { return sim_->lastOp(Op::LineMakeCall) != nullptr; }, 8000))
            << notes();
        const std::int64_t dialledAt = sim_->lastOp(Op::LineMakeCall)->time;
        EXPECT_GE(dialledAt - passAt, 3000);
        EXPECT_LE(dialledAt - passAt, 3000 + TMainForm::kMainTimerMs + 100);

        ASSERT_TRUE(pump([&] { return senderGone(); }, 20000));
        senderStarts_ = 0;
        windowBusConnection_->unregisterService(QString::fromStdString(DovrinBusName("Default")));
        windowBus_.reset();
        closeForm();
    }
}

// The phone notification of a message: the program calls the mailbox's owner, the mailbox
// answers him as its own caller, he keys its message code and hears the message; his call
// leaves no message and notifies nobody.
TEST_F(NotifyRoad, ThePhoneCallToTheOwnerPlaysHisMessageOnceHeKeysTheCode) {
    constexpr double kNotifyHz = 400;
    std::filesystem::create_directories(homePath("System Sounds"));
    WriteWave8k(homePath("System Sounds/Notify.wav"), ToneSamples(kNotifyHz, 600));
    MailboxHooks mailboxHooks = GetMailboxHooks();
    FillRemoteMessageFormHook(mailboxHooks);
    SetMailboxHooks(mailboxHooks);

    TMainForm& f = openForm();
    // Asked whether to abort the notifications: "Send".
    f.SetTimedBox([](const MainBoxRequest&) { return MsgBoxResult::Cancel; });
    CMailBoxNode* mailbox = FindMailboxByGUID(kMain);
    ASSERT_NE(mailbox, nullptr);
    mailbox->NotifyFlags = kNotifyEveryCaller | kNotifyPhone;
    mailbox->NotifyPreDial = kNotifyNumber;
    mailbox->MsgCode = "123";
    mailbox->MsgAutoPlay = 1;
    ASSERT_TRUE(leaveMessage(f)) << notes();
    ASSERT_EQ(f.Incoming().Records().Count(), 1);
    const std::int32_t id = f.Incoming().Records().First()->Record.MessageId;
    ASSERT_EQ(f.Notifies()->Count(), 1) << notes();

    // The pass queues the call and the main timer dials it.
    ASSERT_TRUE(advanceUntil([&] { return sim_->lastOp(Op::LineMakeCall) != nullptr; }, 20000))
        << notes();
    const std::string dialled = sim_->lastOp(Op::LineMakeCall)->text.at("destAddress");
    EXPECT_NE(dialled.find(kNotifyNumber), std::string::npos) << dialled;
    ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 10000))
        << notes();
    TMailBoxIOForm* messenger = f.Call().State().Messenger;
    const MessengerSetup& setup = messenger->SetupInUse();
    EXPECT_TRUE(setup.PlacedCall);
    EXPECT_TRUE(setup.NotificationCall);
    EXPECT_EQ(setup.CallerName, mailbox->Name);
    EXPECT_FALSE(setup.HangUpAfterGreeting);
    EXPECT_EQ(messenger->State().NotifySuppressed, 286);

    // The mailbox's greeting after the call's delay; the owner keys the code into it.
    const std::int64_t connected = clock_.ticks();
    std::int64_t greeting = -1;
    ASSERT_TRUE(advanceUntil(
        [&] {
            if (far().heardTone(kMainHz, clock_.ticks() - 300, clock_.ticks()))
                greeting = clock_.ticks();
            return greeting >= 0;
        },
        20000))
        << notes();
    clock_.advance(200);
    far().keys("123");
    ASSERT_TRUE(advanceUntil(
        [&] { return far().heardTone(kNotifyHz, clock_.ticks() - 300, clock_.ticks()); }, 8000))
        << notes();
    EXPECT_TRUE(advanceUntil(
        [&] { return far().heardTone(kVoiceHz, clock_.ticks() - 300, clock_.ticks()); }, 6000))
        << "the owner hears the message\n"
        << notes();
    EXPECT_FALSE(far().heardTone(kBeepHz, connected, clock_.ticks())) << "nothing is recorded";
    far().hangUp();
    ASSERT_TRUE(advanceUntil(
        [&] {
            return !f.Call().State().Messenger && !f.Call().MessengerWindowCloseTimer()->running();
        },
        60000))
        << notes();
    ASSERT_EQ(f.Incoming().Records().Count(), 1) << "the owner's call files no record";
    EXPECT_EQ(f.Incoming().Records().First()->Record.MessageId, id);
    clock_.advance(10000);
    EXPECT_EQ(f.Notifies()->Count(), 0) << "and queues no notification";
    mailboxHooks.remoteMessageForm = nullptr;
    SetMailboxHooks(mailboxHooks);
}
