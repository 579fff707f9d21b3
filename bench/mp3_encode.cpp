// MP3 of a wave file as the MP3 window makes it: the 32000 Hz 16-bit mono copy
// (CtWave::ConvertTo32kHz into a temporary file), then the encoder thread at 48 kbit/s, against
// the lame command on the same source file with the same bit rate, mode, rate and quality.
// Sources: a 44.1 kHz stereo wave and an 8 kHz mono line recording, 60 s and 600 s by default
// (the sizes in seconds can be given as arguments). Goal: at most 1.1 times the command's time.
// Beside it the whole-process ratio: this program run as `mp3_encode --encode` (start, encode,
// exit) against the command.
//
//   mp3_encode [--pairs N] [seconds ...]
//   mp3_encode --encode SOURCE OUTPUT     (one MP3 of the source; exit 0 when made)

#include "bench/paired.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/mp3encode.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kBitrate = 48;

void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, std::uint16_t(v & 0xffff));
    put16(s, std::uint16_t(v >> 16));
}

// Something like a voice (a few wandering tones with noise and pauses) in every channel, the
// second channel a little different from the first.
void writeSource(const std::string& path, std::uint32_t rate, unsigned channels, double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 300);
    const auto frames = std::uint32_t(rate * seconds);
    std::string data;
    data.reserve(std::size_t(frames) * channels * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double envelope = std::fmod(t, 3.0) < 2.2 ? 1.0 : 0.05;
        for (unsigned c = 0; c < channels; ++c) {
            const double v =
                envelope * (5000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t) + 30 * c) * t) +
                            2500 * std::sin(2 * M_PI * 720 * t) +
                            (rate > 16000 ? 1500 * std::sin(2 * M_PI * 6100 * t) : 0)) +
                noise(random);
            put16(data, std::uint16_t(std::int16_t(std::clamp(v, -32767.0, 32767.0))));
        }
    }
    std::string file = "RIFF";
    put32(file, std::uint32_t(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, std::uint16_t(channels));
    put32(file, rate);
    put32(file, rate * channels * 2);
    put16(file, std::uint16_t(channels * 2));
    put16(file, 16);
    file += "data";
    put32(file, std::uint32_t(data.size()));
    std::ofstream(path, std::ios::binary) << file << data;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Our path once: the 32 kHz copy, then the encoder thread. The time of the copy, if asked.
bool encodeOnce(const std::string& source, const std::string& temp, const std::string& output,
                std::string& error, double* convertSeconds = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    CtWave wave;
    if (!wave.ConvertTo32kHz(source, temp)) {
        error = "the 32 kHz copy cannot be made";
        return false;
    }
    if (convertSeconds)
        *convertSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    TMP3Encode encoder;
    encoder.FreeOnTerminate = false;
    encoder.InputPath = temp;
    encoder.TemporaryInput = true;
    encoder.OutputPath = output;
    encoder.Bitrate = kBitrate;
    encoder.Start();
    encoder.wait();
    error = encoder.ErrorText;
    return error.empty();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--encode") {
        std::string error;
        const bool ok = encodeOnce(argv[2], std::string(argv[3]) + ".32k.wav", argv[3], error);
        if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
        return ok ? 0 : 1;
    }
    int pairs = 5;
    const std::vector<double> lengths = bench::sizes(argc, argv, {60, 600}, pairs);
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    const std::string folder = dir.path().toStdString();

    struct Source {
        const char* name;
        std::uint32_t rate;
        unsigned channels;
    };
    const Source sources[] = {{"44.1 kHz stereo", 44100, 2},
                              {"8 kHz mono line recording", 8000, 1}};
    const std::string temp = folder + "/temp.wav", ours = folder + "/ours.mp3",
                      theirs = folder + "/lame.mp3";
    double worst = 0;
    std::printf("MP3 at %d kbit/s: conversion and encoder thread against lame, median of %d "
                "pairs\n",
                kBitrate, pairs);
    for (double seconds : lengths) {
        for (const Source& s : sources) {
            const std::string source = folder + "/source.wav";
            writeSource(source, s.rate, s.channels, seconds);
            double convertSeconds = 0;
            auto oursRun = [&](bench::Cost& cost) {
                std::string error;
                bool ok = false;
                cost = bench::measure(
                    [&] { return encodeOnce(source, temp, ours, error, &convertSeconds); }, &ok);
                if (!ok) std::fprintf(stderr, "ours: %s\n", error.c_str());
                return ok;
            };
            auto lameRun = [&](bench::Cost& cost) {
                const bool ok = bench::runCommand(
                    {"lame", "--quiet", "-b", std::to_string(kBitrate), "--cbr", "-q", "5", "-m",
                     "m", "--resample", "32", "--noreplaygain", source, theirs},
                    cost);
                if (!ok) std::fprintf(stderr, "the lame command failed (is it installed?)\n");
                return ok;
            };
            bench::Pairs p;
            if (!bench::runPairs(pairs, oursRun, lameRun, p)) return 2;
            const std::string self = bench::selfPath();
            auto oursProcess = [&](bench::Cost& cost) {
                const bool ok = bench::runCommand({self, "--encode", source, ours}, cost);
                if (!ok) std::fprintf(stderr, "ours as a process failed\n");
                return ok;
            };
            bench::Pairs whole;
            if (!bench::runPairs(pairs, oursProcess, lameRun, whole)) return 2;
            // Both made an MP3 of the same length: at a constant bit rate, the same size.
            const long long a = fileSize(ours), b = fileSize(theirs);
            if (a <= 0 || b <= 0 || std::abs(double(a - b)) > 0.02 * double(b)) {
                std::fprintf(stderr, "the MP3 files differ: %lld and %lld bytes\n", a, b);
                return 2;
            }
            char what[96];
            std::snprintf(what, sizeof what, "%g s of %s", seconds, s.name);
            bench::printPairs(what, p, 1.1);
            std::printf("%-44s conversion to 32 kHz %.3f s of it\n", "", convertSeconds);
            std::printf("%-44s whole process: ours %.3f s, lame %.3f s, ratio %.2f\n", "",
                        whole.oursWall(), whole.theirsWall(), whole.ratio());
            worst = std::max(worst, p.ratio());
        }
    }
    return bench::finish(worst, 1.1);
}
