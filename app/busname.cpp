/*
 * Turns a profile into a session-bus name and holds that name for the life of a CBusName. Claim
 * escapes the profile, asks the bus for the name and keeps it in name_. Release, which also runs
 * at the start of Claim and in the destructor, goes by name_ to know whether there is anything to
 * give back.
 */
#include "app/busname.h"

#include "foundation/core/log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

std::string EscapeBusElement(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        const bool digit = u >= '0' && u <= '9';
        if (letter || (digit && i > 0)) {
            out += static_cast<char>(u);
        } else {
            // The underscore is itself escaped, so two texts cannot meet: "Home 2" gives
            // "Home_202", "2nd" gives "_32nd" and "_" gives "_5f".
            out += '_';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    // No other text gives a lone underscore, as an escaped byte takes three characters.
    return out.empty() ? std::string("_") : out;
}

std::string DovrinBusName(const std::string& profile) {
    return kDovrinBusPrefix + EscapeBusElement(profile);
}

CBusName::~CBusName() {
    Release();
}

bool CBusName::Claim(const std::string& profile) {
    Release();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const std::string name = DovrinBusName(profile);
    if (!bus.isConnected()) {
        WriteDebugLine("MAIN: no session bus; " + name + " is not offered");
        return false;
    }
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromStdString(name),
                                         QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        WriteDebugLine("MAIN: the bus refused " + name + ": " +
                       reply.error().message().toStdString());
        return false;
    }
    // Kept for a queued claim too, so Release also withdraws one that is still waiting.
    name_ = name;
    if (reply.value() == QDBusConnectionInterface::ServiceQueued)
        WriteDebugLine("MAIN: waiting for " + name + " to be given up");
    return true;
}

void CBusName::Release() {
    if (name_.empty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.interface()->unregisterService(QString::fromStdString(name_));
    name_.clear();
}
