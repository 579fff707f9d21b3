// Start-up of the main program, two figures:
// 1. The main window in a fresh profile until it is shown. The window shows itself from its
//    start-up timer one second after it was made; that second passes on a manual clock, so the
//    figure is the work of making the window, its child windows and the first run (goal < 1 s).
// 2. dovrin as a process on the offscreen platform: its resident memory 10 s after the start,
//    once the speech engine has loaded (goal < 80 MB in the default preset). SIGTERM then ends
//    it; a run that does not end normally (exit code 2, the code the service takes as a normal
//    end) within 10 s has failed.
//
//   main_startup [--runs N | --pairs N]

#include "app/mainform.h"
#include "bench/paired.h"
#include "app/profile.h"
#include "platform/clock.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double windowUntilShownMs() {
    QTemporaryDir home, registry;
    ::setenv("DOVRIN_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    platform::ManualClock clock;
    platform::setClock(&clock);
    Program() = ProgramState();
    const auto start = std::chrono::steady_clock::now();
    double ms = -1;
    {
        TMainForm form;
        clock.advance(TMainForm::kStartupMs);
        if (form.isVisible() && form.StartupDone())
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    platform::setClock(nullptr);
    return ms;
}

long residentKb(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string fileText(const QString& path) {
    std::ifstream in(path.toStdString());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs" || std::string(argv[i]) == "--pairs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DOVRIN_UNATTENDED", "1", 1);
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    ::setenv("DOVRIN_RESOURCES", DOVRIN_BENCH_RESOURCES, 0);
    QApplication app(argc, argv);

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = windowUntilShownMs();
        if (ms < 0) {
            std::printf("main window until shown: the window did not show\n");
            return 2;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const double shown = times[times.size() / 2], shownGoal = bench::atMost(1000);
    const bool shownOk = shown < shownGoal;
    std::printf("main window in a fresh profile until shown: %.1f ms (median of %d, goal < %.4g) "
                "%s\n",
                shown, runs, shownGoal, shownOk ? "met" : "MISSED");

    QTemporaryDir home, registry, runtime;
    QProcess dovrin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOVRIN_HOME", home.path());
    env.insert("DOVRIN_REGISTRY_DIR", registry.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("DOVRIN_DEBUG_LOG", "1");
    dovrin.setProcessEnvironment(env);
    dovrin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dovrin.start(DOVRIN_PATH, {"Default"});
    if (!dovrin.waitForStarted(10000)) {
        std::printf("dovrin after 10 s: it did not start\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long kb = residentKb(dovrin.processId());
    const bool speech =
        fileText(home.path() + "/LOGS/Debug.log").find("Speech loaded") != std::string::npos;
    ::kill(pid_t(dovrin.processId()), SIGTERM);
    const bool ended = dovrin.waitForFinished(10000);
    if (!ended) {
        dovrin.kill();
        dovrin.waitForFinished(5000);
    }
    if (kb < 0) {
        std::printf("dovrin after 10 s: it was not running\n");
        return 2;
    }
    const bool normalEnd = ended && dovrin.exitStatus() == QProcess::NormalExit &&
                           dovrin.exitCode() == kExitNormal;
    std::string end;
    if (!ended)
        end = "NOT ENDED 10 s after SIGTERM";
    else if (dovrin.exitStatus() != QProcess::NormalExit)
        end = "CRASHED after SIGTERM";
    else
        end = std::string(normalEnd ? "ended normally" : "ENDED ABNORMALLY") + " on SIGTERM (exit " +
              std::to_string(dovrin.exitCode()) + ")";
    const double rssGoal = bench::atMost(80);
    const bool rssOk = kb / 1024.0 < rssGoal;
    std::printf("dovrin after 10 s%s: VmRSS %.1f MB (goal < %.3g) %s; %s\n",
                speech ? ", speech loaded" : ", SPEECH NOT LOADED", kb / 1024.0, rssGoal,
                rssOk ? "met" : "MISSED", end.c_str());
    if (!speech || !normalEnd) return 2;
    return shownOk && rssOk ? 0 : 1;
}
