#pragma once

// A manual clock that knows when a device step runs, for tests of what the device thread does:
// the fax engine must never run there, where each audio frame of every line is due.

#include "platform/clock.h"

#include <atomic>
#include <functional>

inline thread_local bool t_inDeviceStep = false;

class DeviceStepClock : public platform::ManualClock {
public:
    platform::TimerHandle scheduleDevice(std::int64_t delayMs, std::function<void()> fn) override {
        return ManualClock::scheduleDevice(delayMs, [fn = std::move(fn)] {
            t_inDeviceStep = true;
            fn();
            t_inDeviceStep = false;
        });
    }
    void post(std::function<void()> fn) override {
        if (t_inDeviceStep) ++postsFromDeviceSteps;
        ManualClock::post(std::move(fn));
    }
    // Calls handed to the UI thread from inside a device step (the engine's messages were).
    std::atomic<int> postsFromDeviceSteps{0};
};
