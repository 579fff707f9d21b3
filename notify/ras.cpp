/*
 * Dials NetworkManager profiles over D-Bus and turns the signals that come back into progress
 * texts. Dial picks a profile from the list EnumEntries cached, hands the password to a secret
 * agent shared by users of the same bus connection, asks for activation and subscribes to the
 * state signals of the active connection and its devices. From then on onDeviceState and
 * onActiveState drive the callbacks, and both end in finished. activePath_ marks a dial being
 * held: it is set once activation is accepted, and forget empties it together with the
 * subscriptions, flags and secret, so late signals are ignored.
 */
#include "notify/ras.h"

#include "foundation/core/log.h"
#include "platform/safeformat.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <map>

using NMSettings = QMap<QString, QVariantMap>;
// The alias is needed here because the macro cannot take a type with a comma in it.
Q_DECLARE_METATYPE(NMSettings)

namespace {

// Doubles as the interface name of the manager object at kPath, so the activate and deactivate
// calls pass it twice.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kAgentManagerPath = "/org/freedesktop/NetworkManager/AgentManager";
constexpr const char* kAgentManagerIface = "org.freedesktop.NetworkManager.AgentManager";
constexpr const char* kAgentIface = "org.freedesktop.NetworkManager.SecretAgent";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";

// QtDBus can marshal the nested settings map only after registration, so the CRas constructor and
// RasProvideSecret both call this first. The static initialiser runs once, however often that
// happens.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<QVariantMap>();
        qDBusRegisterMetaType<NMSettings>();
        return true;
    }();
    (void)done;
}

// An empty type, as left by a failed getSettings, is not a dial-up type, so such a profile stays
// out of the list.
bool isDialUpType(const QString& type) {
    return type == "gsm" || type == "cdma" || type == "pppoe" || type == "bluetooth" ||
           type == "adsl";
}

// The setting that holds the login of a profile type.
QString loginSetting(const QString& type) {
    return type == "bluetooth" ? QString("gsm") : type;
}

// Blocks the calling thread for up to 5 seconds. An error or timeout yields an empty map, which
// callers read as a profile with an empty type.
NMSettings getSettings(const QDBusConnection& bus, const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kConnectionIface, "GetSettings");
    QDBusReply<NMSettings> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : NMSettings();
}

// Failure yields an invalid QVariant: IsConnected then reads state 0, and Dial gets an empty
// device list.
QVariant getProperty(const QDBusConnection& bus, const QString& path, const char* iface,
                     const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kPropsIface, "Get");
    call << QString(iface) << QString(name);
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// NetworkManager's device state reasons, the common ones.
std::string reasonText(uint reason) {
    // A code without a text keeps its number: 11 gives "Connection failed, reason 11".
    switch (reason) {
    case 2: return "The device is no longer managed.";
    case 5: return "The IP configuration could not be reserved.";
    case 7: return "Secrets were required, but not provided.";
    case 8: return "The 802.1X supplicant disconnected.";
    case 9: return "The modem could not be configured.";
    case 14: return "The PPP service failed to start.";
    case 15: return "The PPP service disconnected.";
    case 16: return "The PPP service failed.";
    case 23: return "The modem is busy.";
    case 24: return "The modem has no dial tone.";
    case 25: return "No carrier could be established.";
    case 26: return "The dialing request timed out.";
    case 27: return "The dialing attempt failed.";
    case 28: return "Modem initialization failed.";
    case 36: return "The device was removed.";
    case 38: return "The carrier or link changed.";
    case 39: return "The device's existing connection was assumed.";
    case 40: return "The supplicant is now available.";
    case 41: return "The modem could not be found.";
    case 42: return "The Bluetooth connection failed or timed out.";
    case 43: return "The SIM card is not inserted.";
    case 44: return "The SIM PIN is required.";
    case 45: return "The SIM PUK is required.";
    case 46: return "The SIM PIN is wrong.";
    default: return platform::safeFormat("Connection failed, reason %u", reason);
    }
}

// The one secret agent of a bus connection: answers NetworkManager's GetSecrets for the
// profiles being dialled.
class SecretAgent : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.SecretAgent")
public:
    // The owner is only a tag for finding the entry again; it is compared, never dereferenced.
    struct Secret {
        QString connectionPath;
        QString setting;
        std::string password;
        const void* owner;
    };
    explicit SecretAgent(const QDBusConnection& bus) : bus_(bus) {}
    std::vector<Secret> secrets;

public Q_SLOTS:
    NMSettings GetSecrets(const NMSettings& connection, const QDBusObjectPath& path,
                          const QString& setting, const QStringList& hints, uint flags) {
        (void)connection, (void)hints, (void)flags;
        // The bus gives the owner as a unique name, and a received message carries its sender's
        // unique name too, so the two can be compared. The owner is empty while NetworkManager is
        // not on the bus, and then the request is refused.
        const QString owner = bus_.interface()->serviceOwner(kService).value();
        if (!calledFromDBus() || owner.isEmpty() || message().service() != owner) {
            if (calledFromDBus())
                sendErrorReply("org.freedesktop.NetworkManager.SecretAgent.PermissionDenied",
                               "Only NetworkManager may ask for secrets");
            return {};
        }
        // Newest first: when two objects dial the same profile, the password handed in last is the
        // answer.
        for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
            if (it->connectionPath != path.path()) continue;
            // An empty setting name in the request matches any entry of the profile.
            if (!setting.isEmpty() && setting != it->setting) continue;
            QVariantMap values;
            values["password"] = QString::fromStdString(it->password);
            NMSettings result;
            // The answer has the shape of a settings map, for example "gsm" holding "password",
            // under the stored setting name even when the request named none.
            result[it->setting] = values;
            return result;
        }
        sendErrorReply("org.freedesktop.NetworkManager.SecretAgent.NoSecrets", "No secrets");
        return {};
    }
    // Nothing to cancel: GetSecrets answers before it returns, so no request is left pending.
    void CancelGetSecrets(const QDBusObjectPath& path, const QString& setting) {
        (void)path, (void)setting;
    }
    // Part of the agent interface, but nothing is stored: passwords stay in the secrets list, in
    // memory, until their owner withdraws them.
    void SaveSecrets(const NMSettings& connection, const QDBusObjectPath& path) {
        (void)connection, (void)path;
    }
    void DeleteSecrets(const NMSettings& connection, const QDBusObjectPath& path) {
        (void)connection, (void)path;
    }

private:
    QDBusConnection bus_;
};

// One agent for each bus connection name, shared by the dial-up objects on that connection. The
// map holds the agents by plain pointer; RasProvideSecret creates and replaces them.
std::map<QString, SecretAgent*>& agents() {
    static std::map<QString, SecretAgent*> all;
    return all;
}

} // namespace

void RasProvideSecret(const QDBusConnection& bus, const QString& connectionPath,
                      const std::string& setting, const std::string& password, const void* owner) {
    registerTypes();
    // A reference into the map, so the assignments below change the map itself. The slot must be
    // filled before RasWithdrawSecret runs, since that dereferences each agent in the map.
    SecretAgent*& agent = agents()[bus.name()];
    QDBusConnection connection(bus);
    if (agent && connection.objectRegisteredAt(kRasAgentPath) != agent) {
        // A connection of the same name made anew: the old agent went with the old one.
        delete agent;
        agent = nullptr;
    }
    if (!agent) {
        agent = new SecretAgent(bus);
        // The object must be on the bus before Register is sent, because NetworkManager may call
        // the agent as soon as it knows of it.
        connection.registerObject(kRasAgentPath, agent, QDBusConnection::ExportAllSlots);
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kAgentManagerPath, kAgentManagerIface, "Register");
        call << QString("org.pellix.Dovrin.DialUp");
        const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            WriteDebugLine("RAS: secret agent not registered: " + reply.errorMessage().toStdString());
    }
    // Drops what this owner handed in before, so an owner has at most one secret and a redial with
    // a new password leaves no old one behind.
    RasWithdrawSecret(owner);
    agent->secrets.push_back({connectionPath, QString::fromStdString(setting), password, owner});
}

// Searches the agents of all connections, since the caller passes only its tag. An owner without
// secrets is fine.
void RasWithdrawSecret(const void* owner) {
    for (auto& [name, agent] : agents()) {
        auto& list = agent->secrets;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [owner](const SecretAgent::Secret& s) { return s.owner == owner; }),
                   list.end());
    }
}

CRas::CRas(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    registerTypes();
}

// Ends a held connection without telling anyone: the callbacks go first, as their targets may be
// going away too. The secret must be withdrawn here, because its tag is this object's address,
// which a later object could get again.
CRas::~CRas() {
    callbacks = {};
    if (!activePath_.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "DeactivateConnection");
        call << QVariant::fromValue(QDBusObjectPath(activePath_));
        bus_.call(call, QDBus::Block, 5000);
    }
    forget();
}

bool CRas::Usable() const {
    if (!bus_.isConnected() || !bus_.interface()) return false;
    return bus_.interface()->isServiceRegistered(kService).value();
}

// Fills names_ and paths_ in step, so one index serves both. Only a successful listing is cached,
// even an empty one; after a failure the next call asks again.
int CRas::EnumEntries() {
    if (listed_) return static_cast<int>(names_.size());
    if (!Usable()) return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kSettingsPath, kSettingsIface, "ListConnections");
    QDBusReply<QList<QDBusObjectPath>> reply = bus_.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        WriteDebugLine("RAS: ListConnections failed: " + reply.error().message().toStdString());
        return 0;
    }
    for (const QDBusObjectPath& path : reply.value()) {
        const NMSettings settings = getSettings(bus_, path.path());
        const QVariantMap connection = settings.value("connection");
        if (!isDialUpType(connection.value("type").toString())) continue;
        names_.push_back(connection.value("id").toString().toStdString());
        paths_.push_back(path.path());
    }
    listed_ = true;
    return static_cast<int>(names_.size());
}

std::string CRas::EntryName(int index) const {
    if (index < 0 || index >= static_cast<int>(names_.size())) return "";
    return names_[static_cast<std::size_t>(index)];
}

// Until the device signal has set connected_, this asks NetworkManager and may block for up to 5
// seconds. State 2 is its "activated"; a failed query reads as 0, so not connected.
bool CRas::IsConnected() const {
    if (activePath_.isEmpty()) return false;
    return connected_ || getProperty(bus_, activePath_, kActiveIface, "State").toUInt() == 2;
}

// An exception from a listener stops here, since it must not pass through Qt's signal delivery or
// cut short the caller's remaining steps.
void CRas::report(int message, int error, const std::string& text) {
    if (!callbacks.state) return;
    try {
        callbacks.state(message, error, text);
    } catch (...) {
    }
}

// Clears the local record of a dial and does not touch the network connection. The subscriptions
// go first because their removal needs the paths that are cleared after them. entryName_ stays, so
// DialledEntry still answers afterwards.
void CRas::forget() {
    if (!activePath_.isEmpty())
        bus_.disconnect(kService, activePath_, kActiveIface, "StateChanged", this,
                        SLOT(onActiveState(uint, uint)));
    for (const QString& device : devices_)
        bus_.disconnect(kService, device, kDeviceIface, "StateChanged", this,
                        SLOT(onDeviceState(uint, uint, uint)));
    devices_.clear();
    activePath_.clear();
    connected_ = false;
    progressed_ = false;
    RasWithdrawSecret(this);
}

bool CRas::HangUp() {
    if (activePath_.isEmpty()) return false;
    report(0, 0, "Hanging up");
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "DeactivateConnection");
    call << QVariant::fromValue(QDBusObjectPath(activePath_));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
    // Before the callback, so that a listener finds no connection held, and the signals caused by
    // this deactivation do not lead to finished and a second hungUp.
    forget();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        WriteDebugLine("RAS: DeactivateConnection failed: " + reply.errorMessage().toStdString());
        return false;
    }
    if (callbacks.hungUp) {
        try {
            callbacks.hungUp();
        } catch (...) {
        }
    }
    return true;
}

// Returns true once NetworkManager has accepted the activation, not once the line is up. On
// failure the reason goes to the state callback with error 1, and activePath_ stays empty.
bool CRas::Dial(const std::string& entry) {
    EnumEntries();
    // An earlier dial ends first, with its own "Hanging up" and hungUp calls; activePath_ and
    // devices_ can hold one dial only.
    HangUp();
    const QString wanted = QString::fromStdString(entry);
    std::size_t index = names_.size();
    // Case is ignored and the last match wins: with "Office" and "OFFICE" listed, "office" picks
    // the second. An index equal to the size means not found.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (QString::fromStdString(names_[i]).compare(wanted, Qt::CaseInsensitive) == 0) index = i;
    if (index == names_.size()) {
        report(0, 1, platform::safeFormat("Dial up connection %s does not exists", entry));
        return false;
    }
    entryName_ = entry;
    connectionPath_ = paths_[index];

    const NMSettings settings = getSettings(bus_, connectionPath_);
    const QString type = settings.value("connection").value("type").toString();
    const QString setting = loginSetting(type);
    if (!UserName.empty() &&
        settings.value(setting).value("username").toString().toStdString() != UserName) {
        // The login of this dial only: in memory, not saved to the profile.
        NMSettings change = settings;
        // Changed in a copy of the full settings, because Update2 replaces the profile's settings
        // as a whole and a map with only the name would lose the rest. If the call fails, the dial
        // goes on with the profile's own name.
        change[setting]["username"] = QString::fromStdString(UserName);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, connectionPath_, kConnectionIface, "Update2");
        call << QVariant::fromValue(change) << uint(0x2) << QVariant::fromValue(QVariantMap());
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            WriteDebugLine("RAS: user name not applied: " + reply.errorMessage().toStdString());
    }
    // Must precede ActivateConnection, since NetworkManager asks for the password during the
    // activation.
    if (!Password.empty())
        RasProvideSecret(bus_, connectionPath_, setting.toStdString(), Password, this);

    // The two "/" paths stand for "none given": NetworkManager chooses the device itself.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "ActivateConnection");
    call << QVariant::fromValue(QDBusObjectPath(connectionPath_)) << QVariant::fromValue(QDBusObjectPath("/"))
         << QVariant::fromValue(QDBusObjectPath("/"));
    QDBusReply<QDBusObjectPath> reply = bus_.call(call, QDBus::Block, 10000);
    if (!reply.isValid()) {
        WriteDebugLine("RAS: ActivateConnection refused: " + reply.error().message().toStdString());
        // No signal will come for a refused dial, so finished never runs and the secret has to be
        // withdrawn here.
        RasWithdrawSecret(this);
        report(0, 1, platform::safeFormat("Dial failed with error code %d %d", 1, 0));
        return false;
    }
    activePath_ = reply.value().path();
    bus_.connect(kService, activePath_, kActiveIface, "StateChanged", this,
                 SLOT(onActiveState(uint, uint)));
    // An object path list usually arrives still packed as a QDBusArgument and has to be unpacked.
    // If the list is empty, no device reports progress and onActiveState alone tells of the end.
    const QVariant devices = getProperty(bus_, activePath_, kActiveIface, "Devices");
    const QDBusArgument arg = devices.value<QDBusArgument>();
    QList<QDBusObjectPath> list;
    if (devices.canConvert<QDBusArgument>())
        arg >> list;
    else
        list = qdbus_cast<QList<QDBusObjectPath>>(devices);
    for (const QDBusObjectPath& device : list) {
        devices_.push_back(device.path());
        bus_.connect(kService, device.path(), kDeviceIface, "StateChanged", this,
                     SLOT(onDeviceState(uint, uint, uint)));
    }
    return true;
}

// Ends a dial that stopped by itself. forget runs first, so listeners find the object idle and a
// further end signal is ignored. With error 0 the given reason is dropped for the general text.
void CRas::finished(int error, const std::string& reason) {
    forget();
    report(8193, error, error ? reason : "Disconnection or failed connection.");
    if (callbacks.hungUp) {
        try {
            callbacks.hungUp();
        } catch (...) {
        }
    }
}

void CRas::onDeviceState(uint newState, uint oldState, uint reason) {
    (void)oldState;
    if (activePath_.isEmpty()) return;
    // A disconnection counts once this dial made progress: the one before it may still be on
    // its way.
    if (newState >= 40 && newState <= 100) progressed_ = true;
    // The cases are NetworkManager's device states. States without a case, such as 80 and 90,
    // report nothing, though those two still count as progress.
    switch (newState) {
    case 40: report(0, 0, "Opening comm port"); break;
    case 50: report(2, 0, platform::safeFormat("Connecting to network via %s", entryName_)); break;
    case 60: report(6, 0, "Authenticating"); break;
    case 70: report(10, 0, "The projection phase is starting."); break;
    case 100:
        // A repeated 100 must not announce the same connection twice.
        if (connected_) break;
        connected_ = true;
        report(8192, 0, "Connected.");
        if (callbacks.connected) {
            try {
                callbacks.connected();
            } catch (...) {
            }
        }
        break;
    // For example, after a redial a late 30 from the previous connection finds progressed_ false
    // and is skipped; a 30 after 40 ends the dial.
    case 30:
        if (progressed_) finished(0, "");
        break;
    case 120:
        // Reason 0 becomes error 1, so that a failure never looks like a plain disconnection; the
        // text still names reason 0.
        finished(newState == 120 ? static_cast<int>(reason ? reason : 1) : 0,
                 reasonText(reason));
        break;
    default: break;
    }
}

// Reasons 0 and 1 (unknown and none) count as a normal end. Reason 3 gives error 3 and "Connection
// ended, reason 3".
void CRas::onActiveState(uint state, uint reason) {
    // Active connection DEACTIVATED: the end of the dial when no device told so.
    if (activePath_.isEmpty() || state != 4) return;
    finished(reason > 1 ? static_cast<int>(reason) : 0,
             platform::safeFormat("Connection ended, reason %u", reason));
}

#include "ras.moc"
