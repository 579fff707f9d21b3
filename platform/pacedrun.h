#pragma once

// The pace of a device stream that runs on the process clock instead of a sound card: a run
// starts at a clock time and covers frames at the format's rate; its next run is due when the
// buffer being filled is full, at most a period away. The virtual PC devices and a line's voice
// devices keep their time with it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace platform {

class PacedRun {
protected:
    PacedRun(std::uint32_t rate, std::int64_t periodMs)
        : rate_(rate), periodMs_(periodMs),
          periodFrames_(std::max<std::int64_t>(1, std::int64_t(rate) * periodMs / 1000)) {}

    // A run starts now (ticks in ms).
    void startRun(std::int64_t now) {
        runStart_ = now;
        runFrames_ = 0;
    }
    // The frames due from the run's start up to now.
    std::uint64_t dueFrames(std::int64_t now) const {
        return std::uint64_t((now - runStart_) * std::int64_t(rate_) / 1000);
    }
    // The frames to the next run: up to the buffer boundary, at most a period; a period when
    // there is no boundary.
    std::uint64_t nextStep(std::size_t framesToBoundary) const {
        return framesToBoundary
                   ? std::min<std::uint64_t>(framesToBoundary, std::uint64_t(periodFrames_))
                   : std::uint64_t(periodFrames_);
    }
    // The time from now until the run reaches the frame: at least 1 ms, at most a period.
    std::int64_t delayUntil(std::uint64_t frame, std::int64_t now) const {
        const std::int64_t rate = rate_;
        const std::int64_t at = runStart_ + (std::int64_t(frame) * 1000 + rate - 1) / rate;
        return std::clamp<std::int64_t>(at - now, 1, periodMs_);
    }

    const std::uint32_t rate_;
    const std::int64_t periodMs_;
    const std::int64_t periodFrames_;
    std::int64_t runStart_ = 0;   // the clock time of the run's first frame
    std::uint64_t runFrames_ = 0; // the frames the run has covered
};

} // namespace platform
