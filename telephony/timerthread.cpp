#include "telephony/timerthread.h"

#include "platform/clock.h"

#include <algorithm>

namespace {
constexpr int kStepMs = 100;
std::atomic<int> g_live{0};
} // namespace

TimerThread::TimerThread() = default;

TimerThread::~TimerThread() {
    if (!thread_.joinable()) return;
    if (selfDeleting_ && thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // deleting itself at the end of its own thread
        return;
    }
    Terminate();
    WaitFor();
}

int TimerThread::LiveCount() {
    return g_live.load();
}

void TimerThread::start() {
    // Called with the mutex held.
    platform::Clock* c = &platform::clock();
    c->workerLaunching();
    ++g_live;
    state_ = State::Running;
    thread_ = std::thread([this, c] {
        c->workerStarted();
        Execute();
    });
}

void TimerThread::SetInterval(int ms) {
    interval_.store(std::max(ms, 0));
    if (ms > 0) Resume();
}

void TimerThread::Resume() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Created) {
            if (!terminated_.load()) start();
            return;
        }
    }
    wake(true);
}

void TimerThread::Terminate() {
    terminated_.store(true);
    wake(false);
}

void TimerThread::wake(bool idleOnly) {
    std::unique_lock lock(mutex_);
    bool waiting = state_ == State::Idle || (!idleOnly && state_ == State::Stepping);
    if (!waiting) return; // running: it reads the fields again before it waits
    // Wait until the thread is awake, so a test clock counts it as running from here on and
    // lets it call back before time moves on.
    std::uint64_t seen = wakes_;
    signal_.set();
    awake_.wait(lock, [&] { return wakes_ != seen; });
}

void TimerThread::WaitFor() {
    if (!thread_.joinable()) return;
    // Let time pass while waiting: on a test clock the thread's waits end only as time moves.
    while (!finished_.load())
        platform::clock().sleep(10);
    thread_.join();
}

void TimerThread::Execute() {
    auto awakeAgain = [this] {
        {
            std::lock_guard lock(mutex_);
            state_ = State::Running;
            ++wakes_;
        }
        awake_.notify_all();
    };

    while (!terminated_.load()) {
        if (interval_.load() == 0) {
            bool idle = false;
            {
                // Decided under the lock that SetInterval takes, so a wake-up is never lost.
                std::lock_guard lock(mutex_);
                if (interval_.load() == 0 && !terminated_.load()) {
                    state_ = State::Idle;
                    idle = true;
                }
            }
            if (idle) {
                platform::clock().waitSignal(signal_, -1);
                awakeAgain();
            }
            continue;
        }

        int elapsed = 0;
        while (elapsed < interval_.load()) {
            {
                std::lock_guard lock(mutex_);
                if (terminated_.load()) break;
                state_ = State::Stepping;
            }
            platform::clock().waitSignal(signal_, kStepMs);
            awakeAgain();
            elapsed += kStepMs;
            if (terminated_.load()) break;
        }
        if (terminated_.load() || interval_.load() == 0) continue;
        if (Callback cb = callback.load()) cb(user.load(), argument.load());
    }

    bool selfFree;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Finished;
        ++wakes_;
        selfFree = FreeOnTerminate.load();
        selfDeleting_ = selfFree;
        finished_.store(true);
    }
    awake_.notify_all();
    --g_live;
    if (selfFree) delete this;
}
