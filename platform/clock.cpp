/*
 * Gives the program its time: ticks, wall time, delayed calls and waits, taken from one installed
 * clock. With none installed, a real clock works on steady_clock, Qt timers and a device thread,
 * and can run faster by a whole factor. The manual clock keeps time as a number that moves only
 * when its UI thread waits or it is advanced; it then runs due entries in order and lets worker
 * threads come to rest before each step. Timer and WorkerThread build on whichever clock is
 * installed, and a clock has to outlive the threads launched under it.
 */
#include "platform/clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// ThreadSanitizer cannot see into Qt's event queue, whose locks are its own, so a call handed
// over through it looks like a race. Built for the sanitizer, a cross-thread post hands its
// function over through a queue of ours and sends only a plain event, made under the queue's
// lock: the runner takes that lock before Qt deletes the event, which orders the event's
// allocation on the posting thread before its deletion on the application's thread.
#if defined(__SANITIZE_THREAD__)
#define DOVRIN_VISIBLE_POSTS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOVRIN_VISIBLE_POSTS 1
#endif
#endif

namespace platform {

#ifdef DOVRIN_VISIBLE_POSTS
namespace {

const QEvent::Type kPostedCall = static_cast<QEvent::Type>(QEvent::registerEventType());

// The posted calls not yet run, oldest first; one plain event per call runs the oldest.
struct PostedCalls {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    QObject* runner = nullptr; // lives on the application's thread
};

PostedCalls& postedCalls() {
    static PostedCalls* p = new PostedCalls; // posts may come while statics go
    return *p;
}

// Only its own events reach it; it does not read them: what Qt wrote into them on the posting
// thread is not ordered by our lock.
class PostedCallRunner final : public QObject {
protected:
    void customEvent(QEvent*) override {
        std::function<void()> fn;
        {
            auto& p = postedCalls();
            std::lock_guard lock(p.mutex);
            // An event is not tied to a particular call. Events and calls are equal in number, so
            // taking the oldest call each time still runs them all, even when two threads post
            // their events in another order than they queued the calls.
            if (p.calls.empty()) return;
            fn = std::move(p.calls.front());
            p.calls.pop_front();
        }
        // Runs without the lock, so the function may itself post another call.
        fn();
    }
};

} // namespace
#endif

// ---------------------------------------------------------------------------------------------
// The process clock

namespace {
// Not owned; null selects the real clock. It is a plain pointer without a lock, so change it only
// while no other thread may call clock().
Clock* g_installed = nullptr;

RealClock& realClock() {
    static RealClock real;
    return real;
}
} // namespace

Clock& clock() {
    return g_installed ? *g_installed : realClock();
}

void setClock(Clock* c) {
    g_installed = c;
}

QDateTime Clock::localDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(wallMs());
}

// ---------------------------------------------------------------------------------------------
// Timer

Timer::~Timer() {
    *alive_ = false;
    // The scheduled call holds a bare pointer to this timer, so it must not stay pending. The flag
    // cleared above covers a call that can no longer be cancelled.
    disarm();
}

// Starts the wait afresh: a running timer set to 1000 ms again after 900 ms fires 1000 ms from
// now, not 100. Zero or a negative value leaves the timer enabled but unscheduled, because arm
// ignores an interval of 0.
void Timer::setInterval(std::int64_t ms) {
    interval_ = ms < 0 ? 0 : ms;
    disarm();
    if (enabled_) arm();
}

void Timer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_)
        arm();
    else
        disarm();
}

// A handle of 0 means nothing is pending; both clocks number their handles from 1. The check keeps
// at most one call scheduled per timer.
void Timer::arm() {
    if (handle_ != 0 || interval_ <= 0) return;
    std::weak_ptr<bool> alive = alive_;
    handle_ = clock().schedule(interval_, [this, alive] {
        if (auto a = alive.lock(); a && *a) fire();
    });
}

void Timer::disarm() {
    if (handle_ != 0) {
        clock().cancel(handle_);
        handle_ = 0;
    }
}

void Timer::fire() {
    // The call that got us here is used up. With the old handle left in place, arm would take it
    // for a pending one and the timer would fire only once.
    handle_ = 0;
    // Re-arm first so a handler that changes the interval or stops the timer wins.
    if (enabled_) arm();
    if (onTimer_) {
        auto fn = onTimer_; // the handler may replace itself or delete the timer
        // Must stay the last step: the handler may have deleted this timer, so no member may be
        // touched afterwards.
        fn();
    }
}

// ---------------------------------------------------------------------------------------------
// WorkerThread

WorkerThread::WorkerThread(std::function<void()> fn) {
    // Read once, so that launch and start are reported to the same clock even if another one is
    // installed in between.
    Clock* c = &clock();
    done_ = std::make_shared<std::atomic<bool>>(false);
    // Has to come before the thread exists. Otherwise a manual clock could move on in the gap
    // before the new thread reports itself, and the worker would begin at a later time than it was
    // launched.
    c->workerLaunching();
    thread_ = std::thread([c, done = done_, fn = std::move(fn)] {
        c->workerStarted();
        fn();
        done->store(true);
    });
}

// The old thread is joined first, since assigning over a joinable std::thread ends the program.
WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    done_ = std::move(other.done_);
    return *this;
}

// On the manual clock's UI thread each round moves time by 10 ms and runs device entries and
// worker wakes, but no UI timers. A thread that joins itself returns at once instead of waiting
// for its own end.
void WorkerThread::join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    // Let time pass while waiting: on a test clock the worker only wakes when time moves.
    while (!done_->load())
        clock().sleep(10);
    thread_.join();
}

// ---------------------------------------------------------------------------------------------
// ManualClock

namespace {
// Ui entries run only in waits that dispatch, Device entries in plain sleeps too. A WorkerWake
// entry has no function; it releases the waiting thread it points to.
enum class EntryKind { Ui, Device, WorkerWake };

struct WorkerWait {
    bool released = false;
    Signal* signal = nullptr; // a set signal wakes the worker as well
};

// A worker thread that waits on the manual clock; at thread exit it stops counting as running.
struct WorkerRegistration;
} // namespace

// The mutex guards the clock's time, queues and worker counts. Functions handed in are called with
// it released, so they may schedule, cancel or post.
struct ManualClock::Impl {
    struct Entry {
        EntryKind kind;
        std::function<void()> fn;
        WorkerWait* wait = nullptr;
        TimerHandle handle = 0;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // due, sequence

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::int64_t now = 0;
    std::int64_t wallBase = 0;
    // Numbers both handles and entries. As the second part of the key it makes entries due at the
    // same millisecond run in the order they were added.
    std::uint64_t seq = 0;
    std::map<Key, Entry> entries;
    std::unordered_map<TimerHandle, Key> byHandle;
    std::deque<std::function<void()>> posted;
    // Workers launched or awake and not yet waiting again. Time should stand still while this is
    // not 0, see settleWorkers.
    int runningWorkers = 0;
    std::vector<WorkerWait*> waiting;
    // The thread that makes the clock is its UI thread: its waits move time, while the waits of
    // other threads go through workerWait and depend on it.
    std::thread::id uiThread = std::this_thread::get_id();

    Key addLocked(std::int64_t due, Entry e) {
        Key key{due, ++seq};
        if (e.handle != 0) byHandle[e.handle] = key;
        entries.emplace(key, std::move(e));
        return key;
    }

    bool onUiThread() const { return std::this_thread::get_id() == uiThread; }

    // Waits (real time, bounded) until every released worker is waiting again or has ended.
    void settleWorkers(std::unique_lock<std::mutex>& lock) {
        // A worker whose signal was set is about to run: it counts as running until it wakes.
        auto settled = [&] {
            if (runningWorkers != 0) return false;
            for (const WorkerWait* w : waiting)
                if (w->signal && w->signal->isSet()) return false;
            return true;
        };
        if (settled()) return;
        if (!cv.wait_for(lock, std::chrono::seconds(10), settled))
            std::fprintf(stderr, "ManualClock: a worker thread did not wait again within 10 s\n");
    }

    // Runs one due entry (<= target) of the allowed kinds; false when none is due.
    bool runOne(std::int64_t target, bool uiKinds, const Signal* stopOn);
    bool runPosted();
    void run(std::int64_t ms, bool uiKinds, Signal* stopOn, bool* signalled);
    void workerWait(std::int64_t ms, Signal* signal, bool* signalled);
};

namespace {
thread_local ManualClock::Impl* t_workerOf = nullptr;
thread_local bool t_workerRunning = false;

// Destroyed when its thread ends. A worker that ends while running is taken off the count here;
// without that, each later step would wait the full 10 s for it. It locks the clock's mutex, so
// the clock must still exist.
struct WorkerRegistration {
    ~WorkerRegistration() {
        if (t_workerOf && t_workerRunning) {
            std::lock_guard lock(t_workerOf->mutex);
            --t_workerOf->runningWorkers;
            t_workerOf->cv.notify_all();
        }
    }
};
thread_local WorkerRegistration t_registration;
} // namespace

// Takes one call at a time and runs it unlocked, so calls posted by these calls run in the same
// pass. Qt's own events are handled afterwards, on the application's thread only, and do not count
// in the result.
bool ManualClock::Impl::runPosted() {
    bool ran = false;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            if (posted.empty()) break;
            fn = std::move(posted.front());
            posted.pop_front();
        }
        fn();
        ran = true;
    }
    if (auto* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
        QCoreApplication::processEvents();
    return ran;
}

bool ManualClock::Impl::runOne(std::int64_t target, bool uiKinds, const Signal* stopOn) {
    std::unique_lock lock(mutex);
    // Workers settle before the search, because they may still add an entry that is due earlier
    // than the ones now in the map.
    settleWorkers(lock);
    // Looked at after settling: a worker that has just run may have set the signal, and time must
    // not move past that moment.
    if (stopOn && stopOn->isSet()) return false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first.first > target) return false;
        // Skipped entries stay in the map. With a Ui entry at 30 and a Device entry at 50,
        // sleep(100) from 0 runs only the second and ends at 100; a following advance(0) runs the
        // first.
        if (!uiKinds && it->second.kind == EntryKind::Ui) continue;
        Entry e = std::move(it->second);
        // An entry left over from an earlier sleep may be due in the past; it runs at the present
        // time, and the clock never steps back.
        if (it->first.first > now) now = it->first.first;
        if (e.handle != 0) byHandle.erase(e.handle);
        // Removed before the function runs: it may cancel its own handle or change the map, and
        // the iterator is not used again after the unlock.
        entries.erase(it);
        if (e.kind == EntryKind::WorkerWake) {
            e.wait->released = true;
            // Counted here on the worker's behalf, before it has really woken. The settling below
            // therefore waits until it has done its work and waits again or ends.
            ++runningWorkers;
            cv.notify_all();
            settleWorkers(lock);
            return true;
        }
        lock.unlock();
        e.fn();
        return true;
    }
    return false;
}

void ManualClock::Impl::run(std::int64_t ms, bool uiKinds, Signal* stopOn, bool* signalled) {
    std::int64_t target;
    {
        std::lock_guard lock(mutex);
        target = now + (ms < 0 ? 0 : ms);
    }
    for (;;) {
        if (uiKinds) runPosted();
        if (stopOn && stopOn->isSet()) break;
        if (runOne(target, uiKinds, stopOn)) continue;
        // Settling woken workers may have queued calls: run them before giving up.
        if (!uiKinds || !runPosted()) break;
    }
    std::lock_guard lock(mutex);
    // When the signal ends the wait, time stays at the entry that led to it: a wait of 100 ms from
    // 0 whose signal is set by an entry at 40 ends at 40.
    if (stopOn && stopOn->isSet()) {
        if (signalled) *signalled = true;
        return;
    }
    if (now < target) now = target;
}

// Puts a worker to rest: it leaves the running count, enters a wake entry for now + ms and blocks
// until the UI thread reaches that time or the signal is set. A negative ms makes no entry, so
// only the signal can end the wait.
void ManualClock::Impl::workerWait(std::int64_t ms, Signal* signal, bool* signalled) {
    std::unique_lock lock(mutex);
    (void)&t_registration; // constructs the thread's exit hook
    t_workerOf = this;
    if (t_workerRunning) {
        --runningWorkers;
        t_workerRunning = false;
    }
    WorkerWait wait;
    wait.signal = signal;
    TimerHandle handle = ++seq;
    if (ms >= 0) addLocked(now + ms, Entry{EntryKind::WorkerWake, {}, &wait, handle});
    waiting.push_back(&wait);
    cv.notify_all();
    for (;;) {
        if (wait.released) break;
        if (signal && signal->isSet()) break;
        // The short limit makes the loop look at the signal every 2 ms of real time, without
        // relying on a notification when it is set.
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    waiting.erase(std::find(waiting.begin(), waiting.end(), &wait));
    // Woken by the signal, so the wake entry is still queued and points to the local wait object.
    // It has to go before this function returns.
    if (!wait.released && ms >= 0) {
        auto it = byHandle.find(handle);
        if (it != byHandle.end()) {
            entries.erase(it->second);
            byHandle.erase(it);
        }
    }
    if (!wait.released) ++runningWorkers; // a release was counted by the clock already
    t_workerRunning = true;
    // The signal is tried even after a timed release, so one set at the last moment still counts.
    // If another waiter took it first, the result is false.
    if (signalled) *signalled = signal && signal->tryTake();
}

ManualClock::ManualClock(std::int64_t startWallMs) : d(std::make_unique<Impl>()) {
    d->wallBase = startWallMs;
}

ManualClock::~ManualClock() = default;

std::int64_t ManualClock::ticks() const {
    std::lock_guard lock(d->mutex);
    return d->now;
}

std::int64_t ManualClock::wallMs() const {
    std::lock_guard lock(d->mutex);
    return d->wallBase + d->now;
}

// Moves only the base, so ticks and due times stay as they are. At now = 500, setting 10000 gives
// a base of 9500, and 100 ms later the wall time is 10100.
void ManualClock::setWallMs(std::int64_t wallMs) {
    std::lock_guard lock(d->mutex);
    d->wallBase = wallMs - d->now;
}

TimerHandle ManualClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
    std::lock_guard lock(d->mutex);
    TimerHandle h = ++d->seq;
    d->addLocked(d->now + (delayMs < 0 ? 0 : delayMs),
                 Impl::Entry{EntryKind::Ui, std::move(fn), nullptr, h});
    return h;
}

// Handles that have run, were cancelled or are unknown are ignored.
void ManualClock::cancel(TimerHandle handle) {
    std::lock_guard lock(d->mutex);
    auto it = d->byHandle.find(handle);
    if (it == d->byHandle.end()) return;
    d->entries.erase(it->second);
    d->byHandle.erase(it);
}

void ManualClock::post(std::function<void()> fn) {
    std::lock_guard lock(d->mutex);
    d->posted.push_back(std::move(fn));
    d->cv.notify_all();
}

void ManualClock::sleep(std::int64_t ms) {
    if (!d->onUiThread()) return d->workerWait(ms, nullptr, nullptr);
    d->run(ms, false, nullptr, nullptr);
}

void ManualClock::waitDispatching(std::int64_t ms) {
    if (!d->onUiThread()) return d->workerWait(ms, nullptr, nullptr);
    d->run(ms, true, nullptr, nullptr);
}

bool ManualClock::waitSignal(Signal& signal, std::int64_t ms) {
    bool signalled = false;
    if (!d->onUiThread()) {
        d->workerWait(ms, &signal, &signalled);
        return signalled;
    }
    // A signal already set is taken without any time passing.
    if (signal.tryTake()) return true;
    if (ms < 0) ms = INT64_C(1) << 40; // "forever" still ends once nothing is left to run
    d->run(ms, false, &signal, &signalled);
    return signalled && signal.tryTake();
}

// Unlike on the real clock, the function runs on the thread that moves the time, not on a thread
// of its own.
TimerHandle ManualClock::scheduleDevice(std::int64_t delayMs, std::function<void()> fn) {
    std::lock_guard lock(d->mutex);
    TimerHandle h = ++d->seq;
    d->addLocked(d->now + (delayMs < 0 ? 0 : delayMs),
                 Impl::Entry{EntryKind::Device, std::move(fn), nullptr, h});
    return h;
}

void ManualClock::cancelDevice(TimerHandle handle) {
    cancel(handle);
}

void ManualClock::workerLaunching() {
    std::lock_guard lock(d->mutex);
    ++d->runningWorkers; // counted until the new thread first waits or ends
}

// Runs on the new thread. It does not raise the count, since workerLaunching did so; it only marks
// the thread so that its first wait or its end lowers the count again.
void ManualClock::workerStarted() {
    std::lock_guard lock(d->mutex);
    (void)&t_registration;
    t_workerOf = d.get();
    t_workerRunning = true;
}

void ManualClock::advance(std::int64_t ms) {
    d->run(ms, true, nullptr, nullptr);
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(d->mutex);
    std::size_t n = 0;
    for (const auto& [key, e] : d->entries)
        if (e.kind == EntryKind::Ui) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// RealClock

struct RealClock::Impl {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::int64_t startWallMs = QDateTime::currentMSecsSinceEpoch();
    int scale = 1;
    // A span of the program's time in real milliseconds (at least 1 when it was not 0).
    std::int64_t real(std::int64_t ms) const {
        // At scale 10, 250 ms become 25 and 5 ms become 1 rather than 0. Negative values pass
        // unchanged, because waitSignal reads them as no time limit.
        if (scale <= 1 || ms <= 0) return ms;
        return std::max<std::int64_t>(1, ms / scale);
    }
    std::atomic<TimerHandle> seq{0};
    std::unordered_map<TimerHandle, QTimer*> timers; // UI thread only

    // Device thread
    std::mutex devMutex;
    std::condition_variable devCv;
    std::map<std::pair<std::chrono::steady_clock::time_point, TimerHandle>, std::function<void()>>
        devQueue;
    // Finds the due time for a handle, which cancelDevice needs to build the key of devQueue. Both
    // maps are changed together under devMutex.
    std::unordered_map<TimerHandle, std::chrono::steady_clock::time_point> devDue;
    bool devStop = false;
    std::thread devThread;

    void deviceLoop() {
        std::unique_lock lock(devMutex);
        while (!devStop) {
            if (devQueue.empty()) {
                devCv.wait(lock);
                continue;
            }
            auto it = devQueue.begin();
            if (std::chrono::steady_clock::now() < it->first.first) {
                // A copy: cancelDevice may erase the entry while this waits.
                auto due = it->first.first;
                // Also ends early when scheduleDevice notifies. The loop then starts again from
                // the first entry, so a newly added earlier one is not kept waiting.
                devCv.wait_until(lock, due);
                continue;
            }
            auto fn = std::move(it->second);
            devDue.erase(it->first.second);
            devQueue.erase(it);
            // Unlocked so that the function may schedule or cancel device calls. Its entry is gone
            // by now: cancelDevice neither stops a function that has begun nor waits for it.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
};

namespace {
int timeScaleFromEnvironment() {
    const char* text = std::getenv("DOVRIN_TIME_SCALE");
    if (!text || !*text) return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 100000: "10" is taken, while "10x" leaves end at
    // the x and falls back to 1.
    if (*end != '\0' || n < 1 || n > 100000) {
        std::fprintf(stderr, "Clock: DOVRIN_TIME_SCALE=%s is no scale; time runs as it is\n", text);
        return 1;
    }
    if (n > 1)
        std::fprintf(stderr, "Clock: DOVRIN_TIME_SCALE=%ld, time runs %ld times faster\n", n, n);
    return static_cast<int>(n);
}
} // namespace

RealClock::RealClock() : RealClock(timeScaleFromEnvironment()) {}

RealClock::RealClock(int timeScale) : d(std::make_unique<Impl>()) {
    d->scale = std::max(1, timeScale);
}

int RealClock::timeScale() const {
    return d->scale;
}

RealClock::~RealClock() {
    if (d->devThread.joinable()) {
        {
            std::lock_guard lock(d->devMutex);
            // Set under the lock, so the device thread cannot test the flag, miss the notification
            // and then wait. Calls still queued are dropped; one already running is waited for by
            // the join.
            d->devStop = true;
        }
        d->devCv.notify_all();
        d->devThread.join();
    }
}

// Whole real milliseconds are multiplied, so at scale 10 the value moves in steps of 10: 37 real
// ms give 370.
std::int64_t RealClock::ticks() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 d->start)
               .count() *
           d->scale;
}

std::int64_t RealClock::wallMs() const {
    // Unscaled time follows the system clock and its adjustments. Scaled time counts on from the
    // wall time at construction.
    if (d->scale == 1) return QDateTime::currentMSecsSinceEpoch();
    return d->startWallMs + ticks();
}

TimerHandle RealClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
    TimerHandle h = ++d->seq;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    d->timers[h] = timer;
    // The map entry goes first, so cancelling the handle inside fn does nothing. The timer is
    // deleted later because it is still sending its signal and its connection owns fn.
    QObject::connect(timer, &QTimer::timeout, timer, [this, h, timer, fn = std::move(fn)] {
        d->timers.erase(h);
        timer->deleteLater();
        fn();
    });
    timer->start(static_cast<int>(std::clamp<std::int64_t>(d->real(delayMs), 0, INT32_MAX)));
    return h;
}

void RealClock::cancel(TimerHandle handle) {
    auto it = d->timers.find(handle);
    if (it == d->timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    d->timers.erase(it);
}

void RealClock::post(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "RealClock: no application object; queued call dropped\n");
        return;
    }
#ifdef DOVRIN_VISIBLE_POSTS
    auto& p = postedCalls();
    QObject* runner = nullptr;
    QEvent* event = nullptr;
    {
        std::lock_guard lock(p.mutex);
        // Made by the first post, on whichever thread that is, so it is moved to the application's
        // thread, where its events must be handled.
        if (!p.runner) {
            p.runner = new PostedCallRunner;
            p.runner->moveToThread(app->thread());
        }
        runner = p.runner;
        p.calls.push_back(std::move(fn));
        event = new QEvent(kPostedCall);
    }
    QCoreApplication::postEvent(runner, event);
#else
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
#endif
}

void RealClock::sleep(std::int64_t ms) {
    ms = d->real(ms);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RealClock::waitDispatching(std::int64_t ms) {
    ms = d->real(ms);
    // Handles the events already waiting and returns; a positive wait runs a nested loop, so
    // timers and posted calls go on during it.
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX)), Qt::PreciseTimer,
                       &loop, &QEventLoop::quit);
    loop.exec();
}

bool RealClock::waitSignal(Signal& signal, std::int64_t ms) {
    ms = d->real(ms);
    std::unique_lock lock(signal.mutex_);
    auto ready = [&] { return signal.set_; };
    bool ok = ms < 0 ? (signal.cv_.wait(lock, ready), true)
                     : signal.cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
    // Taken under the same lock as the test, so one setting of an automatic signal lets a single
    // waiter through. A manual-reset signal stays set.
    if (ok && !signal.manualReset_) signal.set_ = false;
    return ok;
}

TimerHandle RealClock::scheduleDevice(std::int64_t delayMs, std::function<void()> fn) {
    TimerHandle h = ++d->seq;
    auto due = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(std::max<std::int64_t>(0, d->real(delayMs)));
    {
        std::lock_guard lock(d->devMutex);
        // The thread starts with the first device call. It needs devMutex to begin its loop, so it
        // finds the entry added below already in place.
        if (!d->devThread.joinable()) d->devThread = std::thread([this] { d->deviceLoop(); });
        d->devQueue.emplace(std::make_pair(due, h), std::move(fn));
        d->devDue[h] = due;
    }
    d->devCv.notify_all();
    return h;
}

void RealClock::cancelDevice(TimerHandle handle) {
    std::lock_guard lock(d->devMutex);
    auto it = d->devDue.find(handle);
    if (it == d->devDue.end()) return;
    d->devQueue.erase({it->second, handle});
    d->devDue.erase(it);
}

} // namespace platform
