/*
 * Lets other programs tell the mail sender over D-Bus to read its queue, and carries mail results
 * back to the run that asked for them. Claim exports the object and then takes the name; Release
 * undoes both. ReloadQueue hands an accepted call to the form.
 */
#include "sendmail/sendmailbus.h"

#include "platform/automation/automation.h"
#include "sendmail/dvsendmailform.h"
#include "sendmail/sendmailhooks.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QRegularExpression>

DVSendMailBus::DVSendMailBus(TDVSendMailForm* form, QObject* parent)
    : QObject(parent), form_(form) {}

bool DVSendMailBus::Claim() {
    return Claim(QDBusConnection::sessionBus());
}

bool DVSendMailBus::Claim(const QDBusConnection& connection) {
    // A repeated Claim first gives up the old registration, as bus_ remembers a single connection.
    Release();
    QDBusConnection bus = connection;
    if (!bus.isConnected()) return false;
    // Exported before the name is taken, so a caller that sees the name finds the object there.
    if (!bus.registerObject(kSendMailPath, this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(kSendMailBusName)) {
        bus.unregisterObject(kSendMailPath);
        return false;
    }
    bus_ = bus;
    claimed_ = true;
    return true;
}

void DVSendMailBus::Release() {
    if (!claimed_) return;
    claimed_ = false;
    bus_.unregisterService(kSendMailBusName);
    bus_.unregisterObject(kSendMailPath);
}

void DVSendMailBus::ReloadQueue() {
    if (!platform::automation::callerAllowed(*this)) return;
    // form_ turns null when the window is destroyed, so a late call gets the error reply too.
    if (!form_ || form_->Closing()) {
        if (calledFromDBus()) sendErrorReply(QDBusError::Failed, "The mail sender is closing");
        return;
    }
    form_->WMUser();
}

bool ReportMailResultOnBus(const std::string& busName, int id, bool sent,
                           const std::string& reason) {
    // Only a run of the main program is told; the name comes from the job.
    static const QRegularExpression valid("^org\\.pellix\\.Dovrin\\.[A-Za-z_][A-Za-z0-9_]*$");
    const QString name = QString::fromStdString(busName);
    // A busName of "0" ends here without a call.
    if (!valid.match(name).hasMatch()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, "/org/pellix/Dovrin/MainWindow", "org.pellix.Dovrin.MainWindow", "MailResult");
    call << id << sent << QString::fromStdString(reason);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
