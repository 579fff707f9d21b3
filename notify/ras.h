#pragma once

// Dial-up connections through NetworkManager on the system bus: the mobile-broadband, PPPoE,
// Bluetooth and ADSL profiles are the entries; a dial activates one and reports its progress as
// texts through this object's own callbacks, on the thread that owns it.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

// What the dial-up panel uses of a dial-up object.
class IRas {
public:
    // State (message, error, text): message is the progress step (8192 connected, 8193
    // disconnected); error not 0 means the text is a reason.
    struct Callbacks {
        std::function<void(int message, int error, const std::string& text)> state;
        std::function<void()> connected;
        std::function<void()> hungUp;
    };
    virtual ~IRas() = default;
    virtual int EnumEntries() = 0;
    virtual std::string EntryName(int index) const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool HangUp() = 0;
    virtual bool Dial(const std::string& entry) = 0;

    Callbacks callbacks;
    // Login for the next dial; empty leaves the profile's own.
    std::string UserName;
    std::string Password;
};

class CRas : public QObject, public IRas {
    Q_OBJECT
public:
    explicit CRas(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~CRas() override;
    CRas(const CRas&) = delete;
    CRas& operator=(const CRas&) = delete;

    // NetworkManager answers on the bus.
    bool Usable() const;
    // Number of entries; listed once, then cached. 0 when not usable.
    int EnumEntries() override;
    // "" for an index outside the list.
    std::string EntryName(int index) const override;
    bool IsConnected() const override;
    // True when a held connection was hung up.
    bool HangUp() override;
    // True when dialling started; the steps then arrive through the callbacks.
    bool Dial(const std::string& entry) override;
    // This object's unique name on the bus (where its secret agent answers).
    QString BusName() const { return bus_.baseService(); }
    // The entry dialled last.
    const std::string& DialledEntry() const { return entryName_; }

private Q_SLOTS:
    void onDeviceState(uint newState, uint oldState, uint reason);
    void onActiveState(uint state, uint reason);

private:
    void report(int message, int error, const std::string& text);
    void finished(int error, const std::string& reason);
    void forget();

    QDBusConnection bus_;
    bool listed_ = false;
    std::vector<std::string> names_;
    std::vector<QString> paths_;
    std::string entryName_;
    QString connectionPath_;
    QString activePath_;
    std::vector<QString> devices_;
    bool connected_ = false;
    bool progressed_ = false;
};

// The password for one dialled profile, answered to NetworkManager's secrets requests (and to
// no other caller) while the dial's object lives.
void RasProvideSecret(const QDBusConnection& bus, const QString& connectionPath,
                      const std::string& setting, const std::string& password, const void* owner);
void RasWithdrawSecret(const void* owner);
// Bus path where the secret agent answers.
inline constexpr const char* kRasAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";
