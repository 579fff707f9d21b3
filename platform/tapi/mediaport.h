#pragma once

// The audio of a line's call as the local side sees it: what it sends into the line and what it
// hears from it, 8000 Hz 16-bit mono in 20 ms frames, paced by the line on the clock's device
// timers. The line's voice devices and the fax channel are built on it; the port itself knows
// nothing of either.

#include "platform/audio.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform::tapi {

class MediaPort {
public:
    static constexpr unsigned kRate = 8000;
    static constexpr unsigned kFrameMs = 20;
    static constexpr std::size_t kFrameSamples = kRate * kFrameMs / 1000;

    static WaveFormatEx format() { return pcmFormat(kRate, 1, 16); }

    // Fills up to `count` samples of what is sent into the line for the next frame and returns
    // how many it filled; the rest of the frame is silence. Runs on the media thread.
    using Source = std::function<std::size_t(std::int16_t* samples, std::size_t count)>;
    // Takes one frame heard from the line. Runs on the media thread.
    using Sink = std::function<void(const std::int16_t* samples, std::size_t count)>;
    // Told when a call starts or stops carrying audio (true / false). Runs on the thread that
    // changed the call, without the port's lock held.
    using StateHook = std::function<void(bool carrying, std::uint64_t callSerial)>;

    // Once these return, the old function is never called again. Not to be called from inside
    // the port's own source or sink.
    void setSource(Source source);
    void setSink(Sink sink);
    void setStateHook(StateHook hook);

    // True while a call's audio flows.
    bool carrying() const;
    // A number that changes with every call the port carries (0 before the first).
    std::uint64_t callSerial() const;
    // Frames exchanged since the current call began carrying.
    std::uint64_t frames() const;

    // --- The line's side ---------------------------------------------------------------------
    void begin(std::uint64_t callSerial);
    void end();
    // One frame out of the source into `frame` (kFrameSamples, zero-filled past what it gave).
    void pullFrame(std::int16_t* frame);
    // One frame heard from the line into the sink.
    void pushFrame(const std::int16_t* frame);

private:
    mutable std::mutex stateMutex_;
    bool carrying_ = false;
    std::uint64_t serial_ = 0;
    std::uint64_t frames_ = 0;
    StateHook hook_;

    // Held while a source or sink runs, so replacing one waits for a running call to return.
    std::mutex sourceMutex_;
    Source source_;
    std::mutex sinkMutex_;
    Sink sink_;
};

} // namespace platform::tapi
