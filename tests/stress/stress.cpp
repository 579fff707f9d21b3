/*
 * Readies a seeded, time-limited run on the real clock and turns the UI loop while a scenario
 * waits. SetUp replaces the process clock, seeds the generator, fixes the end of the rounds and
 * then opens the log that debugLog and busyDeviceLines read back. The waits all go through
 * pumpUntil, which alternates deferred deletes, the condition and short dispatching waits.
 */
#include "tests/stress/stress.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Unset, empty or partly numeric text gives the fallback: "20" is 20, but "20s" leaves end on the
// "s" and is refused.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' ? n : fallback;
}

} // namespace

void StressTest::SetUp() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines show as they come
    DovrinTest::SetUp();
    if (HasFatalFailure()) return;
    platform::setClock(nullptr); // the real clock: threads meet as they do in production
    seed_ = envNumber("DOVRIN_STRESS_SEED", std::random_device{}());
    rng_.seed(seed_);
    const auto seconds = envNumber("DOVRIN_STRESS_SECONDS", 10);
    // The budget runs from here, so whatever a derived SetUp does after this call uses part of it.
    end_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("%s.%s: seed %llu, %llu s of rounds (DOVRIN_STRESS_SEED, DOVRIN_STRESS_SECONDS)\n",
                info->test_suite_name(), info->name(), static_cast<unsigned long long>(seed_),
                static_cast<unsigned long long>(seconds));
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed_));
    log_ = std::make_unique<CLog>();
    log_->Enable(true);
}

void StressTest::TearDown() {
    if (HasFailure()) {
        std::printf("seed was %llu\n", static_cast<unsigned long long>(seed_));
        std::fflush(stdout);
    }
    log_.reset();
    DovrinTest::TearDown();
}

void StressTest::pump(std::int64_t ms) {
    // The condition is never met, so the whole time passes; 0 still sends deferred deletes once.
    pumpUntil([] { return false; }, ms);
}

bool StressTest::pumpUntil(const std::function<bool()>& done, std::int64_t maxMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Tested before the deadline, so a condition met during the last wait still counts.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        platform::clock().waitDispatching(5);
    }
}

std::string StressTest::debugLog() const {
    return log_ ? readFileText(log_->LogFileName()) : std::string();
}

std::string StressTest::busyDeviceLines() const {
    std::istringstream in(debugLog());
    std::string found;
    for (std::string l; std::getline(in, l);)
        if (l.find("already in use") != std::string::npos ||
            l.find("device probably busy") != std::string::npos)
            found += l + "\n";
    return found;
}
