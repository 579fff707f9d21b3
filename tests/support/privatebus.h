#pragma once

// A private message bus for one test: its own dbus-daemon, so cases that run in parallel never
// meet on the shared session bus. The daemon's activation folder is the test's
// $XDG_DATA_HOME/dbus-1/services (or a folder given), the bus address goes into
// DBUS_SESSION_BUS_ADDRESS (or DBUS_SYSTEM_BUS_ADDRESS) for this process and its children, and the
// daemon is ended by its pid when the object goes.

#include "tests/support/dovrintest.h"

#include <QDBusConnection>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PrivateBus {
public:
    enum class Kind { Session, System };

    // Starts the daemon and waits until it listens; running() tells whether it did, error() why
    // not.
    explicit PrivateBus(Kind kind = Kind::Session, std::string serviceDir = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    Kind kind() const { return kind_; }
    // The folder activation files are read from.
    const std::string& serviceDir() const { return serviceDir_; }
    // "DBUS_SESSION_BUS_ADDRESS" or "DBUS_SYSTEM_BUS_ADDRESS".
    const char* addressVariable() const;
    // The gdbus/dbus-send switch for this bus: "--session" or "--system".
    const char* busSwitch() const;

    // A fresh connection of this process to the bus. QDBusConnection::sessionBus() is made once per
    // process, so code under test takes the connection it serves on; each call is a new client.
    QDBusConnection connect();

    // Ends the daemon now (also done by the destructor); the address variable keeps its value.
    void stop();

private:
    Kind kind_;
    std::string serviceDir_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
    std::optional<QTemporaryDir> dir_;
    std::optional<std::string> savedAddress_;
    std::vector<QString> connections_;
};

// DovrinTest with its own $XDG_DATA_HOME and a private session bus on it; a system bus on demand.
class BusTest : public DovrinTest {
protected:
    void SetUp() override;
    void TearDown() override;

    PrivateBus& bus() { return *bus_; }
    PrivateBus& systemBus();
    std::string xdgDataHome() const { return xdg_->path().toStdString(); }

private:
    std::optional<QTemporaryDir> xdg_;
    std::optional<PrivateBus> bus_;
    std::optional<PrivateBus> systemBus_;
};
