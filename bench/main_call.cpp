// One whole answered call through the main window in virtual time: the simulated modem rings
// four times with caller ID, the window answers on ring 4, its messenger greets, beeps and
// records 3 s of the caller's voice until silence ends it, and the window files the call in its
// history and list. It prints the wall time per call; the goal is under 0.5 s in a Release-like
// build.
//
//   main_call [--pairs N]     (N: calls)

#include "app/incominghistory.h"
#include "app/mainform.h"
#include "app/profile.h"
#include "bench/paired.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playorsayque.h"
#include "tests/support/testwave.h"

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frees what the window let go with deleteLater, as the program's event loop does; without a
// loop they would outlive the call and the clock their threads wait on.
void freeDeferred() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool advanceUntil(platform::ManualClock& clock, const std::function<bool()>& done,
                  std::int64_t maxMs) {
    for (std::int64_t t = 0; t <= maxMs; t += 20) {
        if (done()) return true;
        clock.advance(20);
        freeDeferred();
    }
    return done();
}

// True when the call left a message in the history.
bool oneCall() {
    QTemporaryDir home, registry;
    ::setenv("DOVRIN_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    platform::ManualClock clock;
    platform::setClock(&clock);
    bool ok = false;
    {
        platform::tapi::SimModem sim;
        platform::tapi::setProvider(&sim);
        const std::string folder = platform::programFolder();
        platform::makeFolders(platform::joinPath(folder, "Greetings"));
        WriteWave8k(platform::joinPath(folder, "Greetings/main.wav"), ToneSamples(600, 1000));
        std::filesystem::copy_file(std::string(DOVRIN_BENCH_FIXTURES) + "/calls.xml",
                                   platform::joinPath(folder, "MailBoxes.xml"));
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.WriteString("AnswerOn", "4");
        SetRecordText(s.Record().ModemName, "Simulated Voice Modem");
        s.SaveProfile();
        Program() = ProgramState();
        Program().Profile = "Default";
        {
            TMainForm form;
            form.SetTimedBox([](const MainBoxRequest&) { return MsgBoxResult::Ok; });
            form.SetNotes(std::make_unique<CNotes>());
            clock.advance(TMainForm::kStartupMs);
            form.Call().OpenModem("Simulated Voice Modem", nullptr);
            platform::tapi::FarEnd& far = sim.farEnd(0);
            far.offer();
            far.rings(4, 6000);
            far.callerId("Alice", "5551234567", platform::tapi::LINECALLPARTYID_NAME | platform::tapi::LINECALLPARTYID_ADDRESS,
                         clock.ticks() + 1000);
            if (advanceUntil(
                    clock, [&] { return form.Call().State().Messenger != nullptr; }, 30000)) {
                const std::int64_t started = clock.ticks();
                advanceUntil(clock, [&] { return clock.ticks() - started >= 4500; }, 10000);
                far.sendTone(1000, 3000, 8000);
                ok = advanceUntil(
                    clock,
                    [&] {
                        return !form.Call().State().Messenger &&
                               !form.Call().MessengerWindowCloseTimer()->running();
                    },
                    60000);
                ok = ok && form.Incoming().Records().Count() == 1 &&
                     !RXCALL::FieldText(form.Incoming().Records().First()->Record.MessageFile)
                          .empty();
            }
            // The messengers the window let go report to it until they are freed.
            freeDeferred();
        }
        freeDeferred();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        clock.advance(0);
    }
    platform::setClock(nullptr);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DOVRIN_RESOURCES", DOVRIN_BENCH_RESOURCES, 0);
    QApplication app(argc, argv);
    int calls = 3;
    bench::sizes(argc, argv, {1}, calls);
    double best = 1e300, total = 0;
    bool ok = true;
    for (int i = 0; i < calls; ++i) {
        bool right = false;
        const bench::Cost c = bench::measure([&] {
            right = oneCall();
            return right;
        });
        ok = ok && right;
        best = std::min(best, c.wall);
        total += c.wall;
    }
    const double goal = bench::atMost(0.5);
    const bool met = best < goal;
    std::printf("one answered call through the main window: %.3f s of wall time per call (best "
                "of %d), %.3f s on average; goal < %.3g s: %s\n",
                best, calls, total / calls, goal, met ? "met" : "MISSED");
    if (!ok) {
        std::printf("a call did not leave its message\n");
        return 2;
    }
    return met ? 0 : 1;
}
