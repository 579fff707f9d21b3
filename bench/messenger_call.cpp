// One whole "leave a message" call in virtual time: the simulated modem rings twice, the call
// rig answers and starts the messenger, which greets, beeps and records the caller's voice
// (30 s by default; the length in seconds can be given) until 8 s of silence end it, finishes
// the message with its notification and closes. It shows the wall time per call and checks the
// message: it holds the caller's voice (the silence before and after stays, as this mailbox does
// not cut it), with the voice's length within one second. Goal: the call in virtual time takes
// under a second of wall time (a 30 s message takes well under a tenth of that).
//
// The mailbox's "MaxRecord" limit (120 s in the call fixture) ends a longer message where
// it is reached; the bench raises it to fit the message unless --keep-limit is given.
//
//   messenger_call [--pairs N] [--keep-limit] [seconds]     (N: calls)

#include "bench/paired.h"
#include "bench/recorded.h"
#include "foundation/core/registry.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const kMain = "5B00A01"; // the fixture's first mailbox

struct Call {
    bool closed = false;
    double callSeconds = 0;
    double recorded = -1; // seconds in the message file
    double voice = 0;     // from the first to the last loud sample
    std::int32_t limit = 0;
};

Call leaveAMessage(int seconds, bool keepLimit) {
    Call result;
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
    {
        CallRig rig(clock);
        rig.LoadMailboxes("calls.xml");
        if (CMailBoxNode* main = rig.Mailbox(kMain)) {
            if (!keepLimit) main->MaxRecord = std::max(main->MaxRecord, seconds + 60);
            result.limit = main->MaxRecord;
        }
        rig.Open();
        rig.IncomingCall("Ann Smith", "7135551212", 2, 6000);
        rig.AdvanceUntil([&] { return rig.StartedAt >= 0; }, 15000);
        // Greeting, record timer and beep are past 4.5 s after the start.
        rig.AdvanceUntil([&] { return clock.ticks() - rig.StartedAt >= 4500; }, 10000, 100);
        rig.Far().sendTone(1000, seconds * 1000, 8000);
        result.closed =
            rig.AdvanceUntil([&] { return rig.FirstReport(MailBoxIOEvent::SessionClosed); },
                             std::int64_t(seconds + 120) * 1000, 100);
        result.callSeconds = double(clock.ticks()) / 1000;
        if (const CallRig::Report* taken = rig.FirstReport(MailBoxIOEvent::MessageTaken)) {
            const auto samples =
                bench::recordedSamples(RXCALL::FieldText(taken->record.MessageFile));
            result.recorded = double(samples.size()) / 8000;
            result.voice = bench::soundSeconds(samples, 2000);
        }
    }
    platform::setClock(nullptr);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    ::setenv("DOVRIN_RESOURCES", DOVRIN_BENCH_RESOURCES, 0);
    std::vector<char*> args;
    bool keepLimit = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-limit") == 0)
            keepLimit = true;
        else
            args.push_back(argv[i]);
    }
    int argCount = int(args.size());
    QCoreApplication app(argCount, args.data());
    int calls = 3;
    const int seconds = int(bench::sizes(argCount, args.data(), {30}, calls).front());

    double best = 1e300;
    Call call;
    for (int i = 0; i < calls; ++i) {
        const bench::Cost c = bench::measure([&] {
            call = leaveAMessage(seconds, keepLimit);
            return call.closed;
        });
        best = std::min(best, c.wall);
        if (!call.closed) break;
    }
    const bool right = call.closed && std::abs(call.voice - seconds) <= 1.0;
    const double goal = bench::atMost(1.0);
    const bool fast = best < goal;
    std::printf("a %d s message (mailbox limit %d s): the call took %.1f s of call time, %.3f s of "
                "wall time (best of %d)\n",
                seconds, call.limit, call.callSeconds, best, calls);
    if (!call.closed) std::printf("the call did not close\n");
    std::printf("the message holds %.2f s of voice in %.2f s (expected %d s of voice): %s\n",
                call.voice, call.recorded, seconds, right ? "right" : "WRONG");
    std::printf("wall time of the call %.3f s (goal < %.3g s) %s\n", best, goal,
                fast ? "met" : "MISSED");
    return right && fast ? 0 : 1;
}
