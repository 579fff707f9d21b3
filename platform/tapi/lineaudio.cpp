/*
 * Joins a voice line's media port to a wave-out device, a wave-in device, call-bound media
 * channels and a detector for the fax calling tone. While a call carries audio, the port's source
 * hook pulls queued output and mixes in the channels, and its sink hook hands each heard frame to
 * the input, the channels and the detector. The hooks and both streams share one Impl under its
 * mutex; hooks and timer callbacks hold it weakly, so a late one finds nothing to do. Device and
 * comm handle look-ups go through registries with a lock of their own.
 */
#include "platform/tapi/lineaudio.h"

#include "platform/clock.h"
#include "platform/pacedrun.h"

// spandsp's headers depend on their order: telephony.h first.
// clang-format off
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/modem_connect_tones.h>
}
// clang-format on

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace platform::tapi {

namespace {
constexpr std::size_t kFrame = MediaPort::kFrameSamples;
constexpr std::int64_t kFrameMs = MediaPort::kFrameMs;
constexpr std::int64_t kSamplesPerMs = MediaPort::kRate / 1000;
// What a channel keeps of heard audio for a reader that lags, and of audio still to send.
constexpr std::size_t kChannelKeep = std::size_t{MediaPort::kRate} * 30;
// An input never holds more than this of the line's audio ahead of the clock.
constexpr std::size_t kInputLead = MediaPort::kRate;

// Adds in int and saturates: 30000 + 10000 gives 32767, where a 16-bit sum would wrap to a
// negative sample and crackle.
std::int16_t mix(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(std::clamp(int{a} + int{b}, -32768, 32767));
}

class LineOutStream;
class LineInStream;

// Guards the three registries below. They are function-local statics, built on first use, so no
// start-up order between source files matters.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Ordered by owner, not by address: an entry keeps its place after its device is gone, and a weak
// pointer made from any shared pointer to the same device finds it.
std::set<std::weak_ptr<const AudioDevice>, std::owner_less<>>& lineOutputs() {
    static std::set<std::weak_ptr<const AudioDevice>, std::owner_less<>> s;
    return s;
}
std::set<std::weak_ptr<const AudioDevice>, std::owner_less<>>& lineInputs() {
    static std::set<std::weak_ptr<const AudioDevice>, std::owner_less<>> s;
    return s;
}
std::map<std::uint32_t, std::weak_ptr<LineAudio>>& commHandles() {
    static std::map<std::uint32_t, std::weak_ptr<LineAudio>> m;
    return m;
}
} // namespace

// =============================================================================================
// The media channel

bool MediaChannel::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::shared_ptr<FaxModemLink> MediaChannel::faxModem() const {
    std::lock_guard lock(mutex_);
    return faxModem_;
}

void MediaChannel::setFaxModem(std::shared_ptr<FaxModemLink> link) {
    std::lock_guard lock(mutex_);
    faxModem_ = std::move(link);
}

// Takes whole frames or nothing. open_ is not checked, so audio heard before the call ended can
// still be read after close.
bool MediaChannel::readFrame(std::int16_t* frame) {
    std::lock_guard lock(mutex_);
    if (heard_.size() < kFrameSamples) return false;
    std::copy_n(heard_.begin(), kFrameSamples, frame);
    heard_.erase(heard_.begin(), heard_.begin() + kFrameSamples);
    return true;
}

std::size_t MediaChannel::framesWaiting() const {
    std::lock_guard lock(mutex_);
    return heard_.size() / kFrameSamples;
}

void MediaChannel::write(const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // Over the limit the oldest samples go, not the new ones: with 30 s waiting, one more second
    // pushes out the first second.
    send_.insert(send_.end(), samples, samples + count);
    if (send_.size() > kChannelKeep)
        send_.erase(send_.begin(), send_.begin() + std::ptrdiff_t(send_.size() - kChannelKeep));
}

std::size_t MediaChannel::samplesToSend() const {
    std::lock_guard lock(mutex_);
    return send_.size();
}

void MediaChannel::heard(const std::int16_t* frame) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        heard_.insert(heard_.end(), frame, frame + kFrameSamples);
        if (heard_.size() > kChannelKeep)
            heard_.erase(heard_.begin(), heard_.begin() + kFrameSamples);
    }
    // Raised after the lock is released, so a woken reader does not run straight into a held
    // mutex_.
    signal_.set();
}

// Adds to what the frame already holds and returns how many samples it took; with fewer waiting
// than count, the rest of the frame stays as it was. The line calls this while holding its own
// lock, so the lock order is line, then channel, and channel code must not call back into the
// line.
std::size_t MediaChannel::mixInto(std::int16_t* frame, std::size_t count) {
    std::lock_guard lock(mutex_);
    std::size_t n = std::min(count, send_.size());
    for (std::size_t i = 0; i < n; ++i)
        frame[i] = mix(frame[i], send_[i]);
    send_.erase(send_.begin(), send_.begin() + std::ptrdiff_t(n));
    return n;
}

// Drops unsent audio but keeps what was heard. The signal wakes a waiting reader, which can then
// see that the channel is closed.
void MediaChannel::close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        send_.clear();
    }
    signal_.set();
}

// =============================================================================================
// The shared state

struct LineAudio::Impl {
    // The detector keeps this pointer for onTone, so an Impl must not be copied or moved.
    Impl() {
        cng =
            modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &Impl::onTone, this);
    }
    ~Impl() { modem_connect_tones_rx_free(cng); }

    // Everything below, and the streams' own state, is guarded by this.
    std::mutex mutex;
    // Held so that detach can take the hooks off again.
    std::shared_ptr<MediaPort> port;
    std::string name;
    // Decides who drains the output stream: the port's frames when true, the stream's own timer
    // when false.
    bool carrying = false;
    // Identifies the call; new channels and the fax tone handler are given it.
    std::uint64_t serial = 0;
    // Not owned: each stream enters itself in its constructor and clears the entry in its
    // destructor. A non-null pointer also means that the device is taken.
    LineOutStream* out = nullptr;
    LineInStream* in = nullptr;
    // Gives each stream an id, by which a late timer callback can tell its own stream from a
    // successor.
    std::uint64_t nextStreamId = 0;
    std::vector<std::weak_ptr<MediaChannel>> channels; // of the call being carried
    // The last frame heard and the clock time of its first sample.
    std::array<std::int16_t, kFrame> last{};
    std::int64_t lastTime = 0;
    // False between calls, so that a recording started later does not begin with the previous
    // call's last frame.
    bool lastValid = false;

    modem_connect_tones_rx_state_t* cng = nullptr;
    // The tone is present now; a repeated report while it lasts is then not taken for a new start.
    bool cngOn = false;
    bool cngStarted = false; // set by the detector during one frame
    std::function<void(std::uint64_t)> faxTone;
    std::function<void(MediaChannel&)> channelHook;

    void onCarrying(bool carrying, std::uint64_t serial);
    std::size_t onSource(std::int16_t* samples, std::size_t count);
    void onSink(const std::int16_t* samples, std::size_t count);
    void endCall();

    // Runs inside modem_connect_tones_rx, called by onSink with the mutex held. It therefore only
    // sets flags; onSink calls the handler once the lock is released.
    static void onTone(void* user, int code, int, int) {
        auto* self = static_cast<Impl*>(user);
        if (code == MODEM_CONNECT_TONES_FAX_CNG) {
            if (!self->cngOn) self->cngStarted = true;
            self->cngOn = true;
        } else {
            self->cngOn = false;
        }
    }
};

// =============================================================================================
// The wave-out device: pulled by the line's frames while a call carries audio, by its own
// 20 ms device timer otherwise.

namespace {

// Both onSource and tick take audio through frame(), and the carrying flag keeps them from doing
// so in turns: tick gives up as soon as a call carries audio.
class LineOutStream final : public DeviceStream {
public:
    LineOutStream(std::shared_ptr<LineAudio::Impl> line, OutputFeed& feed)
        : line_(std::move(line)), feed_(feed) {
        std::lock_guard lock(line_->mutex);
        id_ = ++line_->nextStreamId;
        line_->out = this;
    }
    ~LineOutStream() override {
        std::lock_guard lock(line_->mutex);
        stopTicking();
        if (line_->out == this) line_->out = nullptr;
    }

    int start() override { return kAudioOk; }
    void stop() override {
        std::lock_guard lock(line_->mutex);
        stopTicking();
    }
    // During a call the port asks for frames by itself. Otherwise ticking starts at once, or
    // simply goes on if it already runs.
    void kick() override {
        std::lock_guard lock(line_->mutex);
        if (!line_->carrying) startTicking(0);
    }
    void sync() override {}

    // --- Under the line's lock -------------------------------------------------------------

    // The next frame of what is queued; the samples it gave. What earlier frames took has been
    // played by the time the next one is asked for.
    std::size_t frame(std::int16_t* samples) {
        // Reports a running total, one frame behind the pull: after a first frame of 160 samples
        // the second request reports 160 as played, then raises pulled_ to 320.
        feed_.played(pulled_);
        if (feed_.framesToBoundary() == 0) return 0;
        // May give less than a full frame at the end of the queue; onSource leaves silence in the
        // remainder.
        std::size_t got = feed_.pull(reinterpret_cast<std::uint8_t*>(samples), kFrame);
        pulled_ += got;
        return got;
    }

    void startTicking(std::int64_t delayMs) {
        if (ticking_) return;
        ticking_ = true;
        schedule(delayMs);
    }

    void stopTicking() {
        // The flag is cleared as well as the timer because a callback may already be waiting for
        // the lock; tick then sees the flag and returns.
        ticking_ = false;
        if (timer_) {
            clock().cancelDevice(timer_);
            timer_ = 0;
        }
    }

private:
    void schedule(std::int64_t delayMs) {
        // The callback captures neither the stream nor a strong reference: a pending timer does
        // not keep the line alive, and the id check rejects a stream opened since.
        std::weak_ptr<LineAudio::Impl> weak = line_;
        const std::uint64_t id = id_;
        timer_ = clock().scheduleDevice(delayMs, [weak, id] {
            auto line = weak.lock();
            if (!line) return;
            // Declared after `line`, so the mutex is unlocked before that reference, possibly the
            // last one, is let go.
            std::lock_guard lock(line->mutex);
            if (line->out && line->out->id_ == id) line->out->tick();
        });
    }

    void tick() {
        timer_ = 0;
        if (!ticking_ || line_->carrying) {
            ticking_ = false;
            return;
        }
        // With no call the samples go nowhere, but pulling them at frame pace lets the
        // application's playback advance as if they were heard.
        std::int16_t discard[kFrame];
        std::size_t got = frame(discard);
        // Takes one tick more than the audio needs, so that the last samples are reported as
        // played: 200 queued samples go as 160 and 40, and the third tick reports 200, finds
        // nothing and stops.
        if (got == 0 && feed_.framesToBoundary() == 0) {
            ticking_ = false; // nothing left: the next write starts again
            return;
        }
        schedule(kFrameMs);
    }

    std::shared_ptr<LineAudio::Impl> line_;
    OutputFeed& feed_;
    std::uint64_t id_ = 0;
    std::uint64_t pulled_ = 0;
    bool ticking_ = false;
    TimerHandle timer_ = 0;
};

// =============================================================================================
// The wave-in device: paced by the clock from its start, fed with what the line hears placed at
// the clock time it was heard.

class LineInStream final : public DeviceStream, private PacedRun {
public:
    LineInStream(std::shared_ptr<LineAudio::Impl> line, InputFeed& feed)
        : PacedRun(MediaPort::kRate, kFrameMs), line_(std::move(line)), feed_(feed) {
        std::lock_guard lock(line_->mutex);
        id_ = ++line_->nextStreamId;
        line_->in = this;
    }
    // Unlike stop, this hands over no audio that has become due since the last run.
    ~LineInStream() override {
        std::lock_guard lock(line_->mutex);
        cancelTimer();
        active_ = false;
        if (line_->in == this) line_->in = nullptr;
    }

    int start() override {
        std::lock_guard lock(line_->mutex);
        if (active_) return kAudioOk;
        active_ = true;
        // Must come before the call to heard below, which places frames relative to the start of
        // the run and ignores them while active_ is false.
        startRun(clock().ticks());
        fifo_.clear();
        // The frame heard last may reach past the start: its rest belongs to the recording.
        if (line_->lastValid) heard(line_->last.data(), line_->lastTime);
        reschedule();
        return kAudioOk;
    }

    void stop() override {
        std::lock_guard lock(line_->mutex);
        if (!active_) return;
        // Delivers what is due up to this moment before active_ goes false, so the recording does
        // not lose its last part frame.
        record();
        active_ = false;
        cancelTimer();
    }

    void kick() override {}

    // Brings the recording up to the present, then sets the timer anew from the position reached.
    void sync() override {
        std::lock_guard lock(line_->mutex);
        if (!active_) return;
        record();
        reschedule();
    }

    // Under the line's lock: a frame heard from the line whose first sample is at `time`.
    void heard(const std::int16_t* samples, std::int64_t time) {
        if (!active_) return;
        // Positions are clock time counted in samples, 8 to the millisecond: consumed is the next
        // sample to hand over, end is just past the last one held.
        const std::int64_t consumed = runStart_ * kSamplesPerMs + std::int64_t(runFrames_);
        const std::int64_t end = consumed + std::int64_t(fifo_.size());
        // With consumed at 8000 and nothing held, a frame at 8100 is less than a frame late and
        // simply follows, while one at 8400 gets 400 zeros in front.
        const std::int64_t at = time * kSamplesPerMs;
        std::size_t skip = 0;
        if (at + std::int64_t(kFrame) <= consumed) return; // wholly before the recording
        if (at < consumed) {
            // Only the part after the start counts: a frame heard at 1000 ms for a recording
            // started at 1005 ms has at 8000 and consumed 8040, so 40 samples are skipped and 120
            // kept.
            skip = std::size_t(consumed - at);
        } else if (at >= end + std::int64_t(kFrame)) {
            // A gap of a frame or more (the call began meanwhile): silence until the audio.
            fifo_.insert(fifo_.end(), std::size_t(at - end), std::int16_t{0});
        }
        // Otherwise the frame follows what is held: a late or early device tick does not tear
        // the far end's audio apart.
        fifo_.insert(fifo_.end(), samples + skip, samples + kFrame);
        if (fifo_.size() > kInputLead)
            fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(fifo_.size() - kInputLead));
    }

private:
    void cancelTimer() {
        if (timer_) {
            clock().cancelDevice(timer_);
            timer_ = 0;
        }
    }

    // Hands over what is due up to now: the line's audio where it was heard, else silence.
    void record() {
        // Counts from the start of the run, not from the last call: with 480 due and 320 handed
        // over, 160 remain.
        const std::uint64_t due = dueFrames(clock().ticks());
        if (due <= runFrames_) return;
        const std::size_t n = std::size_t(due - runFrames_);
        // Starts as silence and is then overlaid with what the line gave: for 160 due samples and
        // 100 held, the last 60 stay zero.
        buf_.assign(n, 0);
        const std::size_t take = std::min(n, fifo_.size());
        std::copy_n(fifo_.begin(), take, buf_.begin());
        fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(take));
        // Advances by all that was due, silence included, so the recording keeps the clock's time
        // even when no call is on the line.
        runFrames_ = due;
        feed_.push(reinterpret_cast<const std::uint8_t*>(buf_.data()), n);
    }

    // The next run: when the buffer being filled is full, at most a frame away.
    void reschedule() {
        // sync can come while a timer is pending; without this, two timers would run for one
        // stream.
        cancelTimer();
        const std::uint64_t target = runFrames_ + nextStep(feed_.framesToBoundary());
        const std::int64_t delay = delayUntil(target, clock().ticks());
        std::weak_ptr<LineAudio::Impl> weak = line_;
        const std::uint64_t id = id_;
        timer_ = clock().scheduleDevice(delay, [weak, id] {
            auto line = weak.lock();
            if (!line) return;
            std::lock_guard lock(line->mutex);
            LineInStream* in = line->in;
            if (!in || in->id_ != id) return;
            // This timer has fired, so its handle is forgotten before reschedule, which would
            // otherwise cancel it.
            in->timer_ = 0;
            if (!in->active_) return;
            in->record();
            in->reschedule();
        });
    }

    std::shared_ptr<LineAudio::Impl> line_;
    InputFeed& feed_;
    std::uint64_t id_ = 0;
    bool active_ = false;
    std::deque<std::int16_t> fifo_; // the line's audio from the next sample to hand over on
    std::vector<std::int16_t> buf_;
    TimerHandle timer_ = 0;
};

DeviceCaps lineCaps(const std::string& name) {
    DeviceCaps c;
    c.name = name;
    c.formats = 0; // 8 kHz is none of the PC formats, so the PC device lists leave it out
    c.channels = 1;
    return c;
}

// Plays in the port's own format only, without conversion, and to one stream at a time.
class LineOutputDevice final : public OutputDevice {
public:
    LineOutputDevice(std::shared_ptr<LineAudio::Impl> line, std::string name)
        : line_(std::move(line)), name_(std::move(name)) {}
    DeviceCaps caps() const override { return lineCaps(name_); }
    bool supports(const WaveFormatEx& f) const override {
        return sameFormat(f, MediaPort::format());
    }
    WaveFormatEx closest(const WaveFormatEx&) const override { return MediaPort::format(); }
    int open(const WaveFormatEx& format, OutputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override {
        if (!supports(format)) return kAudioBadFormat;
        {
            // The scope ends the lock before the stream is built: its constructor takes the same
            // mutex, which is not recursive.
            std::lock_guard lock(line_->mutex);
            if (line_->out) return kAudioAllocated;
        }
        stream = std::make_unique<LineOutStream>(line_, feed);
        return kAudioOk;
    }

private:
    std::shared_ptr<LineAudio::Impl> line_;
    std::string name_;
};

// The counterpart for recording. It has its own slot in Impl, so one recording and one playback
// can be open on a line together.
class LineInputDevice final : public InputDevice {
public:
    LineInputDevice(std::shared_ptr<LineAudio::Impl> line, std::string name)
        : line_(std::move(line)), name_(std::move(name)) {}
    DeviceCaps caps() const override { return lineCaps(name_); }
    bool supports(const WaveFormatEx& f) const override {
        return sameFormat(f, MediaPort::format());
    }
    WaveFormatEx closest(const WaveFormatEx&) const override { return MediaPort::format(); }
    int open(const WaveFormatEx& format, InputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override {
        if (!supports(format)) return kAudioBadFormat;
        {
            std::lock_guard lock(line_->mutex);
            if (line_->in) return kAudioAllocated;
        }
        stream = std::make_unique<LineInStream>(line_, feed);
        return kAudioOk;
    }

private:
    std::shared_ptr<LineAudio::Impl> line_;
    std::string name_;
};

} // namespace

// =============================================================================================
// The port's hooks

void LineAudio::Impl::endCall() {
    // The caller holds the mutex. Closing wakes readers, and the cleared list keeps these channels
    // out of the next call's audio.
    for (auto& weak : channels)
        if (auto ch = weak.lock()) ch->close();
    channels.clear();
    lastValid = false;
    cngOn = false;
    cngStarted = false;
    // Given an existing state, spandsp restarts it in place, so a tone half heard in this call
    // does not count towards the next.
    modem_connect_tones_rx_init(cng, MODEM_CONNECT_TONES_FAX_CNG, &Impl::onTone, this);
}

void LineAudio::Impl::onCarrying(bool nowCarrying, std::uint64_t callSerial) {
    std::lock_guard lock(mutex);
    // A new serial ends the old call even when the port never reported a pause: going from call 4
    // to call 5 closes the channels of call 4. A repeated report for the same call leaves them
    // open.
    if (!nowCarrying || callSerial != serial) endCall();
    carrying = nowCarrying;
    serial = callSerial;
    if (out) {
        if (carrying)
            out->stopTicking();
        else
            out->startTicking(kFrameMs); // the line took the last frame less than a frame ago
    }
}

// Builds the frame in layers: silence, the application's playback, then each channel added on top.
// It returns the full count even when nothing is queued, so the line gets silence rather than a
// short frame.
std::size_t LineAudio::Impl::onSource(std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex);
    count = std::min(count, kFrame);
    std::fill(samples, samples + count, std::int16_t{0});
    if (out) {
        // frame() may write a whole kFrame, which can be more than the caller's buffer holds, so
        // it goes through a local one.
        std::int16_t played[kFrame];
        std::size_t got = std::min(out->frame(played), count);
        std::copy_n(played, got, samples);
    }
    for (auto& weak : channels)
        if (auto ch = weak.lock()) ch->mixInto(samples, count);
    return count;
}

void LineAudio::Impl::onSink(const std::int16_t* samples, std::size_t count) {
    // The handler and serial are copied under the lock and used after it, so the handler may call
    // methods such as openChannel that take the same mutex.
    std::function<void(std::uint64_t)> handler;
    std::uint64_t call = 0;
    {
        std::lock_guard lock(mutex);
        if (count < kFrame) return; // the port always hands whole frames
        std::copy_n(samples, kFrame, last.begin());
        lastTime = clock().ticks();
        lastValid = true;
        if (in) in->heard(samples, lastTime);
        // The list holds weak references, so a channel leaves it once its last owner lets go,
        // without having to unregister.
        channels.erase(std::remove_if(channels.begin(), channels.end(),
                                      [](const auto& w) { return w.expired(); }),
                       channels.end());
        for (auto& weak : channels)
            if (auto ch = weak.lock()) ch->heard(samples);
        modem_connect_tones_rx(cng, samples, int(kFrame));
        // Taking the flag back makes this one call per tone: later frames of the same tone do not
        // set it again until the detector has reported the tone gone.
        if (cngStarted) {
            cngStarted = false;
            handler = faxTone;
            call = serial;
        }
    }
    if (handler) handler(call);
}

// =============================================================================================
// LineAudio

std::shared_ptr<LineAudio> LineAudio::create(std::shared_ptr<MediaPort> port,
                                             const std::string& lineName) {
    std::shared_ptr<LineAudio> audio(new LineAudio);
    auto d = std::make_shared<Impl>();
    audio->d = d;
    d->name = lineName;
    d->port = port;

    auto out = std::make_shared<LineOutputDevice>(d, lineName + " Out");
    auto in = std::make_shared<LineInputDevice>(d, lineName + " In");
    {
        // Registered before the host hands out ids, so the look-ups recognise a device from the
        // moment it has one.
        std::lock_guard lock(registryMutex());
        lineOutputs().insert(std::weak_ptr<const AudioDevice>(out));
        lineInputs().insert(std::weak_ptr<const AudioDevice>(in));
    }
    audio->outputId_ = host().addOutputDevice(out);
    audio->inputId_ = host().addInputDevice(in);

    // Without a port the devices still work: playback runs on its own timer and recordings hold
    // silence.
    if (port) {
        // Impl owns the port, so hooks with a strong reference would form a cycle and neither
        // would be freed.
        std::weak_ptr<Impl> weak = d;
        port->setStateHook([weak](bool carrying, std::uint64_t serial) {
            if (auto p = weak.lock()) p->onCarrying(carrying, serial);
        });
        port->setSource([weak](std::int16_t* samples, std::size_t count) -> std::size_t {
            auto p = weak.lock();
            return p ? p->onSource(samples, count) : 0;
        });
        port->setSink([weak](const std::int16_t* samples, std::size_t count) {
            if (auto p = weak.lock()) p->onSink(samples, count);
        });
        // A call may have begun before the hook was in place, so the current state is read once
        // here.
        std::lock_guard lock(d->mutex);
        d->carrying = port->carrying();
        d->serial = port->callSerial();
    }
    return audio;
}

LineAudio::~LineAudio() {
    detach();
}

// Takes the line off its port and ends the call's audio. The port is moved out under the lock, so
// a second call, such as the destructor's after an explicit one, finds none and skips the hooks.
void LineAudio::detach() {
    std::shared_ptr<MediaPort> port;
    {
        std::lock_guard lock(d->mutex);
        port = std::move(d->port);
        d->port.reset();
        d->faxTone = nullptr;
        d->channelHook = nullptr;
    }
    if (port) {
        // Outside the lock: these wait for a source or sink that is running now.
        port->setSource({});
        port->setSink({});
        port->setStateHook({});
    }
    // Closes the channels and puts an open output stream on its own timer, so queued playback
    // still runs to its end.
    d->onCarrying(false, 0);
}

// Gives null when no call carries audio; otherwise the channel belongs to the current call and is
// closed with it.
std::shared_ptr<MediaChannel> LineAudio::openChannel() {
    std::lock_guard lock(d->mutex);
    if (!d->carrying) return nullptr;
    auto channel = std::make_shared<MediaChannel>(d->serial);
    // Runs with the line's lock held, so the hook must not call LineAudio methods that lock. The
    // channel is not listed yet and gets no audio until the hook has set it up.
    if (d->channelHook) d->channelHook(*channel);
    // Only a weak reference is kept: the channel lives as long as the caller holds it.
    d->channels.push_back(channel);
    return channel;
}

void LineAudio::setChannelHook(std::function<void(MediaChannel&)> hook) {
    std::lock_guard lock(d->mutex);
    d->channelHook = std::move(hook);
}

// A handler that onSink has already copied can still run once after it is replaced here.
void LineAudio::setFaxToneHandler(std::function<void(std::uint64_t)> handler) {
    std::lock_guard lock(d->mutex);
    d->faxTone = std::move(handler);
}

// =============================================================================================
// Look-ups

bool isLineOutputDevice(int id) {
    if (id < 0) return false;
    std::shared_ptr<const AudioDevice> device = host().outputDevice(id);
    if (!device) return false;
    std::lock_guard lock(registryMutex());
    // Compares ownership of the device the host has under this id, so a device with a similar name
    // does not match.
    return lineOutputs().count(std::weak_ptr<const AudioDevice>(device)) != 0;
}

bool isLineInputDevice(int id) {
    if (id < 0) return false;
    std::shared_ptr<const AudioDevice> device = host().inputDevice(id);
    if (!device) return false;
    std::lock_guard lock(registryMutex());
    return lineInputs().count(std::weak_ptr<const AudioDevice>(device)) != 0;
}

void registerCommHandle(std::uint32_t handle, const std::shared_ptr<LineAudio>& line) {
    std::lock_guard lock(registryMutex());
    // Overwrites an existing entry, so a handle value that is used again leads to the newer line.
    commHandles()[handle] = line;
}

void unregisterCommHandle(std::uint32_t handle, const LineAudio* line) {
    std::lock_guard lock(registryMutex());
    auto it = commHandles().find(handle);
    if (it == commHandles().end()) return;
    auto current = it->second.lock();
    // Removes the entry only if it is this line's or its line is gone: when line B has since
    // registered the same handle, a late call for line A leaves B's entry alone.
    if (!current || current.get() == line) commHandles().erase(it);
}

std::shared_ptr<MediaChannel> openMediaChannel(std::uint32_t commHandle) {
    // The line is kept alive by this reference and used after the registry lock is released, so
    // the registry's and the line's locks are not nested. An unknown handle, a line that is gone
    // and a line without a call all give null.
    std::shared_ptr<LineAudio> line;
    {
        std::lock_guard lock(registryMutex());
        auto it = commHandles().find(commHandle);
        if (it != commHandles().end()) line = it->second.lock();
    }
    return line ? line->openChannel() : nullptr;
}

} // namespace platform::tapi
