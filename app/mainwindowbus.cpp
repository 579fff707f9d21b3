/*
 * Carries D-Bus calls to the main window, and logind's shutdown signal to its end-of-session
 * steps. A bus slot checks the caller and the form first, then queues the work on the form, so the
 * reply can leave before the work starts. The shutdown watch subscribes to the signal before it
 * asks for the delay lock, and gives the lock up once EndSession has returned. Both classes hold
 * the form in a QPointer, so a window already destroyed reads as null instead of dangling.
 */
#include "app/mainwindowbus.h"

#include "app/mainform.h"
#include "foundation/core/log.h"
#include "platform/automation/automation.h"

#include <QAction>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>


MainWindowBus::~MainWindowBus() {
    Unexport();
}

void MainWindowBus::SetCallerUidLookup(CallerUidLookup lookup) {
    platform::automation::setCallerUidLookup(std::move(lookup));
}

bool MainWindowBus::Export(TMainForm* form) {
    return Export(form, QDBusConnection::sessionBus());
}

bool MainWindowBus::Export(TMainForm* form, const QDBusConnection& bus) {
    // Has to come before bus_ is replaced: the old registration can only be removed on the
    // connection it was made on.
    Unexport();
    form_ = form;
    bus_ = bus;
    if (!form || !bus.isConnected()) return false;
    // Only slots marked Q_SCRIPTABLE are exported, so a new slot without that mark stays
    // unreachable from the bus.
    exported_ = bus_->registerObject(kMainWindowPath, this, QDBusConnection::ExportScriptableSlots);
    if (!exported_)
        WriteDebugLine("MAIN: cannot offer the window's commands: " +
                       bus_->lastError().message().toStdString());
    return exported_;
}

void MainWindowBus::Unexport() {
    // Makes a second call harmless, as when the destructor runs after an explicit Unexport.
    if (!exported_) return;
    if (bus_ && bus_->isConnected()) bus_->unregisterObject(kMainWindowPath);
    exported_ = false;
}

bool MainWindowBus::callerAllowed() {
    // The context describes the call being delivered right now, so this check belongs in the slot
    // itself and not in the queued work.
    if (platform::automation::callerAllowed(*this)) return true;
    WriteDebugLine("MAIN: refused a call from " + message().service().toStdString() +
                   " (another user)");
    return false;
}

bool MainWindowBus::Command(const QString& action) {
    if (!callerAllowed() || !form_) return false;
    for (QAction* a : form_->MenuActions()) {
        if (a->objectName() != action) continue;
        // The first item with this name decides. A disabled or hidden one gives a plain false
        // without an error reply, which lets the sender tell it from an unknown name.
        if (!a->isEnabled() || !a->isVisible()) return false;
        WriteDebugLine("MAIN: command from the bus: " + action.toStdString());
        // Run after the reply: the command may open a modal window or close the program.
        QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
        // True means the trigger is queued; the item itself has not run yet.
        return true;
    }
    // A direct C++ call has no bus message to answer, so the error reply is sent only for a call
    // from the bus.
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, "no menu item " + action);
    return false;
}

void MainWindowBus::MailResult(int id, bool sent, const QString& reason) {
    if (!callerAllowed() || !form_) return;
    QPointer<TMainForm> form = form_;
    // Copied because the argument is a reference that may be gone when the queued lambda runs.
    const std::string why = reason.toStdString();
    QMetaObject::invokeMethod(
        form,
        [form, id, sent, why] {
            if (form) form->MailResult(id, sent, why);
        },
        Qt::QueuedConnection);
}

void MainWindowBus::BringToTop() {
    if (!callerAllowed() || !form_) return;
    QMetaObject::invokeMethod(form_, &TMainForm::BringToTop, Qt::QueuedConnection);
}

void MainWindowBus::ShowNumber(int number) {
    if (!callerAllowed() || !form_) return;
    QPointer<TMainForm> form = form_;
    QMetaObject::invokeMethod(
        form,
        [form, number] {
            if (form) form->ShowNumber(number);
        },
        Qt::QueuedConnection);
}

void MainWindowBus::HotKeyDial() {
    if (!callerAllowed() || !form_) return;
    QMetaObject::invokeMethod(form_, &TMainForm::HotKeyDial, Qt::QueuedConnection);
}

// =============================================================================================

bool EndSessionWatch::Watch(TMainForm* form) {
    return Watch(form, QDBusConnection::systemBus());
}

bool EndSessionWatch::Watch(TMainForm* form, const QDBusConnection& bus) {
    form_ = form;
    if (!form || !bus.isConnected()) return false;
    bus_ = bus;
    QDBusConnection connection = bus;
    const bool watching = connection.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "PrepareForShutdown",
                                             this, SLOT(PrepareForShutdown(bool)));
    // Without the signal nothing would tell the program when to let go, so no lock is asked for.
    if (watching) takeLock();
    return watching;
}

void EndSessionWatch::takeLock() {
    // One lock at a time: asking_ covers the span between the request and its answer, when lock_
    // is still invalid.
    if (!bus_ || !bus_->isConnected() || lock_.isValid() || asking_) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    call.setArguments({QStringLiteral("shutdown"), QStringLiteral("Dovrin Pro"),
                       QStringLiteral("Saving the call histories, the settings and the recording"),
                       QStringLiteral("delay")});
    asking_ = true;
    // As a child of this object the watcher dies with it, so the answer cannot reach a destroyed
    // watch.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            WriteDebugLine("MAIN: no shutdown delay lock: " +
                           reply.error().message().toStdString());
            // The signal is still handled without the lock; only the shutdown's waiting is lost.
            // asking_ is already false, so a later takeLock may ask again.
            return;
        }
        // A shutdown that began meanwhile has already run our steps.
        if (form_ && !form_->ShuttingDown()) lock_ = reply.value();
    });
}

void EndSessionWatch::PrepareForShutdown(bool start) {
    // A shutdown that was called off asks nothing of us but the lock for the next one.
    if (!start) {
        if (form_ && !form_->ShuttingDown()) takeLock();
        return;
    }
    if (form_) {
        WriteDebugLine("MAIN: the computer shuts down");
        // Runs to its end before the lock is dropped below; queued work here would let the
        // shutdown go on too early.
        form_->EndSession();
    }
    // Our steps are done: the shutdown need not wait for us any longer.
    lock_ = QDBusUnixFileDescriptor();
}
