#pragma once

// Audio of the simulated line as files and speech: the line's format is 8000 Hz, 16-bit mono.
// A wave file of another PCM format is converted on reading.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kLineRate = 8000;
// The longest audio a client may send into the line at once: ten minutes.
inline constexpr std::size_t kMaxLineSamples = std::size_t(10) * 60 * kLineRate;

// The samples of a PCM wave file in the line's format; false with the reason when the file
// cannot be read or holds no PCM audio.
bool ReadLineWave(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);
// Writes the samples as an 8000 Hz, 16-bit mono wave file; false with the reason.
bool WriteLineWave(const std::string& path, const std::vector<std::int16_t>& samples,
                   std::string& error);
// The text spoken by espeak-ng, in the line's format; false with the reason.
bool SpeakToLineSamples(const std::string& text, std::vector<std::int16_t>& samples,
                        std::string& error);
