#pragma once

// Wave files for tests, made and read back without the system's own wave code, so that a fault
// there cannot hide itself. Reading goes through sox.

#include <cstdint>
#include <string>
#include <vector>

// A sine of that many milliseconds at 8000 Hz.
std::vector<std::int16_t> ToneSamples(double hz, int ms, int peak = 10000);
// A 16-bit mono PCM wave file at the rate; its folder is made when missing.
void WriteWave8k(const std::string& path, const std::vector<std::int16_t>& samples,
                 std::uint32_t rate = 8000);
// The samples as sox decodes them to 8 kHz, 16-bit, mono; empty when sox fails.
std::vector<std::int16_t> SoxSamples(const std::string& path);
// What soxi says of the file; empty when it fails.
std::string SoxInfo(const std::string& path);
