// The mapper: ten minutes of 44.1 kHz mono played through an open that converts it for a device
// that only takes 8 kHz. Target (Release build): a real-time factor above 100, that is the ten
// minutes converted and played in under 6 s.

#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kSeconds = 600;

const std::vector<std::int16_t>& tenMinutes() {
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> v(kRate * kSeconds);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / kRate));
        return v;
    }();
    return samples;
}

// The whole layer: a mapped open on an 8 kHz device, paced by a test clock.
void MappedPlayback(benchmark::State& state) {
    const auto& samples = tenMinutes();
    for (auto _ : state) {
        platform::ManualClock clock;
        platform::setClock(&clock);
        auto host = platform::createHost({"virtual"});
        platform::PacedDeviceOptions o;
        o.name = "Line";
        o.formats = {platform::pcmFormat(8000, 1, 16)};
        auto line = std::make_shared<platform::ClockPacedOutput>(o);
        int id = host->addOutputDevice(line);
        platform::Signal done;
        platform::AudioHandle h = 0;
        auto t0 = std::chrono::steady_clock::now();
        host->openOutput(&h, id, platform::pcmFormat(kRate, 1, 16),
                         platform::AudioCallback::toSignal(done), platform::kOpenMapped);
        platform::WaveBuffer b;
        b.data = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(samples.data()));
        b.length = std::uint32_t(samples.size() * 2);
        host->prepareOutput(h, &b);
        done.reset();
        host->write(h, &b);
        host->waitSignal(done, (kSeconds + 1) * 1000);
        double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        host->closeOutput(h);
        platform::setClock(nullptr);
        if (!b.done()) state.SkipWithError("the playback did not end");
        state.counters["realtime_factor"] = double(kSeconds) / real;
    }
}
BENCHMARK(MappedPlayback)->Unit(benchmark::kMillisecond)->Iterations(3);

// The converter alone, in the 20 ms pieces a device asks for.
void ConverterOnly(benchmark::State& state) {
    const auto& samples = tenMinutes();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        auto conv = platform::createConverter(platform::pcmFormat(kRate, 1, 16),
                                              platform::pcmFormat(8000, 1, 16));
        auto t0 = std::chrono::steady_clock::now();
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples.data());
        const std::size_t piece = kRate / 50 * 2;
        std::size_t total = 0;
        for (std::size_t at = 0; at < samples.size() * 2; at += piece) {
            out.clear();
            conv->convert(p + at, std::min(piece, samples.size() * 2 - at), out);
            total += out.size();
        }
        out.clear();
        conv->flush(out);
        benchmark::DoNotOptimize(total += out.size());
        double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["realtime_factor"] = double(kSeconds) / real;
    }
}
BENCHMARK(ConverterOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
