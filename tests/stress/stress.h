#pragma once

// The fixture of the stress runs: the shared test fixture (program folder, registry, resources,
// unattended boxes, virtual audio) with the real clock as the process clock, a seed that is
// printed and can be given again ($DOVRIN_STRESS_SEED), a time budget for the rounds of a
// scenario ($DOVRIN_STRESS_SECONDS, 10 s by default) and the process's debug log switched on,
// whose lines are where a play or speak that found its device busy shows.

#include "foundation/core/log.h"
#include "tests/support/dovrintest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

class StressTest : public DovrinTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the UI thread's loop for that long (deferred deletes too).
    static void pump(std::int64_t ms);
    // Runs it until done() or maxMs have passed; true when done.
    static bool pumpUntil(const std::function<bool()>& done, std::int64_t maxMs);

    // True while the scenario's rounds may go on.
    bool timeLeft() const { return std::chrono::steady_clock::now() < end_; }
    // A number in [low, high].
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    std::uint64_t seed() const { return seed_; }

    // Lines of the debug log that tell of a device that was in use.
    std::string busyDeviceLines() const;
    // What the debug log holds so far.
    std::string debugLog() const;

private:
    std::uint64_t seed_ = 0;
    std::mt19937_64 rng_;
    std::chrono::steady_clock::time_point end_;
    std::unique_ptr<CLog> log_;
};
