// PortAudio's ALSA devices. PortAudio calls us on its own thread; that callback only moves
// frames through a lock-free ring. A feeder on the clock's device timers fills (or drains) the
// ring from the layer's queue, so conversion, buffer completion and messages never happen on the
// audio thread.

#include "platform/audio_portaudio.h"

#include "platform/clock.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace platform {

namespace {

// ---- what the libraries print

// Runs fn with the process's stderr going to a temporary file, then logs what was written.
// PortAudio's start-up probes every host API and the sound libraries report each missing piece
// on stderr; that belongs in the debug log, not on the user's terminal.
template <class Fn> void withStderrLogged(const char* who, Fn&& fn) {
    // Text still buffered for the real stderr must leave before descriptor 2 changes, or it would
    // end up in the temporary file.
    std::fflush(stderr);
    int saved = ::dup(2);
    std::FILE* tmp = std::tmpfile();
    // If one of the three steps fails, fn still runs with stderr as it was, and whatever had been
    // acquired is released. Descriptor 2 belongs to the whole process, so while fn runs, what
    // other threads write to stderr lands in the log too.
    if (saved < 0 || !tmp || ::dup2(::fileno(tmp), 2) < 0) {
        if (tmp) std::fclose(tmp);
        if (saved >= 0) ::close(saved);
        fn();
        return;
    }
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The writes through descriptor 2 moved the file offset that tmp shares, so reading has to go
    // back to the start.
    std::rewind(tmp);
    char line[512];
    // A line of more than 511 characters comes out of fgets in pieces and gives several log
    // entries. Blank lines give none.
    while (std::fgets(line, sizeof line, tmp)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty()) audioLog(std::string(who) + ": " + text);
    }
    std::fclose(tmp);
}

// Has the signature alsa-lib expects of an error handler. The message is cut at 511 characters,
// and the error text is added only for a nonzero err: function "snd_pcm_open" with err -2 gives
// "ALSA: snd_pcm_open: ... (No such file or directory)".
void alsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt,
                      ...) {
    (void)file;
    (void)line;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::string entry = "ALSA: ";
    if (function) entry += std::string(function) + ": ";
    entry += text;
    if (err) entry += std::string(" (") + snd_strerror(err) + ")";
    audioLog(entry);
}

// ---- PortAudio's lifetime: started once, ended after the last device is gone

class PaSession {
public:
    // Returns null when PortAudio fails to initialize, so a PaSession exists only after a
    // Pa_Initialize that worked and its destructor's Pa_Terminate has a matching call.
    static std::shared_ptr<PaSession> start() {
        PaError err = paNoError;
        withStderrLogged("PortAudio", [&] { err = Pa_Initialize(); });
        if (err != paNoError) {
            audioLog(std::string("PortAudio did not start: ") + Pa_GetErrorText(err));
            return nullptr;
        }
        // From here on ALSA's messages reach the log through the handler, without the stderr
        // detour that only surrounds start-up and shutdown.
        snd_lib_error_set_handler(&alsaErrorHandler);
        return std::shared_ptr<PaSession>(new PaSession);
    }
    // Runs when the last shared_ptr goes. The devices hold one each, so PortAudio stays up for as
    // long as a device object is left.
    ~PaSession() {
        withStderrLogged("PortAudio", [] { Pa_Terminate(); });
    }

private:
    // Private, so that start() is the way to get a session. That is also why start() uses new, as
    // make_shared could not reach the constructor.
    PaSession() = default;
};

// Turns PortAudio errors into the layer's codes. The three complaints about rate, sample format
// and channel count all become a bad format, and what has no case of its own counts as a missing
// driver.
int codeOf(PaError e) {
    switch (e) {
    case paNoError:
        return kAudioOk;
    case paInsufficientMemory:
        return kAudioNoMemory;
    case paDeviceUnavailable:
        return kAudioAllocated;
    case paInvalidDevice:
        return kAudioBadDeviceId;
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
        return kAudioBadFormat;
    default:
        return kAudioNoDriver;
    }
}

// Anything but 8 bits is taken as 16, so the format must already be one of these two widths. 8-bit
// wave samples are unsigned.
PaSampleFormat sampleFormatOf(const WaveFormatEx& f) {
    return f.bitsPerSample == 8 ? paUInt8 : paInt16;
}

// ---- the ring between the feeder and PortAudio's thread (one writer, one reader)

class Ring {
public:
    Ring(std::size_t frames, std::size_t frameBytes)
        : bytes_(frames * frameBytes), cap_(frames), fb_(frameBytes) {}

    // The counters are running totals of frames that are not wrapped at the capacity; only the
    // buffer index is. With a capacity of 22050, w_ = 22100 and r_ = 21900 mean 200 frames held
    // and the next write at index 50. Frames marked by dropWritten() still count until the
    // reader's next take().
    std::size_t fill() const { return std::size_t(w_.load() - r_.load()); }
    std::size_t space() const { return cap_ - fill(); }
    std::uint64_t written() const { return w_.load(); }
    std::uint64_t read() const { return r_.load(); }

    // Writer side.
    std::size_t write(const std::uint8_t* p, std::size_t n) {
        // Frames that do not fit are left out, and the return value tells the caller how many went
        // in.
        n = std::min(n, space());
        std::uint64_t w = w_.load(std::memory_order_relaxed);
        for (std::size_t done = 0; done < n;) {
            std::size_t at = std::size_t((w + done) % cap_);
            // Copies up to the end of the buffer, then goes on from its start. With capacity 8, w
            // = 6 and n = 4, two frames go to index 6 and two to index 0.
            std::size_t k = std::min(n - done, cap_ - at);
            std::memcpy(bytes_.data() + at * fb_, p + done * fb_, k * fb_);
            done += k;
        }
        // Published after the copy with release order, so a reader that sees the new count also
        // sees the bytes behind it.
        w_.store(w + n, std::memory_order_release);
        return n;
    }
    // Writer side: the reader skips everything written so far.
    void dropWritten() { flushTo_.store(w_.load()); }

    // Reader side.
    std::size_t take(std::uint8_t* p, std::size_t n) {
        std::uint64_t r = r_.load(std::memory_order_relaxed);
        std::uint64_t skip = flushTo_.load(std::memory_order_acquire);
        // A drop moves the reader forward and never back: a mark that it has already passed has no
        // effect.
        if (skip > r) r = skip;
        // w_ must be loaded after flushTo_. The mark was taken from w_, so a reader that sees the
        // mark sees a w_ at least as large, and the subtraction cannot go below zero.
        std::uint64_t avail = w_.load(std::memory_order_acquire) - r;
        n = std::size_t(std::min<std::uint64_t>(n, avail));
        for (std::size_t done = 0; done < n;) {
            std::size_t at = std::size_t((r + done) % cap_);
            std::size_t k = std::min(n - done, cap_ - at);
            std::memcpy(p + done * fb_, bytes_.data() + at * fb_, k * fb_);
            done += k;
        }
        // Hands the room back to the writer once the bytes are copied out. Skipped frames are
        // included, so read() counts dropped frames as well as taken ones.
        r_.store(r + n, std::memory_order_release);
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    const std::size_t cap_, fb_;
    // Totals in frames. w_ and flushTo_ are stored by the writer's side and r_ by the reader's,
    // which is what lets the ring do without a lock.
    std::atomic<std::uint64_t> w_{0}, r_{0}, flushTo_{0};
};

// Shared between a stream and its timer callback. A callback that fires late can still lock the
// mutex and see that open is false after the stream itself is gone.
struct FeederState {
    std::mutex mutex;
    bool open = true;
    TimerHandle timer = 0;
};

constexpr std::int64_t kFeederPeriodMs = 10;

// ---- devices

class PaDevice {
public:
    // Copies what it needs from info, so the PortAudio structure is not consulted again. The input
    // flag picks which half of it counts.
    PaDevice(std::shared_ptr<PaSession> session, PaDeviceIndex index, const PaDeviceInfo& info,
             bool input)
        : session_(std::move(session)), index_(index), input_(input) {
        name_ = info.name ? info.name : "Sound card";
        channels_ = input ? info.maxInputChannels : info.maxOutputChannels;
        latency_ = input ? info.defaultHighInputLatency : info.defaultHighOutputLatency;
    }

    // The first call asks PortAudio about up to eight formats and keeps the flags; later calls
    // answer from flags_.
    DeviceCaps capsOf() const {
        DeviceCaps c;
        c.name = name_;
        c.channels = std::uint16_t(std::min(channels_, 0xffff));
        std::lock_guard lock(mutex_);
        if (!flags_) {
            // The layer converts channels and widths, so a rate counts when the card takes
            // 16 bits at it in mono or stereo.
            const std::pair<std::uint32_t, std::uint32_t> rates[] = {
                {11025, kFormat1M08 | kFormat1S08 | kFormat1M16 | kFormat1S16},
                {22050, kFormat2M08 | kFormat2S08 | kFormat2M16 | kFormat2S16},
                {44100, kFormat4M08 | kFormat4S08 | kFormat4M16 | kFormat4S16},
                {48000, kFormat48M08 | kFormat48S08 | kFormat48M16 | kFormat48S16}};
            std::uint32_t flags = 0;
            // One accepted channel count is enough for the rate's four flags: a card that takes
            // 44100 Hz in 16-bit stereo alone is still listed with 44100 Hz mono and 8-bit.
            for (auto [rate, bits] : rates)
                if (probeLocked(pcmFormat(rate, 1, 16)) || probeLocked(pcmFormat(rate, 2, 16)))
                    flags |= bits;
            flags_ = flags;
        }
        c.formats = *flags_;
        return c;
    }

    // Tells what the card itself takes, without the layer's conversion. The cheap checks come
    // first, so formats outside the convertible range never reach PortAudio.
    bool supportsFormat(const WaveFormatEx& f) const {
        if (!convertibleFormat(f) || f.channels > channels_) return false;
        std::lock_guard lock(mutex_);
        return probeLocked(f);
    }

    // Tries 16-bit formats in order of preference: the wanted rate with the wanted channels, the
    // wanted rate with the other channel count, then 44100 and 48000 Hz. For 22050 Hz mono, 22050
    // Hz stereo comes before 44100 Hz mono. If none is accepted the wanted format comes back
    // unchanged, so the result is no promise of support.
    WaveFormatEx closestFormat(const WaveFormatEx& w) const {
        const std::uint16_t other = w.channels == 1 ? 2 : 1;
        const WaveFormatEx candidates[] = {pcmFormat(w.samplesPerSec, w.channels, 16),
                                           pcmFormat(w.samplesPerSec, other, 16),
                                           pcmFormat(44100, w.channels, 16),
                                           pcmFormat(48000, w.channels, 16),
                                           pcmFormat(44100, other, 16),
                                           pcmFormat(48000, other, 16)};
        for (const auto& c : candidates)
            if (supportsFormat(c)) return c;
        return w;
    }

    // The zeroed structure leaves the host-specific pointer null, which PortAudio reads as no
    // extra settings.
    PaStreamParameters parameters(const WaveFormatEx& f) const {
        PaStreamParameters p{};
        p.device = index_;
        p.channelCount = f.channels;
        p.sampleFormat = sampleFormatOf(f);
        p.suggestedLatency = latency_;
        return p;
    }

private:
    // Needs mutex_ held. Both answers, yes and no, are remembered per rate, channel count and
    // width for as long as the device object lives.
    bool probeLocked(const WaveFormatEx& f) const {
        auto key = std::make_tuple(f.samplesPerSec, f.channels, f.bitsPerSample);
        if (auto it = probed_.find(key); it != probed_.end()) return it->second;
        PaStreamParameters p = parameters(f);
        // PortAudio takes null for the direction that is not in use.
        bool ok = Pa_IsFormatSupported(input_ ? &p : nullptr, input_ ? nullptr : &p,
                                       f.samplesPerSec) == paFormatIsSupported;
        probed_[key] = ok;
        return ok;
    }

    std::shared_ptr<PaSession> session_;
    PaDeviceIndex index_;
    bool input_;
    std::string name_;
    int channels_ = 0;
    PaTime latency_ = 0;
    // Guards probed_ and flags_, which the const methods fill in on demand.
    mutable std::mutex mutex_;
    mutable std::map<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>, bool> probed_;
    mutable std::optional<std::uint32_t> flags_;
};

// The writer's side of the ring runs under the state's mutex, from kick() or from the timer; the
// PortAudio callback is the reader and takes no lock. The feed is held by reference and must
// outlive the stream.
class PaOutStream final : public DeviceStream {
public:
    // The ring has room for half a second and is kept filled to a tenth: 22050 and 4410 frames at
    // 44100 Hz. The smaller level limits how far ahead of the sound the layer's queue is emptied.
    PaOutStream(const WaveFormatEx& format, OutputFeed& feed)
        : format_(format), feed_(feed), ring_(format.samplesPerSec / 2, format.blockAlign),
          target_(std::max<std::size_t>(format.samplesPerSec / 10, 1)) {}

    // The feeder is shut first, under the lock, so no timer touches the stream afterwards.
    // PortAudio is then aborted and closed before the members go, as its callback uses the ring
    // until that point.
    ~PaOutStream() override {
        {
            std::lock_guard lock(st_->mutex);
            st_->open = false;
            if (st_->timer) clock().cancelDevice(st_->timer);
        }
        if (pa_) {
            Pa_AbortStream(pa_);
            Pa_CloseStream(pa_);
        }
    }

    // Opens the stream and starts it at once. Until the first feedLocked() the ring is empty and
    // the callback plays silence.
    int begin(const PaStreamParameters& p) {
        PaError e = Pa_OpenStream(&pa_, nullptr, &p, format_.samplesPerSec,
                                  paFramesPerBufferUnspecified, paClipOff, &callback, this);
        if (e == paNoError) e = Pa_StartStream(pa_);
        if (e != paNoError) {
            audioLog(std::string("PortAudio output: ") + Pa_GetErrorText(e));
            if (pa_) Pa_CloseStream(pa_);
            // Cleared so that the destructor does not close the stream a second time.
            pa_ = nullptr;
            return codeOf(e);
        }
        std::lock_guard lock(st_->mutex);
        feedLocked();
        return kAudioOk;
    }

    int start() override { return kAudioOk; }
    // PortAudio and the feeder keep running. The callback skips the marked frames at its next
    // take() and gives silence until new ones come; what PortAudio already holds still plays.
    void stop() override {
        std::lock_guard lock(st_->mutex);
        ring_.dropWritten();
    }
    // Refills now instead of waiting for the next feeder tick, so newly queued sound starts
    // sooner.
    void kick() override {
        std::lock_guard lock(st_->mutex);
        if (st_->open) feedLocked();
    }
    void sync() override {
        std::lock_guard lock(st_->mutex);
        if (st_->open) feed_.played(ring_.read());
    }

private:
    static int callback(const void*, void* out, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaOutStream*>(user);
        auto* p = static_cast<std::uint8_t*>(out);
        std::size_t fb = self->format_.blockAlign;
        std::size_t n = self->ring_.take(p, frames);
        // Silence is the middle of the range: 0x80 for unsigned 8-bit, 0 for 16-bit. With 300 of
        // 512 frames taken at 4 bytes a frame, 848 bytes from offset 1200 are filled.
        if (n < frames)
            std::memset(p + n * fb, self->format_.bitsPerSample == 8 ? 0x80 : 0, (frames - n) * fb);
        return paContinue;
    }

    // Keeps about 100 ms in the ring, then tells the layer what PortAudio has taken.
    void feedLocked() {
        // Needs the mutex held. kick() can arrive while a timer is pending; dropping that one
        // first keeps a single chain of timers.
        if (st_->timer) {
            clock().cancelDevice(st_->timer);
            st_->timer = 0;
        }
        std::size_t fill = ring_.fill();
        if (fill < target_) {
            // Asks for no more than is missing: at 48000 Hz the target is 4800 frames, so with
            // 4320 in the ring 480 are pulled. The feed may return fewer, and just those are
            // written.
            std::size_t want = std::min(target_ - fill, ring_.space());
            tmp_.resize(want * format_.blockAlign);
            std::size_t got = feed_.pull(tmp_.data(), want);
            ring_.write(tmp_.data(), got);
        }
        feed_.played(ring_.read());
        auto st = st_;
        // The callback holds its own reference to the state and touches this only after finding it
        // open. It clears the handle first, so feedLocked() does not cancel a timer that has
        // already fired.
        st_->timer = clock().scheduleDevice(kFeederPeriodMs, [st, this] {
            std::lock_guard lock(st->mutex);
            st->timer = 0;
            if (st->open) feedLocked();
        });
    }

    const WaveFormatEx format_;
    OutputFeed& feed_;
    Ring ring_;
    const std::size_t target_;
    std::shared_ptr<FeederState> st_ = std::make_shared<FeederState>();
    std::vector<std::uint8_t> tmp_;
    PaStream* pa_ = nullptr;
};

// The same ring turned round: PortAudio's callback writes, and the feeder, under the state's
// mutex, reads and pushes to the feed.
class PaInStream final : public DeviceStream {
public:
    PaInStream(const WaveFormatEx& format, InputFeed& feed)
        : format_(format), feed_(feed), ring_(format.samplesPerSec / 2, format.blockAlign) {}

    ~PaInStream() override {
        {
            std::lock_guard lock(st_->mutex);
            st_->open = false;
            if (st_->timer) clock().cancelDevice(st_->timer);
        }
        if (pa_) {
            Pa_AbortStream(pa_);
            Pa_CloseStream(pa_);
        }
    }

    // Opens without starting; frames come in only after start().
    int begin(const PaStreamParameters& p) {
        PaError e = Pa_OpenStream(&pa_, &p, nullptr, format_.samplesPerSec,
                                  paFramesPerBufferUnspecified, paClipOff, &callback, this);
        if (e != paNoError) {
            audioLog(std::string("PortAudio input: ") + Pa_GetErrorText(e));
            pa_ = nullptr;
            return codeOf(e);
        }
        return kAudioOk;
    }

    int start() override {
        std::lock_guard lock(st_->mutex);
        // A repeated start must not arm a second timer chain or start the running stream again.
        if (running_) return kAudioOk;
        PaError e = Pa_StartStream(pa_);
        if (e != paNoError) {
            audioLog(std::string("PortAudio input: ") + Pa_GetErrorText(e));
            return codeOf(e);
        }
        running_ = true;
        schedule();
        return kAudioOk;
    }

    void stop() override {
        std::lock_guard lock(st_->mutex);
        if (!running_) return;
        // Stopped before the drain, so the callback has finished writing and the drain gets the
        // last frames. Waiting here with the mutex held cannot deadlock, because the callback does
        // not take it.
        Pa_StopStream(pa_);
        drainLocked();
        running_ = false;
        if (st_->timer) clock().cancelDevice(st_->timer);
        st_->timer = 0;
    }

    void kick() override {}
    void sync() override {
        std::lock_guard lock(st_->mutex);
        if (running_) drainLocked();
    }

private:
    static int callback(const void* in, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaInStream*>(user);
        // When the ring is full, the newest frames are the ones lost and the older ones stay in
        // order.
        if (in) self->ring_.write(static_cast<const std::uint8_t*>(in), frames); // full: lost
        return paContinue;
    }

    void drainLocked() {
        // Repeats until the ring is empty, as the callback may add frames while a batch is being
        // pushed.
        for (;;) {
            std::size_t n = ring_.fill();
            if (n == 0) return;
            tmp_.resize(n * format_.blockAlign);
            n = ring_.take(tmp_.data(), n);
            feed_.push(tmp_.data(), n);
        }
    }

    void schedule() {
        auto st = st_;
        st_->timer = clock().scheduleDevice(kFeederPeriodMs, [st, this] {
            std::lock_guard lock(st->mutex);
            st->timer = 0;
            // open is tested first: running_ belongs to the stream, which may be gone when open is
            // false.
            if (!st->open || !running_) return;
            drainLocked();
            schedule();
        });
    }

    const WaveFormatEx format_;
    InputFeed& feed_;
    Ring ring_;
    std::shared_ptr<FeederState> st_ = std::make_shared<FeederState>();
    std::vector<std::uint8_t> tmp_;
    PaStream* pa_ = nullptr;
    bool running_ = false;
};

class PaOutputDevice final : public OutputDevice {
public:
    PaOutputDevice(std::shared_ptr<PaSession> s, PaDeviceIndex i, const PaDeviceInfo& info)
        : dev_(std::move(s), i, info, false) {}
    DeviceCaps caps() const override { return dev_.capsOf(); }
    bool supports(const WaveFormatEx& f) const override { return dev_.supportsFormat(f); }
    WaveFormatEx closest(const WaveFormatEx& w) const override { return dev_.closestFormat(w); }
    int open(const WaveFormatEx& format, OutputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override {
        // The caller's pointer is set only after begin() succeeds; a stream that failed is
        // destroyed on return. The test relies on kAudioOk being zero.
        auto s = std::make_unique<PaOutStream>(format, feed);
        if (int code = s->begin(dev_.parameters(format))) return code;
        stream = std::move(s);
        return kAudioOk;
    }

private:
    PaDevice dev_;
};

class PaInputDevice final : public InputDevice {
public:
    PaInputDevice(std::shared_ptr<PaSession> s, PaDeviceIndex i, const PaDeviceInfo& info)
        : dev_(std::move(s), i, info, true) {}
    DeviceCaps caps() const override { return dev_.capsOf(); }
    bool supports(const WaveFormatEx& f) const override { return dev_.supportsFormat(f); }
    WaveFormatEx closest(const WaveFormatEx& w) const override { return dev_.closestFormat(w); }
    int open(const WaveFormatEx& format, InputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override {
        // The stream is handed over open but idle, and recording waits for its start().
        auto s = std::make_unique<PaInStream>(format, feed);
        if (int code = s->begin(dev_.parameters(format))) return code;
        stream = std::move(s);
        return kAudioOk;
    }

private:
    PaDevice dev_;
};

} // namespace

PortAudioDevices findPortAudioDevices() {
    PortAudioDevices found;
    auto session = PaSession::start();
    if (!session) return found;
    PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    const PaHostApiInfo* apiInfo = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (!apiInfo) {
        audioLog("PortAudio has no ALSA host API");
        return found;
    }
    for (int i = 0; i < apiInfo->deviceCount; ++i) {
        // i counts within the ALSA host API, while the other PortAudio calls want the index over
        // all host APIs.
        PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (!info) continue;
        if (info->maxOutputChannels > 0) {
            // Must come before the push, while the list's size is still the position this device
            // will get. A card that both plays and records is listed twice, with a separate
            // position in each list.
            if (index == apiInfo->defaultOutputDevice)
                found.defaultOutput = int(found.outputs.size());
            found.outputs.push_back(std::make_shared<PaOutputDevice>(session, index, *info));
        }
        if (info->maxInputChannels > 0) {
            if (index == apiInfo->defaultInputDevice) found.defaultInput = int(found.inputs.size());
            found.inputs.push_back(std::make_shared<PaInputDevice>(session, index, *info));
        }
    }
    // PortAudio's default may be absent from the list; the first device then takes its place.
    if (!found.outputs.empty() && found.defaultOutput < 0) found.defaultOutput = 0;
    if (!found.inputs.empty() && found.defaultInput < 0) found.defaultInput = 0;
    return found;
}

} // namespace platform
