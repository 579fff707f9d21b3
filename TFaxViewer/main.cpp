// orvessa: the fax viewer server. "/RegServer" as the whole command line registers and ends;
// "--regserver", "--unregserver", "--automation" (and the "-"/"/" forms) as the automation
// layer reads them; "--folder DIR" shows the first pages of the folder's TIFF files.

#include "TFaxViewer/orvessaimpl.h"
#include "platform/automation/registration.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int main(int argc, char** argv) {
    // Without a display the windows are drawn off screen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    using namespace platform::automation;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    ClassDescription d = faxview::OrvessaClass();

    std::vector<std::string> args(argv, argv + argc);
    if (argc == 2 && strcasecmp(argv[1], "/RegServer") == 0) {
        std::string error;
        if (!registerServer(d, self, &error)) {
            std::fprintf(stderr, "orvessa: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::string folder;
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--folder") folder = args[i + 1];
    if (!folder.empty()) {
        faxview::TFaxViewForm* form = faxview::CreateFaxViewer(folder, nullptr);
        QObject::connect(form, &QObject::destroyed, &app, &QCoreApplication::quit);
        return QApplication::exec();
    }

    const StartupStep step = runStartupStep(d, args, self, {true, false});
    if (!step.error.empty()) std::fprintf(stderr, "orvessa: %s\n", step.error.c_str());
    if (step.exitCode) return *step.exitCode;
    faxview::THiddenForm hidden;
    int code = 0;
    {
        Server server(std::move(d));
        server.setActivated(step.switches.activated());
        if (!server.start(QDBusConnection::sessionBus())) {
            std::fprintf(stderr, "orvessa: %s\n", server.lastError().toStdString().c_str());
            return 73;
        }
        code = QApplication::exec();
    }
    // The windows of the objects released with the server go before the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
