#pragma once

// A Class 1 fax modem's data path as a fax session drives it: the bytes to and from the modem
// from the call's CONNECT on (results, DLE-shielded frames and image data), and what the modem
// said it can modulate. The line that placed or answered the call provides it.

#include <cstddef>
#include <string>

namespace platform::tapi {

class FaxModemLink {
public:
    virtual ~FaxModemLink() = default;
    // Queues bytes for the modem after what waits already.
    virtual void write(const std::string& bytes) = 0;
    // What the modem sent since the last call.
    virtual std::string read() = 0;
    // Bytes written and not yet taken by the modem.
    virtual std::size_t pending() const = 0;
    // False once the call or the port is gone.
    virtual bool isOpen() const = 0;
    // The modem's answers to AT+FTM=? and AT+FRM=? (e.g. "24,48,72,73,74,96,97,98").
    virtual std::string transmitModulations() const = 0;
    virtual std::string receiveModulations() const = 0;
};

} // namespace platform::tapi
