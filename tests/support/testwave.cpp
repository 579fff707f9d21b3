/*
 * Makes sine samples, writes them out as a wave file with a hand-built header, and reads wave
 * files back by running sox and soxi as child processes. The calls block, giving a child process
 * up to 10 seconds.
 */
#include "tests/support/testwave.h"

#include "platform/paths.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <fstream>

std::vector<std::int16_t> ToneSamples(double hz, int ms, int peak) {
    // 8 samples make a millisecond at 8000 Hz, so 20 ms gives 160; a negative time gives none.
    std::vector<std::int16_t> s(std::size_t(std::max(ms, 0)) * 8);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(std::lround(peak * std::sin(2 * M_PI * hz * double(i) / 8000)));
    return s;
}

void WriteWave8k(const std::string& path, const std::vector<std::int16_t>& samples,
                 std::uint32_t rate) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) platform::makeFolders(path.substr(0, slash));
    std::ofstream o(path, std::ios::binary);
    auto put = [&o](std::uint32_t v, int bytes) {
        o.write(reinterpret_cast<const char*>(&v), bytes);
    };
    const auto data = std::uint32_t(samples.size() * 2);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 100 samples are 200 bytes of data, so 236 is
    // written for a file of 244. The rate goes into the header alone; samples are not resampled.
    put(36 + data, 4);
    o.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    o.write("data", 4);
    put(data, 4);
    o.write(reinterpret_cast<const char*>(samples.data()), data);
}

std::vector<std::int16_t> SoxSamples(const std::string& path) {
    QProcess sox;
    sox.start("sox", {QString::fromStdString(path), "-t", "raw", "-e", "signed-integer", "-b", "16",
                      "-c", "1", "-r", "8000", "-"});
    if (!sox.waitForFinished(10000) || sox.exitCode() != 0) return {};
    const QByteArray raw = sox.readAllStandardOutput();
    // Two bytes make a sample; an odd last byte is dropped.
    std::vector<std::int16_t> s(std::size_t(raw.size()) / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

std::string SoxInfo(const std::string& path) {
    QProcess soxi;
    soxi.start("soxi", {QString::fromStdString(path)});
    if (!soxi.waitForFinished(10000)) return {};
    return soxi.readAllStandardOutput().toStdString();
}
