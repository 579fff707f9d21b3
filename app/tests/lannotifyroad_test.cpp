// The road of a LAN notification: a caller leaves a message with the real main window on the
// simulated line in virtual time; the notification pass starts the mailbox's LAN run to the
// typed host 127.0.0.1, where a real listener shows the expanded template through a
// notification daemon on a private bus; the run's result goes into the call record.

#include "app/tests/answerfixture.h"

#include "app/wiring.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnotify.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
#include "notify/tests/threadedlistener.h"
#include "platform/computer.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

using namespace answertest;

namespace {

template <class Done> bool pump(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

class LanNotifyRoad : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        bus_.emplace();
        ASSERT_TRUE(bus_->running()) << bus_->error();
        conn_ = bus_->connect();
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.setStandardOutputFile(QProcess::nullDevice());
        daemon_.start("/usr/bin/python3",
                      {"-m", "dbusmock", "--template", "notification_daemon"});
        ASSERT_TRUE(daemon_.waitForStarted(10000));
        ASSERT_TRUE(pump(
            [&] {
                return conn_->interface()
                    ->isServiceRegistered("org.freedesktop.Notifications")
                    .value();
            },
            10000));
        listener_.emplace(*conn_);
        ASSERT_TRUE(listener_->ok());
        netBackends().messenger = [] { return std::unique_ptr<NetMessenger>(new LanMessenger); };
        netBackends().defaultPort = listener_->port();
        editHooks_ = [](MainFormHooks& h) {
            FillNotifyHooks(h);
            FillLanNotifyHooks(h);
        };
    }
    void TearDown() override {
        closeForm();
        StopLanNotifyRuns(2000);
        netBackends().messenger = {};
        netBackends().defaultPort = lanmessage::kDefaultPort;
        listener_.reset();
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(5000)) daemon_.kill();
        }
        conn_.reset();
        bus_.reset();
        AnswerTest::TearDown();
    }

    // The bodies and summaries the daemon was asked to show.
    std::vector<std::pair<QString, QString>> shown() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.DBus.Mock", "GetMethodCalls");
        call << QString("Notify");
        const QDBusMessage reply = conn_->call(call);
        std::vector<std::pair<QString, QString>> out;
        if (reply.arguments().isEmpty()) return out;
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            quint64 when = 0;
            QVariantList args;
            arg.beginStructure();
            arg >> when >> args;
            arg.endStructure();
            if (args.size() >= 5) out.emplace_back(args[3].toString(), args[4].toString());
        }
        arg.endArray();
        return out;
    }

    // A caller leaves a message of marker tones and hangs up; true once the call is filed.
    bool leaveMessage(TMainForm& f) {
        ring("Alice", "5551234567", 4);
        if (!advanceUntil([&] { return f.Call.Messenger != nullptr; }, 40000)) return false;
        if (!advanceUntil(
                [&] { return far().heardTone(kBeepHz, clock_.ticks() - 300, clock_.ticks()); },
                8000))
            return false;
        clock_.advance(600);
        far().sendTone(kVoiceHz, 3000, 8000);
        clock_.advance(3500);
        far().hangUp();
        return advanceUntil(
            [&] { return !f.Call.Messenger && !f.MessengerWindowCloseTimer->running(); }, 60000);
    }

    std::optional<PrivateBus> bus_;
    std::optional<QDBusConnection> conn_;
    QProcess daemon_;
    std::optional<ThreadedListener> listener_;
};

} // namespace

TEST_F(LanNotifyRoad, AMessageReachesTheListenerAndTheRecordHoldsTheResult) {
    // The mailbox's target file: the typed host 127.0.0.1, selected.
    CNetworkContainer targets;
    targets.Kind = CNetEnums::kNetwork;
    targets.Name = "Dovrin LAN";
    targets.MessageTemplate = "<mailbox>: <name> called from <number>";
    targets.UserText = {"127.0.0.1"};
    CNetEnums* hosts = targets.AddChild();
    hosts->Kind = CNetEnums::kDomain;
    hosts->Name = "hosts";
    CNetEnums* host = hosts->AddChild();
    host->Kind = CNetEnums::kServer;
    host->Name = "127.0.0.1";
    host->State = CNetEnums::kSelected;
    const std::string file = homePath("MainLAN.xml");
    ASSERT_TRUE(targets.Save(file));

    TMainForm& f = openForm();
    CMailBoxNode* mailbox = FindMailboxByGUID(kMain);
    ASSERT_NE(mailbox, nullptr);
    mailbox->LANNotifyFile = file;
    mailbox->NotifyFlags = kNotifyEveryCaller | kNotifyLAN;
    const std::string mailboxName = mailbox->Name;

    ASSERT_TRUE(leaveMessage(f)) << notes();
    ASSERT_EQ(f.CallRecords.Count(), 1);
    RXCALL& r = f.CallRecords.Last()->Record;
    ASSERT_EQ(f.Notifies->Count(), 1) << notes();

    // The pass starts the run; the main timer writes its result into the record.
    ASSERT_TRUE(advanceUntil([&] { return f.Notifies->Count() == 0; }, 6000));
    ASSERT_TRUE(advanceUntil([&] { return RXCALL::FieldText(r.Note) == "LAN Notify successful"; },
                             20000, 50))
        << RXCALL::FieldText(r.Note);
    EXPECT_TRUE(::LanNotifyRuns().empty());

    std::vector<std::pair<QString, QString>> s;
    ASSERT_TRUE(pump([&] { return !(s = shown()).empty(); }, 10000));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first.toStdString(),
              "LAN message from " + platform::hostName() + " (127.0.0.1)");
    // The number as the call record keeps it.
    EXPECT_EQ(s[0].second.toStdString(), mailboxName + ": Alice called from 555-123-4567");
}
