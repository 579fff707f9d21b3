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
    // Only a thread that frees itself at the end of Execute gets here on its own thread; the
    // test reads nothing that thread writes.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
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
    shared_->state = State::Running;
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
        std::lock_guard lock(shared_->mutex);
        if (shared_->state == State::Created) {
            if (!terminated_.load()) start();
            return;
        }
    }
    wake(*shared_, true);
}

void TimerThread::Terminate() {
    // Taken before the flag is set: once the thread sees it, it may free this object.
    const std::shared_ptr<Shared> shared = shared_;
    terminated_.store(true);
    wake(*shared, false);
}

void TimerThread::wake(Shared& s, bool idleOnly) {
    std::unique_lock lock(s.mutex);
    bool waiting = s.state == State::Idle || (!idleOnly && s.state == State::Stepping);
    if (!waiting) return; // running: it reads the fields again before it waits
    // Wait until the thread is awake, so a test clock counts it as running from here on and
    // lets it call back before time moves on.
    std::uint64_t seen = s.wakes;
    s.signal.set();
    s.awake.wait(lock, [&] { return s.wakes != seen; });
}

void TimerThread::WaitFor() {
    if (!thread_.joinable()) return;
    // Let time pass while waiting: on a test clock the thread's waits end only as time moves.
    while (!finished_.load())
        platform::clock().sleep(10);
    thread_.join();
}

void TimerThread::Execute() {
    // The thread's own reference: the shared state outlives this object if it frees itself.
    const std::shared_ptr<Shared> shared = shared_;
    Shared& s = *shared;
    auto awakeAgain = [&s] {
        std::lock_guard lock(s.mutex);
        s.state = State::Running;
        ++s.wakes;
        s.awake.notify_all();
    };

    while (!terminated_.load()) {
        if (interval_.load() == 0) {
            bool idle = false;
            {
                // Decided under the lock that SetInterval takes, so a wake-up is never lost.
                std::lock_guard lock(s.mutex);
                if (interval_.load() == 0 && !terminated_.load()) {
                    s.state = State::Idle;
                    idle = true;
                }
            }
            if (idle) {
                platform::clock().waitSignal(s.signal, -1);
                awakeAgain();
            }
            continue;
        }

        int elapsed = 0;
        while (elapsed < interval_.load()) {
            {
                std::lock_guard lock(s.mutex);
                if (terminated_.load()) break;
                s.state = State::Stepping;
            }
            platform::clock().waitSignal(s.signal, kStepMs);
            awakeAgain();
            elapsed += kStepMs;
            if (terminated_.load()) break;
        }
        if (terminated_.load() || interval_.load() == 0) continue;
        if (Callback cb = callback.load()) cb(user.load(), argument.load());
    }

    const bool selfFree = FreeOnTerminate.load();
    {
        std::lock_guard lock(s.mutex);
        s.state = State::Finished;
        ++s.wakes;
        finished_.store(true);
        s.awake.notify_all();
    }
    --g_live;
    if (selfFree) delete this;
}
