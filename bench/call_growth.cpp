// The growth of the cost of a call with use: one main window on the simulated modem answers 100
// calls in a row on the manual clock (four rings with caller ID, greeting, beep, 3 s of the
// caller's voice until silence ends it, the call filed in the history and list), as the program
// does through a long day; three rounds of it, each with a new profile and window. Prints the
// CPU and wall time of each call and the heap and resident memory after it. Each call's CPU is
// its median over the rounds, and the figure is the last call's against the second's on a line
// fitted through every call from the second on (Theil-Sen: the median of the slopes between
// pairs of calls), so a spell of the machine's own work does not decide it; the medians of
// calls 2-11 and of the last ten stand beside it. Goals: the last call's CPU within 10 % of the
// second's; the heap's growth per call over the second half of the calls at most 4 KB, the
// median of the rounds: the smallest heap after one of the last ten calls against the smallest
// after one of the ten before the half (the heap after a call swings by some 130 KB with
// buffers the next call frees, and the simulated line's log of its last 1024 operations fills
// during the first twenty calls).
//
//   call_growth [--pairs rounds] [calls]     (3, 100)

#include "app/incominghistory.h"
#include "app/mainform.h"
#include "app/profile.h"
#include "bench/paired.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playorsayque.h"
#include "tests/support/testwave.h"

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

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

double heapKb() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1024;
}

double residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return -1;
}

struct CallCost {
    double cpu = 0, wall = 0, heapKb = 0, rssKb = 0;
    bool ok = false;
};

double smallestOf(const std::vector<CallCost>& calls, std::size_t from, std::size_t to,
                  double CallCost::*field) {
    double v = calls[from].*field;
    for (std::size_t i = from; i < to && i < calls.size(); ++i)
        v = std::min(v, calls[i].*field);
    return v;
}

// The line through calls [from, to) whose slope is the median of the slopes between pairs of
// calls; its value at the first and the last call.
std::pair<double, double> fittedEnds(const std::vector<CallCost>& calls, std::size_t from,
                                     std::size_t to, double CallCost::*field) {
    std::vector<double> slopes;
    for (std::size_t i = from; i < to; ++i)
        for (std::size_t j = i + 1; j < to; ++j)
            slopes.push_back((calls[j].*field - calls[i].*field) / double(j - i));
    const double slope = bench::median(slopes);
    std::vector<double> offsets;
    for (std::size_t i = from; i < to; ++i)
        offsets.push_back(calls[i].*field - slope * double(i));
    const double offset = bench::median(offsets);
    return {offset + slope * double(from), offset + slope * double(to - 1)};
}

double medianOf(const std::vector<CallCost>& calls, std::size_t from, std::size_t to,
                double CallCost::*field) {
    std::vector<double> v;
    for (std::size_t i = from; i < to && i < calls.size(); ++i)
        v.push_back(calls[i].*field);
    return bench::median(v);
}

} // namespace

// One round: a new profile and window answering the calls; the cost of each call, up to the
// first that failed.
std::vector<CallCost> runCalls(int calls, int round) {
    std::vector<CallCost> costs;
    QTemporaryDir home, registry;
    ::setenv("DOVRIN_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    platform::ManualClock clock;
    platform::setClock(&clock);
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
            for (int n = 0; n < calls; ++n) {
                CallCost cost;
                const auto before = form.Incoming().Records().Count();
                const bench::Cost c = bench::measure(
                    [&] {
                        far.offer();
                        far.rings(4, 6000);
                        far.callerId("Alice", "5551234567",
                                     platform::tapi::LINECALLPARTYID_NAME |
                                         platform::tapi::LINECALLPARTYID_ADDRESS,
                                     clock.ticks() + 1000);
                        if (!advanceUntil(
                                clock, [&] { return form.Call().State().Messenger != nullptr; },
                                30000))
                            return false;
                        const std::int64_t started = clock.ticks();
                        advanceUntil(
                            clock, [&] { return clock.ticks() - started >= 4500; }, 10000);
                        far.sendTone(1000, 3000, 8000);
                        const bool ended = advanceUntil(
                            clock,
                            [&] {
                                return !form.Call().State().Messenger &&
                                       !form.Call().MessengerWindowCloseTimer()->running();
                            },
                            60000);
                        // The line at rest before the next caller.
                        clock.advance(10000);
                        freeDeferred();
                        return ended && form.Incoming().Records().Count() == before + 1;
                    },
                    &cost.ok);
                cost.cpu = c.cpu;
                cost.wall = c.wall;
                cost.heapKb = heapKb();
                cost.rssKb = residentKb();
                costs.push_back(cost);
                std::printf(
                    "round %d call %3d  cpu %.3f s  wall %.3f s  heap %9.0f kB  rss %9.0f kB  "
                    "objects %lld  line log %zu%s\n",
                    round, n + 1, cost.cpu, cost.wall, cost.heapKb, cost.rssKb,
                    static_cast<long long>(form.findChildren<QObject*>().size()), sim.ops().size(),
                    cost.ok ? "" : "  (FAILED)");
                std::fflush(stdout);
                if (!cost.ok) break;
            }
            freeDeferred();
        }
        freeDeferred();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        clock.advance(0);
    }
    platform::setClock(nullptr);
    // The next round's store is another file.
    platform::registry::closeConnections();
    return costs;
}

int main(int argc, char** argv) {
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DOVRIN_RESOURCES", DOVRIN_BENCH_RESOURCES, 0);
    QApplication app(argc, argv);
    int rounds = 3;
    const int calls = std::max(22, int(bench::sizes(argc, argv, {100}, rounds).front()));

    // What earlier programs left for the disk to write would slow the first calls or the last.
    ::sync();

    // Each call's cost is its median over the rounds: a spell of the machine's own work, which
    // the rounds meet at different calls, does not pass for a cost of the calls.
    std::vector<std::vector<CallCost>> runs;
    for (int round = 1; round <= rounds; ++round) {
        runs.push_back(runCalls(calls, round));
        if (int(runs.back().size()) != calls || !runs.back().back().ok) {
            std::printf("round %d: call %zu did not leave its message\n", round,
                        runs.back().size());
            return 2;
        }
    }
    const std::size_t n = static_cast<std::size_t>(calls);
    std::vector<CallCost> costs(n);
    for (std::size_t i = 0; i < n; ++i)
        for (double CallCost::*field : {&CallCost::cpu, &CallCost::wall}) {
            std::vector<double> v;
            for (const auto& run : runs)
                v.push_back(run[i].*field);
            costs[i].*field = bench::median(v);
        }
    const double firstCpu = medianOf(costs, 1, 11, &CallCost::cpu);
    const double lastCpu = medianOf(costs, n - 10, n, &CallCost::cpu);
    const double firstWall = medianOf(costs, 1, 11, &CallCost::wall);
    const double lastWall = medianOf(costs, n - 10, n, &CallCost::wall);
    const auto [secondFit, lastFit] = fittedEnds(costs, 1, n, &CallCost::cpu);
    const double cpuRatio = secondFit > 0 ? lastFit / secondFit : 0;
    std::printf("calls 2-11: cpu %.3f s, wall %.3f s per call; calls %zu-%zu: cpu %.3f s, "
                "wall %.3f s (medians over %d rounds)\n",
                firstCpu, firstWall, n - 9, n, lastCpu, lastWall, rounds);
    std::printf("fitted cpu: call 2 %.3f s, call %zu %.3f s\n", secondFit, n, lastFit);
    // The heap is each round's own: a round starts on what the one before left. What the calls
    // keep is the smallest heap of ten calls, so a buffer that only the next call frees is not
    // counted.
    const std::size_t half = n / 2;
    std::vector<double> growths;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        const double growth = (smallestOf(run, n - 10, n, &CallCost::heapKb) -
                               smallestOf(run, half - 10, half, &CallCost::heapKb)) /
                              double(n - half);
        growths.push_back(growth);
        std::printf("round %zu: heap after call 11 %.0f kB, after call %zu %.0f kB; rss %.0f kB "
                    "to %.0f kB (%.2f kB per call); heap growth %.2f kB per call\n",
                    r + 1, run[10].heapKb, n, run[n - 1].heapKb, run[10].rssKb, run[n - 1].rssKb,
                    (run[n - 1].rssKb - run[10].rssKb) / double(n - 11), growth);
    }
    const double heapGrowth = bench::median(growths);
    const double heapGoal = bench::atMost(4.0);
    const bool heapOk = heapGrowth <= heapGoal;
    std::printf("heap growth from calls %zu-%zu to %zu-%zu %.2f kB per call, the median of the "
                "rounds (goal ≤ %.3g) %s\n",
                half - 9, half, n - 9, n, heapGrowth, heapGoal, heapOk ? "met" : "MISSED");
    const int verdict = bench::finish(cpuRatio, 1.1);
    return heapOk ? verdict : std::max(verdict, 1);
}
