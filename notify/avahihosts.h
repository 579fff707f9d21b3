#pragma once

// The hosts of the local link that advertise a LAN-message listener, found through the service
// browser's D-Bus API on the system bus. Without the browser on the bus nothing is found.

#include "notify/netclass.h"

#include <QString>

class AvahiEnumerator : public NetEnumerator {
public:
    // The bus to ask; "" for the system bus.
    explicit AvahiEnumerator(QString busAddress = {}) : busAddress_(std::move(busAddress)) {}
    std::vector<NetEntry> Browse(const std::atomic<bool>& cancel) override;
    // How long the browser may take to list what it knows.
    int WaitMs = 3000;

private:
    QString busAddress_;
};
