/*
 * Runs one line's audio as a chain of ticks on the clock's device timers. A tick pulls the local
 * frame from the port, mixes in the queued digit jobs, records and decodes the result, then builds
 * the frame from the far end and pushes it to the port. mutex_ guards the state shared between the
 * callers and the ticks, and gen_ makes a tick of an earlier start or stop return without work.
 * What happened is collected in events_, which onEvents announces and takeEvents fetches. The
 * object must be held by a shared_ptr, since ticks keep only a weak one.
 */
#include "platform/tapi/simmedia.h"

#include "platform/clock.h"

// spandsp's headers depend on their order: telephony.h first.
// clang-format off
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/tone_generate.h>
#include <spandsp/dtmf.h>
}
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::tapi {

namespace {
constexpr std::size_t kFrame = MediaPort::kFrameSamples;
constexpr std::size_t kMaxSent = std::size_t{MediaPort::kRate} * 600; // ten minutes
// Past the limit sent_ loses its oldest minute in one go, as erasing the front of a vector for
// each frame would move ten minutes of samples every time.
constexpr std::size_t kSentDrop = std::size_t{MediaPort::kRate} * 60;

std::size_t samplesFor(std::int64_t ms) {
    return ms <= 0 ? 0 : static_cast<std::size_t>(ms) * MediaPort::kRate / 1000;
}

std::int64_t msFor(std::size_t samples) {
    return static_cast<std::int64_t>(samples) * 1000 / MediaPort::kRate;
}

// Adds in int and clips: 30000 + 10000 gives 32767, where a 16-bit sum would wrap to -25536.
std::int16_t mix(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(std::clamp(int{a} + int{b}, -32768, 32767));
}

bool isDtmfDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#';
}
} // namespace

std::vector<std::int16_t> renderDtmf(const std::string& digits, int onMs, int offMs) {
    std::vector<std::int16_t> out;
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    for (char c : digits) {
        char d = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::size_t tone = samplesFor(onMs);
        std::size_t at = out.size();
        out.resize(at + tone + samplesFor(offMs), 0);
        if (!isDtmfDigit(d)) continue; // anything else is a pause of the same length
        dtmf_tx_set_timing(tx, onMs, 0);
        dtmf_tx_put(tx, &d, 1);
        std::size_t made = 0;
        while (made < tone) {
            int n = dtmf_tx(tx, out.data() + at + made, static_cast<int>(tone - made));
            // The rest of the tone's span stays silent, so later digits keep their place.
            if (n <= 0) break;
            made += static_cast<std::size_t>(n);
        }
    }
    dtmf_tx_free(tx);
    return out;
}

SimMedia::SimMedia(std::shared_ptr<MediaPort> port, const LineSpec& spec)
    : port_(std::move(port)), spec_(spec) {
    tx_ = dtmf_tx_init(nullptr);
    // Both decoders call back from inside dtmf_rx, which tick runs with mutex_ held.
    sentRx_ = dtmf_rx_init(nullptr, &SimMedia::onHeard, this);
    lineRx_ = dtmf_rx_init(nullptr, &SimMedia::onDetected, this);
}

SimMedia::~SimMedia() {
    stop();
    dtmf_tx_free(tx_);
    dtmf_rx_free(sentRx_);
    dtmf_rx_free(lineRx_);
}

void SimMedia::start(std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        // A call moving between audio states starts again with the same serial; its frames and
        // records go on unbroken.
        if (running_ && serial_ == serial) return;
        if (serial_ != serial) {
            // A new call: forget the last one's audio.
            generated_.clear();
            heard_.clear();
            detected_.clear();
            sent_.clear();
            sentStart_ = -1;
            far_.clear();
            undetected_.clear();
            farRead_ = farWritten_ = 0;
            jobs_.clear();
            inJob_ = false;
            // Initialises the existing decoder in place, so that half a digit from the last call
            // cannot complete in this one.
            dtmf_rx_init(sentRx_, &SimMedia::onHeard, this);
            dtmf_rx_init(lineRx_, &SimMedia::onDetected, this);
        }
        running_ = true;
        serial_ = serial;
        // A tick scheduled before now carries the old number and stops at its check, so only the
        // new chain goes on.
        ++gen_;
        scheduleTick(0);
    }
    port_->begin(serial);
}

void SimMedia::stop() {
    bool was;
    {
        std::lock_guard lock(mutex_);
        was = running_;
        running_ = false;
        ++gen_;
        if (tickHandle_ != 0) {
            clock().cancelDevice(tickHandle_);
            tickHandle_ = 0;
        }
        if (inJob_ || !jobs_.empty()) {
            events_.push_back({EventKind::GenerateCancelled, serial_, 0, clock().ticks(), 0});
            jobs_.clear();
            inJob_ = false;
        }
    }
    // Outside the lock like begin, and only for the stop that really ended a run.
    if (was) port_->end();
}

bool SimMedia::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void SimMedia::generate(const std::string& digits, std::uint32_t onMs) {
    std::lock_guard lock(mutex_);
    if (inJob_ || !jobs_.empty()) {
        events_.push_back({EventKind::GenerateCancelled, serial_, 0, clock().ticks(), 0});
        jobs_.clear();
        inJob_ = false;
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
        Job job;
        job.digit = c;
        if (c == '!') {
            job.length = samplesFor(spec_.flashMs);
        } else if (c == ',') {
            job.length = samplesFor(spec_.pauseMs);
        } else {
            job.tone = samplesFor(onMs);
            // With onMs 100 the job lasts 200 ms: 100 ms of tone and 100 ms of silence.
            job.length = 2 * job.tone;
        }
        // Only the last job reports GenerateDone, so a string gives one such event however long it
        // is.
        job.last = i + 1 == digits.size();
        jobs_.push_back(job);
    }
}

void SimMedia::cancelGenerate() {
    std::lock_guard lock(mutex_);
    if (inJob_ || !jobs_.empty())
        events_.push_back({EventKind::GenerateCancelled, serial_, 0, clock().ticks(), 0});
    jobs_.clear();
    inJob_ = false;
}

void SimMedia::appendFar(const std::vector<std::int16_t>& samples, bool undetected) {
    std::lock_guard lock(mutex_);
    // Ranges count samples since the call began: with 800 written, 160 more marked samples give
    // [800, 960), and sample 960 is heard again.
    if (undetected && !samples.empty())
        undetected_.emplace_back(farWritten_, farWritten_ + samples.size());
    far_.insert(far_.end(), samples.begin(), samples.end());
    farWritten_ += samples.size();
}

void SimMedia::appendKeys(const std::string& digits, int onMs, int offMs, bool undetected) {
    appendFar(renderDtmf(digits, onMs, offMs), undetected);
}

void SimMedia::clearFar() {
    std::lock_guard lock(mutex_);
    // Keeps farWritten_ - farRead_ equal to the size of far_, on which the ranges in undetected_
    // depend.
    farRead_ = farWritten_;
    far_.clear();
    undetected_.clear();
}

std::vector<SimMedia::Event> SimMedia::takeEvents() {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    out.swap(events_);
    return out;
}

std::vector<DigitRecord> SimMedia::generated() const {
    std::lock_guard lock(mutex_);
    return generated_;
}

std::vector<HeardDigit> SimMedia::heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

std::vector<HeardDigit> SimMedia::detected() const {
    std::lock_guard lock(mutex_);
    return detected_;
}

std::vector<std::int16_t> SimMedia::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::int64_t SimMedia::sentStart() const {
    std::lock_guard lock(mutex_);
    return sentStart_;
}

void SimMedia::scheduleTick(std::int64_t delayMs) {
    std::weak_ptr<SimMedia> weak = weak_from_this();
    std::uint64_t gen = gen_;
    tickHandle_ = clock().scheduleDevice(delayMs, [weak, gen] {
        if (auto self = weak.lock()) self->tick(gen);
    });
}

// Fills the frame from one job after another. A job may start or end inside a frame, its position
// being kept in jobPos_ between calls; with 20 ms frames a job of 100 ms started at a frame's
// first sample takes five of them.
void SimMedia::renderGenerated(std::int16_t* frame, std::int64_t frameStart) {
    std::size_t pos = 0;
    while (pos < kFrame) {
        if (!inJob_) {
            if (jobs_.empty()) return;
            job_ = jobs_.front();
            jobs_.pop_front();
            inJob_ = true;
            jobPos_ = 0;
            jobStart_ = frameStart + msFor(pos);
            if (job_.tone > 0) {
                char d = job_.digit;
                if (isDtmfDigit(d)) {
                    dtmf_tx_set_timing(tx_, static_cast<int>(msFor(job_.tone)), 0);
                    dtmf_tx_put(tx_, &d, 1);
                }
            }
        }
        std::size_t n = std::min(kFrame - pos, job_.length - jobPos_);
        if (job_.digit == '!') {
            std::fill(frame + pos, frame + pos + n, std::int16_t{0}); // on hook: nothing passes
        } else if (jobPos_ < job_.tone) {
            std::size_t toneN = std::min(n, job_.tone - jobPos_);
            std::int16_t tone[kFrame] = {};
            int made = dtmf_tx(tx_, tone, static_cast<int>(toneN));
            for (int i = 0; i < made; ++i)
                frame[pos + i] = mix(frame[pos + i], tone[i]);
        }
        pos += n;
        jobPos_ += n;
        if (jobPos_ >= job_.length) {
            std::int64_t end = frameStart + msFor(pos);
            // The record ends with the tone, while GenerateDone carries the end of the pause after
            // it.
            std::int64_t toneEnd = job_.tone > 0 ? jobStart_ + msFor(job_.tone) : end;
            generated_.push_back({job_.digit, jobStart_, toneEnd});
            inJob_ = false;
            if (job_.last) events_.push_back({EventKind::GenerateDone, serial_, 0, end, 0});
        }
    }
}

void SimMedia::setFarMachine(FarMachine machine) {
    std::lock_guard lock(mutex_);
    machine_ = std::move(machine);
}

void SimMedia::tick(std::uint64_t gen) {
    std::int16_t out[kFrame];
    {
        std::lock_guard lock(mutex_);
        if (!running_ || gen != gen_) return;
        frameTime_ = clock().ticks();
    }
    port_->pullFrame(out); // outside the lock: the source may take its time

    std::int16_t in[kFrame] = {};
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        // stop or a new start may have come while the lock was open.
        if (!running_ || gen != gen_) return;
        renderGenerated(out, frameTime_);

        if (sentStart_ < 0) sentStart_ = frameTime_;
        if (sent_.size() + kFrame > kMaxSent) {
            sent_.erase(sent_.begin(), sent_.begin() + kSentDrop);
            // sentStart_ stays the time of the oldest sample kept: one minute dropped moves it by
            // 60000 ms.
            sentStart_ += msFor(kSentDrop);
        }
        sent_.insert(sent_.end(), out, out + kFrame);
        dtmf_rx(sentRx_, out, static_cast<int>(kFrame));
        if (reportAudio.load()) {
            int peak = 0;
            for (std::int16_t s : out)
                peak = std::max(peak, std::abs(int{s}));
            if (peak > 0) events_.push_back({EventKind::Audio, serial_, 0, frameTime_, peak});
        }

        // From the far end: what it queued, silence when nothing is.
        std::int16_t detect[kFrame];
        for (std::size_t i = 0; i < kFrame; ++i) {
            std::uint64_t at = farRead_;
            if (!far_.empty()) {
                in[i] = far_.front();
                far_.pop_front();
                ++farRead_;
            }
            while (!undetected_.empty() && undetected_.front().second <= at)
                undetected_.pop_front();
            bool muted = !undetected_.empty() && undetected_.front().first <= at &&
                         at < undetected_.front().second && at < farWritten_;
            // Only the detector's copy is silenced; the port still gets the tone.
            detect[i] = muted ? 0 : in[i];
        }
        dtmf_rx(lineRx_, detect, static_cast<int>(kFrame));
        if (machine_) {
            std::int16_t answer[kFrame];
            // Runs with mutex_ held, so the machine must not call back into this object's locking
            // methods. Its answer is mixed in after the detector has run, so lineRx_ does not hear
            // it.
            machine_(out, answer, kFrame);
            for (std::size_t i = 0; i < kFrame; ++i)
                in[i] = mix(in[i], answer[i]);
        }

        notify = !events_.empty();
        // Scheduled under the lock, so that a later stop finds this handle and cancels it.
        scheduleTick(MediaPort::kFrameMs);
    }
    port_->pushFrame(in);
    // After the lock is released, because the handler may call takeEvents.
    if (notify && onEvents) onEvents();
}

void SimMedia::onHeard(void* user, const char* digits, int len) {
    auto* self = static_cast<SimMedia*>(user);
    for (int i = 0; i < len; ++i) {
        // frameTime_ is the start of the frame in which the digit was recognised, not the moment
        // the tone began.
        self->heard_.push_back({digits[i], self->frameTime_});
        self->events_.push_back(
            {EventKind::HeardDigit, self->serial_, digits[i], self->frameTime_, 0});
    }
}

void SimMedia::onDetected(void* user, const char* digits, int len) {
    auto* self = static_cast<SimMedia*>(user);
    for (int i = 0; i < len; ++i) {
        self->detected_.push_back({digits[i], self->frameTime_});
        self->events_.push_back(
            {EventKind::DetectedDigit, self->serial_, digits[i], self->frameTime_, 0});
    }
}

} // namespace platform::tapi
