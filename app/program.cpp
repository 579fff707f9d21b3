#include "app/program.h"

#include "app/appservices.h"
#include "app/busname.h"
#include "app/lineproviders.h"
#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/mainwindowbus.h"
#include "app/profile.h"
#include "app/quitsignals.h"
#include "app/simbus.h"
#include "app/singleinstance.h"
#include "app/wiring.h"
#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/service.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
#include "notify/tcpipthread.h"
#include "setup/uninstallform.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFailureBoxSeconds = 60;

bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void note(const std::string& text, bool toStderr) {
    WriteDebugLine("MAIN: " + text);
    if (toStderr) std::fprintf(stderr, "dovrin: %s\n", text.c_str());
}

std::string joinArguments(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) text += ' ';
        text += args[i];
    }
    return text;
}

// The failure path of the run: the text in a box that closes itself, exit code 1.
void reportFailure(const std::string& what) {
    note("failure: " + what + " (shown for " + std::to_string(kFailureBoxSeconds) + " s)", true);
    ShowMsgBoxDefaultOk(what, kFailureBoxSeconds, "OK", "");
    Program().ExitCode = kExitFailure;
}

} // namespace

int RunDovrin(int argc, char** argv, ProgramParts parts) {
    const std::vector<std::string> args(argv, argv + argc);
    const std::string commandLine = joinArguments(args);
    // "install" ends the run before anything is touched.
    if (IsInstallCommand(commandLine)) return 0;

    bool headless = false;
    if (!hasEnv("QT_QPA_PLATFORM") && !hasEnv("DISPLAY") && !hasEnv("WAYLAND_DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        headless = true;
    }
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setApplicationDisplayName("Dovrin Pro");

    std::unique_ptr<CLog> log;
    if (!CLog::ProcessLog()) log = std::make_unique<CLog>();
    if (const char* v = std::getenv("DOVRIN_DEBUG_LOG"); v && std::string(v) == "1")
        CLog::ProcessLog()->Enable(true);
    if (headless) note("no display found: running headless on the offscreen platform", true);

    CRegistry().InitRoot();
    ProgramState& program = Program();
    program = ProgramState();
    const ProfileChoice choice = ProfileArgument(commandLine);
    // The services come first and go last: the automation server they end is started next, and
    // the window's shutdown still saves the phone book, stops the backup manager and frees the
    // fax viewers. The seams reach them while they live.
    ProgramServices services;
    // Registration alone ("/RegServer", "/UnregServer") ends here, whatever the profile.
    if (parts.AutomationStartup) {
        if (std::optional<int> exit = parts.AutomationStartup(args)) return *exit;
    } else {
        note("skipped: the automation server's start-up", false);
    }
    if (const std::string refusal = ProfileRefusal(choice.Profile); !refusal.empty()) {
        note("refused: " + refusal, true);
        return kExitFailure;
    }
    program.Profile = choice.Profile;
    program.StartedByService = choice.StartedByService;
    CProcess::SetProfileRule(
        [](const std::vector<std::string>& line) { return ProfileArgumentOf(line).Profile; });
    CProcess::SetOwnProfile(program.Profile);

    FillSeams();
    FillMainWindowLinks(parts.Window);

    const bool uninstall = IsUninstallProfile(program.Profile);
    CSingleInstance instance;
    instance.EnsureSingleInstance(program.Profile);

    // A voice modem on a serial device joins the simulated line when the profile names one
    // (the value may stand in a profile whose record the window has not made yet).
    auto lineLog = [](const std::string& text) { WriteDebugLine("TAPI: " + text); };
    LineProviderSettings lineSettings;
    if (!uninstall) {
        CRegSetup lineSetup;
        lineSetup.LoadProfile(program.Profile);
        lineSettings = ReadLineProviderSettings(lineSetup, lineLog);
    }
    LineProviders lines(lineSettings, lineLog);
    if (lines.installed()) {
        note("serial modem on " + lineSettings.device, false);
        const std::string profile = program.Profile;
        lines.setConfigStore([profile](const std::string& device, unsigned speed) {
            CRegSetup s;
            s.LoadProfile(profile);
            s.WriteString("ModemDevice", device);
            s.WriteString("ModemSpeed", std::to_string(speed));
        });
    }

    CBusName busName;
    SimBus simBus;
    MainWindowBus windowBus;
    EndSessionWatch endSession;
    if (!uninstall) {
        busName.Claim(program.Profile);
        simBus.Export(lines.sim());
    }

    QPointer<QWidget> window;
    bool quitBySignal = false;
    CQuitSignals quit([&](int signal) {
        note("signal " + std::to_string(signal) + ": closing", false);
        quitBySignal = true;
        if (auto* form = qobject_cast<TMainForm*>(window.data()))
            form->SetCloseWithoutQuestions(true);
        CloseWindowForQuit(window);
    });

    try {
        if (uninstall) {
            // The program's only window for the profile "uninstall".
            window = new TUninstallForm;
        } else {
            window = parts.MakeMainWindow ? parts.MakeMainWindow()
                                          : new TMainForm(std::move(parts.Window));
        }
        if (window) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(window.data(), &QObject::destroyed, qApp, &QCoreApplication::quit);
            SetApplicationMainForm(window);
            if (auto* form = qobject_cast<TMainForm*>(window.data())) {
                windowBus.Export(form);
                endSession.Watch(form);
            } else {
                window->show();
            }
            QApplication::exec();
        }
    } catch (const std::exception& e) {
        reportFailure(e.what());
    } catch (...) {
        reportFailure("unknown failure");
    }
    if (window) delete window.data();
    SetApplicationMainForm(nullptr);
    // The TCP senders still running end within their time-outs.
    CTCPIPThread::JoinAll();
    // The LAN runs still going are asked to stop, at most 5 s; the listener closes.
    StopLanNotifyRuns(5000);
    services.StopLanListener();
    if (quitBySignal && program.ExitCode != kExitFailure) program.ExitCode = kExitNormal;

    windowBus.Unexport();
    simBus.Unexport();
    busName.Release();
    instance.Release();
    if (program.SwitchToServiceAtExit) {
        CServiceSetup service;
        if (!service.Start()) note("the service was not started: " + service.ErrorText(), true);
    }
    return program.ExitCode;
}
