// The echo class as a program: "--regserver", "--unregserver", "--automation" and the "-"/"/"
// forms; ends itself 1000 ms after its last object when the bus started it.

#include "platform/automation/registration.h"
#include "platform/automation/tests/echoclass.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace platform::automation;
    const std::vector<std::string> args(argv, argv + argc);
    ClassDescription d = EchoClass({ExitRule::Mode::WhenActivated, 1000});
    const StartupStep step = runStartupStep(
        d, args, QCoreApplication::applicationFilePath().toStdString(), {true, false});
    if (!step.error.empty()) std::fprintf(stderr, "testserver: %s\n", step.error.c_str());
    if (step.exitCode) return *step.exitCode;
    Server server(std::move(d));
    server.setActivated(step.switches.activated());
    if (!server.start(QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "testserver: %s\n", server.lastError().toStdString().c_str());
        return 73;
    }
    return QCoreApplication::exec();
}
