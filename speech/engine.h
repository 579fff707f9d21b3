#pragma once

// The process's one speech engine. The synthesiser is global and not re-entrant, so one engine
// thread runs every job of every object in order: utterances (synthesised one at a time) and the
// decoding of recorded audio.
//
// On a test clock the engine thread counts as a worker of the clock while it has work: a job is
// handed over only once the thread is awake, and the clock settles workers before it moves, so
// virtual time never outruns synthesis or decoding.

#include "speech/markup.h"

#include "platform/audio.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dvs5 {

// The rate at which the synthesiser speaks.
inline constexpr std::uint32_t kEngineRate = 22050;

struct VoiceInfo {
    std::string description; // what callers see, store and match
    std::string identifier;  // what the synthesiser loads
};

// Descriptions of the installed voices from (name, identifier) pairs: the name, with the
// identifier added when two voices share a name; at most 79 bytes.
std::vector<VoiceInfo>
describeVoices(const std::vector<std::pair<std::string, std::string>>& voices);

// Speech settings of one utterance on the object's scales (pitch -50..50, rate -30..30,
// volume 0..100; pitch and rate count only within -10..10).
struct SpeechSettings {
    std::string voice; // identifier
    int pitch = 0;
    int rate = 0;
    int volume = 100;
};
int engineWordsPerMinute(int rate);
int enginePitch(int pitch);

// Receives what synthesis makes: audio at kEngineRate, mono, 16-bit, and events at sample
// positions from the start of the utterance.
class SynthSink {
public:
    virtual ~SynthSink() = default;
    // False stops the synthesis.
    virtual bool audio(const std::int16_t* samples, std::size_t count) = 0;
    // code: 16 word, 4 sentence; position and length in bytes of the caller's text.
    virtual void event(int code, std::uint64_t sample, std::uint32_t position,
                       std::uint32_t length) = 0;
};

class Engine {
public:
    static Engine& instance();

    // 0 when the synthesiser is ready, else the code of its failure.
    std::int32_t status();
    // The installed voices (or those a test set) and the default one.
    std::vector<VoiceInfo> voices();
    VoiceInfo defaultVoice();
    // Tests replace the installed voices; an empty optional restores them.
    void setVoicesForTest(std::optional<std::vector<VoiceInfo>> voices);

    // Synthesises on the calling thread (serialised with every other synthesis); 0 or a code.
    std::int32_t synthesize(const Markup& markup, const SpeechSettings& settings, SynthSink& sink);

    // An object starts or stops using the engine thread; the last to stop ends it.
    void attach(platform::Host& host);
    void detach();
    // Runs the job on the engine thread after those queued before it.
    void post(std::function<void()> job);

private:
    Engine();
    void init();
    void loop();

    std::mutex synthMutex_; // the synthesiser itself
    std::once_flag initOnce_;
    std::int32_t status_ = 0;
    std::vector<VoiceInfo> installed_;
    std::optional<std::vector<VoiceInfo>> testVoices_;
    std::size_t defaultIndex_ = 0;
    std::string loadedVoice_;

    enum class State { Stopped, Starting, Idle, Waking, Running };
    std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = State::Stopped;
    std::uint64_t wakeups_ = 0; // times the thread came out of its wait
    bool stop_ = false;
    int users_ = 0;
    platform::Host* host_ = nullptr;
    platform::Signal wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

} // namespace dvs5
