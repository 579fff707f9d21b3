#pragma once

// The one clock of a process. All timing goes through it, so tests can run a whole call in
// virtual time: the manual clock fires timers, queued calls, device timers and worker wake-ups in
// time order while the test advances it.

#include "platform/signal.h"

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using TimerHandle = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds of a steady clock; only differences mean anything.
    virtual std::int64_t ticks() const = 0;
    // Wall time in milliseconds since 1970 (UTC).
    virtual std::int64_t wallMs() const = 0;
    std::int64_t unixTime() const { return wallMs() / 1000; }
    QDateTime localDateTime() const;

    // A call run once on the UI thread after delayMs; returns a handle for cancel().
    virtual TimerHandle schedule(std::int64_t delayMs, std::function<void()> fn) = 0;
    virtual void cancel(TimerHandle handle) = 0;
    // Queued call on the UI thread; safe from any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Blocks without dispatching. Called on a worker thread it is that worker's wait.
    virtual void sleep(std::int64_t ms) = 0;
    // Waits while dispatching queued calls, timers and Qt events; may nest.
    virtual void waitDispatching(std::int64_t ms) = 0;
    // Blocks until the signal is set or ms pass, without dispatching; true when it was set.
    // A negative ms waits without limit.
    virtual bool waitSignal(Signal& signal, std::int64_t ms) = 0;

    // A call run once after delayMs on the device thread (audio buffers, line events).
    virtual TimerHandle scheduleDevice(std::int64_t delayMs, std::function<void()> fn) = 0;
    virtual void cancelDevice(TimerHandle handle) = 0;

    // Worker threads started through WorkerThread tell the clock, so a test clock can wait for
    // a woken worker to call back and wait again before it moves on.
    virtual void workerLaunching() {}
    virtual void workerStarted() {}
};

// A worker thread of the system's design; joined on destruction.
class WorkerThread {
public:
    WorkerThread() = default;
    explicit WorkerThread(std::function<void()> fn);
    ~WorkerThread() { join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    void join();
    bool joinable() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// The process clock: the real one unless a test installed another.
Clock& clock();
// Installs a clock for the process (nullptr restores the real one); the caller keeps ownership.
void setClock(Clock* clock);

// A timer with the usual component rules: an interval of 0 stops it, setting the interval of a
// running timer restarts it, enabling a running timer keeps its schedule. Runs on the UI thread.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::function<void()> onTimer) : onTimer_(std::move(onTimer)) {}
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setOnTimer(std::function<void()> fn) { onTimer_ = std::move(fn); }
    void setInterval(std::int64_t ms);
    std::int64_t interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    bool running() const { return handle_ != 0; }
    void start(std::int64_t ms) {
        setInterval(ms);
        setEnabled(true);
    }
    void stop() { setEnabled(false); }

    static void singleShot(std::int64_t ms, std::function<void()> fn) {
        clock().schedule(ms, std::move(fn));
    }

private:
    void arm();
    void disarm();
    void fire();

    std::function<void()> onTimer_;
    std::int64_t interval_ = 1000;
    bool enabled_ = false;
    TimerHandle handle_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A test clock: time moves only when advanced or when the code under test waits.
class ManualClock : public Clock {
public:
    // Starts at the given wall time (ms since 1970); ticks start at 0.
    explicit ManualClock(std::int64_t startWallMs = 1767600000000); // 2026-01-05 08:00 UTC
    ~ManualClock() override;

    std::int64_t ticks() const override;
    std::int64_t wallMs() const override;
    void setWallMs(std::int64_t wallMs);

    TimerHandle schedule(std::int64_t delayMs, std::function<void()> fn) override;
    void cancel(TimerHandle handle) override;
    void post(std::function<void()> fn) override;
    void sleep(std::int64_t ms) override;
    void waitDispatching(std::int64_t ms) override;
    bool waitSignal(Signal& signal, std::int64_t ms) override;
    TimerHandle scheduleDevice(std::int64_t delayMs, std::function<void()> fn) override;
    void cancelDevice(TimerHandle handle) override;
    void workerLaunching() override;
    void workerStarted() override;

    // Runs everything due up to now + ms in time order and leaves the clock there
    // (or later, if a handler waited past it).
    void advance(std::int64_t ms);
    // Runs queued calls and everything already due without moving time.
    void runPending() { advance(0); }
    // Number of pending UI timers (for leak checks in tests).
    std::size_t pendingTimers() const;

    struct Impl; // internal

private:
    std::unique_ptr<Impl> d;
};

// The production clock: steady clock, QTimer, QEventLoop, one device thread. For tests of whole
// processes it can run faster: DOVRIN_TIME_SCALE=N (an integer above 1) makes ticks, wall time
// (from the start of the process on), timers, sleeps and waits N times faster; logged at start.
class RealClock : public Clock {
public:
    RealClock();
    // A given scale (1: real time); the environment is not read.
    explicit RealClock(int timeScale);
    int timeScale() const;
    ~RealClock() override;

    std::int64_t ticks() const override;
    std::int64_t wallMs() const override;
    TimerHandle schedule(std::int64_t delayMs, std::function<void()> fn) override;
    void cancel(TimerHandle handle) override;
    void post(std::function<void()> fn) override;
    void sleep(std::int64_t ms) override;
    void waitDispatching(std::int64_t ms) override;
    bool waitSignal(Signal& signal, std::int64_t ms) override;
    TimerHandle scheduleDevice(std::int64_t delayMs, std::function<void()> fn) override;
    void cancelDevice(TimerHandle handle) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
