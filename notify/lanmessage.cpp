/*
 * Carries short text messages between machines over TCP and shows the received ones as desktop
 * notifications. The sending half is one blocking call that connects, writes a frame, shuts down
 * writing and turns the reply line into a result code. The receiving half runs on Qt socket
 * notifiers and clock timers: a connection is accepted, read until the peer stops, checked, passed
 * to the notification service and answered when that service replies. Whatever ends a connection
 * also frees a slot, so accepting resumes there. The last part keeps one process-wide listener in
 * step with the settings and announces it on the system bus, using a round counter to discard
 * answers that come too late.
 */
#include "notify/lanmessage.h"

#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/utf8.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>
#include <QVariantMap>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// =============================================================================================
// Texts

namespace lanmessage {

// Line breaks in the name become spaces because the receiver takes everything after the second
// line feed as text. A sender "A\nB" is framed as the header line, then "A B", then the text.
std::string Frame(const std::string& sender, const std::string& text) {
    std::string name = sender;
    for (char& c : name)
        if (c == '\n' || c == '\r') c = ' ';
    return std::string(kHeader) + "\n" + name + "\n" + std::string(platform::utf8::cut(text, kMaxText));
}

// Decodes one UTF-8 sequence at a time and copies only whole ones. After a bad byte it moves on by
// a single byte, so the next good character is found again: "a", 0xFF, "b" gives "a", U+FFFD, "b".
std::string CleanText(const std::string& bytes, bool keepLineBreaks) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = platform::utf8::sequenceAt(bytes, at, &cp);
        if (n == 0) {
            platform::utf8::append(out, U'\uFFFD');
            ++at;
            continue;
        }
        // Tested on the decoded code point and not on bytes, since 0x80 to 0x9F are also ordinary
        // continuation bytes inside longer sequences. A carriage return is dropped even when line
        // breaks are kept, so CR LF becomes LF.
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
        if (!control || (keepLineBreaks && (cp == '\n' || cp == '\t')))
            out.append(bytes, at, n);
        at += n;
    }
    return out;
}

// Works in a single pass over the input, so the ampersand of an inserted entity is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c".
std::string EscapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace lanmessage

// =============================================================================================
// The sender

namespace {

// True means that poll reported something, which includes an error or a hang-up; the socket call
// that follows finds out which. False covers both the timeout and a failure of poll. A wait broken
// by a signal starts over with the full timeout.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

// Blocks the calling thread. TimeoutMs limits each single wait (connecting, a full send buffer,
// the reply) and not the call as a whole. A peer that cannot be reached or stays silent gives
// kNetNameNotFound, an address that does not resolve gives kNetInvalidParameter, and the remaining
// failures give kNetNotSupported.
int LanMessenger::Send(const std::string& address, std::uint16_t port, const std::string& sender,
                       const std::string& text) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (address.empty() || ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 ||
        !found)
        return kNetInvalidParameter;
    // Only the first address that the lookup returned is tried. The socket is non-blocking so that
    // connecting, sending and receiving can all be limited through waitFor.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return kNetNotSupported;
    }
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    // Every error return after this point goes through here, so the descriptor is closed exactly
    // once. The code is handed in as a value, so what close does to errno does not matter.
    auto fail = [fd](int code) {
        ::close(fd);
        return code;
    };
    if (rc != 0) {
        if (errno == ECONNREFUSED) return fail(kNetNameNotFound);
        if (errno != EINPROGRESS) return fail(kNetNotSupported);
        if (!waitFor(fd, POLLOUT, TimeoutMs)) return fail(kNetNameNotFound);
        // Being writable only says that the connection attempt has ended. Whether it succeeded is
        // read from SO_ERROR, where 0 means connected.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH)
            return fail(kNetNameNotFound);
        if (error != 0) return fail(kNetNotSupported);
    }
    const std::string frame = lanmessage::Frame(sender, text);
    // A non-blocking send may take only part of the frame, so the loop continues from the bytes
    // already accepted. MSG_NOSIGNAL turns a peer that has gone into an error return; without it
    // SIGPIPE could end the process.
    for (std::size_t sent = 0; sent < frame.size();) {
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, TimeoutMs)) return fail(kNetNameNotFound);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return fail(kNetNotSupported);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The listener answers after its read limit of 2 s and its notification limit of 5 s at the
    // latest once it has accepted the connection, which fits within the default wait of 10 s here.
    std::string reply;
    // The size is checked before each read, so a peer that never sends a line feed is cut off
    // after at most 511 + 256 = 767 bytes.
    while (reply.find('\n') == std::string::npos && reply.size() < 512) {
        if (!waitFor(fd, POLLIN, TimeoutMs)) return fail(kNetNameNotFound);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // If the peer closed without a line feed, find gives npos and the whole reply counts as the
    // line. An empty reply matches none of the answers below and ends as kNetNotSupported.
    const std::string line = reply.substr(0, reply.find('\n'));
    if (line == "OK" || line == "OK\r") return kNetOk;
    if (line.rfind("REFUSED", 0) == 0) return kNetAccessDenied;
    // Nobody there to see it, as the messenger says of a user who is not logged in.
    if (line.rfind("NOT SHOWN", 0) == 0) return kNetNameNotFound;
    return kNetNotSupported;
}

// =============================================================================================
// The listener

struct LanMessageListener::Connection {
    // Unique over the life of the listener, since the counter is not reset by Stop. A late
    // notification reply looks its connection up by this number, because a pointer could by then
    // be dangling or belong to a newer connection.
    std::uint64_t id = 0;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::string data;
    std::string peer;
    // 0 when no timer is pending. It has to be zeroed once the timer has fired or been cancelled,
    // because Stop and finish cancel any other value.
    platform::TimerHandle timer = 0;
    bool delivering = false; // read whole, waiting for the notification to be shown
    bool done = false;
};

LanMessageListener::LanMessageListener(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

LanMessageListener::~LanMessageListener() {
    // Done first so that clock callbacks, which hold only a weak reference, find it expired and
    // leave the object alone.
    alive_.reset();
    Stop();
}

// Can be called again at any time: a running listener is stopped first, together with its
// connections. After a failure the object stays stopped and ErrorText holds the system's reason.
bool LanMessageListener::Start(const QHostAddress& address, std::uint16_t port) {
    Stop();
    ErrorText.clear();
    sockaddr_storage where{};
    socklen_t length = 0;
    int family = AF_INET6;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        family = AF_INET;
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        // Any is served by an IPv6 socket bound to the unspecified address, which also takes IPv4
        // once IPV6_V6ONLY is switched off below. An address that is not IPv4 is converted as it
        // is.
        const Q_IPV6ADDR six = address == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv6).toIPv6Address()
                                                             : address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &six, sizeof a->sin6_addr);
        length = sizeof *a;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && family == AF_INET6 && address == QHostAddress::Any) {
        // No IPv6 here: every IPv4 interface.
        family = AF_INET;
        where = {};
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof *a;
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) {
        ErrorText = std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
        // Every interface, IPv4 as well.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(fd, 64) != 0) {
        // Read before close, which may overwrite errno.
        ErrorText = std::strerror(errno);
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    // The port is asked back from the socket because a requested port of 0 lets the system choose
    // one, and Port has to report the real number.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { acceptMore(); });
    return true;
}

// Harmless when nothing is running. Timers and notifiers go before the descriptors they serve, as
// both refer to connections about to be freed. Open connections are closed without a reply, and a
// notification still under way later finds no matching id.
void LanMessageListener::Stop() {
    if (acceptRetry_) platform::clock().cancel(acceptRetry_);
    acceptRetry_ = 0;
    acceptBackoffMs_ = 0;
    for (auto& c : connections_) {
        if (c->timer) platform::clock().cancel(c->timer);
        delete c->notifier;
        ::close(c->fd);
    }
    connections_.clear();
    delete listenNotifier_;
    listenNotifier_ = nullptr;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    port_ = 0;
}

bool LanMessageListener::Listening() const {
    return listenFd_ >= 0;
}

std::uint16_t LanMessageListener::Port() const {
    return port_;
}

// Connections waiting for the desktop's reply count too, so they also use up the limit.
int LanMessageListener::Active() const {
    return static_cast<int>(connections_.size());
}

namespace {

std::string peerText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text,
                    sizeof text);
        return text;
    }
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&peer);
    // A socket serving both families reports IPv4 peers as mapped IPv6 addresses. The IPv4 address
    // is bytes 12 to 15 of the 16, and it is shown in its usual dotted form.
    if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
        in_addr four{};
        std::memcpy(&four, six->sin6_addr.s6_addr + 12, sizeof four);
        ::inet_ntop(AF_INET, &four, text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    return text;
}

} // namespace

// Runs when the listening socket becomes readable, when a connection finishes and when a back-off
// ends. It takes connections until none is waiting or the limit is reached.
void LanMessageListener::acceptMore() {
    if (acceptRetry_) return; // backing off after an error
    while (listenFd_ >= 0 && Active() < lanmessage::kMaxConnections) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            // These errors concern the interrupted call or one failed connection, so the next one
            // can be tried at once.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) break;
            // Out of descriptors or memory: the connection stays in the backlog, and asking
            // again at once would only spin.
            backOff(err);
            return;
        }
        // One success ends the series of errors, so the next error starts again with the shortest
        // wait.
        acceptBackoffMs_ = 0;
        auto c = std::make_unique<Connection>();
        c->id = ++nextId_;
        c->fd = fd;
        c->peer = peerText(peer);
        // The callbacks keep a plain pointer, which stays valid because finish and Stop disable or
        // delete the notifier and cancel the timer before the connection is freed.
        Connection* raw = c.get();
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(c->notifier, &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
        // A client that says nothing is not served for ever.
        std::weak_ptr<bool> alive = alive_;
        c->timer = platform::clock().schedule(ReadTimeoutMs, [this, raw, alive] {
            if (alive.expired()) return;
            // The timer has fired, so its handle is cleared before deliver could try to cancel it.
            // What has arrived so far is then judged as it stands: with both line feeds present it
            // is shown, otherwise it is refused.
            raw->timer = 0;
            deliver(raw);
        });
        connections_.push_back(std::move(c));
    }
    // The connections beyond the limit wait in the backlog until a slot comes free.
    if (listenNotifier_) listenNotifier_->setEnabled(Active() < lanmessage::kMaxConnections);
}

void LanMessageListener::backOff(int err) {
    // Successive errors wait 100, 200, 400, 800, 1600 and then 2000 ms each time. The notifier is
    // off meanwhile, since the waiting connection would keep the socket readable and fire it
    // continuously.
    acceptBackoffMs_ = acceptBackoffMs_ == 0
                           ? lanmessage::kAcceptRetryMs
                           : std::min(acceptBackoffMs_ * 2, lanmessage::kMaxAcceptRetryMs);
    if (listenNotifier_) listenNotifier_->setEnabled(false);
    // Logged when asking again: without a descriptor the log cannot be written either.
    const std::string line = "LAN: a connection could not be accepted (" +
                             std::string(std::strerror(err)) + "); asked again after " +
                             std::to_string(acceptBackoffMs_) + " ms";
    std::weak_ptr<bool> alive = alive_;
    acceptRetry_ = platform::clock().schedule(acceptBackoffMs_, [this, alive, line] {
        if (alive.expired()) return;
        // Must be cleared before acceptMore, which returns at once while it is set. The length of
        // the wait is kept, so another error doubles it.
        acceptRetry_ = 0;
        WriteDebugLine(line);
        acceptMore();
    });
}

// Reads all that is available. The connection may be freed inside deliver, so each path that calls
// it returns without touching the connection again.
void LanMessageListener::readFrom(Connection* c) {
    if (c->done || c->delivering) return;
    char buffer[1024];
    for (;;) {
        // Never 0 here, because a full buffer is delivered as soon as it fills. A receive of 0
        // bytes would look like the end of the message.
        const std::size_t room = lanmessage::kMaxRead - c->data.size();
        const ssize_t n = ::recv(c->fd, buffer, std::min(room, sizeof buffer), 0);
        if (n > 0) {
            c->data.append(buffer, static_cast<std::size_t>(n));
            if (c->data.size() >= lanmessage::kMaxRead) return deliver(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The sender shut down writing (or went away): the message is complete.
        return deliver(c);
    }
}

// Ends the connection and frees it, so the caller must not use the pointer afterwards. The reply
// is sent in one attempt and its result ignored; an empty reply closes without a word.
void LanMessageListener::finish(Connection* c, const std::string& reply) {
    c->done = true;
    if (!reply.empty()) (void)::send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (c->timer) platform::clock().cancel(c->timer);
    c->timer = 0;
    c->notifier->setEnabled(false);
    // Deleted later and not here, because this can run inside the notifier's own signal.
    c->notifier->deleteLater();
    ::close(c->fd);
    c->fd = -1;
    std::erase_if(connections_, [c](const auto& p) { return p.get() == c; });
    // A slot came free: the connections still waiting are served.
    acceptMore();
}

void LanMessageListener::deliver(Connection* c) {
    if (c->done || c->delivering) return;
    const std::string& data = c->data;
    // For "DVLAN/1\nAnn\nHi" the line feeds are at 7 and 11, so the name is the 3 bytes from 8 and
    // the text starts at 12. With no line feed at all, both positions are npos and the request is
    // refused.
    const std::size_t first = data.find('\n');
    const std::size_t second = first == std::string::npos ? first : data.find('\n', first + 1);
    std::string header = data.substr(0, first);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (header != lanmessage::kHeader || second == std::string::npos) {
        finish(c, data.empty() ? std::string() : std::string("REFUSED bad request\n"));
        return;
    }
    const std::string name =
        lanmessage::CleanText(data.substr(first + 1, second - first - 1), false);
    const std::string text = lanmessage::CleanText(data.substr(second + 1), true);
    const QString summary = QString::fromStdString("LAN message from " + name + " (" + c->peer + ")");
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify");
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the desktop. Only the body is escaped, as it is the part that may carry markup.
    call << QString("Dovrin Pro") << quint32(0) << QString() << summary
         << QString::fromStdString(lanmessage::EscapeMarkup(text)) << QStringList()
         << QVariantMap() << qint32(-1);
    // The sender hears "OK" only once the desktop has taken the notification.
    c->delivering = true;
    // From here on the time limit of the bus call replaces the read timer. The notifier is
    // switched off as well, because a socket whose peer has shut down stays readable and would
    // fire again and again.
    if (c->timer) platform::clock().cancel(c->timer);
    c->timer = 0;
    c->notifier->setEnabled(false);
    const std::uint64_t id = c->id;
    // Owned by the listener, so destroying the listener also drops the callback.
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(call, lanmessage::kNotifyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<quint32> reply = *w;
                for (const auto& p : connections_) {
                    if (p->id != id) continue;
                    if (reply.isError()) {
                        const std::string why = reply.error().message().toStdString();
                        WriteDebugLine("LAN: a message from " + p->peer + " was not shown: " + why);
                        // The desktop's reason is cleaned without keeping line breaks, so that the
                        // reply remains a single line.
                        finish(p.get(), "NOT SHOWN " + lanmessage::CleanText(why, false) + "\n");
                    } else {
                        finish(p.get(), "OK\n");
                    }
                    // Needed right after finish, which erases from the vector this loop is walking
                    // and may add new connections to it.
                    return;
                }
            });
}

// =============================================================================================
// The process's listener

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kEntryGroup = "org.freedesktop.Avahi.EntryGroup";
constexpr const char* kAdvertiseBus = "dovrin-lan-advertise";

// Holds what the process has running. At most one of group and pending is set, and either one
// keeps advertise from starting a second time.
struct Advertised {
    std::unique_ptr<LanMessageListener> listener;
    QString group;        // the service browser's entry group, "" when not advertised
    bool pending = false; // an advertising is under way
    // Each withdrawal starts a new round: a step of an older round frees what it made.
    std::uint64_t round = 0;
    std::unique_ptr<QDBusServiceWatcher> watcher; // the browser coming and going
};

// Allocated once and never deleted, so the listener and its Qt objects are not torn down among the
// static destructors at exit.
Advertised& running() {
    static Advertised* a = new Advertised;
    return *a;
}

void advertise(Advertised& a, std::uint16_t port);

// The system bus, connected again when it was lost (the browser's groups go with the
// connection).
QDBusConnection advertiseBus(Advertised& a) {
    QDBusConnection bus(QString::fromLatin1(kAdvertiseBus));
    if (!bus.isConnected()) {
        // The watcher belongs to the lost connection, so it is dropped and made anew below. The
        // old name is released too, because connecting under a name still in use would hand back
        // the old connection.
        a.watcher.reset();
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kAdvertiseBus));
        bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                            QString::fromLatin1(kAdvertiseBus));
    }
    if (bus.isConnected() && !a.watcher) {
        a.watcher = std::make_unique<QDBusServiceWatcher>(
            QString::fromLatin1(kAvahi), bus, QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(a.watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                         a.watcher.get(), [](const QString&, const QString&, const QString& now) {
                             // A browser that went took our group along; a new one has none.
                             Advertised& r = running();
                             r.group.clear();
                             r.pending = false;
                             // Makes every step still under way from before the change stale, so
                             // that none of them can store a group the new browser does not know.
                             ++r.round;
                             if (!now.isEmpty() && r.listener && r.listener->Listening())
                                 advertise(r, r.listener->Port());
                         });
    }
    return bus;
}

void freeGroup(QDBusConnection bus, const QString& path) {
    bus.asyncCall(QDBusMessage::createMethodCall(kAvahi, path, kEntryGroup, "Free"));
}

// Sends the call; its reply (or error) goes to then, on this thread.
void callThen(QDBusConnection bus, const QDBusMessage& call,
              std::function<void(const QDBusMessage&)> then) {
    // Has no parent and deletes itself once the reply, an error or the 5 s timeout has arrived.
    // Errors reach the callback as messages too, so it has to check the message type.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [then = std::move(then)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         then(QDBusPendingReply<>(*w).reply());
                     });
}

// Clearing pending lets a new advertising start at once. A group still being made is not known
// here; the raised round number tells the step that receives it to free it.
void withdraw(Advertised& a) {
    ++a.round;
    a.pending = false;
    if (a.group.isEmpty()) return;
    freeGroup(QDBusConnection(QString::fromLatin1(kAdvertiseBus)), a.group);
    a.group.clear();
}

// Makes an entry group with the service and commits it, one call after the other, never
// waiting on the bus.
void advertise(Advertised& a, std::uint16_t port) {
    // Makes repeated calls harmless. If the bus cannot be reached just below, pending stays false
    // and a later call tries again.
    if (a.pending || !a.group.isEmpty()) return;
    QDBusConnection bus = advertiseBus(a);
    if (!bus.isConnected()) return;
    // The service's TXT records, "aay": marshalled only once the type is known to the bus layer.
    static const QMetaType txtType = qDBusRegisterMetaType<QList<QByteArray>>();
    (void)txtType;
    a.pending = true;
    const std::uint64_t round = a.round;
    auto current = [round] { return running().round == round; };
    auto failed = [round](const std::string& step, const QDBusMessage& reply) {
        // Only the current round may clear the flag; a late failure of an older one would
        // otherwise unlock a newer advertising still under way. A missing browser service is an
        // ordinary state and is not logged.
        if (running().round == round) running().pending = false;
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() != "org.freedesktop.DBus.Error.ServiceUnknown")
            WriteDebugLine("LAN: the listener is not advertised (" + step +
                           "): " + reply.errorMessage().toStdString());
    };
    const QString name = QString::fromStdString("Dovrin on " + platform::hostName());
    callThen(bus,
             QDBusMessage::createMethodCall(kAvahi, "/", "org.freedesktop.Avahi.Server",
                                            "EntryGroupNew"),
             [bus, port, name, current, failed](const QDBusMessage& made) {
                 QString path;
                 if (made.type() == QDBusMessage::ReplyMessage && !made.arguments().isEmpty())
                     path = made.arguments().at(0).value<QDBusObjectPath>().path();
                 if (path.isEmpty()) return failed("new group", made);
                 // The listener was withdrawn while the group was being made. No one else knows
                 // this path, so it has to be freed here; the two later steps do the same.
                 if (!current()) return freeGroup(bus, path);
                 QDBusMessage add =
                     QDBusMessage::createMethodCall(kAvahi, path, kEntryGroup, "AddService");
                 // The two -1 values stand for every network interface and either IP version. The
                 // exact integer types matter, since they form the signature of the bus call.
                 add << qint32(-1) << qint32(-1) << quint32(0) << name
                     << QString(lanmessage::kServiceType) << QString() << QString()
                     << quint16(port) << QVariant::fromValue(QList<QByteArray>());
                 callThen(bus, add, [bus, path, current, failed](const QDBusMessage& added) {
                     if (!current()) return freeGroup(bus, path);
                     if (added.type() != QDBusMessage::ReplyMessage) {
                         freeGroup(bus, path);
                         return failed("add service", added);
                     }
                     callThen(bus, QDBusMessage::createMethodCall(kAvahi, path, kEntryGroup, "Commit"),
                              [bus, path, current, failed](const QDBusMessage& committed) {
                                  if (!current()) return freeGroup(bus, path);
                                  if (committed.type() != QDBusMessage::ReplyMessage) {
                                      freeGroup(bus, path);
                                      return failed("commit", committed);
                                  }
                                  running().pending = false;
                                  // Stored only after the commit succeeded, so a group that is set
                                  // has been published and withdraw is the one to free it.
                                  running().group = path;
                              });
                 });
             });
}

} // namespace

void UpdateLanListener(const std::string& profile) {
    CRegSetup setup;
    setup.SetProfile(profile);
    const bool on = setup.ReadInt("LANListen", "0") == 1;
    int port = setup.ReadInt("LANPort", std::to_string(lanmessage::kDefaultPort));
    // A port outside 1 to 65535 falls back to the default, so 70000 becomes 10628. The result is
    // also stored as the default port when listening is off.
    if (port <= 0 || port > 65535) port = lanmessage::kDefaultPort;
    netBackends().defaultPort = port;
    Advertised& a = running();
    if (!on) {
        StopLanListener();
        return;
    }
    // With the port unchanged the listener is kept, so a settings change elsewhere does not cut
    // off open connections.
    if (a.listener && a.listener->Listening() && a.listener->Port() == port) {
        // Not advertised yet (no browser then, or its answer failed): now.
        advertise(a, static_cast<std::uint16_t>(port));
        return;
    }
    // Also withdraws the old advertisement. With its group still set, advertise would return early
    // and the new port would not be announced.
    StopLanListener();
    a.listener = std::make_unique<LanMessageListener>();
    if (!a.listener->Start(QHostAddress::Any, static_cast<std::uint16_t>(port))) {
        WriteDebugLine("LAN: the message listener cannot listen on port " + std::to_string(port) +
                       ": " + a.listener->ErrorText);
        a.listener.reset();
        return;
    }
    advertise(a, static_cast<std::uint16_t>(port));
}

// Withdraws first, so the browser is asked to drop the entry before the port closes. Can be called
// when nothing is running.
void StopLanListener() {
    Advertised& a = running();
    withdraw(a);
    a.listener.reset();
}
