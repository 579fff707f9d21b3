#pragma once

// Recognition: the decoder of one object (pocketsphinx with the US English model), the queue of
// recognition events that the owner's thread takes, and the recording device that feeds it.

#include "speech/jsgf.h"

#include "platform/audio.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dvs5 {

// Event ids as the speech interface numbers them.
inline constexpr int kEventPhraseStart = 37;
inline constexpr int kEventRecognition = 38;
inline constexpr int kEventFalseRecognition = 43;

struct RecoEvent {
    int id = 0;
    std::string text; // recognition: the words
    std::string rule; // recognition in command mode: the rule they match
};

// The events of one recognition context, queued by the engine thread for the owner's thread.
class RecoContext {
public:
    void setWindow(platform::Host* host, platform::TargetId window);
    void push(RecoEvent event);
    bool pop(RecoEvent& event);
    void clear();

private:
    std::mutex mutex_;
    std::deque<RecoEvent> events_;
    platform::Host* host_ = nullptr;
    platform::TargetId window_ = 0;
};

// One grammar of an object: its rules as loaded (working copy and the committed rules the
// recognizer uses), its state and its dictation.
class Grammar {
public:
    std::int64_t id = 0;
    bool enabled = true;
    bool dictationLoaded = false;
    bool dictationActive = false;
    std::vector<JsgfRule> working;
    std::vector<JsgfRule> committed;
    std::vector<std::string> active; // active rule names, in the order they were activated

    JsgfRule* workingRule(const std::string& name);
    bool hasCommittedRule(const std::string& name) const;
    void setActive(const std::string& name, bool on);
};

// Where the model lives.
struct ModelPaths {
    std::string acoustic, dictionary, languageModel;
    static ModelPaths installed();
};

class Recognizer {
public:
    // A decoder for the model; null with a code.
    static std::shared_ptr<Recognizer> create(std::int32_t& code);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The search to listen with: the command rules (null or empty: nothing is recognised) or
    // the model's language model. Only while not listening; false with a reason.
    bool useCommands(std::unique_ptr<CommandSearch> search, std::string& error);
    bool useDictation(std::string& error);
    bool dictation() const;

    // Listening on or off; off drops the utterance under way and audio still queued.
    void setListening(bool on, std::shared_ptr<RecoContext> context);
    std::uint64_t generation() const;

    // Engine thread: decodes recorded audio of the given format, taken while `generation` held.
    void decode(const std::vector<std::uint8_t>& bytes, const platform::WaveFormatEx& format,
                std::uint64_t generation, platform::Host& host);

private:
    Recognizer() = default;
    bool known(const std::string& word);

    mutable std::mutex mutex_;
    void* decoder_ = nullptr; // ps_decoder_t
    void* config_ = nullptr;  // cmd_ln_t
    std::unique_ptr<CommandSearch> commands_;
    bool dictation_ = false;
    bool lmLoaded_ = false;
    int searchCount_ = 0;
    std::string search_; // the decoder's current search; empty: none
    bool listening_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<RecoContext> context_;
    bool uttStarted_ = false;
    bool inSpeech_ = false;
    std::unique_ptr<platform::SampleConverter> converter_;
    platform::WaveFormatEx converterFrom_{};
    std::vector<std::uint8_t> scratch_;
};

// The recording device of an object, bound to a device in a format, open while listening.
class AudioIn {
public:
    explicit AudioIn(platform::Host& host) : host_(host) {}
    ~AudioIn();
    AudioIn(const AudioIn&) = delete;
    AudioIn& operator=(const AudioIn&) = delete;

    int device = platform::kWaveMapper;
    platform::WaveFormatEx format = platform::pcmFormat(8000, 1, 16);

    bool isOpen() const { return handle_ != 0; }
    // Opens the device with data messages to the window, queues the buffers and records; 0 or an
    // audio result code.
    int open(platform::TargetId window);
    void close();
    // A data message: the bytes the buffer holds; the buffer goes back to the device. False for
    // a message of an earlier open or an unknown buffer.
    bool take(platform::AudioHandle handle, platform::WaveBuffer* buffer,
              std::vector<std::uint8_t>& bytes);

private:
    struct Buffer {
        platform::WaveBuffer header;
        std::vector<std::uint8_t> data;
    };
    platform::Host& host_;
    platform::AudioHandle handle_ = 0;
    std::vector<std::unique_ptr<Buffer>> buffers_;
};

} // namespace dvs5
