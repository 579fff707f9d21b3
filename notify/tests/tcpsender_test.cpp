/*
 * Runs CTCPIPThread against real sockets on the loopback address: peers that collect, reset, never
 * read, refuse or have a full queue. The fixture replaces the plain message box with a recorder,
 * so a test can check each text and the thread it came on. A test sets up a sender, starts it,
 * waits in JoinAll and then looks at the sender's result, its OnDone call and the recorded boxes.
 * The checks right after JoinAll expect callbacks and boxes to have been delivered by then.
 */
#include "foundation/core/hooks.h"
#include "foundation/testsupport/guitest.h"
#include "notify/tcpipthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include "tests/support/tcpcollector.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A listener socket on 127.0.0.1 at a free port, closed with the object.
struct RawListener {
    int fd = -1;
    std::uint16_t port = 0;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. The receive buffer is set before listening, because accepted connections take their
    // size from the listener.
    explicit RawListener(int backlog, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // A negative backlog leaves the socket bound but not listening, so connections to its port
        // are refused.
        if (backlog >= 0) ::listen(fd, backlog);
    }
    ~RawListener() {
        if (fd >= 0) ::close(fd);
    }
};

class TcpSender : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Each box with whether it came on the UI thread.
        FoundationHooks h = GetFoundationHooks();
        h.plainBox = [this](const std::string& text, const std::string&, unsigned) {
            shown_.push_back({text, QThread::currentThread() == qApp->thread()});
            return 1;
        };
        SetFoundationHooks(h);
    }
    // Waits for the senders first, because the box recorder holds a pointer to this fixture and
    // must not be called once it is gone.
    void TearDown() override {
        CTCPIPThread::JoinAll();
        GuiTest::TearDown();
    }

    // Returns the sender unstarted, so that a test can still set time-outs and callbacks before
    // Start.
    std::shared_ptr<CTCPIPThread> sender(const std::string& host, std::uint16_t port,
                                         const std::string& message) {
        auto s = std::make_shared<CTCPIPThread>();
        s->Host = host;
        s->Port = port;
        s->Message = message;
        s->ShowResult = true;
        return s;
    }

    // Real time: the peer is a socket of the kernel.
    static bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        // Handles events in slices of up to 20 ms. The condition is evaluated once more at the
        // end, so one that came true in the last slice still counts.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    struct Shown {
        std::string text;
        bool onUiThread;
    };
    std::vector<Shown> shown_;
};

TEST_F(TcpSender, CarriesTheExactBytesThenCloses) {
    TcpCollector got;
    ASSERT_TRUE(got.listening());
    // The length is given because a plain C string would end at the zero byte after "caller". The
    // 16 bytes also hold a two-byte character and a line break, none of which may be changed on
    // the way.
    const std::string bytes("caller\0name~\xC3\xA9\r\n", 16);
    bool doneOk = false;
    int dones = 0;
    auto s = sender("127.0.0.1", got.port(), bytes);
    s->OnDone = [&](CTCPIPThread*, void* data, bool ok) {
        EXPECT_EQ(data, &got);
        doneOk = ok;
        ++dones;
    };
    s->UserData = &got;
    CTCPIPThread::Start(s);
    // A connection that carries no bytes must still arrive and count as a success.
    auto empty = sender("127.0.0.1", got.port(), "");
    CTCPIPThread::Start(empty);
    CTCPIPThread::JoinAll();
    ASSERT_TRUE(pumpUntil([&] { return got.complete.size() == 2; }));

    // Both senders run at once, so the order of arrival is open and only the contents are
    // compared.
    const std::multiset<std::string> carried(got.complete.begin(), got.complete.end());
    EXPECT_EQ(carried, (std::multiset<std::string>{bytes, ""}));
    // Two senders ran, but only the first has an OnDone.
    EXPECT_EQ(dones, 1);
    EXPECT_TRUE(doneOk);
    EXPECT_TRUE(s->Succeeded());
    EXPECT_TRUE(empty->Succeeded()) << empty->ErrorText;
    ASSERT_EQ(shown_.size(), 2u);
    for (const Shown& box : shown_) {
        EXPECT_EQ(box.text, "Success sending message to \"127.0.0.1\"");
        EXPECT_TRUE(box.onUiThread);
    }
}

// A SIGPIPE from writing to a reset connection would end the whole test program here, so getting
// to the checks is part of the test.
TEST_F(TcpSender, PeerClosesAtOnce) {
    // The default action of SIGPIPE ends the process.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    RawListener listener(64);
    std::mutex mutex;
    std::condition_variable changed;
    int closed = 0;
    std::atomic<bool> stop{false};
    // Accepts and closes at once: its end and then a reset reach the sender before it sends.
    std::thread closer([&] {
        while (!stop) {
            const int c = ::accept(listener.fd, nullptr, nullptr);
            if (c < 0) continue;
            ::shutdown(c, SHUT_WR);
            // Lingering switched on with a time of zero makes close() send a reset instead of
            // ending the connection in the normal way.
            linger reset{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(c);
            std::lock_guard lock(mutex);
            ++closed;
            changed.notify_all();
        }
    });
    std::vector<std::shared_ptr<CTCPIPThread>> all;
    for (int i = 0; i < 50; ++i) {
        auto s = sender("127.0.0.1", listener.port, "caller " + std::to_string(i));
        s->ShowResult = false;
        // Holds the sender between connecting and sending until the peer has closed this very
        // connection. Since each sender is joined before the next starts, connection i is the (i +
        // 1)th to be closed. The wait is limited to 5 seconds so that a lost connection cannot
        // hang the test.
        s->OnConnected = [&, expected = i + 1] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return closed >= expected; });
        };
        CTCPIPThread::Start(s);
        CTCPIPThread::JoinAll();
        all.push_back(s);
    }
    // The closer thread sits in accept(), which the shutdown makes fail; with stop set before
    // that, its loop then ends. After the join, closed can be read without the lock.
    stop = true;
    ::shutdown(listener.fd, SHUT_RDWR);
    closer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(closed, 50);
    for (const auto& s : all)
        EXPECT_TRUE(s->Succeeded()) << s->ErrorText;
}

TEST_F(TcpSender, ListenerThatNeverReadsEndsWithinTheSendTimeOut) {
    RawListener listener(4, 4096); // never accepts, never reads
    // The kernel completes the connection from the backlog without any accept(), so connecting
    // works. The 4 MiB message is far larger than the small receive buffer, so sending has to wait
    // for a reader that never comes.
    auto s = sender("127.0.0.1", listener.port, std::string(4 << 20, 'y'));
    s->SendTimeoutMs = 300;
    QElapsedTimer t;
    t.start();
    CTCPIPThread::Start(s);
    CTCPIPThread::JoinAll();
    EXPECT_LT(t.elapsed(), CTCPIPThread::kSendTimeoutMs);
    EXPECT_TRUE(s->Succeeded()) << "connected counts as sent";
}

TEST_F(TcpSender, FailuresNameTheirReason) {
    std::uint16_t closedPort;
    {
        // Only borrows a free port: the socket closes at the end of this block, and nothing
        // listens on the port afterwards.
        RawListener unused(-1);
        closedPort = unused.port;
    }
    // A full backlog drops further connection attempts: the connect waits for its time-out.
    RawListener full(1);
    std::vector<std::unique_ptr<RawListener>> fillers;
    // Linux queues one connection more than the backlog, so a backlog of 1 takes two and three
    // attempts fill it. The sockets are non-blocking so that the surplus attempt does not hold up
    // the test, and the vector keeps them open while the cases run.
    for (int i = 0; i < 3; ++i) {
        auto f = std::make_unique<RawListener>(-1);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(full.port);
        ::fcntl(f->fd, F_SETFL, O_NONBLOCK);
        ::connect(f->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(std::move(f));
    }

    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        const char* reason;
    };
    // The top-level name "invalid" is reserved and never resolves, so the last case fails in the
    // lookup, before any connection.
    const Case cases[] = {
        {"closed port", "127.0.0.1", closedPort, CTCPIPThread::kConnectFailed},
        {"full backlog", "127.0.0.1", full.port, CTCPIPThread::kConnectFailed},
        {"unknown name", "x.invalid", 10629, CTCPIPThread::kLookupFailed},
    };
    for (const Case& c : cases) {
        shown_.clear();
        auto s = sender(c.host, c.port, "m");
        s->ConnectTimeoutMs = 300;
        // Starts as true, so an OnDone that is never called fails the test too.
        bool reported = true;
        s->OnDone = [&](CTCPIPThread*, void*, bool ok) { reported = ok; };
        CTCPIPThread::Start(s);
        CTCPIPThread::JoinAll();
        EXPECT_FALSE(s->Succeeded()) << c.name;
        EXPECT_FALSE(reported) << c.name;
        EXPECT_EQ(s->ErrorText, c.reason) << c.name;
        ASSERT_EQ(shown_.size(), 1u) << c.name;
        EXPECT_EQ(shown_[0].text,
                  "Failed to send message to \"" + c.host + "\"\rReason: " + c.reason)
            << c.name;
    }
}

TEST_F(TcpSender, ManySendersAtOnceAllArrive) {
    TcpCollector got;
    ASSERT_TRUE(got.listening());
    std::set<std::string> sent;
    // Alternates between a name that needs a lookup and a numeric address, so both ways run side
    // by side.
    for (int i = 0; i < 32; ++i) {
        const std::string message = "message " + std::to_string(i);
        sent.insert(message);
        CTCPIPThread::Start(
            sender(i % 2 ? "localhost" : "127.0.0.1", got.port(), message));
    }
    CTCPIPThread::JoinAll();
    ASSERT_TRUE(pumpUntil([&] { return got.complete.size() == 32; }));
    // The 32 messages differ, so 32 arrivals that form the same set mean that none was lost or
    // doubled.
    EXPECT_EQ(std::set<std::string>(got.complete.begin(), got.complete.end()), sent);
    ASSERT_EQ(shown_.size(), 32u);
    for (const Shown& box : shown_)
        EXPECT_TRUE(box.onUiThread) << box.text;
}

} // namespace
