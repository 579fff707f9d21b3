// PellixService: the service's supervisor, and its own set-up from the command line.

#include "platform/clock.h"
#include "service/commands.h"
#include "service/servicelog.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    service::InitServiceContext();
    int code = service::RunServiceCommand(arguments);
    if (code >= 0) return code;
    return service::RunService();
}
