#pragma once

// What a benchmark recorded: the samples of an 8000 Hz 16-bit mono wave file, read back on
// their own (not through the code under test), and where the sound in them lies.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::int16_t> recordedSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            const std::size_t n = std::min<std::size_t>(size, file.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(n);
            std::memcpy(samples.data(), file.data() + at + 8, n * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Seconds from the first to the last sample louder than the threshold (0 when none is).
inline double soundSeconds(const std::vector<std::int16_t>& samples, int threshold,
                           double rate = 8000) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > threshold) {
            if (first == samples.size()) first = i;
            last = i;
        }
    return first < samples.size() ? double(last + 1 - first) / rate : 0;
}

} // namespace bench
