// The mapper: ten minutes of 44.1 kHz mono (the length in seconds can be given) played through
// an open that converts it for a device that only takes 8 kHz, paced by a test clock, against
// `sox in.wav -r 8000 out.wav` on the same audio. Goal: at most 1.1 times the command's time.
// The converter alone, fed in the 20 ms pieces a device asks for, is shown beside it, and the
// whole-process ratio: this program run as `audio_mapper --play` (start, read the wave, play it,
// exit) against the command.
//
//   audio_mapper [--pairs N] [seconds]
//   audio_mapper --play FILE SECONDS     (one mapped playback of the wave; exit 0 when played)

#include "bench/paired.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 44100;

std::vector<std::int16_t> tone(std::size_t seconds) {
    std::vector<std::int16_t> v(kRate * seconds);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / kRate));
    return v;
}

void writeWave(const std::string& path, const std::vector<std::int16_t>& samples) {
    auto put = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += char((v >> (8 * i)) & 0xff);
    };
    const auto size = std::uint32_t(samples.size() * 2);
    std::string h = "RIFF";
    put(h, 36 + size, 4);
    h += "WAVEfmt ";
    put(h, 16, 4);
    put(h, 1, 2);
    put(h, 1, 2);
    put(h, kRate, 4);
    put(h, kRate * 2, 4);
    put(h, 2, 2);
    put(h, 16, 2);
    h += "data";
    put(h, size, 4);
    std::ofstream out(path, std::ios::binary);
    out << h;
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(size));
}

// The whole layer: a mapped open on an 8 kHz device; the frames the device took.
std::size_t mappedPlayback(const std::vector<std::int16_t>& samples, std::size_t seconds) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    std::size_t frames = 0;
    {
        auto host = platform::createHost({"virtual"});
        platform::PacedDeviceOptions o;
        o.name = "Line";
        o.formats = {platform::pcmFormat(8000, 1, 16)};
        auto line = std::make_shared<platform::ClockPacedOutput>(o);
        const int id = host->addOutputDevice(line);
        line->startCapture();
        platform::Signal done;
        platform::AudioHandle h = 0;
        host->openOutput(&h, id, platform::pcmFormat(kRate, 1, 16),
                         platform::AudioCallback::toSignal(done), platform::kOpenMapped);
        platform::WaveBuffer b;
        b.data = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(samples.data()));
        b.length = std::uint32_t(samples.size() * 2);
        host->prepareOutput(h, &b);
        done.reset();
        host->write(h, &b);
        host->waitSignal(done, std::int64_t(seconds + 1) * 1000);
        host->closeOutput(h);
        if (b.done()) frames = line->capture().size() / 2;
    }
    platform::setClock(nullptr);
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--play") {
        std::ifstream in(argv[2], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() <= 44) return 1;
        std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
        std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        return mappedPlayback(samples, std::size_t(std::atoi(argv[3]))) > 0 ? 0 : 1;
    }
    int pairs = 5;
    const auto seconds = std::size_t(bench::sizes(argc, argv, {600}, pairs).front());
    const auto samples = tone(seconds);
    char dirTemplate[] = "/tmp/bench-mapper-XXXXXX";
    if (!::mkdtemp(dirTemplate)) return 2;
    const std::string dir = dirTemplate, in = dir + "/in.wav", out = dir + "/out.wav";
    writeWave(in, samples);

    std::size_t frames = 0;
    bench::Pairs p;
    const bool ran = bench::runPairs(
        pairs,
        [&](bench::Cost& c) {
            c = bench::measure([&] { return (frames = mappedPlayback(samples, seconds)) > 0; });
            if (!frames) std::fprintf(stderr, "the playback did not end\n");
            return frames > 0;
        },
        [&](bench::Cost& c) {
            const bool ok = bench::runCommand({"sox", in, "-r", "8000", out}, c);
            if (!ok) std::fprintf(stderr, "the sox command failed (is it installed?)\n");
            return ok;
        },
        p);
    bench::Pairs whole;
    const std::string self = bench::selfPath();
    const bool ranWhole =
        ran && bench::runPairs(
                   pairs,
                   [&](bench::Cost& c) {
                       return bench::runCommand({self, "--play", in, std::to_string(seconds)}, c);
                   },
                   [&](bench::Cost& c) { return bench::runCommand({"sox", in, "-r", "8000", out}, c); },
                   whole);
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir.c_str());
    if (!ran || !ranWhole) return 2;

    // The converter alone.
    std::vector<std::uint8_t> converted;
    const bench::Cost alone = bench::measure([&] {
        auto conv = platform::createConverter(platform::pcmFormat(kRate, 1, 16),
                                              platform::pcmFormat(8000, 1, 16));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        const std::size_t piece = kRate / 50 * 2;
        std::size_t total = 0;
        for (std::size_t at = 0; at < samples.size() * 2; at += piece) {
            converted.clear();
            conv->convert(bytes + at, std::min(piece, samples.size() * 2 - at), converted);
            total += converted.size();
        }
        converted.clear();
        conv->flush(converted);
        return total + converted.size() > 0;
    });

    std::printf("%zu s of 44.1 kHz mono for an 8 kHz device, median of %d pairs\n", seconds, pairs);
    bench::printPairs("mapped playback against sox -r 8000", p, 1.1);
    std::printf("%-44s %zu frames played (%zu expected), real-time factor %.0f\n", "", frames,
                seconds * 8000, double(seconds) / p.oursWall());
    std::printf("%-44s the converter alone: real-time factor %.0f\n", "",
                double(seconds) / alone.wall);
    std::printf("%-44s whole process: ours %.3f s, sox %.3f s, ratio %.2f\n", "",
                whole.oursWall(), whole.theirsWall(), whole.ratio());
    if (frames + 8 < seconds * 8000 || frames > seconds * 8000 + 8) {
        std::fprintf(stderr, "the device played %zu frames\n", frames);
        return 2;
    }
    return bench::finish(p.ratio(), 1.1);
}
