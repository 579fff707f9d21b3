/*
 * Plays utterances by cutting synthesised samples into a queue of device buffers with event
 * markers between them. begin() must come first, because write() and mark() refuse while no device
 * is open; speakOn() then runs the engine into an OutputSink, which feeds both. The chunks queued
 * there stay listed until done() is handed their buffer, passes on a marker's event and frees the
 * chunk. One mutex guards the handle, the chunks and the utterance list, so stop() can cut in
 * between any two buffers.
 */
#include "speech/speaker.h"

#include "speech/internal.h"

#include <algorithm>

namespace dvs5 {

namespace {
const platform::WaveFormatEx kEngineFormat = platform::pcmFormat(kEngineRate, 1, 16);
} // namespace

AudioOut::AudioOut(platform::Host& host, int device, const platform::WaveFormatEx& format,
                   unsigned openFlags)
    : host_(host), device_(device), format_(format), openFlags_(openFlags) {}

// The chunks go last: until the reset and close are through, the device may still point into their
// data.
AudioOut::~AudioOut() {
    std::lock_guard lock(mutex_);
    for (auto& u : utterances_)
        u->cancelled = true;
    utterances_.clear();
    closeLocked();
    chunks_.clear(); // the device holds none of them any more
}

// A device that is already open is reused, so utterances follow one another without a gap for
// reopening. If the open fails, the utterance is not listed and the caller gets the host's code.
int AudioOut::begin(const std::shared_ptr<Utterance>& utterance, platform::TargetId window) {
    std::lock_guard lock(mutex_);
    if (!handle_) {
        platform::AudioHandle h = 0;
        int code = host_.openOutput(&h, device_, format_, platform::AudioCallback{window, &signal_},
                                    openFlags_);
        if (code != platform::kAudioOk) return code;
        handle_ = h;
    }
    utterances_.push_back(utterance);
    return platform::kAudioOk;
}

// The chunks stay listed here. When their done messages come, done() no longer finds the
// utterance, so it frees them without passing on events.
bool AudioOut::stop() {
    std::lock_guard lock(mutex_);
    const bool any = !utterances_.empty();
    for (auto& u : utterances_)
        u->cancelled = true;
    utterances_.clear();
    closeLocked();
    return any;
}

bool AudioOut::busy() {
    std::lock_guard lock(mutex_);
    return !utterances_.empty();
}

void AudioOut::release() {
    std::lock_guard lock(mutex_);
    // The close refuses while the device still holds a buffer that is not done.
    if (handle_ && host_.closeOutput(handle_) == platform::kAudioOk) handle_ = 0;
}

void AudioOut::closeLocked() {
    if (!handle_) return;
    // The reset has to precede the close, which is refused while buffers are outstanding.
    host_.resetOutput(handle_); // every buffer is done; their messages free them later
    host_.closeOutput(handle_);
    handle_ = 0;
}

bool AudioOut::done(platform::WaveBuffer* buffer, std::deque<SpeechEvent>& events) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(chunks_.begin(), chunks_.end(),
                           [&](const auto& c) { return &c->buffer == buffer; });
    if (it == chunks_.end()) return false;
    Chunk& c = **it;
    if (c.marker) {
        // The chunk's raw pointer is only compared, never followed, since the utterance may
        // already be gone after stop(). Finding it in the list proves it is alive.
        auto u = std::find_if(utterances_.begin(), utterances_.end(),
                              [&](const auto& p) { return p.get() == c.utterance; });
        if (u != utterances_.end() && !(*u)->cancelled) events.push_back(c.event);
        if (c.end && u != utterances_.end()) utterances_.erase(u);
    }
    // The handle is 0 here when stop() or release() closed the device before this message came.
    if (handle_) host_.unprepareOutput(handle_, &c.buffer);
    chunks_.erase(it);
    // Nothing left to say: the device is free for others until the next utterance.
    if (utterances_.empty() && handle_ && host_.closeOutput(handle_) == platform::kAudioOk)
        handle_ = 0;
    return true;
}

// The chunk lives on the heap, so the buffer address given to the device holds when ownership
// moves into the list. A marker has no data and goes out with a null pointer and length 0.
bool AudioOut::queueLocked(std::unique_ptr<Chunk> chunk) {
    chunk->buffer.data = chunk->data.empty() ? nullptr : chunk->data.data();
    chunk->buffer.length = std::uint32_t(chunk->data.size());
    if (host_.prepareOutput(handle_, &chunk->buffer) != platform::kAudioOk) return false;
    // Listed before the write, so the chunk is known as ours whenever its done message comes.
    chunks_.push_back(std::move(chunk));
    // The lock is held throughout, so the last entry is still this chunk when a refused write
    // takes it back.
    if (host_.write(handle_, &chunks_.back()->buffer) != platform::kAudioOk) {
        chunks_.pop_back();
        return false;
    }
    return true;
}

bool AudioOut::write(const Utterance& utterance, const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    // stop() sets the flag under the same lock, so nothing of a cancelled utterance is queued
    // after it returns.
    if (utterance.cancelled || !handle_) return false;
    auto c = std::make_unique<Chunk>();
    // Copied because the caller reuses its bytes at once, while the device reads them later.
    c->data.assign(bytes, bytes + count);
    c->utterance = &utterance;
    return queueLocked(std::move(c));
}

bool AudioOut::mark(Utterance& utterance, const SpeechEvent& event, bool end) {
    std::lock_guard lock(mutex_);
    if (utterance.cancelled || !handle_) return false;
    auto c = std::make_unique<Chunk>();
    c->utterance = &utterance;
    c->marker = true;
    c->end = end;
    c->event = event;
    const platform::WaveBuffer* header = &c->buffer;
    if (end) utterance.endMarker = header; // before the write: its done may come at once
    if (!queueLocked(std::move(c))) {
        if (end) utterance.endMarker = nullptr;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Turns what the synthesiser makes into the output's buffers and markers.
class OutputSink final : public SynthSink {
public:
    OutputSink(AudioOut& out, Utterance& u) : out_(out), u_(u), format_(out.format()) {
        if (!platform::sameFormat(format_, kEngineFormat))
            conv_ =
                out.host().createConverter(kEngineFormat, format_, platform::ConvertQuality::Fast);
    }

    bool start() { return ok_ = out_.mark(u_, {1, 0, 0}, false); }

    bool audio(const std::int16_t* samples, std::size_t count) override {
        if (!ok_ || u_.cancelled) return false;
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples);
        if (conv_)
            conv_->convert(p, count * 2, pending_);
        else
            pending_.insert(pending_.end(), p, p + count * 2);
        ok_ = drain(false);
        return ok_ && !u_.cancelled;
    }

    void event(int code, std::uint64_t sample, std::uint32_t position,
               std::uint32_t length) override {
        // Converts an engine sample index to an output frame, multiplying first to keep precision.
        // At an output rate of twice kEngineRate, sample 500 becomes frame 1000.
        const std::uint64_t frame = sample * format_.samplesPerSec / kEngineRate;
        // Clamped to fit the narrower signed fields: a length of 40000 is passed as 32767 instead
        // of turning negative.
        SpeechEvent e{code, std::int16_t(std::min<std::uint32_t>(length, 32767)),
                      std::int32_t(std::min<std::uint32_t>(position, INT32_MAX))};
        events_.push_back({frame, e});
    }

    void finish() {
        if (!ok_ || u_.cancelled) return;
        // The flush brings out what the converter still holds, so it must come before the last
        // drain.
        if (conv_) conv_->flush(pending_);
        if (drain(true)) out_.mark(u_, {2, 0, 0}, true);
    }

private:
    // Writes what is ready, cut at the events that fall inside it; `all` places the rest too.
    bool drain(bool all) {
        const std::size_t block = format_.blockAlign;
        while (!events_.empty()) {
            const std::uint64_t ready = written_ + pending_.size() / block;
            std::uint64_t at = std::max(events_.front().first, written_);
            if (at > ready && !all) break;
            at = std::min(at, ready);
            if (at > written_ && !put(std::size_t(at - written_) * block)) return false;
            if (!out_.mark(u_, events_.front().second, false)) return false;
            events_.pop_front();
        }
        // Only whole frames go out; with 4-byte frames, 10 pending bytes send 8 and keep 2 for the
        // next call.
        const std::size_t whole = pending_.size() - pending_.size() % block;
        return whole == 0 || put(whole);
    }

    // Bytes leave pending_ and count as written even when the output refuses them; the false
    // result then ends the sink's work.
    bool put(std::size_t bytes) {
        const bool ok = out_.write(u_, pending_.data(), bytes);
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(bytes));
        written_ += bytes / format_.blockAlign;
        return ok;
    }

    AudioOut& out_;
    Utterance& u_;
    const platform::WaveFormatEx format_;
    std::unique_ptr<platform::SampleConverter> conv_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t written_ = 0; // frames written so far
    // Each event is paired with its output frame. Only the front is examined, so events are marked
    // in the order they arrived.
    std::deque<std::pair<std::uint64_t, SpeechEvent>> events_;
    bool ok_ = true;
};

} // namespace

void speakOn(AudioOut& out, Utterance& utterance) {
    if (!utterance.cancelled) {
        OutputSink sink(out, utterance);
        if (sink.start()) {
            utterance.result =
                Engine::instance().synthesize(utterance.markup, utterance.settings, sink);
            // Also after a failure: the end marker ends the speech for the owner.
            sink.finish();
        }
    }
    // Set on every path, also when cancelled or refused at the start, and only after the sink is
    // destroyed. The result stays as it was if synthesis never ran.
    utterance.finished = true;
}

// Returns string literals, so the caller must not free them.
const char* speakErrorText(std::int32_t code) {
    switch (code) {
    case kPointer:
        return "Invalid pointer";
    case kInvalidFlags:
        return "Invalid flags specified for this operation";
    case kDeviceBusy:
        return "Timeout occurred on synchronous call device probably busy";
    case kOutOfMemory:
        return "Exceeded available memory";
    case kInvalidArg:
        return "One or more parameters are invalid";
    default:
        return "Unknown";
    }
}

// Meant for failures only: kAudioOk would also fall through to kFail.
std::int32_t openFailureCode(int audioResult) {
    switch (audioResult) {
    case platform::kAudioAllocated:
        return kDeviceBusy;
    case platform::kAudioNoMemory:
        return kOutOfMemory;
    case platform::kAudioInvalidParam:
        return kInvalidArg;
    default:
        return kFail;
    }
}

} // namespace dvs5
