#pragma once

// Speaking: an object's voice, its queued utterances and its output. The engine thread
// synthesises an utterance into wave buffers on the object's bound device; zero-length marker
// buffers between them carry the events, so each event reaches the owner's thread (as a done
// message) exactly when playback passes its sample position.

#include "speech/engine.h"
#include "speech/markup.h"

#include "platform/audio.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dvs5 {

// One event for the owner: a callback code with its two parameters.
struct SpeechEvent {
    int code = 0;
    std::int16_t wParam = 0;
    std::int32_t lParam = 0;
};

class AudioOut;

// One text of one object on its way to the device.
struct Utterance {
    Markup markup;
    SpeechSettings settings;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false}; // the engine is done with it
    std::atomic<std::int32_t> result{0};
    std::atomic<const platform::WaveBuffer*> endMarker{nullptr};
};

// The voice of an object: which voice it speaks with, the output it speaks on until one is bound,
// and the events waiting for the owner's thread.
class Voice {
public:
    std::string identifier;
    std::string description;
    std::shared_ptr<AudioOut> defaultOut;
    std::deque<SpeechEvent> events;
};

class AudioOut {
public:
    AudioOut(platform::Host& host, int device, const platform::WaveFormatEx& format,
             unsigned openFlags = 0);
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    int device() const { return device_; }
    const platform::WaveFormatEx& format() const { return format_; }
    platform::Host& host() { return host_; }
    // Set on every finished buffer (for waits that do not dispatch messages).
    platform::Signal& signal() { return signal_; }

    // Owner's thread. Takes an utterance: opens the device (events to `window`) when it is
    // closed; 0 or an audio result code.
    int begin(const std::shared_ptr<Utterance>& utterance, platform::TargetId window);
    // Cancels every utterance, drops what the device holds and closes it. True when something
    // was under way.
    bool stop();
    bool busy();
    // Owner's thread, once a wait saw its utterance played: closes the device now if it holds
    // nothing more, instead of when the done messages come, so the device is free for the next
    // open as the wait returns. The messages still bring the utterance's events.
    void release();
    // A done message: a finished buffer of this output. The events of a played marker are
    // added to `events`; the device closes once nothing is left. False when the buffer is not
    // one of ours.
    bool done(platform::WaveBuffer* buffer, std::deque<SpeechEvent>& events);

    // Engine thread: queues audio (in the output's format), then a marker; false once the
    // utterance is cancelled or the device refuses.
    bool write(const Utterance& utterance, const std::uint8_t* bytes, std::size_t count);
    bool mark(Utterance& utterance, const SpeechEvent& event, bool end);

private:
    struct Chunk {
        platform::WaveBuffer buffer;
        std::vector<std::uint8_t> data;
        const Utterance* utterance = nullptr;
        bool marker = false;
        bool end = false;
        SpeechEvent event;
    };
    bool queueLocked(std::unique_ptr<Chunk> chunk);
    void closeLocked();

    platform::Host& host_;
    const int device_;
    const platform::WaveFormatEx format_;
    const unsigned openFlags_;
    platform::Signal signal_;
    std::mutex mutex_;
    platform::AudioHandle handle_ = 0;
    std::list<std::unique_ptr<Chunk>> chunks_;           // queued and not yet seen done
    std::vector<std::shared_ptr<Utterance>> utterances_; // taken and not yet played out
};

// Engine thread: synthesises the utterance onto the output.
void speakOn(AudioOut& out, Utterance& utterance);

// The text of a failure of Speak.
const char* speakErrorText(std::int32_t code);
// The speaking code for an audio result of opening the device.
std::int32_t openFailureCode(int audioResult);

} // namespace dvs5
