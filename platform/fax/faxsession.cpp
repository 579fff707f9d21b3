#include "platform/fax/faxsession.h"

#include "platform/clock.h"
#include "platform/fax/class1.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/faxmodem.h"
#include "platform/tapi/lineaudio.h"
#include "platform/text.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES 0
#include <spandsp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace platform::fax {

std::vector<std::string> SplitFaxFiles(const std::string& list) {
    std::vector<std::string> out;
    for (const std::string& piece : text::split(list, '+'))
        if (std::string part = text::trim(piece, text::kBlanks); !part.empty())
            out.push_back(std::move(part));
    return out;
}

std::string PageHeader(const std::string& banner) {
    std::string out;
    for (char c : banner) {
        if (out.size() >= 50) break;
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out;
}

std::string StationIdent(const std::string& number) {
    std::string out;
    for (char c : number) {
        if (out.size() >= 20) break;
        if ((c >= '0' && c <= '9') || c == '+' || c == ' ') out += c;
    }
    return out;
}

namespace {

class SpanFaxSession;

using Frame = std::array<std::int16_t, tapi::MediaChannel::kFrameSamples>;

// A fixed ring of frames: the device thread neither allocates nor waits on it.
class FrameRing {
public:
    explicit FrameRing(std::size_t capacity) : frames_(capacity) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == frames_.size(); }
    Frame& back() { return frames_[(head_ + count_) % frames_.size()]; } // the next free slot
    void pushBack() { ++count_; }
    const Frame& front() const { return frames_[head_]; }
    void popFront() {
        head_ = (head_ + 1) % frames_.size();
        --count_;
    }

private:
    std::vector<Frame> frames_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// The engine runs on a thread of its own: spandsp encodes a whole page as the page starts and
// writes a received one as it ends, several ms each, which no frame of the device thread may
// wait for. The device thread only moves frames between the channel and these rings.
constexpr std::size_t kTxAhead = 3;   // frames the engine keeps made ahead of the channel
constexpr std::size_t kRxFrames = 64; // heard frames the engine has yet to take

// What the device thread shares with the engine, under a lock of its own.
struct FramePath {
    std::mutex mutex;
    std::shared_ptr<tapi::MediaChannel> channel;
    FrameRing rx{kRxFrames};
    FrameRing tx{kTxAhead};
    bool engineDone = false; // what the engine made goes out, then the steps end
    bool stopped = false;    // the session stops: no step runs any more
    TimerHandle tick = 0;
    std::vector<double> pumpMs; // the latest steps' times
};

// What the engine thread and the session on the UI thread share.
struct Core {
    std::mutex mutex; // the engine and the status; taken before path.mutex where both are
    fax_state_t* fax = nullptr;
    std::unique_ptr<Class1FrontEnd> modem; // instead of fax on a Class 1 modem's line
    std::shared_ptr<tapi::MediaChannel> channel;
    FaxStatus status;
    bool sending = false;
    bool running = false;
    bool ended = false; // phase E was reached
    bool cancelled = false;
    int endCode = T30_ERR_OK;
    int totalPages = 0;
    std::string txFile; // the combined file to send, removed at the end
    SpanFaxSession* owner = nullptr; // null once the session goes (under the lock)
    FramePath path;
    Signal stop{true};   // the engine thread ends
    Signal exited{true}; // the engine thread ended
};

void postMessage(const std::shared_ptr<Core>& core, std::string text, bool newLine);

// With path.mutex held.
void notePumpTime(FramePath& p, std::chrono::steady_clock::time_point began) {
    if (p.pumpMs.size() >= 100000) p.pumpMs.erase(p.pumpMs.begin(), p.pumpMs.begin() + 50000);
    p.pumpMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count());
}

// The engine of whichever front end the session runs.
t30_state_t* engineOf(const Core& c) {
    if (c.modem) return c.modem->t30();
    return c.fax ? fax_get_t30_state(c.fax) : nullptr;
}

// The front end for the channel: the modem's own where the line has one, else the audio's.
bool startEngine(Core& c, bool calling) {
    if (auto link = c.channel ? c.channel->faxModem() : nullptr) {
        c.modem = std::make_unique<Class1FrontEnd>(calling, link);
        if (!c.modem->t30()) c.modem.reset();
        return c.modem != nullptr;
    }
    c.fax = fax_init(nullptr, calling ? 1 : 0);
    return c.fax != nullptr;
}

void freeEngine(Core& c) {
    if (c.fax) fax_free(c.fax); // closes the received file
    c.fax = nullptr;
    c.modem.reset();
}

class SpanFaxSession final : public FaxSession {
public:
    SpanFaxSession() : core_(std::make_shared<Core>()) {
        core_->owner = this;
        dialTimer_.setOnTimer([this] { dialTick(); });
    }
    ~SpanFaxSession() override {
        dialTimer_.stop();
        {
            std::lock_guard lock(core_->mutex);
            core_->owner = nullptr;
        }
        stopEngine();
        {
            std::lock_guard lock(core_->mutex);
            freeEngine(*core_);
            core_->running = false;
            if (!core_->txFile.empty()) {
                ::unlink(core_->txFile.c_str());
                core_->txFile.clear();
            }
        }
        if (dialer_) dialer_->HangUp();
    }

    void SetChannel(std::shared_ptr<tapi::MediaChannel> channel) override {
        std::lock_guard lock(core_->mutex);
        core_->channel = std::move(channel);
    }
    void SetDialer(std::shared_ptr<FaxDialer> dialer) override { dialer_ = std::move(dialer); }

    void Receive(short mode) override {
        std::unique_lock lock(core_->mutex);
        if (core_->running || started_) return;
        started_ = true;
        core_->sending = false;
        if (mode != 0 || !core_->channel || !core_->channel->isOpen()) {
            finishEarly(lock, kFaxNoLine, "No line");
            return;
        }
        std::string file, error;
        if (!makeReceiveFile(Props.ReceiveDir, file, error)) {
            finishEarly(lock, kFaxBadFile, error);
            return;
        }
        core_->status.ReceiveFileName = file;
        if (!startEngine(*core_, false)) {
            ::unlink(file.c_str());
            core_->status.ReceiveFileName.clear();
            finishEarly(lock, kFaxNoLine, "The fax engine cannot start");
            return;
        }
        t30_state_t* t30 = engineOf(*core_);
        setupCommon(t30);
        t30_set_rx_file(t30, file.c_str(), -1);
        setStatusLocked(kFaxWaiting, "Answering");
        startPumpLocked();
        lock.unlock();
        postMessage(core_, "Answering", true);
    }

    void SendFax() override {
        std::unique_lock lock(core_->mutex);
        if (core_->running || started_) return;
        started_ = true;
        core_->sending = true;
        setStatusLocked(kFaxStarting, "Checking the files to send");
        std::vector<std::string> files;
        if (!Props.FaxCoverPage.empty()) files.push_back(Props.FaxCoverPage);
        for (auto& f : SplitFaxFiles(Props.FaxFiles))
            files.push_back(f);
        std::string tmp = QDir::tempPath().toStdString() + "/dovrin-fax-XXXXXX";
        std::vector<char> name(tmp.begin(), tmp.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            core_->status.ErrorCode = kFaxBadFile;
            core_->status.ErrorDesc = "Cannot make the file to send";
            lock.unlock();
            postMessage(core_, core_->status.ErrorDesc, true);
            return;
        }
        ::close(fd);
        core_->txFile = name.data();
        std::string error;
        int pages = 0;
        if (!CombineFaxFiles(files, core_->txFile, pages, error) || pages == 0) {
            ::unlink(core_->txFile.c_str());
            core_->txFile.clear();
            // Stays unfinished: the window closes on its own delay for a file it cannot send.
            core_->status.ErrorCode = kFaxBadFile;
            core_->status.ErrorDesc = error.empty() ? "No page to send" : error;
            lock.unlock();
            postMessage(core_, "Bad fax file", true);
            return;
        }
        core_->totalPages = pages;
        core_->status.Pages = pages;
        if (!dialer_) {
            finishEarly(lock, kFaxCallFailed, "No line");
            return;
        }
        setStatusLocked(kFaxDialing, "Dialing");
        lock.unlock();
        std::string reason;
        if (!dialer_->PlaceCall(Props.FaxNumber, reason)) {
            lock.lock();
            finishEarly(lock, kFaxCallFailed, reason.empty() ? "No dial tone" : reason);
            return;
        }
        dialStart_ = clock().ticks();
        dialTimer_.start(100);
        postMessage(core_, "Dialing", true);
    }

    void CancelFax() override {
        dialTimer_.stop();
        std::unique_lock lock(core_->mutex);
        if (core_->running) {
            core_->cancelled = true;
            if (t30_state_t* t30 = engineOf(*core_)) t30_terminate(t30);
            if (!core_->ended) {
                core_->ended = true;
                core_->endCode = T30_ERR_CALLDROPPED;
            }
            return;
        }
        if (dialing_) {
            dialing_ = false;
            lock.unlock();
            if (dialer_) dialer_->HangUp();
            lock.lock();
            finishEarly(lock, kFaxCancelled, "Cancelled");
        }
    }

    FaxStatus Status() const override {
        std::lock_guard lock(core_->mutex);
        return core_->status;
    }
    std::vector<double> PumpTimes() const override {
        std::lock_guard lock(core_->path.mutex);
        return core_->path.pumpMs;
    }

    void onEnded() {
        // On the UI thread after the pump stopped.
        if (dialer_ && core_->sending) dialer_->HangUp();
    }

private:
    void setupCommon(t30_state_t* t30) {
        int modems = T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
        if (core_->fax) fax_set_transmit_on_idle(core_->fax, 1);
        if (auto link = core_->modem && core_->channel ? core_->channel->faxModem() : nullptr)
            modems &= Class1Modems(link->transmitModulations(), link->receiveModulations());
        t30_set_supported_modems(t30, modems);
        t30_set_ecm_capability(t30, 1);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION |
                                                T30_SUPPORT_T4_2D_COMPRESSION |
                                                T30_SUPPORT_T6_COMPRESSION);
        const std::string ident = StationIdent(Props.UserFaxNumber);
        if (!ident.empty()) t30_set_tx_ident(t30, ident.c_str());
        const std::string header = PageHeader(Props.FaxBanner);
        if (!header.empty()) t30_set_tx_page_header_info(t30, header.c_str());
        t30_set_phase_b_handler(t30, &SpanFaxSession::phaseB, core_.get());
        t30_set_phase_d_handler(t30, &SpanFaxSession::phaseD, core_.get());
        t30_set_phase_e_handler(t30, &SpanFaxSession::phaseE, core_.get());
    }

    static bool makeReceiveFile(const std::string& folder, std::string& file, std::string& error) {
        if (folder.empty() || !QDir().mkpath(QString::fromStdString(folder))) {
            error = "No folder to receive into";
            return false;
        }
        const std::string stamp =
            clock().localDateTime().toString("yyyyMMdd-HHmmss").toStdString();
        for (int n = 0; n < 1000; ++n) {
            file = folder + "/Fax-" + stamp + (n ? "-" + std::to_string(n) : "") + ".tif";
            const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            if (errno != EEXIST) break;
        }
        error = "Cannot create a file in " + folder;
        return false;
    }

    void setStatusLocked(int code, const std::string& text) {
        core_->status.CurrentStatus = code;
        core_->status.CurrentStatusDesc = text;
    }

    void finishEarly(std::unique_lock<std::mutex>& lock, int error, const std::string& text) {
        core_->status.CurrentStatus = kFaxFinished;
        core_->status.CurrentStatusDesc = "Finished";
        core_->status.ErrorCode = error;
        core_->status.ErrorDesc = text;
        if (!core_->txFile.empty()) {
            ::unlink(core_->txFile.c_str());
            core_->txFile.clear();
        }
        lock.unlock();
        postMessage(core_, text, true);
    }

    // The engine's thread, and on an audio line the device thread's steps that carry its frames
    // (a Class 1 modem's data path needs no device step: its link buffers the bytes).
    void startPumpLocked() {
        core_->running = true;
        if (!core_->modem) {
            std::lock_guard lock(core_->path.mutex);
            core_->path.channel = core_->channel;
            schedule(core_);
        }
        engine_ = WorkerThread([core = core_] { runEngine(core); });
    }

    // On the UI thread, without the core's lock (the engine may be in a step that takes it).
    void stopEngine() {
        {
            std::lock_guard lock(core_->path.mutex);
            core_->path.stopped = true;
            if (core_->path.tick) clock().cancelDevice(core_->path.tick);
            core_->path.tick = 0;
        }
        if (!engine_.joinable()) return;
        core_->stop.set();
        // On the manual clock this lets the engine run out without moving time.
        clock().waitSignal(core_->exited, -1);
        engine_.join();
    }

    void dialTick() {
        if (!dialer_) return;
        dialing_ = true;
        const auto state = dialer_->CallState();
        if (state == FaxDialer::State::Connected) {
            dialTimer_.stop();
            dialing_ = false;
            auto channel = dialer_->Channel();
            std::unique_lock lock(core_->mutex);
            if (!channel || !channel->isOpen()) {
                finishEarly(lock, kFaxCallFailed, "No line");
                return;
            }
            core_->channel = channel;
            if (!startEngine(*core_, true)) {
                finishEarly(lock, kFaxCallFailed, "The fax engine cannot start");
                return;
            }
            t30_state_t* t30 = engineOf(*core_);
            setupCommon(t30);
            t30_set_tx_file(t30, core_->txFile.c_str(), -1, -1);
            setStatusLocked(kFaxWaiting, "Connected");
            startPumpLocked();
            lock.unlock();
            postMessage(core_, "Connected", true);
            return;
        }
        if (state == FaxDialer::State::Ended) {
            dialTimer_.stop();
            dialing_ = false;
            std::unique_lock lock(core_->mutex);
            const std::string reason = dialer_->EndReason();
            finishEarly(lock, kFaxCallFailed, reason.empty() ? "No answer" : reason);
            return;
        }
        if (clock().ticks() - dialStart_ >= kAnswerWaitMs) {
            dialTimer_.stop();
            dialing_ = false;
            dialer_->HangUp();
            std::unique_lock lock(core_->mutex);
            finishEarly(lock, kFaxCallFailed, "No answer");
        }
    }

    // With path.mutex held.
    static void schedule(const std::shared_ptr<Core>& core) {
        std::weak_ptr<Core> weak = core;
        core->path.tick = clock().scheduleDevice(tapi::MediaPort::kFrameMs, [weak] {
            if (auto c = weak.lock()) pump(c);
        });
    }

    // One 20 ms step on the device thread: every frame heard goes to the engine, the frames the
    // engine made keep the channel two frames ahead of the line. Never waits on the engine.
    static void pump(const std::shared_ptr<Core>& core) {
        FramePath& p = core->path;
        std::lock_guard lock(p.mutex);
        p.tick = 0;
        if (p.stopped || !p.channel) return;
        const auto began = std::chrono::steady_clock::now();
        constexpr std::size_t n = tapi::MediaChannel::kFrameSamples;
        auto& ch = *p.channel;
        // What the ring cannot hold yet waits in the channel.
        while (!p.engineDone && !p.rx.full() && ch.readFrame(p.rx.back().data()))
            p.rx.pushBack();
        // A closed channel takes nothing more (the engine sees it closed); at the end all the
        // engine made goes out.
        while (!p.tx.empty() && ch.isOpen() && (p.engineDone || ch.samplesToSend() < 2 * n)) {
            ch.write(p.tx.front().data(), n);
            p.tx.popFront();
        }
        notePumpTime(p, began);
        if (!p.engineDone) schedule(core);
    }

    // The engine's thread: a step every 20 ms until the session ends or stops.
    static void runEngine(const std::shared_ptr<Core>& core) {
        std::vector<Frame> heard(kRxFrames);
        std::int64_t last = clock().ticks();
        int elapsed = 0; // the first step only makes the frames that go out first
        while (engineStep(core, heard, elapsed)) {
            if (clock().waitSignal(core->stop, tapi::MediaPort::kFrameMs)) break;
            const std::int64_t now = clock().ticks();
            elapsed = static_cast<int>(now - last);
            last = now;
        }
        core->exited.set();
    }

    // One step of the engine: every frame heard through the receiver, the sender's frames made
    // until the ring is full; on a Class 1 line the front end moved on by the time that passed.
    // False once the session ended (or stops).
    static bool engineStep(const std::shared_ptr<Core>& core, std::vector<Frame>& heard,
                           int elapsedMs) {
        std::unique_lock lock(core->mutex);
        if (!core->running || (!core->fax && !core->modem)) return false;
        FramePath& p = core->path;
        constexpr std::size_t n = tapi::MediaChannel::kFrameSamples;
        auto& ch = *core->channel;
        if (core->modem) {
            if (elapsedMs > 0) {
                const auto began = std::chrono::steady_clock::now();
                core->modem->step(elapsedMs);
                std::lock_guard pathLock(p.mutex);
                notePumpTime(p, began);
            }
        } else {
            std::size_t got = 0, room = 0;
            {
                std::lock_guard pathLock(p.mutex);
                if (p.stopped) return false;
                for (; got < heard.size() && !p.rx.empty(); ++got) {
                    heard[got] = p.rx.front();
                    p.rx.popFront();
                }
                room = kTxAhead - p.tx.size();
            }
            for (std::size_t i = 0; i < got && !core->ended; ++i)
                fax_rx(core->fax, heard[i].data(), static_cast<int>(n));
            std::array<Frame, kTxAhead> made;
            std::size_t count = 0;
            // A closed channel takes nothing more: the line is gone (checked below).
            for (; count < room && !core->ended && ch.isOpen(); ++count) {
                Frame& f = made[count];
                const int len = fax_tx(core->fax, f.data(), static_cast<int>(n));
                for (std::size_t i = len < 0 ? 0 : static_cast<std::size_t>(len); i < n; ++i)
                    f[i] = 0;
            }
            if (count) {
                std::lock_guard pathLock(p.mutex);
                for (std::size_t i = 0; i < count && !p.tx.full(); ++i) {
                    p.tx.back() = made[i];
                    p.tx.pushBack();
                }
            }
        }
        if (!core->ended && !ch.isOpen()) {
            t30_terminate(engineOf(*core));
            if (!core->ended) {
                core->ended = true;
                core->endCode = T30_ERR_CALLDROPPED;
            }
        }
        if (!core->ended) return true;
        t30_stats_t stats{};
        t30_get_transfer_statistics(engineOf(*core), &stats);
        freeEngine(*core); // closes the received file
        core->running = false;
        {
            std::lock_guard pathLock(p.mutex);
            p.engineDone = true;
        }
        if (!core->txFile.empty()) {
            ::unlink(core->txFile.c_str());
            core->txFile.clear();
        }
        FaxStatus& st = core->status;
        if (core->sending) {
            st.PagesCompleted = stats.pages_tx;
        } else {
            st.Pages = stats.pages_rx;
            if (st.Pages == 0 && !st.ReceiveFileName.empty()) ::unlink(st.ReceiveFileName.c_str());
        }
        if (core->endCode == T30_ERR_OK && !core->cancelled) {
            st.ErrorCode = kFaxOk;
            st.ErrorDesc.clear();
        } else if (core->cancelled) {
            st.ErrorCode = kFaxCancelled;
            st.ErrorDesc = "Fax cancelled";
        } else {
            st.ErrorCode = kT30ErrorBase + core->endCode;
            st.ErrorDesc = t30_completion_code_to_str(core->endCode);
        }
        st.CurrentStatus = kFaxFinished;
        st.CurrentStatusDesc = "Finished";
        lock.unlock();
        postMessage(core, "Finished", true);
        std::weak_ptr<Core> weak = core;
        clock().post([weak] {
            if (auto c = weak.lock())
                if (c->owner) c->owner->onEnded();
        });
        return false;
    }

    static int phaseB(t30_state_t*, void* user, int) {
        auto* core = static_cast<Core*>(user);
        if (core->sending) {
            core->status.CurrentStatus = kFaxPageTenth;
            core->status.CurrentStatusDesc = "Sending page 1";
        } else {
            core->status.CurrentStatus = kFaxReceivingPage;
            core->status.CurrentStatusDesc = "Receiving page 1";
        }
        postRaw(core, "Negotiated");
        return T30_ERR_OK;
    }

    static int phaseD(t30_state_t* s, void* user, int) {
        auto* core = static_cast<Core*>(user);
        t30_stats_t stats{};
        t30_get_transfer_statistics(s, &stats);
        if (core->sending) {
            core->status.PagesCompleted = stats.pages_tx;
            if (stats.pages_tx >= core->totalPages) {
                core->status.CurrentStatus = kFaxLastConfirmed;
                core->status.CurrentStatusDesc = "Last page confirmed";
            } else {
                core->status.CurrentStatus = kFaxPageSent;
                core->status.CurrentStatusDesc = "Page " + std::to_string(stats.pages_tx) + " sent";
            }
        } else {
            core->status.Pages = stats.pages_rx;
            core->status.CurrentStatus = kFaxReceivingPage;
            core->status.CurrentStatusDesc = "Received page " + std::to_string(stats.pages_rx);
        }
        postRaw(core, core->status.CurrentStatusDesc);
        return T30_ERR_OK;
    }

    static void phaseE(t30_state_t*, void* user, int code) {
        auto* core = static_cast<Core*>(user);
        if (core->ended) return;
        core->ended = true;
        core->endCode = code;
    }

    // From inside the engine, with the core locked: the message goes out on the UI thread.
    static void postRaw(Core* core, std::string text);

    std::shared_ptr<Core> core_;
    std::shared_ptr<FaxDialer> dialer_;
    platform::Timer dialTimer_;
    std::int64_t dialStart_ = 0;
    bool dialing_ = false;
    bool started_ = false;
    WorkerThread engine_; // last: joined (by stopEngine) before the rest goes

    friend void postMessage(const std::shared_ptr<Core>& core, std::string text, bool newLine);
};

void postMessage(const std::shared_ptr<Core>& core, std::string text, bool newLine) {
    std::weak_ptr<Core> weak = core;
    clock().post([weak, text = std::move(text), newLine] {
        auto c = weak.lock();
        if (!c || !c->owner || !c->owner->OnMessage) return;
        auto fn = c->owner->OnMessage; // the handler may end the session
        fn(text, newLine);
    });
}

// The engine's callbacks run with the core locked, so its owner cannot go meanwhile.
void SpanFaxSession::postRaw(Core* core, std::string text) {
    if (SpanFaxSession* owner = core->owner) postMessage(owner->core_, std::move(text), true);
}

} // namespace

std::unique_ptr<FaxSession> MakeFaxSession() { return std::make_unique<SpanFaxSession>(); }

} // namespace platform::fax
