/*
 * Carries out the set-up commands of the service and runs the supervisor when no command was
 * given. A result of -1 from the first function tells main() to go on to the second. There,
 * signals and codes from the control socket both end in ServiceCtrlHandler, on the thread of the
 * event loop. The loop runs until the supervisor reports that it has stopped.
 */
#include "service/commands.h"

#include "foundation/core/service.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "service/control.h"
#include "service/servicelog.h"
#include "service/supervisor.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace service {
namespace {

// onSignal() writes to the second end and the notifier in RunService() reads from the first; both
// are -1 until the pipe is made.
int signalPipe[2] = {-1, -1};

// Little is allowed inside a signal handler, but write() is. The handler passes on one byte and
// leaves the work to the event loop.
void onSignal(int number) {
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int RunServiceCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return -1;
    std::string command = platform::text::asciiLower(arguments.front());
    CServiceSetup setup;
    CService manager;
    if (command == "-i") {
        WriteServiceLog("Installing");
        if (setup.Install(false)) {
            WriteServiceLog("Service " + setup.ServiceName + " installed");
            return 0;
        }
        WriteServiceLog("Failed to create service " + setup.ServiceName +
                        "\nReason: " + setup.ErrorText());
        std::fprintf(stderr, "%s\n", setup.ErrorText().c_str());
        return 1;
    }
    if (command == "-u") {
        if (manager.Delete(setup.ServiceName)) {
            WriteServiceLog("Service " + setup.ServiceName + " removed");
            std::printf("uninstalled\r\n");
            return 0;
        }
        WriteServiceLog("Failed to delete service " + setup.ServiceName + " " +
                        manager.ErrorText());
        std::printf("failed to uninstall\r\n");
        return 1;
    }
    if (command == "-s") {
        if (!manager.Stop(setup.ServiceName)) WriteServiceLog(manager.ErrorText());
        return 0;
    }
    if (command == "-c") {
        char* end = nullptr;
        // strtol leaves end at the first character it could not use, so "12x" is refused by the
        // *end test and "300" by the range. With no second argument code is -1.
        long code = arguments.size() > 1 ? std::strtol(arguments[1].c_str(), &end, 10) : -1;
        if (arguments.size() < 2 || !end || *end || code < 0 || code > 255) {
            std::fprintf(stderr, "-c needs a control code from 0 to 255\n");
            return 1;
        }
        std::string reason;
        if (!SendControlCode(static_cast<int>(code), reason)) {
            std::fprintf(stderr, "Failed to reach the service: %s\n", reason.c_str());
            return 1;
        }
        return 0;
    }
    return -1;
}

int RunService() {
    // Made before the handlers are installed, since they write to it. Non-blocking lets the read
    // loop end on an empty pipe and keeps a full one from holding up the handler; close-on-exec
    // keeps it out of started programs.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    // Declared ahead of the notifier and the control server, whose callbacks refer to it, so it is
    // destroyed after them.
    PellixSupervisor supervisor;
    supervisor.SetOnStopped([] { QCoreApplication::quit(); });
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&supervisor] {
        unsigned char byte = 0;
        // Empties the pipe, or the notifier would fire again at once. Several signals that arrived
        // together become one stop request.
        while (::read(signalPipe[0], &byte, 1) == 1) {
        }
        supervisor.ServiceCtrlHandler(1);
    });
    ControlServer control([&supervisor](int code) { supervisor.ServiceCtrlHandler(code); });
    // When this fails the reason is logged and the service runs on, still open to signals.
    control.Listen();
    supervisor.ServiceMain();
    int code = QCoreApplication::exec();
    ::unlink(controlSocketPath().c_str());
    return code;
}

} // namespace service
