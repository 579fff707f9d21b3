#pragma once

// A worker thread that calls one function of its owner after a set interval and again after
// each further interval, until the interval is cleared or the thread is ended. It waits in
// 100 ms steps through the process clock, re-reading the interval before every step, so
// clearing the interval ends a wait within one step and an interval of 50 ms waits 100 ms.
//
// The callback runs on this thread, never on the UI thread: owners hand their work to the UI
// thread from it (a queued call through a weak handle), never touching windows here.

#include "platform/signal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class TimerThread {
public:
    using Callback = void (*)(void* user, int argument);

    // Created suspended: the thread starts with the first Resume (or a positive interval).
    TimerThread();
    // Ends the thread and waits for it (unless it frees itself, then it must have ended).
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // The owner's values, read by the thread at each call. A null callback is never called.
    std::atomic<void*> user{nullptr};
    std::atomic<int> argument{0};
    std::atomic<Callback> callback{nullptr};
    // When set, the object deletes itself once its thread has ended (after Terminate). The
    // Terminate that ends it may come from any thread; the object is not touched after it.
    std::atomic<bool> FreeOnTerminate{false};

    // 0 makes the thread go idle at its next check; a positive value resumes it. Wakes an idle
    // thread without losing the wake-up, whatever the thread is doing at that moment.
    void SetInterval(int ms);
    int Interval() const { return interval_.load(); }

    // Starts the thread, or wakes it when it is idle.
    void Resume();
    // Asks the thread to end: a wait ends at once, no further callback is made.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Waits for the thread to end (letting clock time pass on a test clock).
    void WaitFor();
    bool Finished() const { return finished_.load(); }

    // Threads of this class that have not yet ended (for tests and shutdown checks).
    static int LiveCount();

private:
    enum class State { Created, Running, Idle, Stepping, Finished };

    // What a waker waits on. It is shared, so a thread that frees its object while another
    // thread waits in wake() leaves the waiter's mutex, condition and counter in place.
    struct Shared {
        std::mutex mutex;
        std::condition_variable awake;
        State state = State::Created;
        std::uint64_t wakes = 0; // counts the thread's returns from its waits
        platform::Signal signal;
    };

    void Execute();
    void start();
    // Wakes the thread from a wait of the given kinds and waits until it is awake.
    static void wake(Shared& shared, bool idleOnly);

    std::atomic<int> interval_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};

    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};
