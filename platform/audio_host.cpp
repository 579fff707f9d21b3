// The layer itself: device ids, handles, buffer queues with their done events, and the mapping
// of a caller's format onto a device's own.

#include "platform/audio.h"

#include "platform/audio_portaudio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Diagnostics

namespace {
// State shared by every logging thread, guarded by mutex. While sink is empty, lines collect in
// backlog; once a sink is set, the backlog goes to it and new lines bypass the queue.
struct AudioLogState {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    std::deque<std::string> backlog;
};

AudioLogState& logState() {
    static auto* state = new AudioLogState; // outlives every static that may still log
    return *state;
}
} // namespace

// An empty function takes the current sink away, and lines collect again. The backlog is taken
// under the lock but written out after it is released, so the sink may itself call audioLog
// without deadlock. In exchange, another thread's new line can reach the sink before the old ones
// are through.
void setAudioLog(std::function<void(const std::string&)> sink) {
    auto& s = logState();
    std::deque<std::string> pending;
    {
        std::lock_guard lock(s.mutex);
        s.sink = sink;
        if (sink) pending.swap(s.backlog);
    }
    for (const auto& line : pending)
        sink(line);
}

void audioLog(const std::string& line) {
    auto& s = logState();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(s.mutex);
        if (!s.sink) {
            s.backlog.push_back(line);
            // Bounds the memory used while nobody listens: the 65th line pushes out the oldest, so
            // the newest 64 survive.
            if (s.backlog.size() > 64) s.backlog.pop_front();
            return;
        }
        // The sink runs from a copy, outside the lock, so a slow sink does not hold up other
        // threads at the mutex. A call already under way can therefore still reach the old sink
        // after setAudioLog has replaced it.
        sink = s.sink;
    }
    sink(line);
}

std::string audioErrorText(int code) {
    switch (code) {
    case kAudioOk:
        return "The audio operation succeeded.";
    case kAudioError:
        return "The audio device reported an unspecified error.";
    case kAudioBadDeviceId:
        return "There is no audio device with this number.";
    case kAudioAllocated:
        return "The audio device is already in use.";
    case kAudioInvalidHandle:
        return "The audio device handle is not valid (the device may have been closed).";
    case kAudioNoDriver:
        return "The audio device has no working driver.";
    case kAudioNoMemory:
        return "There is not enough memory for the audio operation.";
    case kAudioInvalidParam:
        return "An audio operation was given an invalid parameter.";
    case kAudioBadFormat:
        return "The audio device cannot play or record in this format.";
    case kAudioStillPlaying:
        return "The audio device still holds queued buffers.";
    case kAudioUnprepared:
        return "The audio buffer has not been prepared.";
    default:
        return "Unknown audio error " + std::to_string(code) + ".";
    }
}

// ---------------------------------------------------------------------------------------------
// Streams

namespace {

// Not a full format check. It rejects the zeros that would break later arithmetic: the streams
// divide by the caller's blockAlign and, when converting, by its samplesPerSec.
bool plausibleFormat(const WaveFormatEx& f) {
    return f.formatTag != 0 && f.channels != 0 && f.samplesPerSec != 0 && f.blockAlign != 0;
}

class HostImpl;

// What both directions share: the caller's callback and format, the device's format, the optional
// converter and the device's side of the stream. The queues are in the derived classes, which also
// implement the feed the device side calls. Those calls may come from another thread than the
// caller's, so the derived classes take mutex_ in them.
class StreamBase {
public:
    StreamBase(HostImpl& host, std::shared_ptr<AudioDevice> device, AudioHandle handle,
               const AudioCallback& cb, const WaveFormatEx& caller, const WaveFormatEx& native,
               std::unique_ptr<SampleConverter> conv)
        : host_(host), device_(std::move(device)), handle_(handle), cb_(cb), caller_(caller),
          native_(native), conv_(std::move(conv)) {}
    virtual ~StreamBase() = default;

    // A callback can name a message target, a signal, both or neither. Done messages come through
    // finish while the stream's mutex_ is held, so nothing reached from here may call back into
    // the same stream's locking methods.
    void notify(unsigned message, WaveBuffer* buffer) {
        if (cb_.target)
            messageTargets().post(cb_.target, message, handle_,
                                  reinterpret_cast<std::intptr_t>(buffer));
        if (cb_.signal) cb_.signal->set();
    }

    // Ends the device's side; nothing calls the feed afterwards.
    void shutdown() { ds_.reset(); }

    AudioDevice& device() { return *device_; }
    std::uint16_t callerBlock() const { return caller_.blockAlign; }

    // Public because the host passes it to device->open to be filled in, and then drives it
    // directly. It is null until open succeeds and again after shutdown.
    std::unique_ptr<DeviceStream> ds_;

protected:
    // Bytes of the buffer that make whole frames; a trailing part of a frame is ignored. With
    // length 1003 and blockAlign 4 the result is 1003 - 3 = 1000.
    std::uint32_t usable(const WaveBuffer* b) const {
        return b->length - b->length % caller_.blockAlign;
    }
    // Native frames for a number of caller bytes (rounded up).
    std::size_t nativeFramesFor(std::uint64_t callerBytes) const {
        // Example with one-byte frames, 8000 Hz for the caller and 44100 Hz for the device: 100
        // bytes are 100 frames, and (100 * 44100 + 7999) / 8000 gives 552 where the exact value is
        // 551.25.
        std::uint64_t frames = callerBytes / caller_.blockAlign;
        if (!conv_) return std::size_t(frames);
        return std::size_t((frames * native_.samplesPerSec + caller_.samplesPerSec - 1) /
                           caller_.samplesPerSec);
    }
    // Hands a buffer back to the caller. It must have left the queue already and must not be
    // touched afterwards, as the caller may reuse or free it at once. Defined below HostImpl
    // because it needs that class complete.
    void finish(WaveBuffer* b, unsigned message);

    HostImpl& host_;
    const std::shared_ptr<AudioDevice> device_;
    const AudioHandle handle_;
    const AudioCallback cb_;
    const WaveFormatEx caller_, native_;
    // Null when the device takes the caller's format as it is; the code then treats caller frames
    // and native frames as the same thing.
    std::unique_ptr<SampleConverter> conv_;
    std::mutex mutex_;
};

// Playback runs through three stages. write() appends to queue_; pull() has produce() turn queued
// bytes into native frames in pending_ and copies them out; played() reports how far the device
// has come and finishes buffers. A buffer thus stays queued after its conversion, until the mark
// set at its end is reached. Marks, pulled_ and playedTotal_ all count native frames since the
// stream was opened, which is what makes them comparable.
class OutStream final : public StreamBase, public OutputFeed {
public:
    using StreamBase::StreamBase;
    // The device side must end here and not in the base destructor: by then the queue and the
    // other members used by pull() and played() would be gone while the device could still call
    // them.
    ~OutStream() override { shutdown(); }

    // ---- the caller's side (UI thread)

    void write(WaveBuffer* b) {
        std::lock_guard lock(mutex_);
        b->flags = (b->flags.load() & ~kBufferDone) | kBufferInQueue;
        queue_.push_back(b);
    }

    // True until the last buffer was played or reset. A buffer that is converted, or even pulled,
    // still counts.
    bool busy() {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }

    // Takes effect at the next pull, also for frames that were converted earlier and still wait in
    // pending_.
    void setGain(double gain) {
        std::lock_guard lock(mutex_);
        gain_ = gain;
    }

    bool reportsTo(TargetId target) const { return cb_.target == target; }

    std::uint32_t position() {
        std::lock_guard lock(mutex_);
        // Guards the unsigned subtraction. Example for the lines below: 22050 native frames since
        // the reset, 44100 Hz native, 8000 Hz and 2-byte frames for the caller give 4000 frames,
        // so 8000 bytes. A result beyond 32 bits stays at the maximum and does not wrap.
        std::uint64_t frames = playedTotal_ > base_ ? playedTotal_ - base_ : 0;
        if (conv_) frames = frames * caller_.samplesPerSec / native_.samplesPerSec;
        std::uint64_t bytes = frames * caller_.blockAlign;
        return std::uint32_t(std::min<std::uint64_t>(bytes, UINT32_MAX));
    }

    // Gives every queued buffer back as done, whether it was heard or not, and drops converted
    // audio not yet pulled. This is also what ends a loop that would repeat forever. The gain is
    // kept.
    void reset() {
        std::lock_guard lock(mutex_);
        while (!queue_.empty()) {
            WaveBuffer* b = queue_.front();
            queue_.pop_front();
            finish(b, kMsgWaveOutDone);
        }
        cursor_ = 0;
        offset_ = 0;
        passBytes_ = 0;
        loopBegin_ = -1;
        marks_.clear();
        marked_ = 0;
        pending_.clear();
        pendingPos_ = 0;
        if (conv_) conv_->reset();
        flushed_ = true;
        // pulled_ keeps counting from the opening, so the zero point of position() moves instead.
        // Raising playedTotal_ to the same value makes the position start at exactly 0 and keeps
        // late reports about frames pulled before the reset from moving it.
        base_ = pulled_;
        playedTotal_ = std::max(playedTotal_, pulled_);
    }

    // ---- the device's side

    std::size_t pull(std::uint8_t* dst, std::size_t frames) override {
        std::lock_guard lock(mutex_);
        produce(frames);
        const std::size_t nb = native_.blockAlign;
        std::size_t take = std::min(frames, pendingFrames());
        if (take == 0) return 0; // nothing pending: its bytes may not even exist
        std::memcpy(dst, pending_.data() + pendingPos_, take * nb);
        // Scales the copy in dst and not pending_, so each frame is scaled once, with the gain
        // valid when it is pulled.
        if (gain_ != 1.0) applyGain(dst, take * nb);
        pendingPos_ += take * nb;
        pulled_ += take;
        if (pendingPos_ == pending_.size()) {
            pending_.clear();
            pendingPos_ = 0;
        } else if (pendingPos_ > 65536) {
            // Consumed bytes are removed only once more than 64 KiB have gathered, because each
            // erase moves everything behind them to the front.
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pendingPos_));
            pendingPos_ = 0;
        }
        return take;
    }

    // Finishes all buffers whose end has been played. The total may repeat or fall behind an
    // earlier report, since only the maximum counts. An empty buffer's mark can equal what is
    // already played, so it finishes at the next report even without progress.
    void played(std::uint64_t total) override {
        std::lock_guard lock(mutex_);
        playedTotal_ = std::max(playedTotal_, total);
        while (!marks_.empty() && marks_.front().at <= playedTotal_) {
            std::size_t count = marks_.front().count;
            marks_.pop_front();
            for (std::size_t i = 0; i < count && !queue_.empty(); ++i) {
                WaveBuffer* b = queue_.front();
                queue_.pop_front();
                finish(b, kMsgWaveOutDone);
            }
            // These are indexes from the front of the queue, so they shift with the buffers
            // removed. With cursor_ 3, marked_ 3 and a count of 2, both become 1. loopBegin_
            // cannot fall below 0 here: buffers of a running loop have no mark yet, so those
            // removed all lie before it.
            cursor_ -= count;
            marked_ -= count;
            if (loopBegin_ >= 0) loopBegin_ -= std::ptrdiff_t(count);
        }
    }

    // Tells the device side how many more frames to pull until a buffer ends; 0 means nothing is
    // queued. A mark that is pulled but not yet played gives 1, so that a waiting buffer is not
    // mistaken for an empty queue. Without marks, the sum is an estimate from what is pending,
    // held back and left in the current buffer.
    std::size_t framesToBoundary() override {
        std::lock_guard lock(mutex_);
        // Converts nothing, but marks buffers that are empty or fully converted, so their ends are
        // seen below.
        produce(0);
        if (queue_.empty()) return 0;
        if (!marks_.empty())
            return marks_.front().at > pulled_ ? std::size_t(marks_.front().at - pulled_) : 1;
        std::size_t rest = pendingFrames() + heldFrames();
        if (cursor_ < queue_.size()) rest += nativeFramesFor(usable(queue_[cursor_]) - offset_);
        return std::max<std::size_t>(rest, 1);
    }

private:
    struct Mark {
        std::uint64_t at;  // native frame (since open) at which the buffers are played
        std::size_t count; // buffers at the front of the queue that are then done
    };

    std::size_t pendingFrames() const {
        return (pending_.size() - pendingPos_) / native_.blockAlign;
    }
    // Frames of what was converted that the rate converter still keeps back.
    std::size_t heldFrames() const { return conv_ && !flushed_ ? conv_->heldFrames() : 0; }

    // Scales samples in the device's format (16-bit signed or 8-bit unsigned PCM), held in range.
    void applyGain(std::uint8_t* p, std::size_t bytes) const {
        if (native_.bitsPerSample == 16) {
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                std::int16_t v;
                std::memcpy(&v, p + i, 2);
                // The result is limited after rounding, so loud samples clip and do not wrap:
                // 20000 at gain 2.0 gives 40000, stored as 32767.
                const long scaled = std::lround(v * gain_);
                v = std::int16_t(std::clamp<long>(scaled, INT16_MIN, INT16_MAX));
                std::memcpy(p + i, &v, 2);
            }
        } else if (native_.bitsPerSample == 8) {
            for (std::size_t i = 0; i < bytes; ++i) {
                // Unsigned 8-bit samples have silence at 128, so the scaling is done around that
                // value. At gain 0.5 a byte of 28 is -100, becomes -50 and is stored as 78.
                const long scaled = std::lround((int(p[i]) - 128) * gain_);
                p[i] = std::uint8_t(std::clamp<long>(scaled, -128, 127) + 128);
            }
        }
    }

    // Converts queued audio until `want` frames wait to be pulled or the queue is used up;
    // buffer ends met on the way are marked (also for want 0, so empty buffers finish).
    void produce(std::size_t want) {
        for (;;) {
            if (cursor_ < queue_.size()) {
                WaveBuffer* b = queue_[cursor_];
                // Only the start of a buffer outside a running loop opens one. On later passes
                // loopBegin_ is already set, so coming back here does not load the loop count
                // again. A count of 0 plays the block once.
                if (offset_ == 0 && (b->flags.load() & kBufferBeginLoop) && loopBegin_ < 0) {
                    loopBegin_ = std::ptrdiff_t(cursor_);
                    loopsLeft_ = b->loops == 0 ? 1 : b->loops;
                    passBytes_ = 0;
                }
                const std::uint32_t end = usable(b);
                // Tested before the wanted amount, so a buffer whose last byte was just converted
                // gets its mark in the same call and not at the next pull.
                if (offset_ >= end) {
                    endOfBuffer();
                    continue;
                }
                if (pendingFrames() >= want) return;
                std::uint64_t need = std::uint64_t(want - pendingFrames()) * caller_.blockAlign;
                if (conv_) need = need * caller_.samplesPerSec / native_.samplesPerSec;
                // Converts in portions of at least 4096 bytes, to avoid many tiny conversions, and
                // at most 65536, to limit how far it runs ahead. For 1024 frames of 2 bytes at
                // 8000 Hz to 44100 Hz, need is 2048 * 8000 / 44100 = 371 and is raised to 4096.
                need = std::clamp<std::uint64_t>(need, 4096, 65536);
                std::uint32_t chunk = std::uint32_t(std::min<std::uint64_t>(end - offset_, need));
                chunk -= chunk % caller_.blockAlign;
                // A frame larger than the portion rounds down to 0 bytes, which would loop forever
                // without progress. The rest of the buffer is taken instead; it is whole frames,
                // as both end and offset_ are multiples of blockAlign.
                if (chunk == 0) chunk = end - offset_;
                if (conv_) {
                    conv_->convert(b->data + offset_, chunk, pending_);
                    flushed_ = false;
                } else {
                    pending_.insert(pending_.end(), b->data + offset_, b->data + offset_ + chunk);
                }
                offset_ += chunk;
                passBytes_ += chunk;
                continue;
            }
            // With want 0 this returns before the flush, so asking for the boundary does not flush
            // the converter. A buffer written before the next shortage then continues the sound
            // without a break.
            if (pendingFrames() >= want) return;
            if (conv_ && !flushed_) { // the queue ran out: let the rate converter give all
                conv_->flush(pending_);
                flushed_ = true;
                // Buffer ends lie within what it gave (its delay may have had a fraction).
                for (Mark& m : marks_)
                    m.at = std::min<std::uint64_t>(m.at, pulled_ + pendingFrames());
                continue;
            }
            return;
        }
    }

    // Decides what follows a fully converted buffer: the next one in the loop block, another pass
    // of the block, or a mark that lets it finish. A loop end flag outside a running loop has no
    // effect.
    void endOfBuffer() {
        WaveBuffer* b = queue_[cursor_];
        offset_ = 0;
        if (loopBegin_ >= 0) {
            if (!(b->flags.load() & kBufferEndLoop)) {
                ++cursor_; // inside a loop block: its buffers finish with the last pass
                return;
            }
            // loopsLeft_ includes the current pass: 3 becomes 2, then 1, and the third pass falls
            // through to the mark. A pass without any bytes ends the loop, because repeating an
            // empty block would keep produce() spinning under the lock.
            if (passBytes_ > 0 && (loopsLeft_ == kLoopForever || loopsLeft_ > 1)) {
                if (loopsLeft_ != kLoopForever) --loopsLeft_;
                cursor_ = std::size_t(loopBegin_);
                passBytes_ = 0;
                return;
            }
            loopBegin_ = -1;
        }
        // The buffer ends where its last frames come out of the rate converter.
        marks_.push_back({pulled_ + pendingFrames() + heldFrames(), cursor_ + 1 - marked_});
        marked_ = cursor_ + 1;
        ++cursor_;
    }

    std::deque<WaveBuffer*> queue_; // written and not yet done, oldest first
    std::size_t cursor_ = 0;        // the buffer being converted
    std::uint32_t offset_ = 0;      // bytes of it converted in this pass
    std::ptrdiff_t loopBegin_ = -1; // the first buffer of the loop block being played
    std::uint32_t loopsLeft_ = 0;
    // Caller bytes converted in the current pass; only a pass that had some may repeat.
    std::uint64_t passBytes_ = 0;
    std::deque<Mark> marks_;
    std::size_t marked_ = 0; // buffers at the front that marks already cover
    // Converted frames in the device's format. Those before pendingPos_ are already pulled.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingPos_ = 0;
    // True while the converter keeps nothing back: at the start, after a flush and after a reset.
    bool flushed_ = true;
    // Native frames handed to the device since the opening. It does not go back on a reset,
    // because the device's own total does not either.
    std::uint64_t pulled_ = 0;
    std::uint64_t playedTotal_ = 0;
    std::uint64_t base_ = 0; // pulled_ at the last reset: position 0
    double gain_ = 1.0;
};

// The recording side: add() queues empty buffers, push() fills them from the front as audio
// arrives, and each one goes back to the caller when full or on reset. Here a buffer leaves the
// queue as soon as it is full, so no marks are needed.
class InStream final : public StreamBase, public InputFeed {
public:
    using StreamBase::StreamBase;
    ~InStream() override { shutdown(); }

    void add(WaveBuffer* b) {
        std::lock_guard lock(mutex_);
        // Zeroed under the lock before queuing, because deliver() appends at bytesRecorded and a
        // reused buffer still holds its old count.
        b->bytesRecorded = 0;
        b->flags = (b->flags.load() & ~kBufferDone) | kBufferInQueue;
        queue_.push_back(b);
    }

    bool busy() {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        if (conv_) {
            scratch_.clear();
            // What the converter still holds goes into the queued buffers first, since after the
            // loop below there is nothing left to take it. Buffers then go back even if partly
            // filled or empty; bytesRecorded tells how much is valid.
            conv_->flush(scratch_);
            deliver(scratch_.data(), scratch_.size());
        }
        while (!queue_.empty()) {
            WaveBuffer* b = queue_.front();
            queue_.pop_front();
            finish(b, kMsgWaveInData);
        }
    }

    // Kept by the host's start and reset methods; the feed does not look at it.
    bool started = false;

    void push(const std::uint8_t* frames, std::size_t count) override {
        std::lock_guard lock(mutex_);
        if (conv_) {
            scratch_.clear();
            conv_->convert(frames, count * native_.blockAlign, scratch_);
            deliver(scratch_.data(), scratch_.size());
        } else {
            deliver(frames, count * native_.blockAlign);
        }
    }

    std::size_t framesToBoundary() override {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return 0;
        const WaveBuffer* b = queue_.front();
        // With 1000 usable bytes, 400 recorded and 2-byte frames, 600 bytes are left, so 300
        // frames when no converter is used. At least 1 is returned while a buffer waits, because 0
        // means there is none.
        std::uint32_t rest = usable(b) - std::min(usable(b), b->bytesRecorded.load());
        return std::max<std::size_t>(1, nativeFramesFor(rest));
    }

private:
    // Fills the buffers in order; what no buffer takes is lost, as with a real card.
    void deliver(const std::uint8_t* p, std::size_t bytes) {
        // One block of audio may complete several buffers: 1000 bytes fill two of 400 and leave
        // 200 in a third.
        while (bytes && !queue_.empty()) {
            WaveBuffer* b = queue_.front();
            std::uint32_t cap = usable(b), rec = b->bytesRecorded.load();
            std::size_t take = std::min<std::size_t>(cap - rec, bytes);
            std::memcpy(b->data + rec, p, take);
            b->bytesRecorded = rec + std::uint32_t(take);
            p += take;
            bytes -= take;
            if (rec + take >= cap) {
                // Removed before finish(), since the caller may queue the same buffer again as
                // soon as it is marked done.
                queue_.pop_front();
                finish(b, kMsgWaveInData);
            }
        }
    }

    std::deque<WaveBuffer*> queue_;
    std::vector<std::uint8_t> scratch_;
};

// ---------------------------------------------------------------------------------------------
// The host

class HostImpl final : public Host {
public:
    // Any name but "virtual" looks for PortAudio devices. Each direction falls back on its own, so
    // a machine with speakers but no microphone gets real output and virtual input. Afterwards
    // both lists hold at least one device and both defaults are at least 0.
    explicit HostImpl(const std::string& backend) {
        bool pa = backend != "virtual";
        if (pa) {
            PortAudioDevices found = findPortAudioDevices();
            outputs_ = std::move(found.outputs);
            inputs_ = std::move(found.inputs);
            defaultOut_ = found.defaultOutput;
            defaultIn_ = found.defaultInput;
        }
        if (outputs_.empty()) {
            if (pa) audioLog("PortAudio found no output device; the Virtual Speaker stands in");
            outputs_.push_back(makeVirtualSpeaker());
            defaultOut_ = 0;
        }
        if (inputs_.empty()) {
            if (pa) audioLog("PortAudio found no input device; the Virtual Microphone stands in");
            inputs_.push_back(makeVirtualMicrophone());
            defaultIn_ = 0;
        }
        if (defaultOut_ < 0) defaultOut_ = 0;
        if (defaultIn_ < 0) defaultIn_ = 0;
    }

    // The streams call nextSequence() when they finish buffers, so the device sides have to end
    // while the host's members still exist.
    ~HostImpl() override {
        // Stop every device side first; no messages go out for streams the host takes down.
        for (auto& [h, s] : outs_)
            s->shutdown();
        for (auto& [h, s] : ins_)
            s->shutdown();
    }

    // One counter for all streams, inputs and outputs alike, so the order in which buffers
    // finished can be compared across devices. The first number is 1.
    std::uint64_t nextSequence() { return ++sequence_; }

    // ---- devices

    unsigned outputDeviceCount() const override {
        std::lock_guard lock(mutex_);
        return unsigned(outputs_.size());
    }
    unsigned inputDeviceCount() const override {
        std::lock_guard lock(mutex_);
        return unsigned(inputs_.size());
    }

    std::shared_ptr<OutputDevice> outputDevice(int id) const override {
        std::lock_guard lock(mutex_);
        // The mapper id is replaced before the range check, so it is not itself taken as an index.
        if (id == kWaveMapper) id = defaultOut_;
        if (id < 0 || std::size_t(id) >= outputs_.size()) return nullptr;
        return outputs_[std::size_t(id)];
    }
    std::shared_ptr<InputDevice> inputDevice(int id) const override {
        std::lock_guard lock(mutex_);
        if (id == kWaveMapper) id = defaultIn_;
        if (id < 0 || std::size_t(id) >= inputs_.size()) return nullptr;
        return inputs_[std::size_t(id)];
    }

    int outputCaps(int id, DeviceCaps& caps) override { return capsOf(outputDevice(id), caps); }
    int inputCaps(int id, DeviceCaps& caps) override { return capsOf(inputDevice(id), caps); }

    // The id is the index in the list. Devices are only appended, so ids given out earlier stay
    // valid. A null device gives -1.
    int addOutputDevice(std::shared_ptr<OutputDevice> device) override {
        if (!device) return -1;
        std::lock_guard lock(mutex_);
        outputs_.push_back(std::move(device));
        return int(outputs_.size() - 1);
    }
    int addInputDevice(std::shared_ptr<InputDevice> device) override {
        if (!device) return -1;
        std::lock_guard lock(mutex_);
        inputs_.push_back(std::move(device));
        return int(inputs_.size() - 1);
    }

    // ---- outputs

    int openOutput(AudioHandle* handle, int deviceId, const WaveFormatEx& format,
                   const AudioCallback& callback, unsigned flags) override {
        auto device = outputDevice(deviceId);
        WaveFormatEx native;
        std::unique_ptr<SampleConverter> conv;
        int code = plan(device.get(), deviceId, format, flags, native, conv);
        // A query ends here, before the handle is looked at, so it may pass a null one and creates
        // no stream.
        if (code != kAudioOk || (flags & kOpenQuery)) return code;
        if (!handle || (callback.target && !messageTargets().exists(callback.target)))
            return kAudioInvalidParam;
        // The number is used up even if the device then fails to open. Counting starts at 1, and a
        // closed handle's number is not given out again, so a stale handle is not found in the
        // map.
        AudioHandle h = ++nextHandle_;
        auto s = std::make_shared<OutStream>(*this, device, h, callback, format, native,
                                             std::move(conv));
        double gain = 1.0;
        if (callback.target) {
            std::lock_guard lock(mutex_);
            auto g = gains_.find(callback.target);
            if (g != gains_.end()) gain = g->second;
        }
        // Set before the device opens, since it may start pulling at once and the first frames
        // must have the right level.
        s->setGain(gain);
        code = device->open(native, *s, s->ds_);
        // The stream is not in the map yet, so leaving here destroys it and ends whatever side the
        // device may have set up.
        if (code != kAudioOk) return code;
        {
            std::lock_guard lock(mutex_);
            outs_.emplace(h, s);
        }
        *handle = h;
        s->notify(kMsgWaveOutOpen, nullptr);
        return kAudioOk;
    }

    int prepareOutput(AudioHandle handle, WaveBuffer* b) override {
        return prepare(findOut(handle).get(), b);
    }
    int unprepareOutput(AudioHandle handle, WaveBuffer* b) override {
        return unprepare(findOut(handle).get(), b);
    }

    int write(AudioHandle handle, WaveBuffer* b) override {
        auto s = findOut(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Write)) return code;
        // This form of check, used throughout the class, relies on kAudioOk being 0.
        if (int code = checkQueueable(b)) return code;
        s->write(b);
        // Comes after the buffer is queued, so a pull that follows finds it.
        s->ds_->kick();
        return kAudioOk;
    }

    int outputPosition(AudioHandle handle, std::uint32_t* bytes) override {
        auto s = findOut(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Position)) return code;
        if (!bytes) return kAudioInvalidParam;
        // Brings the played count up to date first; otherwise the position would be that of the
        // device's last report.
        s->ds_->sync();
        *bytes = s->position();
        return kAudioOk;
    }

    int resetOutput(AudioHandle handle) override {
        auto s = findOut(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Reset)) return code;
        // First settles what was already played, then returns the remaining buffers, and stops the
        // device last, when the queue is empty.
        s->ds_->sync();
        s->reset();
        s->ds_->stop();
        return kAudioOk;
    }

    int closeOutput(AudioHandle handle) override {
        auto s = findOut(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Close)) return code;
        s->ds_->sync(); // buffers due by now are done
        if (s->busy()) return kAudioStillPlaying;
        // The device side ends before the close message is sent, so that message is the stream's
        // last. The local pointer keeps the stream alive past its removal from the map.
        s->shutdown();
        {
            std::lock_guard lock(mutex_);
            outs_.erase(handle);
        }
        s->notify(kMsgWaveOutClose, nullptr);
        return kAudioOk;
    }

    // ---- inputs

    int openInput(AudioHandle* handle, int deviceId, const WaveFormatEx& format,
                  const AudioCallback& callback, unsigned flags) override {
        auto device = inputDevice(deviceId);
        WaveFormatEx native;
        std::unique_ptr<SampleConverter> conv;
        int code = plan(device.get(), deviceId, format, flags, native, conv);
        if (code != kAudioOk || (flags & kOpenQuery)) return code;
        if (!handle || (callback.target && !messageTargets().exists(callback.target)))
            return kAudioInvalidParam;
        AudioHandle h = ++nextHandle_;
        auto s =
            std::make_shared<InStream>(*this, device, h, callback, format, native, std::move(conv));
        code = device->open(native, *s, s->ds_);
        if (code != kAudioOk) return code;
        {
            std::lock_guard lock(mutex_);
            ins_.emplace(h, s);
        }
        *handle = h;
        s->notify(kMsgWaveInOpen, nullptr);
        return kAudioOk;
    }

    int prepareInput(AudioHandle handle, WaveBuffer* b) override {
        return prepare(findIn(handle).get(), b);
    }
    int unprepareInput(AudioHandle handle, WaveBuffer* b) override {
        return unprepare(findIn(handle).get(), b);
    }

    int addBuffer(AudioHandle handle, WaveBuffer* b) override {
        auto s = findIn(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::AddBuffer)) return code;
        if (int code = checkQueueable(b)) return code;
        // Such a buffer could not hold a single frame. Output has no such check, because produce()
        // finishes empty buffers by a mark.
        if (b->length < s->callerBlock()) return kAudioInvalidParam;
        // What was captured before the buffer came is not the buffer's.
        if (s->started) s->ds_->sync();
        s->add(b);
        return kAudioOk;
    }

    int start(AudioHandle handle) override {
        auto s = findIn(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Start)) return code;
        // Starting twice is no error. The flag is set only after the device has started, so a
        // failed start can be tried again.
        if (s->started) return kAudioOk;
        if (int code = s->ds_->start()) return code;
        s->started = true;
        return kAudioOk;
    }

    // The order is the reverse of resetOutput: the device stops while buffers are still queued,
    // because the audio it hands over then needs somewhere to go. The stream stays open and can be
    // started again.
    int resetInput(AudioHandle handle) override {
        auto s = findIn(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Reset)) return code;
        if (s->started) s->ds_->stop(); // hands over what was captured up to now
        s->started = false;
        s->reset();
        return kAudioOk;
    }

    int closeInput(AudioHandle handle) override {
        auto s = findIn(handle);
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Close)) return code;
        // The sync may fill and finish buffers that are due. If any remain after it, even partly
        // filled ones, the close is refused until the caller resets.
        if (s->started) s->ds_->sync();
        if (s->busy()) return kAudioStillPlaying;
        s->shutdown();
        {
            std::lock_guard lock(mutex_);
            ins_.erase(handle);
        }
        s->notify(kMsgWaveInClose, nullptr);
        return kAudioOk;
    }

    std::string errorText(int code) const override { return audioErrorText(code); }

    // Applies to the target's open outputs and is remembered for those it opens later. Written as
    // !(gain >= 0) the test also rejects NaN, which gain < 0 would let through.
    int setOutputGain(TargetId target, double gain) override {
        if (!target || !(gain >= 0)) return kAudioInvalidParam;
        std::vector<std::shared_ptr<OutStream>> open;
        {
            std::lock_guard lock(mutex_);
            // Entries of vanished targets are dropped on each call, so the map does not grow with
            // every target that ever set a gain. A gain of 1.0 needs no entry, as openOutput
            // assumes it.
            std::erase_if(gains_, [](const auto& g) { return !messageTargets().exists(g.first); });
            if (gain == 1.0)
                gains_.erase(target);
            else
                gains_[target] = gain;
            for (auto& [h, s] : outs_)
                if (s->reportsTo(target)) open.push_back(s);
        }
        for (auto& s : open)
            s->setGain(gain);
        return kAudioOk;
    }

    // ---- the rest

    MessageTargets& targets() override { return messageTargets(); }
    std::int64_t ticks() override { return clock().ticks(); }
    void sleep(std::int64_t ms) override { clock().sleep(ms); }
    bool waitSignal(Signal& signal, std::int64_t ms) override {
        return clock().waitSignal(signal, ms);
    }
    void waitDispatching(std::int64_t ms) override { clock().waitDispatching(ms); }
    std::unique_ptr<SampleConverter> createConverter(const WaveFormatEx& from,
                                                     const WaveFormatEx& to,
                                                     ConvertQuality quality) override {
        return platform::createConverter(from, to, quality);
    }

private:
    static int capsOf(const std::shared_ptr<AudioDevice>& device, DeviceCaps& caps) {
        if (!device) return kAudioBadDeviceId;
        if (int code = device->injectedFailure(AudioOp::Caps)) return code;
        caps = device->caps();
        // "Default" in a name is how callers ask for the default device.
        for (std::size_t at; (at = caps.name.find("Default")) != std::string::npos;)
            caps.name.replace(at, 7, "default");
        return kAudioOk;
    }

    // Checks an open and finds the device's own format for it (with a converter when mapped).
    int plan(AudioDevice* device, int deviceId, const WaveFormatEx& format, unsigned flags,
             WaveFormatEx& native, std::unique_ptr<SampleConverter>& conv) {
        // The mapper without a device means there is nothing to map to, while any other id is
        // simply wrong.
        if (!device) return deviceId == kWaveMapper ? kAudioNoDriver : kAudioBadDeviceId;
        if (int code = device->injectedFailure(flags & kOpenQuery ? AudioOp::Query : AudioOp::Open))
            return code;
        if (!plausibleFormat(format)) return kAudioBadFormat;
        native = format;
        if (device->supports(format)) return kAudioOk;
        // Conversion is allowed only if the caller asks for it by flag or uses the mapper id;
        // otherwise a format the device lacks is an error. The device's closest format is checked
        // again before use, since it is only a suggestion.
        bool mapped = (flags & kOpenMapped) || deviceId == kWaveMapper;
        if (!mapped) return kAudioBadFormat;
        native = device->closest(format);
        if (!device->supports(native)) return kAudioBadFormat;
        conv = platform::createConverter(format, native, ConvertQuality::Fast);
        return conv ? kAudioOk : kAudioBadFormat;
    }

    static int prepare(StreamBase* s, WaveBuffer* b) {
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Prepare)) return code;
        // A null data pointer is accepted with length 0, which makes an empty buffer that can
        // still be queued for output.
        if (!b || (!b->data && b->length)) return kAudioInvalidParam;
        b->flags = b->flags.load() | kBufferPrepared;
        return kAudioOk;
    }

    static int unprepare(StreamBase* s, WaveBuffer* b) {
        if (!s) return kAudioInvalidHandle;
        if (int code = s->device().injectedFailure(AudioOp::Unprepare)) return code;
        if (!b) return kAudioInvalidParam;
        // A queued buffer is still in use by the stream. The caller has to wait until it is done,
        // or reset the stream, before releasing it.
        if (b->flags.load() & kBufferInQueue) return kAudioStillPlaying;
        b->flags = b->flags.load() & ~kBufferPrepared;
        return kAudioOk;
    }

    // A buffer may be in one queue at a time. Queued twice, it would be finished twice and its
    // flags would no longer tell its state.
    static int checkQueueable(WaveBuffer* b) {
        if (!b) return kAudioInvalidParam;
        std::uint32_t f = b->flags.load();
        if (!(f & kBufferPrepared)) return kAudioUnprepared;
        if (f & kBufferInQueue) return kAudioStillPlaying;
        return kAudioOk;
    }

    // The lock covers only the lookup. The returned shared pointer keeps the stream object alive
    // while the caller works with it after the lock is released.
    std::shared_ptr<OutStream> findOut(AudioHandle h) {
        std::lock_guard lock(mutex_);
        auto it = outs_.find(h);
        return it == outs_.end() ? nullptr : it->second;
    }
    std::shared_ptr<InStream> findIn(AudioHandle h) {
        std::lock_guard lock(mutex_);
        auto it = ins_.find(h);
        return it == ins_.end() ? nullptr : it->second;
    }
    // Guards the device lists, the stream maps and the gains. It is not held while a stream's own
    // lock is taken, so the two cannot deadlock.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<OutputDevice>> outputs_;
    std::vector<std::shared_ptr<InputDevice>> inputs_;
    int defaultOut_ = -1, defaultIn_ = -1;
    std::unordered_map<AudioHandle, std::shared_ptr<OutStream>> outs_;
    std::unordered_map<AudioHandle, std::shared_ptr<InStream>> ins_;
    std::unordered_map<TargetId, double> gains_; // outputs' gains by their callback target
    std::atomic<AudioHandle> nextHandle_{0};
    std::atomic<std::uint64_t> sequence_{0};
};

void StreamBase::finish(WaveBuffer* b, unsigned message) {
    // The sequence number is written before the done flag, and the flag before the notification,
    // so whoever sees the buffer done or gets the message also finds its number.
    b->sequence = host_.nextSequence();
    b->flags = (b->flags.load() & ~kBufferInQueue) | kBufferDone;
    notify(message, b);
}

// Set by setHost and not owned here; null means host() uses its own.
std::atomic<Host*> g_installed{nullptr};

} // namespace

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Host> createHost(const HostOptions& options) {
    std::string backend = options.backend;
    if (backend.empty())
        if (const char* env = std::getenv("DOVRIN_AUDIO")) backend = env;
    if (backend.empty()) backend = "portaudio";
    if (backend != "virtual" && backend != "portaudio") {
        audioLog("DOVRIN_AUDIO=" + backend + " is not known; using PortAudio");
        backend = "portaudio";
    }
    return std::make_unique<HostImpl>(backend);
}

Host& host() {
    // An installed host is looked up on every call, so setHost takes effect at once, and the
    // built-in one, with its device search, is made only when first needed.
    if (Host* h = g_installed.load()) return *h;
    // Never destroyed: device threads and the clock may still reach it while statics go.
    static Host* own = createHost().release();
    return *own;
}

// The given host must outlive its use, and references from earlier host() calls keep pointing to
// the previous one. Null goes back to the built-in host.
void setHost(Host* h) {
    g_installed.store(h);
}

} // namespace platform
