#pragma once

// The audio of one simulated line (internal to the simulated modem): a frame every 20 ms on the
// clock's device timers while a call carries audio. Towards the far end it mixes what the local
// side sends (its media port's source) with the digits, flashes and pauses it generates, records
// the result and decodes its touch tones; from the far end it plays the queued far-end audio into
// the media port's sink and runs the modem's own touch-tone detector over it.

#include "platform/tapi/mediaport.h"
#include "platform/tapi/simmodem.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct dtmf_tx_state_s;
struct dtmf_rx_state_s;

namespace platform::tapi {

struct SimMedia : std::enable_shared_from_this<SimMedia> {
    enum class EventKind { GenerateDone, GenerateCancelled, HeardDigit, DetectedDigit, Audio };
    struct Event {
        EventKind kind{};
        std::uint64_t serial = 0; // the call it belongs to
        char digit = 0;
        std::int64_t time = 0;
        int peak = 0;
    };

    SimMedia(std::shared_ptr<MediaPort> port, const LineSpec& spec);
    ~SimMedia();
    SimMedia(const SimMedia&) = delete;
    SimMedia& operator=(const SimMedia&) = delete;

    // Starts the frames of a call (idempotent for the same call) / stops them. A new call clears
    // what the last one recorded and what the far end had queued.
    void start(std::uint64_t serial);
    void stop();
    bool running() const;

    // Queues digits to generate; a generation still running is cancelled first. onMs is the
    // tone length (the pause after each tone is as long).
    void generate(const std::string& digits, std::uint32_t onMs);
    void cancelGenerate();

    // Far-end audio, queued after what is already queued. Tones marked `undetected` are not
    // reported by the modem's detector.
    void appendFar(const std::vector<std::int16_t>& samples, bool undetected = false);
    void appendKeys(const std::string& digits, int onMs, int offMs, bool undetected);
    void clearFar();

    std::vector<Event> takeEvents();

    // A machine at the far end (its fax machine): each frame it hears what the line sent and
    // adds what it sends to the far end's audio. Runs on the media thread; empty: none.
    using FarMachine = std::function<void(const std::int16_t* heard, std::int16_t* out,
                                          std::size_t count)>;
    void setFarMachine(FarMachine machine);

    // Observations.
    std::vector<DigitRecord> generated() const;
    std::vector<HeardDigit> heard() const;
    std::vector<HeardDigit> detected() const;
    std::vector<std::int16_t> sent() const;
    std::int64_t sentStart() const;

    // Called (on the media thread) when events are waiting; the modem posts them to the UI.
    std::function<void()> onEvents;
    std::atomic<bool> reportAudio{false};

private:
    struct Job {
        char digit = 0;
        std::size_t length = 0; // samples in all
        std::size_t tone = 0;   // samples of tone at the start
        bool last = false;
    };

    void scheduleTick(std::int64_t delayMs);
    void tick(std::uint64_t gen);
    void renderGenerated(std::int16_t* frame, std::int64_t frameStart);
    static void onHeard(void* user, const char* digits, int len);
    static void onDetected(void* user, const char* digits, int len);

    const std::shared_ptr<MediaPort> port_;
    const LineSpec spec_;

    mutable std::mutex mutex_;
    bool running_ = false;
    std::uint64_t gen_ = 0;
    std::uint64_t serial_ = 0;
    std::uint64_t tickHandle_ = 0;
    std::int64_t frameTime_ = 0; // time of the frame being processed

    dtmf_tx_state_s* tx_ = nullptr;     // generated digits
    dtmf_rx_state_s* sentRx_ = nullptr; // what the far end hears
    dtmf_rx_state_s* lineRx_ = nullptr; // the modem's detector on what the far end sends
    std::deque<Job> jobs_;
    bool inJob_ = false;
    Job job_;
    std::size_t jobPos_ = 0;
    std::int64_t jobStart_ = 0;

    std::deque<std::int16_t> far_;
    std::uint64_t farRead_ = 0;
    std::uint64_t farWritten_ = 0;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> undetected_; // [from, to) sample ranges

    std::vector<DigitRecord> generated_;
    std::vector<HeardDigit> heard_;
    std::vector<HeardDigit> detected_;
    std::vector<std::int16_t> sent_;
    std::int64_t sentStart_ = -1;
    std::vector<Event> events_;
    FarMachine machine_;
};

// Renders digits as touch tones: each tone onMs long with offMs of silence after it.
std::vector<std::int16_t> renderDtmf(const std::string& digits, int onMs, int offMs);

} // namespace platform::tapi
