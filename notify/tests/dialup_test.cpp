/*
 * Drives CRas against a mocked NetworkManager on a private system bus. A python-dbusmock process
 * plays the service, and a driver script, run once per command, sets up the profiles, changes the
 * device state and asks for secrets. The callbacks record in states, connects and hangUps what
 * CRas reports, and the tests compare these. startMock has to come before makeRas where a test
 * needs the service.
 */
#include "notify/ras.h"
#include "tests/support/privatebus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

namespace {

// Real-clock waits: the peers are other processes.
template <class Pred> bool waitFor(Pred done, int ms = 10000) {
    // The condition is tested before the time, so one that already holds returns at once. Events
    // are processed between the tests, which lets D-Bus traffic reach the objects under test while
    // waiting.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class DialUp : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_TRUE(systemBus().running()) << systemBus().error();
    }
    void TearDown() override {
        // CRas goes first, while the service and the bus it talks to still run.
        ras.reset();
        if (mock_.state() != QProcess::NotRunning) {
            mock_.terminate();
            if (!mock_.waitForFinished(5000)) mock_.kill();
            mock_.waitForFinished(2000);
        }
        BusTest::TearDown();
    }
    void startMock() {
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.setStandardOutputFile(QProcess::nullDevice());
        mock_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "networkmanager"});
        ASSERT_TRUE(mock_.waitForStarted(10000));
        QDBusConnection watch = systemBus().connect();
        // A started process need not have its bus name yet, and the setup command below needs the
        // service to be there.
        ASSERT_TRUE(waitFor([&] {
            return watch.interface()->isServiceRegistered("org.freedesktop.NetworkManager").value();
        }));
        connectionPath = QString::fromStdString(py({"setup"})).trimmed();
        ASSERT_FALSE(connectionPath.isEmpty());
    }
    // One command of the mock driver; its output. Our own bus is served while it runs.
    std::string py(const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("/usr/bin/python3", QStringList{NM_MOCK_SCRIPT} + args);
        EXPECT_TRUE(p.waitForStarted(10000));
        // Waits through the event loop and not in waitForFinished, because a secrets command is
        // answered by the CRas object of this very process.
        EXPECT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
        return p.readAllStandardOutput().trimmed().toStdString();
    }
    void makeRas() {
        ras = std::make_unique<CRas>(systemBus().connect());
        ras->callbacks.state = [this](int message, int error, const std::string& text) {
            // The mark after the number tells an error from a plain state: "8193!..." carries an
            // error, "0 Opening comm port" does not.
            states.push_back(std::to_string(message) + (error ? "!" : " ") + text);
        };
        ras->callbacks.connected = [this] { ++connects; };
        ras->callbacks.hungUp = [this] { ++hangUps; };
    }
    void deviceState(int state, int old, int reason = 0) {
        const std::size_t before = states.size();
        py({"state", QString::number(state), QString::number(old), QString::number(reason)});
        // The result is ignored on purpose: a repeated state, such as 100 after 100, adds no text
        // and just uses up the 3 seconds.
        waitFor([&] { return states.size() > before; }, 3000);
    }

    QProcess mock_;
    QString connectionPath;
    std::unique_ptr<CRas> ras;
    std::vector<std::string> states;
    int connects = 0;
    int hangUps = 0;
};

TEST_F(DialUp, EntriesAreTheDialUpProfilesAndANameDialsWithoutCase) {
    startMock();
    makeRas();
    EXPECT_TRUE(ras->Usable());
    ASSERT_EQ(ras->EnumEntries(), 2);
    EXPECT_EQ(ras->EntryName(0), "MyIsp");
    EXPECT_EQ(ras->EntryName(1), "Office");
    EXPECT_EQ(ras->EntryName(2), "");
    ASSERT_TRUE(ras->Dial("MYISP"));
    // The entry is kept in the caller's spelling, not in that of the profile "MyIsp".
    EXPECT_EQ(ras->DialledEntry(), "MYISP");
    EXPECT_TRUE(ras->IsConnected());

    ras->UserName = "someone-else";
    EXPECT_TRUE(ras->Dial("nope") == false);
    EXPECT_EQ(states.back(), "0!Dial up connection nope does not exists");
}

TEST_F(DialUp, DeviceStatesGiveTheTextsAndOneConnectedCallback) {
    startMock();
    makeRas();
    ASSERT_TRUE(ras->Dial("MyIsp"));
    deviceState(40, 30);
    deviceState(50, 40);
    deviceState(60, 50);
    deviceState(70, 60);
    deviceState(100, 70);
    // The repeated 100 must add neither a sixth text nor a second connected callback.
    deviceState(100, 100);
    const std::vector<std::string> want = {"0 Opening comm port", "2 Connecting to network via MyIsp",
                                           "6 Authenticating", "10 The projection phase is starting.",
                                           "8192 Connected."};
    EXPECT_EQ(states, want);
    EXPECT_EQ(connects, 1);

    // Dialling again hangs up first.
    states.clear();
    ASSERT_TRUE(ras->Dial("Office"));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "0 Hanging up");
    EXPECT_EQ(hangUps, 1);
    deviceState(40, 30);
    EXPECT_EQ(states.back(), "0 Opening comm port");
}

TEST_F(DialUp, RefusalsAndFailuresReachTheOwner) {
    startMock();
    makeRas();
    ASSERT_TRUE(ras->Dial("MyIsp"));
    deviceState(40, 30);
    deviceState(120, 40, 27);
    EXPECT_EQ(states.back(), "8193!The dialing attempt failed.");
    // A failed attempt counts as a hang-up too, although the connection never stood.
    EXPECT_EQ(hangUps, 1);
    EXPECT_FALSE(ras->IsConnected());

    py({"refuse"});
    EXPECT_FALSE(ras->Dial("MyIsp"));
    EXPECT_EQ(states.back(), "0!Dial failed with error code 1 0");
}

TEST_F(DialUp, NoNetworkManagerMeansNoEntries) {
    makeRas();
    EXPECT_FALSE(ras->Usable());
    EXPECT_EQ(ras->EnumEntries(), 0);
    EXPECT_FALSE(ras->Dial("MyIsp"));
}

TEST_F(DialUp, AnObjectDestroyedDuringADialGetsNoCallback) {
    startMock();
    makeRas();
    ASSERT_TRUE(ras->Dial("MyIsp"));
    CRas other(systemBus().connect());
    int otherStates = 0;
    other.callbacks.state = [&](int, int, const std::string&) { ++otherStates; };
    // The callbacks write into this fixture, so a call after this line would show up in states or
    // connects.
    ras.reset();
    states.clear();
    // Uses py directly, since deviceState would wait for a report that must not come.
    py({"state", "40", "30", "0"});
    py({"state", "100", "40", "0"});
    // The condition never holds, which makes this a fixed 300 ms in which a stray callback could
    // arrive.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(otherStates, 0) << "another object's dial is not this one's";
}

TEST_F(DialUp, SecretsOnlyToNetworkManager) {
    startMock();
    makeRas();
    const std::string password = "s3cret-Pa55";
    ras->UserName = "dial-user";
    ras->Password = password;
    ASSERT_TRUE(ras->Dial("MyIsp"));
    EXPECT_EQ(py({"lastupdate", connectionPath}), "dial-user/2") << "the user name in memory only";

    // Read while the object lives, because the last check needs the name after the object is gone.
    const QString unique = ras->BusName();
    EXPECT_EQ(py({"secrets", unique, connectionPath}), "ok " + password);
    // rfind with position 0 tests for a leading "refused", whatever text follows it.
    EXPECT_EQ(py({"secrets-direct", unique, connectionPath}).rfind("refused", 0), 0u);

    // In no process's command line.
    const QStringList procs = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : procs) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        // A process may have ended since the listing, and some directories in /proc have no
        // cmdline; both are skipped.
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(cmdline.readAll().contains(QByteArray::fromStdString(password))) << pid.toStdString();
    }

    // Gone with the object.
    ras.reset();
    EXPECT_EQ(py({"secrets", unique, connectionPath}).rfind("refused", 0), 0u);
}

} // namespace
