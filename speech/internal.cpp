#include "speech/internal.h"

#include <array>
#include <cstring>
#include <mutex>

namespace dvs5 {

bool streamFormat(int number, platform::WaveFormatEx& format) {
    static constexpr std::array<std::uint32_t, 9> kRates = {8000,  11025, 12000, 16000, 22050,
                                                            24000, 32000, 44100, 48000};
    if (number < 4 || number > 39) return false;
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
        observer = s.observer;
    }
    if (observer) observer(ssml);
}

namespace {
// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is not one.
std::size_t sequenceAt(std::string_view text, std::size_t p) {
    const auto c = static_cast<unsigned char>(text[p]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (p + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto d = static_cast<unsigned char>(text[p + i]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}
} // namespace

std::string_view cutText(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool copyText(std::string_view text, char* buffer, int length) {
    if (!buffer || length < 1) return false;
    std::string_view cut = cutText(text, std::size_t(length - 1));
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return true;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t p = 0; p < text.size();) {
        std::size_t n = sequenceAt(text, p);
        if (n == 0) {
            out += ' ';
            ++p;
        } else {
            out.append(text.substr(p, n));
            p += n;
        }
    }
    return out;
}

} // namespace dvs5
