// A line recording with silence detection on the manual clock: ten minutes of noise bursts and
// silence from the simulated modem's far end, written to a file and trimmed at the end. The
// counter is seconds of audio processed per second of CPU. A second case times the peak scan
// of one one-second buffer alone.

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playaudio.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

void RecordTenMinutes(benchmark::State& state) {
    constexpr int kSeconds = 600;
    for (auto _ : state) {
        platform::ManualClock clock;
        platform::setClock(&clock);
        auto host = platform::createHost({"virtual"});
        platform::setHost(host.get());
        {
            using namespace platform::tapi;
            SimModem sim;
            LineApp app = 0;
            LineHandle line = 0;
            std::uint32_t n = 0, version = 0;
            sim.lineInitialize(
                &app, "RecordBench", [](const TapiMessage&) {}, &n);
            sim.lineNegotiateAPIVersion(app, 0, kApiVersion14, kApiVersion14, &version);
            sim.lineOpen(app, 0, &line, version, 1, LINECALLPRIVILEGE_OWNER,
                         LINEMEDIAMODE_INTERACTIVEVOICE);
            sim.farEnd(0).offer();
            clock.runPending();
            const CallHandle call = sim.farEnd(0).call()->handle;
            sim.lineAnswer(call);
            clock.runPending();
            VarString id;
            sim.lineGetID(line, 0, call, LINECALLSELECT_CALL, "wave/in", &id);
            std::uint32_t waveIn = 0;
            if (id.data.size() >= 4) std::memcpy(&waveIn, id.data.data(), 4);

            // Bursts of 3 s with 5 s pauses keep the silence watch busy without ending it.
            for (int t = 0; t < kSeconds; t += 8) {
                sim.farEnd(0).sendNoise(30000, 3000);
                sim.farEnd(0).sendSilence(5000);
            }
            QTemporaryDir dir;
            CPlayAudio player;
            player.m_nWaveInId = int(waveIn);
            player.m_bPhoneLine = true;
            player.m_bSilenceDetect = true;
            player.m_nSilenceSeconds = 8;
            player.StartRecording((dir.path() + "/bench.wav").toStdString(), 0);
            clock.advance(std::int64_t(kSeconds + 20) * 1000);
            player.StopRecording();
        }
        platform::setHost(nullptr);
        host.reset();
        platform::setClock(nullptr);
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RecordTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

void PeakScanOfOneBuffer(benchmark::State& state) {
    std::vector<std::int16_t> samples(8000);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-30000, 30000);
    for (auto& s : samples)
        s = std::int16_t(d(rng));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CPlayAudio::BufferPeak(bytes, std::uint32_t(samples.size() * 2), 16));
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PeakScanOfOneBuffer);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
