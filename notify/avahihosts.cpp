/*
 * Asks the Avahi daemon over D-Bus for the LAN message services and returns them as a tree: one
 * network, its "local" domain, the hosts, and the services under each host. Browse creates a
 * daemon-side browser, pumps events on the calling thread while BrowseSink gathers the signals,
 * then resolves each found service with a blocking call. Each call opens its own numbered bus
 * connection, subscribes before creating the browser, and frees the browser and closes the
 * connection at the end.
 */
#include "notify/avahihosts.h"

#include "notify/lanmessage.h"
#include "platform/clock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <map>

namespace {

constexpr const char* kService = "org.freedesktop.Avahi";
constexpr const char* kBrowser = "org.freedesktop.Avahi.ServiceBrowser";

// Collects the browser's signals on the worker's own thread.
class BrowseSink : public QObject {
    Q_OBJECT
public:
    // Holds what ResolveService needs to be asked again about this service, plus the path of the
    // browser that reported it.
    struct Item {
        QString path;
        int interface = -1;
        int protocol = -1;
        QString name;
        QString type;
        QString domain;
    };
    std::vector<Item> items;
    std::vector<QString> doneOn;

public Q_SLOTS:
    void itemNew(const QDBusMessage& m) {
        const QList<QVariant> a = m.arguments();
        // Fewer than five arguments would put the indexes below out of range, so such a message is
        // dropped.
        if (a.size() < 5) return;
        items.push_back(Item{m.path(), a[0].toInt(), a[1].toInt(), a[2].toString(),
                             a[3].toString(), a[4].toString()});
    }
    void allForNow(const QDBusMessage& m) { doneOn.push_back(m.path()); }
    // A failure ends the wait just as completion does; items that came before it are still
    // resolved.
    void failure(const QDBusMessage& m) { doneOn.push_back(m.path()); }
};

// Qt connection names are shared by the whole process, so each call needs a fresh one; the counter
// is atomic so that calls on different threads don't get the same number.
std::atomic<int> connectionNumber{0};

} // namespace

// Cancel is checked between waiting rounds and between resolves, not inside a blocking call, so
// returning can take a few seconds. A cancelled browse still returns the hosts resolved up to
// then.
std::vector<NetEntry> AvahiEnumerator::Browse(const std::atomic<bool>& cancel) {
    const QString name = QStringLiteral("dovrin-lan-browse-%1").arg(++connectionNumber);
    std::vector<NetEntry> result;
    {
        // The inner block ends this handle before disconnectFromBus gives up the name.
        QDBusConnection bus = busAddress_.isEmpty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                  : QDBusConnection::connectToBus(busAddress_, name);
        if (bus.isConnected() && bus.interface() &&
            bus.interface()->isServiceRegistered(kService).value()) {
            BrowseSink sink;
            // Subscribed before the browser exists: it may report at once. Only the daemon's
            // own signals count; any client of the system bus may send one.
            bus.connect(kService, {}, kBrowser, "ItemNew", &sink, SLOT(itemNew(QDBusMessage)));
            bus.connect(kService, {}, kBrowser, "AllForNow", &sink,
                        SLOT(allForNow(QDBusMessage)));
            bus.connect(kService, {}, kBrowser, "Failure", &sink, SLOT(failure(QDBusMessage)));
            QDBusMessage make = QDBusMessage::createMethodCall(kService, "/",
                                                               "org.freedesktop.Avahi.Server",
                                                               "ServiceBrowserNew");
            // The exact integer types matter because D-Bus matches a call by its signature. In
            // Avahi, -1 leaves the interface and the protocol open.
            make << qint32(-1) << qint32(-1) << QString(lanmessage::kServiceType) << QString()
                 << quint32(0);
            const QDBusMessage made = bus.call(make, QDBus::Block, 5000);
            QString path;
            // An error reply or a time-out leaves the path empty, which skips the browse and gives
            // an empty result.
            if (made.type() == QDBusMessage::ReplyMessage && !made.arguments().isEmpty())
                path = made.arguments().at(0).value<QDBusObjectPath>().path();
            if (!path.isEmpty()) {
                QEventLoop loop;
                platform::Clock& clock = platform::clock();
                const std::int64_t until = clock.ticks() + WaitMs;
                // Signals from other browsers can reach the sink, so only a report for this
                // browser's own path ends the wait.
                auto done = [&] {
                    for (const QString& p : sink.doneOn)
                        if (p == path) return true;
                    return false;
                };
                while (!cancel && !done() && clock.ticks() < until) {
                    // Without a wait flag this returns at once, so the short sleep keeps the loop
                    // from spinning; it is skipped once the browser has reported.
                    loop.processEvents(QEventLoop::AllEvents);
                    if (!done()) clock.sleep(20);
                }
                // The deadline can pass during the last sleep, so one more round picks up signals
                // that arrived meanwhile.
                loop.processEvents(QEventLoop::AllEvents);
                // host name (lower case) -> (host entry, services)
                std::map<QString, NetEntry> hosts;
                // Avahi reports a service once per interface and protocol. If one name comes over
                // both IPv4 and IPv6, the second item is skipped once the first has resolved.
                std::vector<QString> resolved;
                for (const BrowseSink::Item& item : sink.items) {
                    if (cancel) break;
                    if (item.path != path) continue;
                    bool seen = false;
                    for (const QString& r : resolved)
                        if (r == item.name) seen = true;
                    if (seen) continue;
                    QDBusMessage resolve = QDBusMessage::createMethodCall(
                        kService, "/", "org.freedesktop.Avahi.Server", "ResolveService");
                    // Our listeners are reached over IPv4 first (protocol 0).
                    resolve << qint32(item.interface) << qint32(item.protocol) << item.name
                            << item.type << item.domain << qint32(0) << quint32(0);
                    const QDBusMessage r = bus.call(resolve, QDBus::Block, 5000);
                    const QList<QVariant> a = r.arguments();
                    // Index 8 is the highest read below, hence nine arguments. A failed item isn't
                    // added to resolved, so the same name on another interface or protocol gets
                    // its own try.
                    if (r.type() != QDBusMessage::ReplyMessage || a.size() < 9) continue;
                    resolved.push_back(item.name);
                    const QString host = a[5].toString();
                    // "PC1.local" and "pc1.local" share one entry. An empty name marks it as new,
                    // so the first service resolved sets the spelling, address and port, and later
                    // ones only add a child.
                    NetEntry& entry = hosts[host.toLower()];
                    if (entry.Name.empty()) {
                        entry.DisplayType = 2;
                        entry.Name = host.toStdString();
                        entry.Address = a[7].toString().toStdString();
                        entry.Port = static_cast<std::uint16_t>(a[8].toUInt());
                    }
                    entry.Children.push_back(NetEntry{3, item.name.toStdString(), {}, 0, {}});
                }
                // Reached after a time-out or a cancel too, so the daemon doesn't keep the
                // browser.
                QDBusMessage free =
                    QDBusMessage::createMethodCall(kService, path, kBrowser, "Free");
                bus.call(free, QDBus::Block, 2000);
                NetEntry local{1, "local", {}, 0, {}};
                // The map is sorted by key, so the hosts come out in order of their lower-case
                // names.
                for (auto& [key, host] : hosts)
                    local.Children.push_back(std::move(host));
                // A browse that found no host still returns the network with an empty "local";
                // only without a daemon or a browser is the result empty.
                result.push_back(NetEntry{6, "Dovrin LAN", {}, 0, {std::move(local)}});
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

#include "avahihosts.moc"
