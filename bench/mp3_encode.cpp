// MP3 conversion of a ten-minute message (8 kHz, 16-bit mono) at 48 kbit/s: the encoder thread
// on the 32 kHz copy the window prepares, against the lame command on the same copy with the
// same bit rate, mode and quality. Target: ours takes at most 1.2 times the command's time.
// The result is the best of three runs of each.

#include "foundation/core/ctwave.h"
#include "foundation/core/mp3encode.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr std::uint32_t kRate = 8000;
constexpr std::uint32_t kSeconds = 600;
constexpr int kBitrate = 48;
constexpr int kRuns = 3;

void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, std::uint16_t(v & 0xffff));
    put16(s, std::uint16_t(v >> 16));
}

// Something like a voice: a few wandering tones with noise and pauses.
void writeMessage(const std::string& path) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 300);
    std::string data;
    data.reserve(kRate * kSeconds * 2);
    for (std::uint32_t i = 0; i < kRate * kSeconds; ++i) {
        const double t = double(i) / kRate;
        const double envelope = std::fmod(t, 3.0) < 2.2 ? 1.0 : 0.05;
        const double v = envelope * (5000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                                     2500 * std::sin(2 * M_PI * 720 * t)) +
                         noise(random);
        put16(data, std::uint16_t(std::int16_t(std::clamp(v, -32767.0, 32767.0))));
    }
    std::string file = "RIFF";
    put32(file, std::uint32_t(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 1);
    put32(file, kRate);
    put32(file, kRate * 2);
    put16(file, 2);
    put16(file, 16);
    file += "data";
    put32(file, std::uint32_t(data.size()));
    std::ofstream(path, std::ios::binary) << file << data;
}

double seconds(std::int64_t ms) {
    return double(ms) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    const std::string folder = dir.path().toStdString();
    const std::string message = folder + "/msg.wav";
    const std::string input = folder + "/msg32.wav";
    writeMessage(message);

    auto& clock = platform::clock();
    std::int64_t t0 = clock.ticks();
    {
        CtWave wave;
        if (!wave.ConvertTo32kHz(message, input)) {
            std::fprintf(stderr, "the 32 kHz copy cannot be made\n");
            return 2;
        }
    }
    const std::int64_t convertMs = clock.ticks() - t0;

    std::int64_t ours = INT64_MAX, command = INT64_MAX;
    for (int run = 0; run < kRuns; ++run) {
        TMP3Encode encoder;
        encoder.FreeOnTerminate = false;
        encoder.InputPath = input;
        encoder.OutputPath = folder + "/ours.mp3";
        encoder.Bitrate = kBitrate;
        t0 = clock.ticks();
        encoder.Start();
        encoder.wait();
        ours = std::min(ours, clock.ticks() - t0);
        if (!encoder.ErrorText.empty()) {
            std::fprintf(stderr, "encoder: %s\n", encoder.ErrorText.c_str());
            return 2;
        }

        QProcess lame;
        const QStringList args = {"--quiet",
                                  "-b",
                                  QString::number(kBitrate),
                                  "--cbr",
                                  "-q",
                                  "5",
                                  "-m",
                                  "m",
                                  "--resample",
                                  "32",
                                  "--noreplaygain",
                                  QString::fromStdString(input),
                                  QString::fromStdString(folder + "/lame.mp3")};
        t0 = clock.ticks();
        lame.start("lame", args);
        if (!lame.waitForFinished(600000) || lame.exitCode() != 0) {
            std::fprintf(stderr, "the lame command failed (is it installed?)\n");
            return 2;
        }
        command = std::min(command, clock.ticks() - t0);
    }

    const double ratio = double(ours) / double(std::max<std::int64_t>(command, 1));
    std::printf("10 min of 8 kHz at %d kbit/s, best of %d\n", kBitrate, kRuns);
    std::printf("  conversion to 32 kHz: %.3f s\n", seconds(convertMs));
    std::printf("  encoder thread:       %.3f s\n", seconds(ours));
    std::printf("  lame command:         %.3f s\n", seconds(command));
    std::printf("  ratio:                %.2f (target <= 1.20) %s\n", ratio,
                ratio <= 1.2 ? "ok" : "TOO SLOW");
    return ratio <= 1.2 ? 0 : 1;
}
