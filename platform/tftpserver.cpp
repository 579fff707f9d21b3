/*
 * A TFTP server that runs on a thread of its own. TftpServer starts and stops the thread and hands
 * settings to a Worker, which owns the listening socket and a list of transfers. A request
 * arriving there gets a transfer with its own socket and timer; from then on packet() moves it
 * forward block by block, while timedOut() sends the last packet again or gives up. A transfer
 * ends through finish(), which releases its files at once but leaves socket and timer to a queued
 * reap(). The callbacks in TftpEvents are called on the worker's thread.
 */
#include "platform/tftpserver.h"

#include "platform/text.h"

#include <QByteArray>
#include <QNetworkDatagram>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

enum Opcode : quint16 { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };
enum ErrorCode : quint16 {
    kUndefined = 0,
    kNotFound = 1,
    kAccess = 2,
    kDiskFull = 3,
    kIllegal = 4,
    kUnknownTid = 5,
};

constexpr int kDefaultBlock = 512;
// A blksize below this is ignored and the default stays; one above kMaxBlock is lowered to it.
constexpr int kMinBlock = 8;
constexpr int kMaxBlock = 65464;
constexpr int kDallyMs = 1000;

// Network byte order, high byte first; the caller makes sure that at + 1 is inside the packet. The
// casts prevent sign extension: 01 FF gives 511, but with a signed char the FF would turn the
// result into FFFF.
quint16 word(const QByteArray& p, int at) {
    return static_cast<quint16>((static_cast<unsigned char>(p[at]) << 8) |
                                static_cast<unsigned char>(p[at + 1]));
}

void putWord(QByteArray& p, quint16 v) {
    p.append(static_cast<char>(v >> 8));
    p.append(static_cast<char>(v & 0xff));
}

QByteArray errorPacket(quint16 code, const std::string& text) {
    QByteArray p;
    putWord(p, ERROR);
    putWord(p, code);
    p.append(text.data(), static_cast<qsizetype>(text.size()));
    p.append('\0');
    return p;
}

std::string addressText(const QHostAddress& address) {
    QHostAddress a = address;
    // An IPv4 address in its IPv6-mapped form becomes plain IPv4 text, so one peer has one text;
    // request() compares these texts to count a peer's transfers.
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    if (ok) a = QHostAddress(v4);
    return a.toString().toStdString();
}

std::string peerText(const QHostAddress& address, quint16 port) {
    return addressText(address) + ":" + std::to_string(port);
}

// A transfer holds up to three descriptors (its socket, a file, or a folder and a temporary
// file); all transfers together never take more than a quarter of the process's limit.
int descriptorBudget() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return 1 << 20;
    // With a limit of 1024 descriptors this gives 1024 / 4 / 3 = 85 transfers. However low the
    // limit, one transfer stays possible.
    return std::max(1, static_cast<int>(l.rlim_cur / 4 / 3));
}

// "Disk full or allocation exceeded": no room, a quota or the file size limit.
bool allocationExceeded(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

} // namespace

// Once moved to its thread, it does its work there, so the transfer list needs no lock. What it
// shares with TftpServer are two atomics held by reference: the count it reports and the write
// limit it reads.
class TftpServer::Worker : public QObject {
public:
    Worker(TftpEvents events, TftpTiming timing, TftpLimits limits, std::atomic<int>& count,
           std::atomic<qint64>& writeBytes)
        : events_(std::move(events)), timing_(timing), limits_(limits), count_(count),
          writeBytes_(writeBytes) {
        limits_.transfers = std::max(1, std::min(limits_.transfers, descriptorBudget()));
        limits_.transfersPerPeer = std::max(1, limits_.transfersPerPeer);
    }
    ~Worker() override { shutdown(); }

    bool bind(const QHostAddress& address, quint16 port, std::string* error, quint16* bound) {
        // Created here rather than in the constructor, since a socket belongs to the thread that
        // makes it and bind() runs on the worker's thread.
        listener_ = new QUdpSocket(this);
        if (!listener_->bind(address, port)) {
            if (error) *error = listener_->errorString().toStdString();
            delete listener_;
            listener_ = nullptr;
            return false;
        }
        // Kept because the transfers' own sockets bind to the same local address.
        address_ = address;
        *bound = listener_->localPort();
        connect(listener_, &QUdpSocket::readyRead, this, [this] { readRequests(); });
        return true;
    }

    // Runs on the worker's thread from stop(), then once more from the destructor, which finds
    // nothing left. end() has to come before clear(), as a Transfer does not delete its socket and
    // timer by itself.
    void shutdown() {
        for (Transfer& t : transfers_)
            t.end();
        transfers_.clear();
        count_ = 0;
        delete listener_;
        listener_ = nullptr;
    }

private:
    // One transfer's state. While finished is false it runs; finished with dallying set means a
    // stored write that still answers a repeated last block; finished without dallying means it
    // waits for reap().
    struct Transfer {
        QUdpSocket* socket = nullptr;
        QTimer* timer = nullptr;
        QHostAddress peer;
        quint16 peerPort = 0;
        std::string peerAddress;
        std::string peerName;
        std::string name;
        bool write = false;
        bool netascii = false;
        int blockSize = kDefaultBlock;
        quint16 block = 0; // read: the block last sent; write: the block last acknowledged
        QByteArray last;   // the packet sent last, for a time-out
        int timeouts = 0;
        bool lastSent = false; // read: the final block is out
        bool dallying = false; // write: all stored, answering a repeated final block
        bool finished = false;
        bool heard = false; // the peer has answered on the transfer's port
        qint64 bytes = 0;
        // Read.
        UniqueFd file;
        // Needed because conversion lengthens the text: with 8-byte blocks "abcdefg\n" becomes 9
        // bytes, so the LF of the CR LF pair waits here for the next block.
        QByteArray ascii; // converted bytes not yet sent
        bool eof = false;
        bool pendingCr = false; // write: a CR at the end of the last block
        // Write.
        std::unique_ptr<ReplacingFile> out;

        // Deletes the timer and the socket, so it must not run inside one of their signals; that
        // is why finish() queues reap() instead of calling this.
        void end() {
            if (out) out->drop();
            out.reset();
            file.reset();
            delete timer;
            timer = nullptr;
            if (socket) {
                socket->close();
                delete socket;
            }
            socket = nullptr;
        }
    };

    void status(const std::string& text) {
        if (events_.status) events_.status(text);
    }

    void readRequests() {
        // Reads until nothing is pending, because Qt does not announce new datagrams while an
        // earlier one is left unread.
        while (listener_ && listener_->hasPendingDatagrams()) {
            const QNetworkDatagram d = listener_->receiveDatagram();
            if (!d.isValid()) continue;
            request(d.data(), d.senderAddress(), static_cast<quint16>(d.senderPort()));
        }
    }

    void send(Transfer& t, const QByteArray& packet, bool keep = true) {
        t.socket->writeDatagram(packet, t.peer, t.peerPort);
        // A kept packet becomes the one to repeat, and the time-out starts anew. Without keep
        // neither changes, which lets a dallying transfer answer without living longer.
        if (keep) {
            t.last = packet;
            t.timer->start(timing_.timeoutMs);
        }
    }

    void fail(Transfer& t, quint16 code, const std::string& text) {
        // The error goes out once and is not kept: nobody acknowledges an ERROR packet, so there
        // is nothing to wait for.
        t.socket->writeDatagram(errorPacket(code, text), t.peer, t.peerPort);
        finish(t, false);
    }

    // Ends the transfer; its objects go once the current event is done.
    void finish(Transfer& t, bool whole) {
        if (t.finished) return;
        t.finished = true;
        // What is still in out at this point was not committed and is discarded. A completed write
        // has reset out before it gets here.
        if (t.out) t.out->drop();
        t.out.reset();
        t.file.reset();
        if (t.timer) t.timer->stop();
        if (whole && events_.transferComplete) events_.transferComplete();
        // Queued, because the caller usually sits in a signal of this transfer's socket or timer
        // and still uses the Transfer after this returns.
        QMetaObject::invokeMethod(
            this, [this] { reap(); }, Qt::QueuedConnection);
    }

    void reap() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            // A dallying transfer stays in the list, and in the count, until its timer or an ERROR
            // from the peer clears the flag.
            if (it->finished && !it->dallying) {
                it->end();
                it = transfers_.erase(it);
            } else {
                ++it;
            }
        }
        count_ = static_cast<int>(transfers_.size());
    }

    // Refused from the server's own port: no transfer, no descriptor.
    void busy(const QHostAddress& from, quint16 fromPort, const std::string& why) {
        listener_->writeDatagram(errorPacket(kUndefined, "Server busy, try again later"), from,
                                 fromPort);
        status("Busy (" + why + "): refused a request from " + peerText(from, fromPort));
    }

    // Turns a datagram on the server's port into a transfer. Limits are checked first, then the
    // socket is made, the fields are parsed, the callback is asked for the file, and the first
    // reply goes out: an OACK if an option was accepted, else ACK 0 for a write or block 1 for a
    // read. From the new socket on, each refusal goes through fail(), so it leaves from the
    // transfer's own port.
    void request(const QByteArray& p, const QHostAddress& from, quint16 fromPort) {
        if (p.size() < 2) return;
        const quint16 op = word(p, 0);
        if (op != RRQ && op != WRQ) return; // not a request: ignored on the server's port
        if (events_.udpRead) events_.udpRead();
        // Transfers that ended give their places back before they are counted (no transfer's
        // own event is running here).
        reap();

        const std::string address = addressText(from);
        int fromPeer = 0;
        for (Transfer& t : transfers_) {
            if (t.peerAddress != address) continue;
            ++fromPeer;
            // A peer is told apart by address and port. Finished transfers count towards the
            // peer's limit but do not stop a new request from the same port.
            if (t.peerPort != fromPort || t.finished) continue;
            // The peer asks again: its first reply was lost, or it is early. One reply per
            // request, never more before the peer has answered.
            if (!t.heard && !t.last.isEmpty()) send(t, t.last);
            return;
        }
        if (static_cast<int>(transfers_.size()) >= limits_.transfers)
            return busy(from, fromPort, "too many transfers");
        if (fromPeer >= limits_.transfersPerPeer)
            return busy(from, fromPort, "too many transfers with " + address);

        auto socket = std::make_unique<QUdpSocket>();
        // Port 0 lets the system choose a free port, which serves as the server's transfer ID. The
        // unique_ptr frees the socket if this fails; afterwards the Transfer owns it.
        if (!socket->bind(address_, 0))
            return busy(from, fromPort, "no socket: " + socket->errorString().toStdString());
        transfers_.emplace_back();
        Transfer& t = transfers_.back();
        count_ = static_cast<int>(transfers_.size());
        t.peer = from;
        t.peerPort = fromPort;
        t.peerAddress = address;
        t.peerName = peerText(from, fromPort);
        t.write = op == WRQ;
        t.socket = socket.release();
        t.timer = new QTimer;
        t.timer->setSingleShot(true);
        // The lambdas keep this pointer for as long as the transfer lives; that works because
        // std::list never moves its elements.
        Transfer* tp = &t;
        QObject::connect(t.socket, &QUdpSocket::readyRead, this, [this, tp] { incoming(*tp); });
        QObject::connect(t.timer, &QTimer::timeout, this, [this, tp] { timedOut(*tp); });

        // The fields: name, mode, then option and value pairs.
        std::vector<std::string> fields;
        int at = 2;
        while (at < p.size()) {
            // Each field must end in a NUL. "a.txt", NUL, "octet", NUL gives two fields; without
            // the last NUL the whole list is emptied and the request counts as malformed.
            const int nul = p.indexOf('\0', at);
            if (nul < 0) {
                fields.clear();
                break;
            }
            fields.emplace_back(p.constData() + at, static_cast<std::size_t>(nul - at));
            at = nul + 1;
        }
        if (fields.size() < 2) {
            status("Malformed request from " + t.peerName);
            fail(t, kIllegal, "Malformed request");
            return;
        }
        t.name = fields[0];
        const std::string mode = platform::text::asciiLower(fields[1]);
        if (mode != "octet" && mode != "netascii") {
            status("Unsupported mode \"" + fields[1] + "\" from " + t.peerName);
            fail(t, kIllegal, "Unsupported mode");
            return;
        }
        t.netascii = mode == "netascii";
        bool askBlock = false, askSize = false;
        qint64 offeredSize = 0;
        // An option name without a value after it is skipped, as are unknown options; what is not
        // accepted here is not named in the OACK.
        for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
            const std::string option = platform::text::asciiLower(fields[i]);
            const std::string& value = fields[i + 1];
            char* endp = nullptr;
            const long long v = std::strtoll(value.c_str(), &endp, 10);
            // The whole value must be a number: "512x" stops at the x, and "-1" and "" fail as
            // well. For blksize, "100000" is then lowered to 65464, while "4" leaves the default
            // of 512.
            const bool number = !value.empty() && endp && *endp == '\0' && v >= 0;
            if (option == "blksize" && number && v >= kMinBlock) {
                t.blockSize = static_cast<int>(std::min<long long>(v, kMaxBlock));
                askBlock = true;
            } else if (option == "tsize" && number) {
                askSize = true;
                offeredSize = v;
            }
        }
        // Refuses by the announced size before the callback is asked and a temporary file begun.
        // The size is just the peer's word, so packet() checks the real total too.
        if (t.write && askSize && tooLarge(offeredSize)) {
            status("Write of " + t.name + " from " + t.peerName + " refused: " +
                   std::to_string(offeredSize) + " bytes is too large");
            fail(t, kDiskFull, "File too large");
            return;
        }

        status(std::string(t.write ? "Write" : "Read") + " request from " + t.peerName + ": " +
               t.name);
        // The callbacks get a copy, so t.name stays as the peer sent it for the status texts. With
        // no callback set, grant stays false and the request is refused.
        std::string name = t.name;
        bool grant = false;
        if (t.write) {
            TftpWriteTarget target;
            if (events_.writeFile) events_.writeFile(name, t.peerName, grant, target);
            if (!grant || !target.folder) {
                status("Write refused to " + t.peerName + ": " + t.name);
                fail(t, kAccess, "Access violation");
                return;
            }
            t.out = std::make_unique<ReplacingFile>(std::move(target.folder), target.fileName);
            std::string why;
            if (!t.out->begin(&why)) {
                // Taken at once, since building and reporting the status text below may change
                // errno.
                const int err = errno;
                status("Cannot store " + t.name + " from " + t.peerName + ": " + why);
                fail(t, allocationExceeded(err) ? kDiskFull : kAccess, why);
                return;
            }
        } else {
            UniqueFd file;
            if (events_.readFile) events_.readFile(name, t.peerName, grant, file);
            if (!grant || !file) {
                status("Read refused to " + t.peerName + ": " + t.name);
                fail(t, kNotFound, "File not found");
                return;
            }
            t.file = std::move(file);
        }

        if (askBlock || askSize) {
            QByteArray oack;
            putWord(oack, OACK);
            auto option = [&oack](const char* key, const std::string& value) {
                oack.append(key);
                oack.append('\0');
                oack.append(value.c_str());
                oack.append('\0');
            };
            if (askBlock) option("blksize", std::to_string(t.blockSize));
            if (askSize) {
                if (t.write) {
                    option("tsize", std::to_string(offeredSize));
                } else if (!t.netascii) {
                    // A netascii read gives no tsize, because the length sent differs from the
                    // file's: "a\nb" has 3 bytes but goes out as 4.
                    struct stat st {};
                    if (::fstat(t.file.get(), &st) == 0)
                        option("tsize", std::to_string(static_cast<long long>(st.st_size)));
                }
            }
            t.block = 0; // the peer acknowledges the OACK as block 0 (read) or sends block 1
            send(t, oack);
            return;
        }
        if (t.write) {
            // Accepts the write as block 0; the peer answers with block 1.
            QByteArray ack;
            putWord(ack, ACK);
            putWord(ack, 0);
            send(t, ack);
        } else {
            sendNext(t);
        }
    }

    // Reads the next block of the file into a DATA packet and sends it.
    void sendNext(Transfer& t) {
        QByteArray payload;
        if (!t.netascii) {
            payload.resize(t.blockSize);
            qsizetype got = 0;
            // read() may return less than asked for. The block is filled up before it is sent, as
            // a short one would tell the peer that the file has ended.
            while (got < t.blockSize) {
                const ssize_t n = ::read(t.file.get(), payload.data() + got,
                                         static_cast<std::size_t>(t.blockSize - got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    status("Read error sending " + t.name + " to " + t.peerName);
                    fail(t, kUndefined, "Read error");
                    return;
                }
                if (n == 0) break;
                got += n;
            }
            payload.resize(got);
        } else {
            char raw[4096];
            while (t.ascii.size() < t.blockSize && !t.eof) {
                const ssize_t n = ::read(t.file.get(), raw, sizeof raw);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    status("Read error sending " + t.name + " to " + t.peerName);
                    fail(t, kUndefined, "Read error");
                    return;
                }
                if (n == 0) {
                    t.eof = true;
                    break;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    if (raw[i] == '\n') {
                        t.ascii.append("\r\n", 2);
                    } else if (raw[i] == '\r') {
                        // Netascii sends a bare CR as CR NUL, so that the receiver can tell it
                        // from the start of a line end; store() undoes this.
                        t.ascii.append('\r');
                        t.ascii.append('\0');
                    } else {
                        t.ascii.append(raw[i]);
                    }
                }
            }
            payload = t.ascii.left(t.blockSize);
            t.ascii.remove(0, payload.size());
        }
        // Wraps from 65535 to 0, so a file may have more blocks than the number can count.
        ++t.block;
        t.bytes += payload.size();
        // A block below full size ends the file. With 512-byte blocks, 1300 bytes go out as 512,
        // 512 and 276; 1024 bytes need a third, empty block.
        t.lastSent = payload.size() < t.blockSize;
        t.timeouts = 0;
        QByteArray packet;
        putWord(packet, DATA);
        putWord(packet, t.block);
        packet.append(payload);
        send(t, packet);
    }

    void incoming(Transfer& t) {
        while (t.socket && t.socket->hasPendingDatagrams()) {
            const QNetworkDatagram d = t.socket->receiveDatagram();
            // Datagrams for a finished transfer are still read, then dropped, so that the loop
            // empties the socket.
            if (!d.isValid() || (t.finished && !t.dallying)) continue;
            const auto port = static_cast<quint16>(d.senderPort());
            // A datagram from elsewhere gets an error of its own while the transfer goes on
            // undisturbed.
            if (port != t.peerPort || !d.senderAddress().isEqual(t.peer)) {
                t.socket->writeDatagram(errorPacket(kUnknownTid, "Unknown transfer ID"),
                                        d.senderAddress(), port);
                status("Unknown transfer ID from " + peerText(d.senderAddress(), port));
                continue;
            }
            packet(t, d.data());
        }
    }

    bool tooLarge(qint64 bytes) const {
        // Read once, so both comparisons see the same value even if setLimits() stores another
        // meanwhile. Zero or less means no limit.
        const qint64 most = writeBytes_;
        return most > 0 && bytes > most;
    }

    void packet(Transfer& t, const QByteArray& p) {
        // The two words below and the data pointer behind them rely on these four bytes.
        if (p.size() < 4) return;
        const quint16 op = word(p, 0);
        const quint16 number = word(p, 2);
        // Proof that the peer receives what is sent to its address; from now on timedOut() repeats
        // packets instead of giving up at once.
        if (op == ACK || op == DATA) t.heard = true;
        if (op == ERROR) {
            status("Transfer of " + t.name + " ended by " + t.peerName + ": " +
                   std::string(p.constData() + 4,
                               strnlen(p.constData() + 4, static_cast<std::size_t>(p.size() - 4))));
            // finish() has already run for this transfer and would return at once, so the flag is
            // cleared and reap() queued directly.
            if (t.dallying) {
                t.dallying = false;
                QMetaObject::invokeMethod(
                    this, [this] { reap(); }, Qt::QueuedConnection);
                return;
            }
            finish(t, false);
            return;
        }
        if (!t.write) {
            if (op != ACK) return;
            // After an OACK the block is 0, so the peer's ACK 0 passes here and brings out block
            // 1.
            if (number != t.block) return; // an old or repeated ACK: nothing is sent again
            if (t.lastSent) {
                status("Sent " + t.name + " to " + t.peerName + " (" + std::to_string(t.bytes) +
                       " bytes)");
                finish(t, true);
                return;
            }
            sendNext(t);
            return;
        }
        if (op != DATA) return;
        // The cast matters at the wrap: after block 65535 the sum is 65536, which no received
        // number could equal, while the cast gives 0.
        const auto expected = static_cast<quint16>(t.block + 1);
        // Tested before dallying, so that a repeated last block still gets its ACK. In that state
        // the dally timer is not restarted.
        if (number == t.block) {
            // Our ACK was lost: the peer sends that block again.
            send(t, t.last, !t.dallying);
            return;
        }
        if (number != expected || t.dallying) return;
        const char* data = p.constData() + 4;
        const auto size = static_cast<std::size_t>(p.size() - 4);
        // Counts the bytes as received, before anything is written. With a limit of 1000 and
        // 512-byte blocks, the second full block would make 1024 and ends the transfer.
        if (tooLarge(t.bytes + static_cast<qint64>(size))) {
            status("Write of " + t.name + " from " + t.peerName + " ended: more than " +
                   std::to_string(writeBytes_.load()) + " bytes");
            fail(t, kDiskFull, "File too large");
            return;
        }
        // Stored first, acknowledged after: an ACK is not sent for data that could not be written.
        if (!store(t, data, size)) return;
        t.block = expected;
        t.bytes += static_cast<qint64>(size);
        t.timeouts = 0;
        QByteArray ack;
        putWord(ack, ACK);
        putWord(ack, t.block);
        if (size < static_cast<std::size_t>(t.blockSize)) {
            std::string why;
            // No byte follows that could tell what the held-back CR belongs to, so it is written
            // as it is.
            if (t.pendingCr && !platform::writeAll(t.out->fd(), "\r", 1)) {
                failWrite(t, errno);
                return;
            }
            // Before the last ACK, so the peer learns of success only when the file is in place; a
            // failure reaches it as an error packet instead.
            if (!t.out->commit(&why)) {
                status("Cannot store " + t.name + " from " + t.peerName + ": " + why);
                fail(t, kDiskFull, why);
                return;
            }
            t.out.reset();
            send(t, ack, false);
            // Set by hand, because send() was told not to keep it: keeping it would also start the
            // normal time-out.
            t.last = ack;
            status("Received " + t.name + " from " + t.peerName + " (" + std::to_string(t.bytes) +
                   " bytes)");
            // The order counts: finish() stops the timer and queues reap(), so the flag has to be
            // set before it, or the transfer would be removed, and the dally timer started after
            // it.
            t.dallying = true;
            finish(t, true);
            // Stays a while to acknowledge a final block sent again.
            t.timer->start(kDallyMs);
            return;
        }
        send(t, ack);
    }

    // Takes the error number as an argument, since errno may change before the text is built.
    void failWrite(Transfer& t, int err) {
        const bool full = allocationExceeded(err);
        status("Cannot store " + t.name + " from " + t.peerName + ": " + std::strerror(err));
        fail(t, full ? kDiskFull : kUndefined, full ? "Disk full" : "Write error");
    }

    // Writes one block, for netascii after turning CR LF into LF and CR NUL into CR; a CR before
    // anything else stays. On failure the transfer is already ended when this returns false, so
    // the caller just leaves.
    bool store(Transfer& t, const char* data, std::size_t size) {
        if (!t.netascii) {
            if (platform::writeAll(t.out->fd(), data, size)) return true;
            failWrite(t, errno);
            return false;
        }
        std::string text;
        // One more than the block, for a CR held back from the block before.
        text.reserve(size + 1);
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            // The pair may be split between blocks: "ab\r" writes "ab" and holds the CR, then
            // "\nc" writes "\nc". After a lone CR the current byte is still handled below, as it
            // may be a CR itself.
            if (t.pendingCr) {
                t.pendingCr = false;
                if (c == '\n') {
                    text += '\n';
                    continue;
                }
                text += '\r';
                if (c == '\0') continue;
            }
            if (c == '\r')
                t.pendingCr = true;
            else
                text += c;
        }
        if (platform::writeAll(t.out->fd(), text.data(), text.size())) return true;
        failWrite(t, errno);
        return false;
    }

    void timedOut(Transfer& t) {
        // The peer has been quiet long enough after the last ACK; the file is stored, so this
        // reports nothing.
        if (t.dallying) {
            t.dallying = false;
            QMetaObject::invokeMethod(
                this, [this] { reap(); }, Qt::QueuedConnection);
            return;
        }
        if (t.finished) return;
        if (!t.heard) {
            // A forged sender's request draws no more than its one reply.
            status("No answer from " + t.peerName + ": transfer of " + t.name + " ended");
            finish(t, false);
            return;
        }
        // Counted before comparing: with 3 retries the packet is repeated on three time-outs in a
        // row and the fourth ends the transfer. Each new block sets the count back to 0.
        if (++t.timeouts > timing_.retries) {
            status("Time-out: transfer of " + t.name + " with " + t.peerName + " ended");
            finish(t, false);
            return;
        }
        send(t, t.last);
    }

    TftpEvents events_;
    TftpTiming timing_;
    TftpLimits limits_;
    // Both refer to members of TftpServer, which deletes the worker in stop() and thus before they
    // go.
    std::atomic<int>& count_;
    std::atomic<qint64>& writeBytes_;
    QUdpSocket* listener_ = nullptr;
    QHostAddress address_;
    std::list<Transfer> transfers_;
};

TftpServer::TftpServer() = default;

TftpServer::~TftpServer() {
    stop();
}

void TftpServer::setEvents(TftpEvents events) {
    // Copied into the worker by start(), so a server already running keeps the callbacks it has.
    events_ = std::move(events);
}

void TftpServer::setTiming(TftpTiming timing) {
    timing_ = timing;
}

void TftpServer::setLimits(TftpLimits limits) {
    limits_ = limits;
    // The byte limit reaches a running worker at once through the shared atomic, transfers under
    // way included; the other limits are copied and count from the next start().
    writeBytes_ = limits.writeBytes;
}

bool TftpServer::start(const QHostAddress& address, quint16 port, std::string* error) {
    // Makes a second start() a restart; it does nothing when no thread exists.
    stop();
    thread_ = new QThread;
    thread_->setObjectName("tftp listener");
    // Made without a parent, since moveToThread() refuses an object that has one.
    worker_ = new Worker(events_, timing_, limits_, transfers_, writeBytes_);
    worker_->moveToThread(thread_);
    thread_->start();
    bool ok = false;
    quint16 bound = 0;
    std::string why;
    // Blocks until bind() has run on the other thread; so the lambda may refer to locals here, and
    // the result is known before start() returns.
    QMetaObject::invokeMethod(
        worker_, [&] { ok = worker_->bind(address, port, &why, &bound); },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        stop();
        if (error) *error = why;
        return false;
    }
    port_ = bound;
    active_ = true;
    return true;
}

void TftpServer::stop() {
    // Lets stop() be called twice, or without a start().
    if (!thread_) return;
    // The sockets and timers go on their own thread; the emptied worker once it has ended.
    Worker* worker = worker_;
    // Blocks until the worker's thread has run it, so stop() must not be called on that thread,
    // for example from a TftpEvents callback: it would wait for itself.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    // Only after the thread has ended can the worker be deleted from here, as no event of its own
    // can then be running.
    thread_->wait();
    delete worker_;
    worker_ = nullptr;
    delete thread_;
    thread_ = nullptr;
    active_ = false;
    port_ = 0;
    transfers_ = 0;
}

} // namespace platform
