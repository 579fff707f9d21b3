// The timer thread on the manual clock (every rule, in virtual time) and once on the real clock
// (a wake-up given just as the thread goes idle is not lost).

#include "telephony/timerthread.h"

#include "platform/clock.h"
#include "tests/support/dovrintest.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the callback saw; the callback may act on the thread (clear its interval, end it).
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::int64_t> times;
    std::vector<int> arguments;
    TimerThread* thread = nullptr;
    std::function<void(Recorder&)> onCall;

    static void callback(void* user, int argument) {
        auto* r = static_cast<Recorder*>(user);
        {
            // The reaction is part of the call: a waiter sees both or neither.
            std::lock_guard lock(r->mutex);
            r->times.push_back(platform::clock().ticks());
            r->arguments.push_back(argument);
            if (r->onCall) r->onCall(*r);
        }
        r->cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

class TimerThreadTest : public DovrinTest {};

TEST_F(TimerThreadTest, IntervalsOnTheManualClock) {
    struct Case {
        const char* name;
        std::function<void(TimerThread&, Recorder&, platform::ManualClock&)> run;
        std::vector<std::int64_t> expected; // callback times
    };
    const Case cases[] = {
        {"a new thread with interval 0 stays idle",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             t.SetInterval(0);
             t.Resume();
             c.advance(2000);
         },
         {}},
        {"500 ms: five steps, then every 500 ms",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             t.SetInterval(500);
             c.advance(1600);
         },
         {500, 1000, 1500}},
        {"50 ms waits one step of 100",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             t.SetInterval(50);
             c.advance(250);
         },
         {100, 200}},
        {"clearing the interval while waiting calls nothing",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             t.SetInterval(500);
             c.advance(300);
             t.SetInterval(0);
             c.advance(2000);
         },
         {}},
        {"shortening the interval shortens the wait",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             t.SetInterval(1000);
             c.advance(200);
             t.SetInterval(300);
             c.advance(400);
         },
         {300, 600}},
        {"a callback that clears the interval is not called again until it is set anew",
         [](TimerThread& t, Recorder& r, platform::ManualClock& c) {
             r.onCall = [](Recorder& rr) { rr.thread->SetInterval(0); };
             t.SetInterval(200);
             c.advance(1000);
             t.SetInterval(300); // from 1000
             c.advance(1000);
         },
         {200, 1300}},
        {"termination while waiting ends the thread without a call",
         [](TimerThread& t, Recorder&, platform::ManualClock& c) {
             std::int64_t t0 = c.ticks();
             t.SetInterval(500);
             c.advance(200);
             t.Terminate();
             t.WaitFor();
             EXPECT_TRUE(t.Finished());
             EXPECT_LE(c.ticks() - t0, 300);
             c.advance(1000);
         },
         {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::int64_t start = clock_.ticks();
        Recorder r;
        {
            TimerThread t;
            r.thread = &t;
            t.user = &r;
            t.argument = 42;
            t.callback = &Recorder::callback;
            tc.run(t, r, clock_);
            std::vector<std::int64_t> seen;
            for (auto time : r.times)
                seen.push_back(time - start);
            EXPECT_EQ(tc.expected, seen);
            for (int a : r.arguments)
                EXPECT_EQ(42, a);
            EXPECT_EQ(t.Finished() ? 0 : 1, TimerThread::LiveCount());
        }
        EXPECT_EQ(0, TimerThread::LiveCount());
    }
}

TEST_F(TimerThreadTest, FreesItselfWhenEndedFromItsLastCallback) {
    Recorder r;
    auto* t = new TimerThread;
    t->FreeOnTerminate = true;
    t->user = &r;
    t->callback = &Recorder::callback;
    r.thread = t;
    r.onCall = [](Recorder& rr) {
        // The owner's way out: no further call, end, and let the thread delete itself.
        rr.thread->callback = nullptr;
        rr.thread->SetInterval(0);
        rr.thread->Terminate();
    };
    t->SetInterval(0);
    t->Resume();
    t->SetInterval(300);
    clock_.advance(1000);
    EXPECT_EQ(1u, r.count());
    EXPECT_EQ(0, TimerThread::LiveCount());
}

TEST(TimerThreadRealClock, AWakeUpJustBeforeGoingIdleIsNotLost) {
    platform::setClock(nullptr);
    Recorder r;
    TimerThread t;
    t.user = &r;
    t.callback = &Recorder::callback;
    r.thread = &t;
    // Each call clears the interval on the timer thread; the test sets it again at once, while
    // the thread is on its way to going idle.
    r.onCall = [](Recorder& rr) { rr.thread->SetInterval(0); };
    constexpr std::size_t kRounds = 15;
    for (std::size_t round = 1; round <= kRounds; ++round) {
        t.SetInterval(1);
        std::unique_lock lock(r.mutex);
        ASSERT_TRUE(
            r.cv.wait_for(lock, std::chrono::seconds(5), [&] { return r.times.size() >= round; }))
            << "round " << round << ": the thread stayed idle with an interval set";
    }
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

} // namespace

TEST(TimerThreadRealClock, FreesItselfWhileAnotherThreadWaitsInItsTerminate) {
    platform::setClock(nullptr);
    // Each thread is stepping through a long interval when the test thread ends it: the
    // Terminate waits for the thread to wake while the thread ends and deletes itself.
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        auto* t = new TimerThread;
        t->FreeOnTerminate = true;
        t->SetInterval(60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t->Terminate(); // t may be gone from here on
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TimerThread::LiveCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, TimerThread::LiveCount());
}
