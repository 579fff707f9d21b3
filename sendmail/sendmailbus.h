#pragma once

// The mail sender on the session bus: the name org.pellix.DVSendMail with the object
// /org/pellix/DVSendMail, whose ReloadQueue makes the window read the queue at once.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPointer>

class TDVSendMailForm;

inline constexpr const char* kSendMailBusName = "org.pellix.DVSendMail";
inline constexpr const char* kSendMailPath = "/org/pellix/DVSendMail";

class DVSendMailBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pellix.DVSendMail")
public:
    explicit DVSendMailBus(TDVSendMailForm* form, QObject* parent = nullptr);

    // Exports the object and claims the name (on the session bus, or the given connection);
    // false when the bus or the name is not to be had.
    bool Claim();
    bool Claim(const QDBusConnection& bus);
    void Release();

public slots:
    // Reads the queue now. A window that is closing refuses, so the caller starts a new sender.
    Q_SCRIPTABLE void ReloadQueue();

private:
    QPointer<TDVSendMailForm> form_;
    QDBusConnection bus_{QString()};
    bool claimed_ = false;
};
