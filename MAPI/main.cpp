// mailox: the e-mail reader's automation server with its log window.

#include "MAPI/mailoxform.h"
#include "MAPI/mailoximpl.h"
#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "platform/automation/registration.h"

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// A variable that is set but empty counts as absent.
bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    platform::automation::ClassDescription description = DVMailoxClass();
    const platform::automation::StartupStep step = platform::automation::runStartupStep(
        description, arguments, CProcess::ProgramFile());
    // A step that carries an exit code ends the process here, before any Qt object exists. An
    // error without an exit code is only printed and the start goes on.
    if (step.exitCode) {
        if (!step.error.empty()) std::fprintf(stderr, "mailox: %s\n", step.error.c_str());
        return *step.exitCode;
    }
    if (!step.error.empty()) std::fprintf(stderr, "mailox: %s\n", step.error.c_str());
    // The bare word registers (above, as a start by hand) and ends without a window.
    if (arguments.size() == 2 && ::strcasecmp(arguments[1].c_str(), "RegServer") == 0) return 0;

    // Must come before QApplication is built, because Qt picks its platform plugin there and ends
    // the process if it finds no display.
    if (!hasEnv("QT_QPA_PLATFORM") && !hasEnv("DISPLAY") && !hasEnv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("mailox");
    QGuiApplication::setApplicationDisplayName("Dovrin Mapi Interface");
    // The automation server has to go on serving clients after the log window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // The description is moved from here, so it must not be read below this line.
    platform::automation::Server server(std::move(description));
    server.setActivated(step.switches.activated());
    int exitCode = 0;
    {
        TMailoxForm form;
        // The lambda holds a reference to the server. The inner block destroys the form first, so
        // the reference stays valid for the form's whole life.
        form.LiveObjects = [&server] { return server.clientObjectCount(); };
        if (!server.start(QDBusConnection::sessionBus())) {
            std::fprintf(stderr, "mailox: %s\n", server.lastError().toStdString().c_str());
            WriteDebugLine("MAIL:the server cannot start: " + server.lastError().toStdString());
            return 1;
        }
        form.MinimizeToTray();
        exitCode = QApplication::exec();
        // Stops serving while the form still exists.
        server.stop();
    }
    return exitCode;
}
