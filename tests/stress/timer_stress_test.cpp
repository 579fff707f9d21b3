// Timer threads and signals on the real clock: owners on several threads start, retune, end and
// destroy timer threads while the threads call back, end themselves from their callbacks or
// free themselves under a Terminate from another thread; and signals that their waiter destroys
// as soon as it sees them set. Every thread must end, and nothing may be touched once freed.

#include "platform/clock.h"
#include "platform/signal.h"
#include "telephony/timerthread.h"
#include "tests/stress/stress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace timer_stress_test {

namespace {

std::atomic<long> g_calls{0};

// A callback that sometimes clears its interval or ends its own thread (which then frees
// itself), as the ring sampler and the player's timer do.
struct Owner {
    TimerThread* thread = nullptr;
    std::atomic<int> mood{0};
    std::atomic<bool> ended{false}; // the callback ended the thread, which then frees itself
    static void onTimer(void* user, int) {
        ++g_calls;
        auto* o = static_cast<Owner*>(user);
        switch (o->mood.load()) {
        case 1:
            o->thread->SetInterval(0);
            break;
        case 2:
            // The owner's way out from inside the callback.
            o->thread->callback = nullptr;
            o->thread->FreeOnTerminate = true;
            o->thread->Terminate();
            o->ended = true;
            break;
        case 3:
            // The window is over: the thread ends, and the owner destroys it later.
            o->thread->callback = nullptr;
            o->thread->Terminate();
            o->ended = true;
            break;
        default:
            break;
        }
    }
};

class TimerStress : public StressTest {};

} // namespace

TEST_F(TimerStress, StartStopStormsFromSeveralOwners) {
    const int baseline = TimerThread::LiveCount();
    constexpr int kOwners = 6;
    std::atomic<long> made{0}, selfFreed{0};
    std::mutex mutex;
    std::string failures;
    // What the callbacks of self-freeing threads reach lives until every thread has ended.
    std::vector<std::unique_ptr<Owner>> kept;
    std::vector<std::thread> owners;
    for (int n = 0; n < kOwners; ++n) {
        owners.emplace_back([&, seed = seed() + std::uint64_t(n)] {
            std::mt19937_64 rng(seed);
            auto pick = [&](int low, int high) {
                return std::uniform_int_distribution<int>(low, high)(rng);
            };
            while (timeLeft()) {
                auto owner = std::make_unique<Owner>();
                auto* t = new TimerThread;
                owner->thread = t;
                t->user = owner.get();
                t->callback = &Owner::onTimer;
                ++made;
                for (int step = pick(1, 6); step > 0; --step) {
                    switch (pick(0, 3)) {
                    case 0:
                        t->SetInterval(pick(0, 250));
                        break;
                    case 1:
                        t->Resume();
                        break;
                    case 2:
                        t->SetInterval(0);
                        break;
                    default:
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 120)));
                }
                switch (pick(0, 4)) {
                case 0: {
                    // Ends itself from its next callback and frees itself. The interval is set
                    // first: once the mood is set, the thread may be gone at any moment.
                    t->SetInterval(1);
                    owner->mood = 2;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!owner->ended && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (owner->ended) {
                        ++selfFreed;
                    } else {
                        std::lock_guard lock(mutex);
                        failures += "a thread with an interval never called back\n";
                    }
                    break;
                }
                case 1:
                    // Frees itself under a Terminate from this thread, which waits for it.
                    t->FreeOnTerminate = true;
                    t->Resume(); // only a thread that runs can free itself
                    if (pick(0, 1)) t->SetInterval(pick(1, 300));
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 3)));
                    t->Terminate();
                    ++selfFreed;
                    break;
                case 2:
                    // Ended, then destroyed while it may still be finishing.
                    owner->mood = pick(0, 1);
                    t->Terminate();
                    delete t;
                    owner.reset();
                    break;
                case 3: {
                    // Ends itself from its next callback; destroyed a moment later while it
                    // may still be finishing.
                    owner->mood = 3;
                    t->SetInterval(1);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!owner->ended && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 5)));
                    delete t;
                    owner.reset();
                    break;
                }
                default:
                    owner->mood = pick(0, 1);
                    delete t; // ends it and waits for it
                    owner.reset();
                    break;
                }
                if (owner) {
                    std::lock_guard lock(mutex);
                    kept.push_back(std::move(owner));
                }
            }
        });
    }
    for (auto& o : owners)
        o.join();
    EXPECT_TRUE(pumpUntil([&] { return TimerThread::LiveCount() == baseline; }, 10000))
        << TimerThread::LiveCount() - baseline << " timer threads did not end";
    std::printf("%ld threads, %ld freed themselves, %ld callbacks\n", made.load(), selfFreed.load(),
                g_calls.load());
    EXPECT_EQ(failures, "");
    EXPECT_GT(g_calls.load(), 0);
}

TEST_F(TimerStress, SignalsDestroyedByTheirWaiterOnceSet) {
    // Each round a waiter makes a signal, hands it to a setter thread and destroys it as soon
    // as its wait sees it set; the setter may still be inside set() then.
    constexpr int kPairs = 4;
    std::vector<std::thread> pairs;
    std::atomic<long> rounds{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int n = 0; n < kPairs; ++n) {
        pairs.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                auto* s = new platform::Signal;
                std::thread setter([s] { s->set(); });
                setter.detach();
                platform::clock().waitSignal(*s, -1);
                delete s;
                ++rounds;
            }
        });
    }
    for (auto& p : pairs)
        p.join();
    std::printf("%ld signals set and destroyed\n", rounds.load());
    EXPECT_GT(rounds.load(), 0);
}

} // namespace timer_stress_test
