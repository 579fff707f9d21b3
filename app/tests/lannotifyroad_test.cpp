// The road of a LAN notification: a caller leaves a message with the real main window on the
// simulated line in virtual time; the notification pass starts the mailbox's LAN run to the
// typed host 127.0.0.1, where a real listener shows the expanded template through a
// notification daemon on a private bus; the run's result goes into the call record.

#include "app/tests/answerfixture.h"
#include "app/notifydispatch.h"

#include "app/wiring.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnotify.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
#include "notify/tests/lanpeers.h"
#include "platform/computer.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

using namespace answertest;

namespace {

class LanNotifyRoad : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        bus_.emplace();
        ASSERT_TRUE(bus_->running()) << bus_->error();
        conn_ = bus_->connect();
        ASSERT_TRUE(daemon_.start({"--template", "notification_daemon"}, *conn_,
                                  "org.freedesktop.Notifications"));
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
        daemon_.stop();
        conn_.reset();
        bus_.reset();
        AnswerTest::TearDown();
    }

    std::optional<PrivateBus> bus_;
    std::optional<QDBusConnection> conn_;
    MockProcess daemon_;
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

    // The running settings take the port of the LAN messages from the profile.
    const int port = listener_->port();
    TMainForm& f =
        openForm([port](CRegSetup& s) { s.WriteString("LANPort", std::to_string(port)); });
    CMailBoxNode* mailbox = FindMailboxByGUID(kMain);
    ASSERT_NE(mailbox, nullptr);
    mailbox->LANNotifyFile = file;
    mailbox->NotifyFlags = kNotifyEveryCaller | kNotifyLAN;
    const std::string mailboxName = mailbox->Name;

    ASSERT_TRUE(leaveMessage(f)) << notes();
    ASSERT_EQ(f.Incoming().Records().Count(), 1);
    RXCALL& r = f.Incoming().Records().Last()->Record;
    ASSERT_EQ(f.Notifies()->Count(), 1) << notes();

    // The pass starts the run; the main timer writes its result into the record.
    ASSERT_TRUE(advanceUntil([&] { return f.Notifies()->Count() == 0; }, 6000));
    ASSERT_TRUE(advanceUntil([&] { return RXCALL::FieldText(r.Note) == "LAN Notify successful"; },
                             20000, 50))
        << RXCALL::FieldText(r.Note);
    EXPECT_TRUE(::LanNotifyRuns().empty());

    std::vector<Shown> s;
    ASSERT_TRUE(pumpUntil([&] { return !(s = ShownNotifications(*conn_)).empty(); }, 10000));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].summary.toStdString(),
              "LAN message from " + platform::hostName() + " (127.0.0.1)");
    // The number as the call record keeps it.
    EXPECT_EQ(s[0].body.toStdString(), mailboxName + ": Alice called from 555-123-4567");
}
