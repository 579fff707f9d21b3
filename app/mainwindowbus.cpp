#include "app/mainwindowbus.h"

#include "app/mainform.h"
#include "foundation/core/log.h"

#include <QAction>
#include <QDBusConnection>

MainWindowBus::~MainWindowBus() {
    Unexport();
}

bool MainWindowBus::Export(TMainForm* form) {
    Unexport();
    form_ = form;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!form || !bus.isConnected()) return false;
    exported_ = bus.registerObject(kMainWindowPath, this, QDBusConnection::ExportScriptableSlots);
    if (!exported_)
        WriteDebugLine("MAIN: cannot offer the window's commands: " +
                       bus.lastError().message().toStdString());
    return exported_;
}

void MainWindowBus::Unexport() {
    if (!exported_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.unregisterObject(kMainWindowPath);
    exported_ = false;
}

bool MainWindowBus::Command(const QString& action) {
    if (!form_) return false;
    for (QAction* a : form_->MenuActions) {
        if (a->objectName() != action) continue;
        if (!a->isEnabled() || !a->isVisible()) return false;
        WriteDebugLine("MAIN: command from the bus: " + action.toStdString());
        // Run after the reply: the command may open a modal window or close the program.
        QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
        return true;
    }
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, "no menu item " + action);
    return false;
}
