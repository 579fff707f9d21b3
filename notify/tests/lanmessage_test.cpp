// LAN messages between the real sender and the real listener on 127.0.0.1, shown through a
// notification daemon on a private session bus; and the hosts a service browser on a private
// system bus announces, and our own listener's advertising there. Both peers are dbusmock; the
// real clock runs (the manual one where the listener's waits are the point).

#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "notify/avahihosts.h"
#include "notify/lanmessage.h"
#include "notify/netclass.h"
#include "notify/tests/lanpeers.h"
#include "tests/support/privatebus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A port nobody listens on right now.
std::uint16_t freePort() {
    // Port 0 lets the system choose. The probe closes on return, so the caller can bind the port
    // itself, but nothing reserves it in the meantime.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The listener works from the events of the test's thread. Whatever blocks on its answer therefore
// has to run on another thread while this one pumps; a blocking call made here would wait for
// itself.
class LanMessage : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        platform::setClock(nullptr);
        conn_ = bus().connect();
        ASSERT_TRUE(daemon_.start({"--template", "notification_daemon"}, conn_,
                                  "org.freedesktop.Notifications"));
        listener_ = std::make_unique<LanMessageListener>(conn_);
        // Port 0 again leaves the choice to the system, so tests must ask Port() for the real
        // number.
        ASSERT_TRUE(listener_->Start(QHostAddress::LocalHost, 0)) << listener_->ErrorText;
    }
    void TearDown() override {
        // The listener goes while the daemon it shows messages through is still there.
        // StopLanListener ends a different one, which a test may have started with
        // UpdateLanListener.
        listener_.reset();
        StopLanListener();
        daemon_.stop();
        BusTest::TearDown();
    }

    // The real sender on a worker of its own while the listener is served here.
    int send(const std::string& text, const std::string& sender = "alpha") {
        // -1 means not finished yet, so the pump ends as soon as Send has stored its result code.
        // If the pump gives up after 30 seconds, join still waits for Send to return, since the
        // worker uses locals of this function.
        std::atomic<int> result{-1};
        std::thread worker([&] {
            LanMessenger m;
            result = m.Send("127.0.0.1", listener_->Port(), sender, text);
        });
        pumpUntil([&] { return result.load() != -1; }, 30000);
        worker.join();
        return result;
    }
    std::vector<Shown> shown() { return ShownNotifications(conn_); }
    // Returns the last list seen even when the wait ran out, and it may hold more than n entries,
    // so callers check the size themselves.
    std::vector<Shown> waitShown(std::size_t n) {
        std::vector<Shown> s;
        pumpUntil([&] { return (s = shown()).size() >= n; });
        return s;
    }
    // A raw client: connects, writes the bytes (none: silent), shuts down writing when asked.
    int rawConnect() {
        // The kernel completes the handshake from the listen queue, so connect succeeds here
        // before the listener has served any event. The caller owns the descriptor and closes it.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener_->Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    // QDBusConnection has no default constructor; the empty name is a placeholder until SetUp
    // assigns the real connection.
    QDBusConnection conn_{QString()};
    MockProcess daemon_;
    std::unique_ptr<LanMessageListener> listener_;
};

TEST_F(LanMessage, OneNotifyNamesTheSenderAndItsAddress) {
    EXPECT_EQ(send("The phone rang"), kNetOk);
    const std::vector<Shown> s = waitShown(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].summary, "LAN message from alpha (127.0.0.1)");
    EXPECT_EQ(s[0].body, "The phone rang");
}

TEST_F(LanMessage, MarkupEscaped) {
    EXPECT_EQ(send("<b>x</b> & y"), kNetOk);
    const std::vector<Shown> s = waitShown(1);
    ASSERT_EQ(s.size(), 1u);
    // A notification body may contain markup, so the text is escaped in order to be shown
    // literally.
    EXPECT_EQ(s[0].body, "&lt;b&gt;x&lt;/b&gt; &amp; y");
}

TEST_F(LanMessage, ALongTextArrivesCutAtACharacter) {
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += "\xC3\xA9"; // 5000 bytes
    EXPECT_EQ(send(text), kNetOk);
    const std::vector<Shown> s = waitShown(1);
    ASSERT_EQ(s.size(), 1u);
    // 0xE9 is the character that the bytes C3 A9 encode. Of the 2500 sent, 1000 arrive, which is
    // 2000 bytes, with no half character at the end.
    EXPECT_EQ(s[0].body, QString(1000, QChar(0xE9)));
}

TEST_F(LanMessage, InvalidUtf8ShowsReplacementsAndControlsAreDropped) {
    const int fd = rawConnect();
    // The protocol line, the sender and then the text. The literal is split after \xff because the
    // b that follows is a hex digit and would be read as part of the escape. 0xFF and 0xFE never
    // occur in UTF-8 and each become U+FFFD; 0x07 and 0x1B are control characters and vanish.
    const std::string bytes = "DVLAN/1\nbo\xff" "b\x07\nhi\xfe there\x1b!";
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    const std::vector<Shown> s = waitShown(1);
    ::close(fd);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].summary, QString::fromUtf8("LAN message from bo\uFFFDb (127.0.0.1)"));
    EXPECT_EQ(s[0].body, QString::fromUtf8("hi\uFFFD there!"));
}

TEST_F(LanMessage, ASilentClientIsClosedWithoutAMessage) {
    const int fd = rawConnect();
    std::atomic<bool> closed{false};
    // recv blocks, so it runs on its own thread while this one serves the listener. Nothing is
    // ever sent, so the loop ends only when the connection does, and the 15 seconds below have to
    // be longer than the listener's read timeout.
    std::thread reader([&] {
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        closed = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return closed.load(); }, 15000));
    reader.join();
    ::close(fd);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(send("after"), kNetOk) << "still serving";
}

TEST_F(LanMessage, FiftyConnectionsAtOnceLeaveItServing) {
    std::atomic<int> ok{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> senders;
    // Read once here, so that the fifty workers need not touch the listener, which belongs to this
    // thread.
    const std::uint16_t port = listener_->Port();
    for (int i = 0; i < 50; ++i)
        senders.emplace_back([&, i] {
            LanMessenger m;
            if (m.Send("127.0.0.1", port, "s" + std::to_string(i), "burst") == kNetOk) ++ok;
            ++finished;
        });
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == 50; }, 60000));
    // Joined even when the wait above failed: the workers use locals of this test, and destroying
    // a joinable std::thread terminates the process.
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(ok.load(), 50);
    EXPECT_EQ(waitShown(50).size(), 50u);
    EXPECT_EQ(listener_->Active(), 0);
    EXPECT_EQ(send("one more"), kNetOk);
}

TEST_F(LanMessage, FiftySilentConnectionsDoNotHoldBackARealMessage) {
    // They would be closed only long after this test.
    listener_->ReadTimeoutMs = 600000;
    std::vector<int> silent;
    for (int i = 0; i < 50; ++i)
        silent.push_back(rawConnect());
    // A finished connect only shows that the kernel queued the connection. Waiting for Active()
    // makes sure that the listener holds all fifty before the real message is sent.
    EXPECT_TRUE(pumpUntil([&] { return listener_->Active() == 50; }));
    EXPECT_EQ(send("a real one"), kNetOk);
    // Answered while every silent connection is still open: it waited for none of them.
    for (int fd : silent) {
        char c;
        // -1 with EAGAIN means open with nothing to read; a connection closed by the listener
        // would give 0.
        EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    const std::vector<Shown> s = waitShown(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].body, "a real one");
    for (int fd : silent)
        ::close(fd);
}

TEST_F(LanMessage, AMessageTheDesktopDidNotShowIsNotReportedAsSent) {
    daemon_.stop();
    // The bus drops the name a little after the process ends. Until then the listener could still
    // find an owner for it.
    ASSERT_TRUE(pumpUntil([&] {
        return !conn_.interface()->isServiceRegistered("org.freedesktop.Notifications").value();
    }));
    EXPECT_EQ(send("nobody sees this"), kNetNameNotFound);
}

TEST_F(LanMessage, AnAcceptErrorIsTriedAgainAfterAWaitNotAtOnce) {
    CLog log;
    log.Enable(true);
    // Counts the log entries about failed accepts by searching the whole file again each time.
    // Moving on by one after a match keeps find from returning the same place for ever.
    auto refusals = [&] {
        const std::string text = readFileText(log.LogFileName());
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("could not be accepted", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    // The listener's waits run on the manual clock from here.
    platform::setClock(&clock_);
    // Served once first: the sanitizers' checks of this code are done before they would find
    // no descriptor for themselves.
    ASSERT_EQ(send("before"), kNetOk);
    // Connected and written while descriptors are still to be had. No events are served before the
    // limit is reached, so the connection waits in the kernel's queue with its bytes.
    const int client = rawConnect();
    const std::string frame = lanmessage::Frame("alpha", "after the wait");
    ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    ::shutdown(client, SHUT_WR);

    // No descriptor left while the connection waits to be accepted.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // The count includes the descriptor that the directory iterator itself has open. With the
    // limit set to eight above the count, a few files are enough to use up the rest; 20 open ones,
    // for example, give a limit of 28.
    int open = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(open + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    // Runs until open fails, which leaves no descriptor for accept.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    // Here the listener is told of the waiting connection and fails to accept it.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Not asked again before the wait is over, though descriptors are free now.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Nothing is in the log yet: the refusal is found there only after the wait, and then once,
    // however many rounds of events were served.
    EXPECT_EQ(listener_->Active(), 0);
    EXPECT_EQ(refusals(), 0u);

    // After the wait the connection is served.
    clock_.advance(lanmessage::kAcceptRetryMs);
    std::string reply;
    // The client is polled without blocking because this thread also has to serve the listener.
    // The wait ends with a whole reply line or, at n == 0, with a closed connection; -1 just means
    // nothing yet.
    pumpUntil([&] {
        char buffer[64];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
        return reply.find('\n') != std::string::npos || n == 0;
    });
    ::close(client);
    platform::setClock(nullptr);
    EXPECT_EQ(reply, "OK\n");
    EXPECT_EQ(refusals(), 1u);
    const std::vector<Shown> s = waitShown(2);
    // The first is the message sent before the descriptors ran out.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].body, "after the wait");
}

TEST_F(LanMessage, NoListenerGivesTheNameNotFoundResult) {
    // The profile's listener is off: its port refuses.
    const std::uint16_t port = freePort();
    CRegSetup setup;
    setup.SetProfile("Default");
    setup.WriteString("LANListen", "0");
    setup.WriteString("LANPort", std::to_string(port));
    UpdateLanListener("Default");
    std::atomic<int> result{-1};
    std::thread worker([&] { result = LanMessenger().Send("127.0.0.1", port, "a", "x"); });
    pumpUntil([&] { return result.load() != -1; }, 30000);
    worker.join();
    EXPECT_EQ(result.load(), kNetNameNotFound);
    EXPECT_EQ(CNetClass::ResultCodeText(result),
              "The user name could not be found or is not logged in!");

    // Switched on, the same port takes messages.
    setup.WriteString("LANListen", "1");
    UpdateLanListener("Default");
    // Has to be reset before the worker starts, or the pump would end at once on the result of the
    // first send.
    result = -1;
    std::thread again([&] { result = LanMessenger().Send("127.0.0.1", port, "a", "x"); });
    pumpUntil([&] { return result.load() != -1; }, 30000);
    again.join();
    EXPECT_EQ(result.load(), kNetOk);
}

// ---------------------------------------------------------------------------------------------

class AvahiHosts : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        platform::setClock(nullptr);
        ASSERT_TRUE(systemBus().running()) << systemBus().error();
        const QString address = QString::fromStdString(systemBus().address());
        // The address is captured by value because the factory is still called after SetUp has
        // returned.
        netBackends().enumerator = [address] {
            auto e = std::make_unique<AvahiEnumerator>(address);
            e->WaitMs = 5000;
            return std::unique_ptr<NetEnumerator>(std::move(e));
        };
    }
    void TearDown() override {
        // Workers are stopped first, so none is still browsing when the enumerator is cleared and
        // the mock ends.
        CNetThread::StopAll(5000);
        netBackends().enumerator = {};
        mock_.stop();
        BusTest::TearDown();
    }
    // The tree a "network" request of a worker finds, with the typed hosts given.
    std::unique_ptr<CNetEnums> browse(const std::vector<std::string>& typed) {
        auto t = CNetThread::Create();
        t->TypedHosts = typed;
        t->Requests.Add()->Kind = "network";
        std::unique_ptr<CNetEnums> tree;
        t->OnNetEvent = [&](void*, int type, int step, const std::string&, CNetRequestItem* r) {
            if (type == 3 && step == 2 && r && r->Tree) {
                tree = std::make_unique<CNetEnums>();
                // The tree belongs to the request, so a copy is kept for the checks that follow
                // once the worker has ended.
                tree->Assign(r->Tree.get());
            }
        };
        t->Resume();
        pumpUntil([] { return CNetThread::RunningCount() == 0; }, 30000);
        return tree;
    }
    // Looks at direct children only. A null node gives null, so calls can be nested without a
    // check between them, as with "hosts" and "typed-host" below.
    static const CNetEnums* find(const CNetEnums* n, const std::string& name) {
        for (int i = 0; n && i < n->Count(); ++i)
            if (n->Item(i)->Name == name) return n->Item(i);
        return nullptr;
    }
    MockProcess mock_;
};

TEST_F(AvahiHosts, AnnouncedListenersAppearUnderLocalWithTheirPorts) {
    // Both hosts share one address and differ in their port, so the port alone shows which of them
    // a send was meant for.
    const QString params =
        R"({"services": [{"name": "Dovrin on alpha", "host": "alpha.local", "address": "127.0.0.1", "port": 4001},)"
        R"( {"name": "Dovrin on beta", "host": "beta.local", "address": "127.0.0.1", "port": 4002}]})";
    ASSERT_TRUE(mock_.start({"--template", AVAHI_MOCK_TEMPLATE, "-p", params},
                            systemBus().connect(), "org.freedesktop.Avahi"));
    std::unique_ptr<CNetEnums> tree = browse({"typed-host"});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Kind, CNetEnums::kNetwork);
    // The levels are network, domain, server and share: "local" holds the hosts, and each host
    // holds the services it announced. Typed hosts stand apart under "hosts".
    const CNetEnums* local = find(tree.get(), "local");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->Kind, CNetEnums::kDomain);
    ASSERT_EQ(local->Count(), 2);
    const CNetEnums* alpha = find(local, "alpha.local");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->Kind, CNetEnums::kServer);
    ASSERT_EQ(alpha->Count(), 1);
    EXPECT_EQ(alpha->Item(0)->Kind, CNetEnums::kShare);
    EXPECT_EQ(alpha->Item(0)->Name, "Dovrin on alpha");
    ASSERT_TRUE(find(local, "beta.local"));
    ASSERT_TRUE(find(find(tree.get(), "hosts"), "typed-host"));

    // A send to a found host goes to its advertised port.
    struct Probe : NetMessenger {
        std::shared_ptr<std::atomic<int>> port;
        int Send(const std::string&, std::uint16_t p, const std::string&, const std::string&) override {
            *port = p;
            return kNetOk;
        }
    };
    // Shared because the probes are created and owned by the sending code, while the number has to
    // be readable here after they are gone.
    auto port = std::make_shared<std::atomic<int>>(0);
    netBackends().messenger = [port] {
        auto m = std::make_unique<Probe>();
        m->port = port;
        return std::unique_ptr<NetMessenger>(std::move(m));
    };
    std::atomic<bool> sent{false};
    std::thread worker([&] {
        CNetClass net;
        // Written in other letter case than the announced beta.local, so the match must not depend
        // on case.
        sent = net.NetSend("BETA.local", "hi");
    });
    // The probe stores the port before NetSend returns, so the pump can end while sent is still
    // false; it is reliable only after the join.
    pumpUntil([&] { return sent.load() || port->load() != 0; }, 15000);
    worker.join();
    // TearDown clears only the enumerator, so the messenger has to be taken back here.
    netBackends().messenger = {};
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(port->load(), 4002);
}

namespace {

// The arguments of each call of the method that a dbusmock object at the path recorded.
std::vector<QVariantList> mockCalls(QDBusConnection c, const QString& path, const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Avahi", path,
                                                       "org.freedesktop.DBus.Mock", "GetMethodCalls");
    call << method;
    const QDBusMessage reply = c.call(call, QDBus::Block, 10000);
    std::vector<QVariantList> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    // Has to be const: QDBusArgument has non-const overloads of beginStructure and of the end
    // calls that write instead of read.
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        // Each entry is a structure of a time stamp and the argument list. Both have to be read in
        // this order, though only the arguments are kept.
        quint64 when = 0;
        QVariantList args;
        arg.beginStructure();
        arg >> when >> args;
        arg.endStructure();
        out.push_back(args);
    }
    arg.endArray();
    return out;
}

} // namespace

TEST_F(AvahiHosts, OnlyTheBrowsersOwnSignalsAreTaken) {
    const QString params =
        R"({"hold": true, "services": [{"name": "Dovrin on alpha", "host": "alpha.local", "address": "127.0.0.1", "port": 4001}],)"
        R"( "hidden": [{"name": "Dovrin on mallory", "host": "mallory.local", "address": "127.0.0.1", "port": 4666}]})";
    QDBusConnection c = systemBus().connect();
    ASSERT_TRUE(mock_.start({"--template", AVAHI_MOCK_TEMPLATE, "-p", params}, c,
                            "org.freedesktop.Avahi"));
    auto t = CNetThread::Create();
    t->Requests.Add()->Kind = "network";
    std::unique_ptr<CNetEnums> tree;
    t->OnNetEvent = [&](void*, int type, int step, const std::string&, CNetRequestItem* r) {
        if (type == 3 && step == 2 && r && r->Tree) {
            tree = std::make_unique<CNetEnums>();
            tree->Assign(r->Tree.get());
        }
    };
    t->Resume();
    // Once the browser exists, another client of the bus sends an item in its name; then the
    // browser says it has listed all.
    ASSERT_TRUE(pumpUntil([&] { return !mockCalls(c, "/", "ServiceBrowserNew").empty(); }));
    const QString browser = "/Client1/ServiceBrowser1";
    // Path, interface and signal name are those of the real browser, so only the sender tells the
    // two apart.
    QDBusMessage forged = QDBusMessage::createSignal(browser, "org.freedesktop.Avahi.ServiceBrowser",
                                                     "ItemNew");
    // The arguments are interface, protocol, name, type, domain and flags. Their exact integer
    // types matter because they make up the signature of the signal.
    forged << qint32(2) << qint32(0) << QString("Dovrin on mallory")
           << QString(lanmessage::kServiceType) << QString("local") << quint32(0);
    ASSERT_TRUE(c.send(forged));
    // Sent after the forged signal on the same connection, so the bus handles that one first. The
    // item is thus missing from the tree because it was ignored, not because it came too late.
    QDBusMessage done = QDBusMessage::createMethodCall("org.freedesktop.Avahi", "/",
                                                       "org.freedesktop.Avahi.Server", "TestAllForNow");
    done << QVariant::fromValue(QDBusObjectPath(browser));
    ASSERT_EQ(c.call(done, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);
    pumpUntil([] { return CNetThread::RunningCount() == 0; }, 30000);
    ASSERT_TRUE(tree);
    const CNetEnums* local = find(tree.get(), "local");
    ASSERT_TRUE(local);
    EXPECT_TRUE(find(local, "alpha.local"));
    // Without this the test would prove little: alpha shows that browsing worked, mallory that the
    // forged item was left out.
    EXPECT_FALSE(find(local, "mallory.local"));
}

TEST_F(AvahiHosts, TheListenerIsAdvertisedWithoutWaitingAndAgainWhenTheBrowserComesBack) {
    const std::uint16_t port = freePort();
    CRegSetup setup;
    setup.SetProfile("Default");
    setup.WriteString("LANListen", "1");
    setup.WriteString("LANPort", std::to_string(port));
    // No browser yet: the listener runs, not advertised.
    UpdateLanListener("Default");

    // The browser starts (slow to make a group): the running listener is advertised.
    QDBusConnection c = systemBus().connect();
    ASSERT_TRUE(mock_.start({"--template", AVAHI_MOCK_TEMPLATE, "-p", R"({"groupDelayMs": 300})"},
                            c, "org.freedesktop.Avahi"));
    // Pumps between the questions, because the running listener gets on with its advertising only
    // while this thread's events are served.
    auto committed = [&](const QString& group) {
        return pumpUntil([&] { return !mockCalls(c, group, "Commit").empty(); }, 15000);
    };
    ASSERT_TRUE(committed("/Client1/EntryGroup1"));
    const std::vector<QVariantList> added = mockCalls(c, "/Client1/EntryGroup1", "AddService");
    ASSERT_EQ(added.size(), 1u);
    // Position 4 of AddService is the service type and position 7 the port, so at least eight
    // arguments are needed before they are read.
    ASSERT_GE(added[0].size(), 8);
    EXPECT_EQ(added[0][4].toString(), lanmessage::kServiceType);
    EXPECT_EQ(added[0][7].toUInt(), port);

    // A new listener: the settings call returns before the browser has even made its group.
    setup.WriteString("LANPort", std::to_string(freePort()));
    UpdateLanListener("Default");
    // Asked without serving this thread's events, so nothing of ours moves on meanwhile.
    for (int i = 0; i < 100 && mockCalls(c, "/", "EntryGroupNew").size() < 2; ++i)
        QThread::msleep(20);
    EXPECT_EQ(mockCalls(c, "/", "EntryGroupNew").size(), 2u);
    // The mock takes 300 ms to make a group, and this thread has served no events that could have
    // carried the advertising further.
    EXPECT_TRUE(mockCalls(c, "/Client1/EntryGroup2", "Commit").empty()) << "not waited for";
    EXPECT_TRUE(committed("/Client1/EntryGroup2"));
    EXPECT_EQ(mockCalls(c, "/Client1/EntryGroup1", "Free").size(), 1u) << "the old one withdrawn";
    // The fixture's TearDown does not stop this listener, so it is done here while the mocked
    // browser is still running.
    StopLanListener();
}

TEST_F(AvahiHosts, WithoutTheBrowserOnlyTypedHostsAreListed) {
    std::unique_ptr<CNetEnums> tree = browse({"one", "two"});
    ASSERT_TRUE(tree);
    // The only child is "hosts": without announcements there is no empty "local" domain either.
    // The typed hosts keep the order they were given in.
    ASSERT_EQ(tree->Count(), 1);
    const CNetEnums* hosts = find(tree.get(), "hosts");
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->Count(), 2);
    EXPECT_EQ(hosts->Item(0)->Name, "one");
    EXPECT_EQ(hosts->Item(1)->Name, "two");
}

} // namespace
