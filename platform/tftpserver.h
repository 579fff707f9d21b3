#pragma once

// A TFTP server (RFC 1350; the options blksize, RFC 2348, and tsize, RFC 2349; modes octet and
// netascii). A listener thread with its own event loop owns the socket of the server's port and
// one new socket (transfer ID) per transfer. DATA and ACK go in lock-step; a packet is sent again
// only when its time-out passes, never on a duplicate ACK, and after a few time-outs the transfer
// ends. Block numbers roll over after 65535.
//
// Until the peer has answered once, nothing is sent again on a time-out: the first reply goes
// out once per request (a repeated request from the same port gets it again), so a request with
// a forged sender draws one reply and the transfer ends at its first time-out. Transfers are
// capped in all and per peer address; a request beyond a cap gets an error from the server's
// port and costs no descriptor.
//
// The events run on the listener thread, once per request (never per block): the read and write
// events decide a request and hand over what was opened for it, so what was checked is what is
// sent or written. A write goes to a temporary name beside the target and is renamed over it
// when the last block has arrived; a broken transfer leaves the old file as it was.

#include "platform/confinedfile.h"

#include <QHostAddress>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace platform {

struct TftpTiming {
    int timeoutMs = 1000; // until a packet is sent again
    int retries = 5;      // time-outs in a row that end a transfer
};

struct TftpLimits {
    int transfers = 32;       // under way at once
    int transfersPerPeer = 4; // from one address
    // The largest file a write may store; 0: no limit.
    qint64 writeBytes = 0;
};

// Where a granted write goes: the folder (opened) and the file's name in it.
struct TftpWriteTarget {
    UniqueFd folder;
    std::string fileName;
};

struct TftpEvents {
    // A read request: the name (in and out) and the peer "address:port"; grant it by setting
    // grant and handing over the opened file. Refused reads are answered as a missing file.
    std::function<void(std::string& name, const std::string& peer, bool& grant, UniqueFd& file)>
        readFile;
    // A write request; refused writes are answered as not allowed.
    std::function<void(std::string& name, const std::string& peer, bool& grant,
                       TftpWriteTarget& target)>
        writeFile;
    // What the server did, naming the peer.
    std::function<void(const std::string& text)> status;
    // A request arrived.
    std::function<void()> udpRead;
    // A transfer ended whole.
    std::function<void()> transferComplete;
};

class TftpServer {
public:
    TftpServer();
    ~TftpServer();
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    // Both apply from the next start.
    void setEvents(TftpEvents events);
    void setTiming(TftpTiming timing);
    // From the next start; the write limit also at once. The total is also kept well below
    // the process's descriptor limit.
    void setLimits(TftpLimits limits);

    // Starts the listener thread and binds the port; false, with the reason, when the port
    // cannot be bound (the server is then off). A running server is stopped first.
    bool start(const QHostAddress& address, quint16 port, std::string* error = nullptr);
    // Ends every transfer (a partial write is dropped) and joins the listener thread.
    void stop();
    bool active() const { return active_; }
    // The bound port (0 when off).
    quint16 port() const { return port_; }
    // Transfers under way.
    int transfers() const { return transfers_; }

    class Worker;

private:
    TftpEvents events_;
    TftpTiming timing_;
    TftpLimits limits_;
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
    std::atomic<bool> active_{false};
    std::atomic<quint16> port_{0};
    std::atomic<int> transfers_{0};
    std::atomic<qint64> writeBytes_{0};
};

} // namespace platform
