// One whole "leave a message" call in virtual time: the simulated modem rings twice, the call
// rig answers and starts the messenger, which greets, beeps, records 3 s of the caller's voice
// until 8 s of silence end it, finishes the message with its notification and closes. About
// 40 s of call time; the figure is the wall time per call.

#include "foundation/core/registry.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void LeaveAMessageCall(benchmark::State& state) {
    std::int64_t callMs = 0;
    bool closed = true;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home, registry;
        ::setenv("DOVRIN_HOME", home.path().toLocal8Bit().constData(), 1);
        ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
        platform::ManualClock clock;
        platform::setClock(&clock);
        {
            CRegistry settings;
            settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
            settings.SetSubKey("Default");
            settings.WriteString("UseSpeech", "0");
        }
        platform::makeFolders(platform::joinPath(platform::programFolder(), "Greetings"));
        WriteWave8k(platform::joinPath(platform::programFolder(), "Greetings/main.wav"),
                    ToneSamples(600, 1000));
        state.ResumeTiming();
        {
            CallRig rig(clock);
            rig.LoadMailboxes("calls.xml");
            rig.Open();
            rig.IncomingCall("Ann Smith", "7135551212", 2, 6000);
            rig.AdvanceUntil([&] { return rig.StartedAt >= 0; }, 15000);
            rig.AdvanceUntil([&] { return clock.ticks() - rig.StartedAt >= 4500; }, 10000, 100);
            rig.Far().sendTone(1000, 3000, 8000);
            closed = closed && rig.AdvanceUntil(
                                   [&] { return rig.FirstReport(MailBoxIOEvent::SessionClosed); },
                                   120000, 100);
            callMs = clock.ticks(); // from the first ring
        }
        platform::setClock(nullptr);
    }
    state.counters["call_s"] = double(callMs) / 1000;
    if (!closed) state.SkipWithError("the call did not close");
}
BENCHMARK(LeaveAMessageCall)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    ::setenv("DOVRIN_RESOURCES", DOVRIN_BENCH_RESOURCES, 0);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
