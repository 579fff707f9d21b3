// A line recording with silence detection on the manual clock: 10 s, 60 s and 600 s of noise
// bursts and pauses from the simulated modem's far end (the lengths can be given), recorded to
// a file until 8 s of silence stop it, and the silence cut back to one second. It shows seconds
// of audio recorded per second of CPU, and checks what was recorded: the sound's length and the
// second of silence, within one second. A second figure is the peak scan of one one-second
// buffer alone.
//
//   record_silence [--pairs N] [seconds ...]     (N: runs of each length)

#include "bench/paired.h"
#include "bench/recorded.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playaudio.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

struct Recording {
    double total = -1; // seconds in the file
    double sound = 0;  // from the first to the last loud sample
};

// One recording of `seconds` of sound (bursts of 3 s with 5 s pauses, ending in a burst), with
// a limit past its end as a mailbox has.
Recording recordOnce(int seconds) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    auto host = platform::createHost({"virtual"});
    platform::setHost(host.get());
    Recording recorded;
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

        // The pauses keep the silence watch busy without ending it.
        int t = 0;
        for (; t + 8 < seconds; t += 8) {
            sim.farEnd(0).sendNoise(30000, 3000);
            sim.farEnd(0).sendSilence(5000);
        }
        sim.farEnd(0).sendNoise(30000, (seconds - t) * 1000);
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/bench.wav").toStdString();
        CPlayAudio player;
        player.m_nWaveInId = int(waveIn);
        player.m_bPhoneLine = true;
        player.m_bSilenceDetect = true;
        player.m_nSilenceSeconds = 8;
        player.StartRecording(path, seconds + 60);
        clock.advance(std::int64_t(seconds + 20) * 1000);
        player.StopRecording();
        clock.advance(1000);
        const auto samples = bench::recordedSamples(path);
        recorded.total = double(samples.size()) / 8000;
        recorded.sound = bench::soundSeconds(samples, 1000);
    }
    platform::setHost(nullptr);
    host.reset();
    platform::setClock(nullptr);
    return recorded;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 2;
    const std::vector<double> lengths = bench::sizes(argc, argv, {10, 60, 600}, runs);
    bool allRight = true;
    std::printf("line recording with silence detection, best of %d runs\n", runs);
    for (double length : lengths) {
        const int seconds = int(length);
        double best = 1e300;
        Recording recorded;
        for (int r = 0; r < runs; ++r) {
            const bench::Cost c = bench::measure([&] {
                recorded = recordOnce(seconds);
                return true;
            });
            best = std::min(best, c.cpu);
        }
        // All the sound, and the one second of the silence that the cut leaves.
        const double within = bench::atMost(1.0);
        const bool right = std::abs(recorded.sound - seconds) <= within &&
                           std::abs(recorded.total - (seconds + 1)) <= within;
        allRight = allRight && right;
        std::printf("%5d s of sound: recorded %.2f s holding %.2f s of sound (expected %d s and "
                    "%d s, %s), %.0f s of audio per CPU second\n",
                    seconds, recorded.total, recorded.sound, seconds + 1, seconds,
                    right ? "right" : "WRONG", (seconds + 20) / std::max(best, 1e-9));
    }

    // The peak scan of one second of line audio.
    std::vector<std::int16_t> samples(8000);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-30000, 30000);
    for (auto& s : samples)
        s = std::int16_t(d(rng));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    constexpr int kScans = 20000;
    volatile int peak = 0;
    const bench::Cost scan = bench::measure([&] {
        for (int i = 0; i < kScans; ++i)
            peak = peak + CPlayAudio::BufferPeak(bytes, std::uint32_t(samples.size() * 2), 16);
        return true;
    });
    std::printf("peak scan of a one-second buffer: %.2f us\n", scan.wall / kScans * 1e6);
    std::printf("recorded lengths %s\n", allRight ? "right" : "WRONG");
    return allRight ? 0 : 1;
}
