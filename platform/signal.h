#pragma once

// An event object that one side sets and another waits for (Clock::waitSignal). Header-only and
// free of Qt, so code that links no Qt (the speech library) can use the signals it is handed.

#include <condition_variable>
#include <mutex>

namespace platform {

class Signal {
public:
    explicit Signal(bool manualReset = false) : manualReset_(manualReset) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Notifies under the lock: a waiter that sees the flag may destroy the signal as soon as
    // it has the lock, so the setter is done with it by then.
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool isSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Takes the signal (an auto-reset signal is cleared by a successful take).
    bool tryTake() {
        std::lock_guard lock(mutex_);
        if (!set_) return false;
        if (!manualReset_) set_ = false;
        return true;
    }

private:
    friend class RealClock;
    friend class ManualClock;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    bool manualReset_;
};

} // namespace platform
