/*
 * Holds the small services the other parts lean on: stream format numbers, scripted failures for
 * tests, and text copying. The failure entries and the synthesis observer share one static Script
 * and its mutex, so tests may set them while another thread reads them.
 */
#include "speech/internal.h"

#include "platform/utf8.h"

#include <array>
#include <cstring>
#include <mutex>

namespace dvs5 {

bool streamFormat(int number, platform::WaveFormatEx& format) {
    static constexpr std::array<std::uint32_t, 9> kRates = {8000,  11025, 12000, 16000, 22050,
                                                            24000, 32000, 44100, 48000};
    if (number < 4 || number > 39) return false;
    // Number 22 is 18 past the first: 18 / 4 = 4 picks 22050 Hz, and 18 % 4 = 2 picks 16-bit mono.
    const int index = (number - 4) / 4, kind = (number - 4) % 4;
    const std::uint16_t bits = kind < 2 ? 8 : 16;
    const std::uint16_t channels = kind % 2 == 0 ? 1 : 2;
    format = platform::pcmFormat(kRates[std::size_t(index)], channels, bits);
    return true;
}

namespace {
struct Script {
    std::mutex mutex;
    struct Entry {
        std::int32_t code = 0;
        int times = 0;
    };
    std::array<Entry, std::size_t(Step::Count_)> entries{};
    std::function<void(const std::string&)> observer;
};

Script& script() {
    static Script s;
    return s;
}
} // namespace

void scriptFailure(Step step, std::int32_t code, int times) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.entries[std::size_t(step)] = {code, times};
}

void clearFailures() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.entries = {};
}

std::int32_t scripted(Step step) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    auto& e = s.entries[std::size_t(step)];
    if (e.times == 0 || e.code == 0) return 0;
    // Only a positive count runs down; a negative one keeps failing until cleared.
    if (e.times > 0) --e.times;
    return e.code;
}

void setSynthObserver(std::function<void(const std::string& ssml)> observer) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

void observeSynth(const std::string& ssml) {
    std::function<void(const std::string&)> observer;
    {
        auto& s = script();
        std::lock_guard lock(s.mutex);
        // Copied so that the observer runs without the lock and may itself call the script
        // functions.
        observer = s.observer;
    }
    if (observer) observer(ssml);
}

std::string_view cutText(std::string_view text, std::size_t bytes) {
    return platform::utf8::cut(text, bytes);
}

bool copyText(std::string_view text, char* buffer, int length) {
    if (!buffer || length < 1) return false;
    // One byte is kept for the NUL, so a length of 1 gives an empty text and still succeeds.
    std::string_view cut = cutText(text, std::size_t(length - 1));
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return true;
}

std::string validUtf8(std::string_view text) {
    return platform::utf8::withBlanksForInvalid(text);
}

} // namespace dvs5
