/*
 * Checks timers, signals, posted calls and worker threads against a clock the tests drive by hand,
 * so that expected tick counts are exact. The fixture installs that clock as the shared one, which
 * timers and workers then use without being handed it. Time moves when a test advances, waits or
 * sleeps, and due callbacks run on the way. Ordinary timers need a dispatching call, while device
 * callbacks also run during a plain sleep or signal wait. The two real-clock tests can't be exact,
 * so they check bounds with slack.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using platform::ManualClock;

namespace {
// The clock is a member, so it outlives timers and workers declared in a test body; those are gone
// before TearDown takes the clock away.
struct ClockFixture : ::testing::Test {
    ManualClock clock;
    void SetUp() override { platform::setClock(&clock); }
    void TearDown() override { platform::setClock(nullptr); }
};
} // namespace

TEST_F(ClockFixture, TimersAndSingleShotsFireInTimeOrder) {
    std::vector<std::string> log;
    // The handler stamps the tick it sees while running: 300, 600 and 900, not the 1000 that
    // advance is heading for.
    platform::Timer repeating([&] { log.push_back("r" + std::to_string(clock.ticks())); });
    repeating.start(300);
    platform::Timer::singleShot(450, [&] { log.push_back("s" + std::to_string(clock.ticks())); });
    platform::Timer::singleShot(100, [&] { log.push_back("s" + std::to_string(clock.ticks())); });
    clock.advance(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"s100", "r300", "s450", "r600", "r900"}));
    EXPECT_EQ(clock.ticks(), 1000);
    repeating.stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ClockFixture, SettingTheIntervalRestartsAndZeroStops) {
    int fired = 0;
    platform::Timer t([&] { ++fired; });
    t.start(1000);
    clock.advance(800);
    t.setInterval(1000); // restart: next tick at 1800, not 1000
    clock.advance(900);
    EXPECT_EQ(fired, 0);
    clock.advance(100);
    EXPECT_EQ(fired, 1);
    t.setEnabled(true); // enabling a running timer keeps its schedule
    // The last tick was at 1800, so the next is due at 2800; this stops at 2799.
    clock.advance(999);
    EXPECT_EQ(fired, 1);
    clock.advance(1);
    EXPECT_EQ(fired, 2);
    t.setInterval(0);
    clock.advance(5000);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(t.running());
}

TEST_F(ClockFixture, HandlerMayStopOrDeleteItsTimer) {
    int fired = 0;
    auto* t = new platform::Timer;
    // Deletion is the handler's last step, so nothing captured is used once the timer is gone. A
    // 10 ms timer would tick ten times in the 100 ms below; one tick shows the rest were
    // cancelled.
    t->setOnTimer([&] {
        ++fired;
        delete t;
    });
    t->start(10);
    clock.advance(100);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ClockFixture, NestedDispatchingWaitRunsLaterTimersInside) {
    std::vector<std::string> log;
    platform::Timer::singleShot(100, [&] {
        log.push_back("outer start " + std::to_string(clock.ticks()));
        clock.waitDispatching(500); // the 300 ms timer fires inside this wait
        log.push_back("outer end " + std::to_string(clock.ticks()));
    });
    platform::Timer::singleShot(300,
                                [&] { log.push_back("inner " + std::to_string(clock.ticks())); });
    // Advance aims for 200, but the handler run at 100 waits until 600, and the clock must not be
    // set back to 200 afterwards.
    clock.advance(200);
    EXPECT_EQ(log, (std::vector<std::string>{"outer start 100", "inner 300", "outer end 600"}));
    EXPECT_EQ(clock.ticks(), 600); // the handler waited past the outer target
}

TEST_F(ClockFixture, SleepAdvancesTimeWithoutDispatching) {
    bool uiFired = false, deviceFired = false;
    platform::Timer::singleShot(50, [&] { uiFired = true; });
    clock.scheduleDevice(60, [&] { deviceFired = true; });
    clock.sleep(10000);
    EXPECT_EQ(clock.ticks(), 10000);
    EXPECT_TRUE(deviceFired);
    EXPECT_FALSE(uiFired);
    // The single shot has been overdue since 50; running pending work fires it without moving
    // time.
    clock.runPending();
    EXPECT_TRUE(uiFired);
}

TEST_F(ClockFixture, WaitSignalRunsDeviceTimersUntilSet) {
    platform::Signal done;
    clock.scheduleDevice(250, [&] { done.set(); });
    EXPECT_TRUE(clock.waitSignal(done, 1000));
    EXPECT_EQ(clock.ticks(), 250);
    EXPECT_FALSE(done.isSet()); // auto-reset once taken
    EXPECT_FALSE(clock.waitSignal(done, 100));
    EXPECT_EQ(clock.ticks(), 350);
}

TEST_F(ClockFixture, CallPostedFromWorkerRunsInDispatchingWait) {
    std::atomic<int> ranOn{0};
    std::int64_t ranAt = -1;
    platform::WorkerThread worker([&] {
        platform::clock().sleep(50);
        platform::clock().post([&] {
            ranOn = 1;
            ranAt = clock.ticks();
        });
    });
    clock.waitDispatching(100);
    EXPECT_EQ(ranOn.load(), 1);
    EXPECT_EQ(ranAt, 50);
    worker.join();
}

TEST_F(ClockFixture, WorkerWaitsAreReleasedInTimeOrder) {
    std::vector<std::string> log;
    std::mutex m;
    auto note = [&](const std::string& s) {
        // Two workers and the UI handler share the log; taking the tick under the same lock keeps
        // each stamp in line with its place in the list.
        std::lock_guard lock(m);
        log.push_back(s + "@" + std::to_string(clock.ticks()));
    };
    platform::WorkerThread a([&] {
        for (int i = 0; i < 3; ++i) {
            platform::clock().sleep(100);
            note("a");
        }
    });
    platform::WorkerThread b([&] {
        platform::clock().sleep(150);
        note("b");
    });
    platform::Timer::singleShot(120, [&] { note("ui"); });
    clock.advance(400);
    a.join();
    b.join();
    EXPECT_EQ(log, (std::vector<std::string>{"a@100", "ui@120", "b@150", "a@200", "a@300"}));
}

TEST_F(ClockFixture, WorkerWokenBySignalRunsBeforeTimeMoves) {
    platform::Signal wake;
    std::atomic<int> woke{0};
    std::atomic<std::int64_t> at{-1};
    platform::WorkerThread w([&] {
        if (platform::clock().waitSignal(wake, 100000)) {
            at = platform::clock().ticks();
            platform::clock().post([&] { woke = 1; });
        }
    });
    clock.advance(100);
    wake.set(); // from the UI thread: the worker must run before the clock goes on
    // Advancing by zero still has to let the woken worker run and then dispatch the call it posts,
    // all at tick 100.
    clock.advance(0);
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(at.load(), 100);
    w.join();
}

TEST_F(ClockFixture, WorkerJoinLetsTimePassUntilItEnds) {
    std::atomic<bool> stop{false};
    int steps = 0;
    platform::WorkerThread w([&] {
        while (!stop.load()) {
            platform::clock().sleep(100);
            ++steps;
        }
    });
    clock.advance(1000);
    stop = true;
    // The worker looks at the flag only between sleeps, so join has to let time pass to end the
    // sleep it is in. That may add a step to the ten made in 1000 ms.
    w.join();
    EXPECT_GE(steps, 10);
}

TEST(RealClock, ShortTimersAndWaitsWork) {
    platform::RealClock real;
    platform::setClock(&real);
    int fired = 0;
    platform::Timer t([&] { ++fired; });
    t.start(5);
    std::int64_t start = real.ticks();
    real.waitDispatching(60);
    t.stop();
    EXPECT_GE(real.ticks() - start, 55);
    // About twelve ticks fit into 60 ms; asking for two leaves room for a slow machine.
    EXPECT_GE(fired, 2);
    bool posted = false;
    real.post([&] { posted = true; });
    real.waitDispatching(0);
    EXPECT_TRUE(posted);
    platform::Signal s;
    real.scheduleDevice(5, [&] { s.set(); });
    EXPECT_TRUE(real.waitSignal(s, 2000));
    EXPECT_GT(real.wallMs(), 1700000000000);
    platform::setClock(nullptr);
}

TEST(RealClockScale, TicksWallTimeAndTimersRunFaster) {
    platform::RealClock fast(100);
    platform::setClock(&fast);
    const auto realStart = std::chrono::steady_clock::now();
    const std::int64_t ticks0 = fast.ticks();
    const std::int64_t wall0 = fast.wallMs();
    bool fired = false;
    platform::Timer::singleShot(2000, [&] { fired = true; });
    fast.waitDispatching(3000);
    const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - realStart)
                            .count();
    EXPECT_TRUE(fired);
    EXPECT_GE(fast.ticks() - ticks0, 3000);
    EXPECT_GE(fast.wallMs() - wall0, 3000);
    EXPECT_LT(realMs, 1500); // 30 ms of real time, with room for a loaded machine
    EXPECT_EQ(fast.timeScale(), 100);
    platform::setClock(nullptr);
}
