/*
 * Provides sound devices that need no hardware: an output passes what it pulls to a capture buffer
 * and a listener, and an input delivers fed bytes followed by silence. A stream asks the clock how
 * many frames are due, moves them in blocks of up to 4096, then sets one timer for the next step.
 * Stream calls and timer callbacks share a mutex in a state block that can outlive the stream.
 * Each device has a second mutex for its open count and samples, taken inside the stream's, so the
 * order must not be reversed. Streams refer to their device and its options, which must outlive
 * them.
 */
#include "platform/audio_virtual.h"

#include "platform/clock.h"
#include "platform/pacedrun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// blockAlign has to agree with the other fields, since the streams size their buffers by it:
// 16-bit stereo needs 4.
bool anyVirtualFormat(const WaveFormatEx& f) {
    return f.formatTag == kFormatTagPcm && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
           (f.channels == 1 || f.channels == 2) && f.samplesPerSec >= 8000 &&
           f.samplesPerSec <= 48000 && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// An empty list means the whole range above; otherwise the format must match an entry exactly.
bool supportsWith(const PacedDeviceOptions& o, const WaveFormatEx& f) {
    if (o.formats.empty()) return anyVirtualFormat(f);
    return std::any_of(o.formats.begin(), o.formats.end(),
                       [&](const WaveFormatEx& g) { return sameFormat(f, g); });
}

// Without a list, the wish is forced into range: 96000 Hz with 6 channels and 24 bits becomes
// 48000 Hz, stereo, 16 bits.
WaveFormatEx closestWith(const PacedDeviceOptions& o, const WaveFormatEx& w) {
    if (o.formats.empty()) {
        auto rate = std::clamp<std::uint32_t>(w.samplesPerSec, 8000, 48000);
        std::uint16_t bits = w.bitsPerSample == 8 ? 8 : 16;
        std::uint16_t ch = w.channels >= 2 ? 2 : 1;
        return pcmFormat(rate, ch, bits);
    }
    const WaveFormatEx* best = &o.formats.front();
    int bestScore = -1;
    for (const auto& f : o.formats) {
        // The weights 4, 2 and 1 put the rate above channels and width together. For a wish of
        // 44100 Hz 16-bit stereo, 44100 Hz 8-bit mono scores 4 and beats 48000 Hz 16-bit stereo
        // with 3. On a tie the earlier entry stays.
        int score = (f.samplesPerSec == w.samplesPerSec ? 4 : 0) +
                    (f.channels == w.channels ? 2 : 0) + (f.bitsPerSample == w.bitsPerSample);
        if (score > bestScore) {
            bestScore = score;
            best = &f;
        }
    }
    return *best;
}

// The flags are reported as the options give them and are not worked out from the format list.
DeviceCaps capsWith(const PacedDeviceOptions& o) {
    DeviceCaps c;
    c.name = o.name;
    c.formats = o.formatFlags;
    c.channels = o.channels;
    return c;
}

// The state that a device timer still holds after its stream is gone.
struct PacedState {
    std::mutex mutex;
    bool open = true;
    TimerHandle timer = 0;
};

// A stream paced by the clock: the run's frames are those played, recorded or, for an output
// that ran dry, silent.
class PacedEngine : protected PacedRun {
protected:
    PacedEngine(const PacedDeviceOptions& options, const WaveFormatEx& format)
        : PacedRun(format.samplesPerSec, options.periodMs), options_(options), format_(format) {}

    // Schedules the next run at the frame `target` of the run, no later than one period away.
    template <class Fn> void scheduleAt(std::uint64_t target, Fn&& onTimer) {
        // Replaces a pending timer, so a stream has one at most. The caller holds the state's
        // mutex.
        cancelTimer();
        const std::int64_t delay = delayUntil(target, clock().ticks());
        std::shared_ptr<PacedState> st = state_;
        // fn captures the stream, so it may run only while open is true. The callback's own
        // reference keeps the mutex alive for that test, and the handle is cleared because this
        // timer has been used up.
        state_->timer = clock().scheduleDevice(delay, [st, fn = std::forward<Fn>(onTimer)] {
            std::lock_guard lock(st->mutex);
            st->timer = 0;
            if (st->open) fn();
        });
    }

    void cancelTimer() {
        if (state_->timer) {
            clock().cancelDevice(state_->timer);
            state_->timer = 0;
        }
    }

    // Called first in the stream destructors. A callback already waiting for the mutex then finds
    // open false and leaves.
    void closeState() {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
        cancelTimer();
    }

    // A reference into the device, not a copy.
    const PacedDeviceOptions& options_;
    const WaveFormatEx format_;
    std::shared_ptr<PacedState> state_ = std::make_shared<PacedState>();
    bool active_ = false;
    std::vector<std::uint8_t> buf_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Output

class PacedOutStream final : public DeviceStream, private PacedEngine {
public:
    PacedOutStream(ClockPacedOutput& device, const WaveFormatEx& format, OutputFeed& feed)
        : PacedEngine(device.options_, format), device_(device), feed_(feed) {}
    // The state is closed before the device is told, so no run can still be using the device when
    // its open slot is given back.
    ~PacedOutStream() override {
        closeState();
        device_.closed();
    }

    int start() override { return kAudioOk; }

    // Ends the run where it is, without pulling the frames due since the last step. The next
    // kick() begins a new run.
    void stop() override {
        std::lock_guard lock(state_->mutex);
        active_ = false;
        cancelTimer();
    }

    void kick() override {
        std::lock_guard lock(state_->mutex);
        // A new run counts from now, so the idle time before it is not owed as frames. During a
        // run, kick() only brings it up to date.
        if (!active_) {
            active_ = true;
            startRun(clock().ticks());
        }
        run();
    }

    void sync() override {
        std::lock_guard lock(state_->mutex);
        if (active_) run();
    }

private:
    // Plays what is due up to now, then sleeps until the next buffer ends or a period passes.
    void run() {
        const std::size_t block = format_.blockAlign;
        // The total due since the run began; the loop makes up the difference from runFrames_.
        // With 10000 frames owed the blocks are 4096, 4096 and 1808.
        std::uint64_t due = dueFrames(clock().ticks());
        while (runFrames_ < due) {
            std::size_t chunk = std::size_t(std::min<std::uint64_t>(due - runFrames_, 4096));
            buf_.resize(chunk * block);
            std::size_t got = feed_.pull(buf_.data(), chunk);
            // Just the frames really pulled go to the device, so gaps do not appear in a capture.
            if (got) device_.played(buf_.data(), got * block, format_);
            pulled_ += got;
            // Time moves by the whole block, sound by what was there: 200 frames out of 480 add
            // 200 to pulled_ and 480 to runFrames_.
            runFrames_ += chunk;
            if (got < chunk) break; // ran dry: the rest of the time was silence
        }
        feed_.played(pulled_);
        std::size_t boundary = feed_.framesToBoundary();
        if (boundary == 0) {
            active_ = false; // nothing left: the next write starts a new run
            cancelTimer();
            return;
        }
        scheduleAt(runFrames_ + nextStep(boundary), [this] {
            if (active_) run();
        });
    }

    ClockPacedOutput& device_;
    OutputFeed& feed_;
    // Counts over the stream's whole life. A new run does not reset it, so the feed sees a total
    // that only grows.
    std::uint64_t pulled_ = 0;
};

ClockPacedOutput::ClockPacedOutput(PacedDeviceOptions options) : options_(std::move(options)) {}

DeviceCaps ClockPacedOutput::caps() const {
    return capsWith(options_);
}
bool ClockPacedOutput::supports(const WaveFormatEx& format) const {
    return supportsWith(options_, format);
}
WaveFormatEx ClockPacedOutput::closest(const WaveFormatEx& wanted) const {
    return closestWith(options_, wanted);
}

int ClockPacedOutput::open(const WaveFormatEx& format, OutputFeed& feed,
                           std::unique_ptr<DeviceStream>& stream) {
    if (!supports(format)) return kAudioBadFormat;
    {
        std::lock_guard lock(mutex_);
        // A maxOpens of zero means no limit. The slot is taken under the lock, so two callers
        // cannot both get the last one; the stream's destructor returns it through closed().
        if (options_.maxOpens && opens_ >= options_.maxOpens) return kAudioAllocated;
        ++opens_;
    }
    stream = std::make_unique<PacedOutStream>(*this, format, feed);
    return kAudioOk;
}

void ClockPacedOutput::closed() {
    std::lock_guard lock(mutex_);
    if (opens_) --opens_;
}

unsigned ClockPacedOutput::openCount() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

// Runs with the stream's mutex held, so a listener must not call back into the stream that is
// playing.
void ClockPacedOutput::played(const std::uint8_t* bytes, std::size_t count,
                              const WaveFormatEx& format) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (capturing_) {
            // The first bytes of a capture set its format; later ones are appended without
            // changing it.
            if (capture_.empty()) captureFormat_ = format;
            capture_.insert(capture_.end(), bytes, bytes + count);
        }
        listener = listener_;
    }
    // Called on a copy after mutex_ is released, so the listener may itself call capture() or
    // setListener().
    if (listener) listener(bytes, count, format);
}

void ClockPacedOutput::startCapture() {
    std::lock_guard lock(mutex_);
    capturing_ = true;
    capture_.clear();
}

// The bytes gathered so far stay available until the next startCapture().
void ClockPacedOutput::stopCapture() {
    std::lock_guard lock(mutex_);
    capturing_ = false;
}

std::vector<std::uint8_t> ClockPacedOutput::capture() const {
    std::lock_guard lock(mutex_);
    return capture_;
}

WaveFormatEx ClockPacedOutput::captureFormat() const {
    std::lock_guard lock(mutex_);
    return captureFormat_;
}

void ClockPacedOutput::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// ---------------------------------------------------------------------------------------------
// Input

class PacedInStream final : public DeviceStream, private PacedEngine {
public:
    PacedInStream(ClockPacedInput& device, const WaveFormatEx& format, InputFeed& feed)
        : PacedEngine(device.options_, format), device_(device), feed_(feed) {}
    ~PacedInStream() override {
        closeState();
        device_.closed();
    }

    int start() override {
        std::lock_guard lock(state_->mutex);
        if (active_) return kAudioOk;
        // Comes before startRun(), because it may read and convert a file, and that time must not
        // count as recorded.
        device_.started(format_);
        active_ = true;
        startRun(clock().ticks());
        reschedule();
        return kAudioOk;
    }

    void stop() override {
        std::lock_guard lock(state_->mutex);
        if (!active_) return;
        // Delivers the frames up to this moment before the run ends; otherwise the tail since the
        // last step would be lost.
        record();
        active_ = false;
        cancelTimer();
    }

    void kick() override {}

    void sync() override {
        std::lock_guard lock(state_->mutex);
        if (!active_) return;
        record();
        // The pushes may have moved the next buffer boundary, so the timer is set again.
        reschedule();
    }

private:
    void record() {
        const std::size_t block = format_.blockAlign;
        std::uint64_t due = dueFrames(clock().ticks());
        while (runFrames_ < due) {
            std::size_t chunk = std::size_t(std::min<std::uint64_t>(due - runFrames_, 4096));
            buf_.resize(chunk * block);
            // Fills the whole block, with silence if need be. Unlike the output, the input
            // therefore has no dry case and pushes as many frames as time has passed.
            device_.produce(buf_.data(), buf_.size(), format_);
            feed_.push(buf_.data(), chunk);
            runFrames_ += chunk;
        }
    }

    // Keeps going until stop() or the destructor; a boundary of zero does not end the run as it
    // does for the output.
    void reschedule() {
        scheduleAt(runFrames_ + nextStep(feed_.framesToBoundary()), [this] {
            if (!active_) return;
            record();
            reschedule();
        });
    }

    ClockPacedInput& device_;
    InputFeed& feed_;
};

ClockPacedInput::ClockPacedInput(PacedDeviceOptions options) : options_(std::move(options)) {}

DeviceCaps ClockPacedInput::caps() const {
    return capsWith(options_);
}
bool ClockPacedInput::supports(const WaveFormatEx& format) const {
    return supportsWith(options_, format);
}
WaveFormatEx ClockPacedInput::closest(const WaveFormatEx& wanted) const {
    return closestWith(options_, wanted);
}

int ClockPacedInput::open(const WaveFormatEx& format, InputFeed& feed,
                          std::unique_ptr<DeviceStream>& stream) {
    if (!supports(format)) return kAudioBadFormat;
    {
        std::lock_guard lock(mutex_);
        if (options_.maxOpens && opens_ >= options_.maxOpens) return kAudioAllocated;
        ++opens_;
    }
    stream = std::make_unique<PacedInStream>(*this, format, feed);
    return kAudioOk;
}

void ClockPacedInput::closed() {
    std::lock_guard lock(mutex_);
    if (opens_) --opens_;
}

unsigned ClockPacedInput::openCount() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

// The bytes are handed out as they are, so they must already be in the format the stream is opened
// with.
void ClockPacedInput::feed(const void* bytes, std::size_t count) {
    auto* p = static_cast<const std::uint8_t*>(bytes);
    std::lock_guard lock(mutex_);
    fed_.insert(fed_.end(), p, p + count);
}

void ClockPacedInput::clearFeed() {
    std::lock_guard lock(mutex_);
    fed_.clear();
}

std::size_t ClockPacedInput::fedBytesPending() const {
    std::lock_guard lock(mutex_);
    return fed_.size();
}

// Takes effect when a stream next starts, as that is when the file is read.
void ClockPacedInput::setSourceFile(std::string path) {
    std::lock_guard lock(mutex_);
    sourceFile_ = std::move(path);
}

void ClockPacedInput::started(const WaveFormatEx& format) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        // Bytes already fed win over a file. After them comes the path that was set, then the
        // environment variable.
        if (!fed_.empty()) return;
        path = sourceFile_;
    }
    if (path.empty())
        if (const char* env = std::getenv("DOVRIN_VIRTUAL_MIC")) path = env;
    if (path.empty()) return;
    // Read without the lock, so feed() is not held up by the file. The samples go behind whatever
    // was fed in the meantime.
    auto samples = readWaveSamples(path, format);
    if (samples.empty()) {
        audioLog("Virtual Microphone: cannot read the wave file " + path);
        // A missing or unreadable file does not stop the recording; it just runs on silence.
        return;
    }
    std::lock_guard lock(mutex_);
    fed_.insert(fed_.end(), samples.begin(), samples.end());
}

void ClockPacedInput::produce(std::uint8_t* dst, std::size_t bytes, const WaveFormatEx& format) {
    std::size_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        taken = std::min(bytes, fed_.size());
        std::copy_n(fed_.begin(), taken, dst);
        fed_.erase(fed_.begin(), fed_.begin() + std::ptrdiff_t(taken));
    }
    // Fills what the fed bytes did not cover: of 1920 bytes wanted with 1000 fed, the last 920 are
    // silence, at the 8-bit midpoint 0x80 or at zero.
    std::memset(dst + taken, format.bitsPerSample == 8 ? 0x80 : 0, bytes - taken);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<ClockPacedOutput> makeVirtualSpeaker() {
    PacedDeviceOptions o;
    o.name = "Virtual Speaker";
    // This affects what caps() reports; supports() goes by the format list instead.
    o.formatFlags = 0xFFFF;
    return std::make_shared<ClockPacedOutput>(std::move(o));
}

std::shared_ptr<ClockPacedInput> makeVirtualMicrophone() {
    PacedDeviceOptions o;
    o.name = "Virtual Microphone";
    o.formatFlags = 0xFFFF;
    return std::make_shared<ClockPacedInput>(std::move(o));
}

namespace {
// Put together byte by byte, so p needs no alignment: 10 00 00 00 in hex gives 16.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

// Gives the first data chunk that follows a format chunk, in the wanted format. An empty result
// stands for every failure and also for a file without samples.
std::vector<std::uint8_t> readWaveSamples(const std::string& path, const WaveFormatEx& format) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return {};
    WaveFormatEx source{};
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        std::uint32_t size = le32(file.data() + pos + 4);
        std::size_t body = pos + 8;
        // A chunk may claim more than the file holds, as in a recording that was cut off; what is
        // there is used.
        std::size_t avail = std::min<std::size_t>(size, file.size() - body);
        if (std::memcmp(file.data() + pos, "fmt ", 4) == 0 && avail >= 16) {
            // Copies the 16 bytes common to PCM format chunks and leaves the structure's other
            // fields zero. This relies on WaveFormatEx starting with the same layout.
            std::memcpy(static_cast<void*>(&source), file.data() + body, 16);
            haveFormat = true;
        } else if (std::memcmp(file.data() + pos, "data", 4) == 0 && haveFormat) {
            if (sameFormat(source, format))
                return {file.begin() + std::ptrdiff_t(body),
                        file.begin() + std::ptrdiff_t(body + avail)};
            auto conv = createConverter(source, format, ConvertQuality::Good);
            if (!conv) return {};
            std::vector<std::uint8_t> out;
            conv->convert(file.data() + body, avail, out);
            // The rate converter holds back the last frames until it is told the input has ended;
            // without this the sound would end early.
            conv->flush(out);
            return out;
        }
        // Chunks start at even distances: a size of 5 is followed by one padding byte, so the next
        // header is 6 bytes after body.
        pos = body + size + (size & 1);
    }
    return {};
}

} // namespace platform
