#pragma once

// A Secret Service of its own for a test: gnome-keyring-daemon (secrets only) on the test's
// private session bus, keeping its keyrings below the test's $XDG_DATA_HOME, with its login
// collection made and unlocked at start. Ended by its pid when the object goes.

#include "tests/support/privatebus.h"

#include <QTemporaryDir>

#include <optional>
#include <string>
#include <sys/types.h>

class SecretServicePeer {
public:
    // Starts the daemon and waits until it owns org.freedesktop.secrets on the bus.
    explicit SecretServicePeer(PrivateBus& bus);
    ~SecretServicePeer();
    SecretServicePeer(const SecretServicePeer&) = delete;
    SecretServicePeer& operator=(const SecretServicePeer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    void stop();

private:
    PrivateBus& bus_;
    std::optional<QTemporaryDir> runtime_;
    std::string error_;
    pid_t pid_ = -1;
};
