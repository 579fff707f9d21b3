/*
 * Passes a call's audio frame by frame between the line and a replaceable source and sink, and
 * reports through a hook when a call starts or stops carrying. Call state, source and sink each
 * have their own mutex, so a running source or sink can still query the state.
 */
#include "platform/tapi/mediaport.h"

#include <algorithm>

namespace platform::tapi {

void MediaPort::setSource(Source source) {
    std::lock_guard lock(sourceMutex_);
    source_ = std::move(source);
}

void MediaPort::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void MediaPort::setStateHook(StateHook hook) {
    std::lock_guard lock(stateMutex_);
    hook_ = std::move(hook);
}

bool MediaPort::carrying() const {
    std::lock_guard lock(stateMutex_);
    return carrying_;
}

std::uint64_t MediaPort::callSerial() const {
    std::lock_guard lock(stateMutex_);
    return serial_;
}

std::uint64_t MediaPort::frames() const {
    std::lock_guard lock(stateMutex_);
    return frames_;
}

void MediaPort::begin(std::uint64_t callSerial) {
    StateHook hook;
    {
        std::lock_guard lock(stateMutex_);
        // Repeating the current serial keeps the frame count; a new serial restarts it, even
        // without end() in between.
        if (carrying_ && serial_ == callSerial) return;
        carrying_ = true;
        serial_ = callSerial;
        frames_ = 0;
        hook = hook_;
    }
    if (hook) hook(true, callSerial);
}

void MediaPort::end() {
    StateHook hook;
    std::uint64_t serial;
    {
        std::lock_guard lock(stateMutex_);
        if (!carrying_) return;
        carrying_ = false;
        // Copied under the lock, since another begin() could change serial_ before the hook runs.
        serial = serial_;
        hook = hook_;
    }
    if (hook) hook(false, serial);
}

void MediaPort::pullFrame(std::int16_t* frame) {
    std::size_t filled = 0;
    {
        std::lock_guard lock(sourceMutex_);
        // Capped so the fill below can't start past the frame's end: a returned 200 counts as 160.
        if (source_) filled = std::min(source_(frame, kFrameSamples), kFrameSamples);
    }
    std::fill(frame + filled, frame + kFrameSamples, std::int16_t{0});
}

void MediaPort::pushFrame(const std::int16_t* frame) {
    {
        std::lock_guard lock(sinkMutex_);
        if (sink_) sink_(frame, kFrameSamples);
    }
    std::lock_guard lock(stateMutex_);
    // Counted after the sink returns, with or without one, so during a call's first frame the sink
    // reads 0.
    ++frames_;
}

} // namespace platform::tapi
