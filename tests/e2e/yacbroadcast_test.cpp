// The YAC broadcast of a remote option and the spoken address of "<myip>", through the
// messenger of an answered call with the senders wired as the main program wires them.

#include "tests/support/tcpcollector.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/remote.h"
#include "messengertest.h"
#include "notify/socket.h"
#include "notify/tcpipthread.h"
#include "notify/wiring.h"
#include "notify/yacsetup.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>

namespace {

// The key of the mailbox whose remote options the tests fill in.
constexpr const char* kMain = "5B00A01";

class YacBroadcast : public MessengerCallTest {
protected:
    // The hooks already set are read, filled in for notifications and set back, so entries the
    // fill leaves alone are kept.
    void SetUp() override {
        MessengerCallTest::SetUp();
        log_ = std::make_unique<CLog>();
        log_->Enable(true);
        writeGreeting("main.wav", 700);
        makeRig("calls.xml");
        MailboxHooks hooks = GetMailboxHooks();
        FillNotifyMailboxHooks(hooks);
        SetMailboxHooks(hooks);
    }
    // The order matters: the rig goes first so that no call can start another sending, then the
    // sender threads are joined, and the log is freed once they have ended.
    void TearDown() override {
        freeRig();
        CTCPIPThread::JoinAll();
        log_.reset();
        MessengerCallTest::TearDown();
    }
    std::string logText() const { return readFileText(log_->LogFileName()); }

    void yacOption(const std::string& host, std::uint16_t port, const std::string& message) {
        CYacSetup s;
        s.Listeners = {host};
        s.Port = port;
        s.Message = message;
        CRemote* option = rig().Mailbox(kMain)->Remotes.Add();
        option->SetType(YACMessage);
        option->SetKey("66");
        option->SetValue(0, "");
        // The listener, port and message travel as one text in the option's second value.
        option->SetValue(1, s.ToText());
    }
    // The caller presses the option's key during the greeting; the call runs on a while.
    void pressDuringGreeting(const std::string& keys) {
        answerCall("7135551212", "Ann Smith");
        // A fatal failure inside answerCall() leaves that function but not this one, so it is
        // asked for here before keys are sent to a call that does not exist.
        if (::testing::Test::HasFatalFailure()) return;
        runTo(1900);
        far().keys(QString::fromStdString(keys));
        runTo(8000);
    }
    std::unique_ptr<CLog> log_;
};

TEST_F(YacBroadcast, RemoteOptionSendsTheExpandedText) {
    TcpCollector listener;
    ASSERT_TRUE(listener.listening());
    yacOption("127.0.0.1", listener.port(), "<name> rang");
    pressDuringGreeting("66");
    // The text arrives over a real socket, so the test waits for it instead of looking once.
    ASSERT_TRUE(until([&] { return !listener.complete.empty(); }, 5000)) << "nothing reached the listener";
    ASSERT_EQ(listener.complete.size(), 1u);
    EXPECT_EQ(listener.complete[0], "Ann Smith rang");
    EXPECT_NE(logText().find("YAC message sent: Ann Smith rang"), std::string::npos) << logText();
}

TEST_F(YacBroadcast, RefusingListenerGivesTheFailureNoteWithTheHost) {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; once the probe is closed, that number belongs to no
    // listener and a connection to it is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::uint16_t port = probe.serverPort();
    probe.close(); // nothing listens there now
    yacOption("127.0.0.1", port, "x");
    pressDuringGreeting("66");
    // The failure is noted by the sender thread, so the log is read after that thread has ended.
    CTCPIPThread::JoinAll();
    const std::string log = logText();
    EXPECT_NE(
        log.find("YAC message failed: \"127.0.0.1\": " + std::string(CTCPIPThread::kConnectFailed)),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("YAC message sent"), std::string::npos);
}

TEST_F(YacBroadcast, OwnAddressIsSpokenWithDots) {
    const std::string own = CSocket().ResolveAddress("");
    if (own.empty()) GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";
    CRemote* option = rig().Mailbox(kMain)->Remotes.Add();
    option->SetType(RunProgram);
    option->SetInvoke(OnEnter);
    option->SetValue(0, "<myip>");
    answerCall();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    runTo(3000);
    // An address a.b.c.d is expected as "a dot, b dot, c dot, d" with a full stop after it.
    const std::string spoken =
        "The address of this computer is " + CTString::ReplaceEvery(own, ".", " dot, ") + ".";
    EXPECT_NE(logText().find(spoken), std::string::npos) << logText();
}

} // namespace
