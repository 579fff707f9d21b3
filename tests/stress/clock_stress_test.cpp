// The clock's queued calls on the real clock, posted from several threads at once as the device
// thread and the lines' threads post theirs: each runs once, on the application's thread, in the
// order its thread posted it, with what it carries intact. Under ThreadSanitizer the hand-over
// must be ordered by the clock's own lock, which the sanitizer sees, not by Qt's alone.

#include "platform/clock.h"
#include "tests/stress/stress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace clock_stress_test {

namespace {

class ClockStress : public StressTest {};

std::string label(int thread, int call) {
    // Long enough to live on the heap, as what most callers' calls carry does.
    return "call " + std::to_string(call) + " posted by thread " + std::to_string(thread);
}

} // namespace

TEST_F(ClockStress, CallsPostedFromSeveralThreadsRunOnceEachInTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 5000;
    // Shared with the calls, which outlive the test when some never ran.
    struct Ran {
        std::thread::id ui = std::this_thread::get_id();
        std::vector<std::vector<std::string>> calls{kThreads}; // the application's thread only
        int elsewhere = 0;
        int count = 0;
    };
    auto ran = std::make_shared<Ran>();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([ran, t] {
            for (int i = 0; i < kCalls; ++i) {
                platform::clock().post([ran, t, what = label(t, i)] {
                    if (std::this_thread::get_id() != ran->ui) ++ran->elsewhere;
                    ran->calls[std::size_t(t)].push_back(what);
                    ++ran->count;
                });
                // Now and then a pause, as the device thread's between its buffers: the
                // application's thread catches up with the calls posted last.
                if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const bool all = pumpUntil([&] { return ran->count >= kThreads * kCalls; }, 120000);
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(all) << ran->count << " of " << kThreads * kCalls << " calls ran";
    pump(50);
    EXPECT_EQ(ran->count, kThreads * kCalls) << "a call ran twice";
    EXPECT_EQ(ran->elsewhere, 0) << "calls ran off the application's thread";
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> expected;
        for (int i = 0; i < kCalls; ++i)
            expected.push_back(label(t, i));
        EXPECT_TRUE(ran->calls[std::size_t(t)] == expected)
            << "thread " << t << "'s calls ran out of order";
    }
}

} // namespace clock_stress_test
