#pragma once

// Our LAN-message protocol. One message per TCP connection: "DVLAN/1", LF, the sender's name,
// LF, the UTF-8 text (at most 2000 bytes); the sender shuts down writing and reads one line
// back: "OK" once the message was shown as a desktop notification, "NOT SHOWN <reason>" when the
// desktop did not take it, or "REFUSED <reason>".
//
// The listener reads its connections side by side, each for a short while, and keeps a cap on
// the open ones; after an error of accept (no descriptor left) it waits before it asks again.

#include "notify/netclass.h"

#include <QDBusConnection>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace lanmessage {
constexpr const char* kHeader = "DVLAN/1";
constexpr std::size_t kMaxText = 2000;
constexpr std::size_t kMaxRead = 4096;
constexpr int kSendTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 2000;
constexpr int kMaxConnections = 64;
constexpr int kNotifyTimeoutMs = 5000;
constexpr int kAcceptRetryMs = 100;     // the first wait after an accept error,
constexpr int kMaxAcceptRetryMs = 2000; // doubled up to this
constexpr std::uint16_t kDefaultPort = 10628;
constexpr const char* kServiceType = "_dovrin-lan._tcp";

// The bytes a sender writes.
std::string Frame(const std::string& sender, const std::string& text);
// Text from a peer made safe to show: bytes that are no UTF-8 become U+FFFD, control
// characters are dropped (line breaks and tabs stay in a body).
std::string CleanText(const std::string& bytes, bool keepLineBreaks);
// The text with &, < and > escaped for a notification body.
std::string EscapeMarkup(const std::string& text);
} // namespace lanmessage

// The sender over TCP, one connection per message.
class LanMessenger : public NetMessenger {
public:
    int Send(const std::string& address, std::uint16_t port, const std::string& sender,
             const std::string& text) override;
    int TimeoutMs = lanmessage::kSendTimeoutMs;
};

// The listener: serves LAN messages on a port and hands each to the desktop's notifications.
class LanMessageListener : public QObject {
    Q_OBJECT
public:
    explicit LanMessageListener(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~LanMessageListener() override;

    // Listens on the address and port (0: any free port); false with ErrorText when it cannot.
    bool Start(const QHostAddress& address, std::uint16_t port);
    void Stop();
    bool Listening() const;
    std::uint16_t Port() const;
    std::string ErrorText;
    // How long a connection may take to send its message.
    int ReadTimeoutMs = lanmessage::kReadTimeoutMs;

    // The connections being served.
    int Active() const;

private:
    struct Connection;
    void acceptMore();
    void backOff(int err);
    void readFrom(Connection* c);
    void finish(Connection* c, const std::string& reply);
    void deliver(Connection* c);

    QDBusConnection bus_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::uint64_t acceptRetry_ = 0; // the clock's timer while backing off
    int acceptBackoffMs_ = 0;
    std::uint64_t nextId_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The process's listener for a profile: runs while "LANListen" is 1, on "LANPort", advertised
// through the service browser where it runs (without waiting on the system bus; again when the
// browser comes back, or at the next call when it is not advertised). Called at start-up and
// after the settings change.
void UpdateLanListener(const std::string& profile);
void StopLanListener();
