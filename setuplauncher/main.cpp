// DVPTask: stops and removes the service, then runs the installer and waits for it.

#include "setuplauncher/launcher.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return RunInstaller(std::vector<std::string>(argv + 1, argv + argc));
}
