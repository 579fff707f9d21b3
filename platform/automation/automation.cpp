/*
 * Serves one described class over D-Bus. start() puts a virtual object at the factory path and
 * then asks for the bus name. Incoming messages pass through the Dispatcher to handle(), which
 * checks the caller and then creates an object, releases one or runs a member. live_ owns the
 * objects, order_ lists them in order of creation, and busy_ with doomed_ keep a released object
 * alive until the calls running on it have returned. An object with an owner belongs to a bus
 * client and goes when that client leaves; once no such object is left, the exit rule may end the
 * program.
 */
#include "platform/automation/automation.h"

#include "platform/clock.h"
#include "platform/utf8.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <unistd.h>

namespace platform::automation {

namespace {

// A function-local static, so the setter and the check share one lookup and it exists before first
// use whatever the initialisation order. It starts empty, which means the bus is asked.
CallerUidLookup& uidLookup() {
    static CallerUidLookup lookup;
    return lookup;
}

} // namespace

// Passing an empty lookup brings back the question to the bus.
void setCallerUidLookup(CallerUidLookup lookup) {
    uidLookup() = std::move(lookup);
}

// Compares the sender's uid with the real uid of this process. When no uid can be found, whether
// from the lookup or from an invalid reply, the optional stays empty and the answer is false, so
// an unknown caller is refused.
bool callerIsOurUser(const QDBusConnection& bus, const QString& sender) {
    std::optional<uid_t> uid;
    if (const CallerUidLookup& fake = uidLookup()) {
        uid = fake(bus, sender);
    } else if (QDBusConnectionInterface* iface = bus.interface()) {
        const QDBusReply<uint> reply = iface->serviceUid(sender);
        if (reply.isValid()) uid = static_cast<uid_t>(reply.value());
    }
    return uid && *uid == ::getuid();
}

// For slots called through QtDBus. A direct call from inside the process passes. On false the
// error reply has already been sent, so the slot should just return.
bool callerAllowed(QDBusContext& context) {
    if (!context.calledFromDBus()) return true;
    if (callerIsOurUser(context.connection(), context.message().service())) return true;
    context.sendErrorReply(QDBusError::AccessDenied,
                           QStringLiteral("only the user of this program may call it"));
    return false;
}

QString busNameOf(const std::string& progId) {
    return QString::fromLatin1(kBusPrefix) + QString::fromStdString(progId);
}

QString factoryPathOf(const std::string& progId) {
    QString p = QString::fromStdString(progId);
    p.replace('.', '/');
    return QStringLiteral("/org/pellix/Automation/") + p;
}

// Program text goes through the UTF-8 helper before it becomes a QString; fromBus() needs no such
// step because a QString converts straight to UTF-8.
QString toBus(const std::string& text) {
    return QString::fromStdString(utf8::withLatin1Fallback(text));
}

std::string fromBus(const QString& text) {
    return text.toStdString();
}

// The signal goes to the owning client alone, not to the whole bus. Objects of the process have
// neither path nor owner, so their events are silently dropped, as are those raised while the
// server is stopped or when the class names no events interface.
void Object::emitEvent(const QString& name, const QVariantList& arguments) {
    if (!server_ || path_.isEmpty() || owner_.isEmpty() || !server_->serving_) return;
    const QString iface = server_->description().eventsInterface;
    if (iface.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(owner_, path_, iface, name);
    signal.setArguments(arguments);
    server_->connection_.send(signal);
}

// Builds each method's signatures by joining its argument types in document order: in s, in i and
// out b give in "si" and out "b". An argument without a direction counts as in, which is the D-Bus
// default for methods.
std::map<QString, XmlMethod> methodsOf(const QString& xml, const QString& interfaceName,
                                       QString* error) {
    std::map<QString, XmlMethod> out;
    QXmlStreamReader r(xml);
    bool inside = false;
    QString method;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QString tag = r.name().toString();
            if (tag == "interface")
                inside = r.attributes().value("name") == interfaceName;
            else if (inside && tag == "method") {
                method = r.attributes().value("name").toString();
                // Creates the entry at once, so that a method without arguments is in the map too.
                out[method];
            } else if (inside && tag == "arg" && !method.isEmpty()) {
                const QString type = r.attributes().value("type").toString();
                if (r.attributes().value("direction") == QLatin1String("out"))
                    out[method].out += type;
                else
                    out[method].in += type;
            }
        } else if (r.isEndElement()) {
            const QString tag = r.name().toString();
            if (tag == "interface") inside = false;
            // Without this, the arguments of a signal that follows would be added to the last
            // method.
            if (tag == "method") method.clear();
        }
    }
    // A parse error throws away the methods read so far, so a caller never works with half an
    // interface.
    if (r.hasError()) {
        if (error) *error = r.errorString();
        return {};
    }
    return out;
}

// Cuts the interface elements out by text search, leaving behind the doctype and the node element
// around them, because introspect() has to return just the inside of a node. An element without
// its closing tag ends the search and is left out.
QString interfaceElements(const QString& xml) {
    QString out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = xml.indexOf(QLatin1String("<interface"), at);
        if (start < 0) break;
        const qsizetype end = xml.indexOf(QLatin1String("</interface>"), start);
        if (end < 0) break;
        // sizeof counts the terminating zero: 13 for a tag of 12 characters, hence the minus one.
        const qsizetype stop = end + qsizetype(sizeof("</interface>") - 1);
        out += QStringLiteral("  ") + xml.mid(start, stop - start) + QLatin1Char('\n');
        at = stop;
    }
    return out;
}

namespace {

// Added to the class's own interfaces for each client object. handle() answers Release itself, so
// it needs no entry among the described members.
constexpr const char* kObjectXml = "  <interface name=\"org.pellix.Automation.Object\">\n"
                                   "    <method name=\"Release\"/>\n"
                                   "  </interface>\n";
constexpr const char* kFactoryXml = "  <interface name=\"org.pellix.ClassFactory\">\n"
                                    "    <method name=\"CreateInstance\">\n"
                                    "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
                                    "    </method>\n"
                                    "  </interface>\n";

} // namespace

// The bus's way into the server. Registered with SubPath, one instance answers for the factory and
// for every object path below it, so objects need no registration of their own. It holds a plain
// reference, so it must be unregistered before the server goes.
class Server::Dispatcher : public QDBusVirtualObject {
public:
    explicit Dispatcher(Server& server) : server_(server) {}
    // False hands the message back to QtDBus; true means that the server has dealt with it, errors
    // included.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        return server_.handle(message);
    }
    QString introspect(const QString& path) const override { return server_.introspect(path); }

private:
    Server& server_;
};

// Both forms of the XML are made once here: the text for introspection and the signatures for
// checking calls. Malformed XML leaves the method map empty, which checkMembers() reports.
Server::Server(ClassDescription description)
    : description_(std::make_unique<ClassDescription>(std::move(description))) {
    interfaceText_ = interfaceElements(description_->interfaceXml);
    xmlMethods_ = methodsOf(description_->interfaceXml, description_->interfaceName);
}

// The alive flag is cleared first, so a member call still on the stack or an exit timer sees that
// the server is gone and leaves its fields alone.
Server::~Server() {
    *alive_ = false;
    cancelExit();
    stop();
    // Objects of the process go with the server.
    order_.clear();
    // order_ holds raw pointers to these objects and is emptied first, so it never lists an object
    // that is already destroyed.
    live_.clear();
}

// Compares the XML with the bound members in both directions, since callMember() needs a method to
// be in both. An empty list means that they agree.
QStringList Server::checkMembers() const {
    QStringList problems;
    if (xmlMethods_.empty())
        problems << "the XML declares no method of " + description_->interfaceName;
    for (const auto& [name, m] : xmlMethods_) {
        auto it = description_->members.find(name);
        if (it == description_->members.end()) {
            problems << "not bound: " + name;
            continue;
        }
        if (it->second.inSignature != m.in || it->second.outSignature != m.out)
            problems << QStringLiteral("%1: bound (%2)->(%3), declared (%4)->(%5)")
                            .arg(name, it->second.inSignature, it->second.outSignature, m.in,
                                 m.out);
    }
    for (const auto& [name, m] : description_->members)
        if (!xmlMethods_.count(name)) problems << "not declared: " + name;
    return problems;
}

// Can be called again: it stops first, which releases clients' objects but keeps those of the
// process. On failure it undoes what it registered, sets lastError_ and returns false.
bool Server::start(QDBusConnection connection) {
    stop();
    lastError_.clear();
    connection_ = connection;
    if (!connection_.isConnected()) {
        lastError_ = QStringLiteral("no session bus");
        return false;
    }
    dispatcher_ = std::make_unique<Dispatcher>(*this);
    // The path is registered before the name, so a client that sees the name appear already finds
    // the factory behind it.
    if (!connection_.registerVirtualObject(factoryPath(), dispatcher_.get(),
                                           QDBusConnection::SubPath)) {
        lastError_ = QStringLiteral("the bus refused the path %1: %2")
                         .arg(factoryPath(), connection_.lastError().message());
        dispatcher_.reset();
        return false;
    }
    // With QueueService the reply is also valid when another process holds the name and this one
    // waits in line. Success here therefore doesn't mean owning the name; ownsName() tells.
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection_.interface()->registerService(busName(), QDBusConnectionInterface::QueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        lastError_ = QStringLiteral("the bus refused the name %1: %2")
                         .arg(busName(), reply.error().message());
        connection_.unregisterObject(factoryPath(), QDBusConnection::UnregisterTree);
        dispatcher_.reset();
        return false;
    }
    watcher_ = std::make_unique<QDBusServiceWatcher>();
    watcher_->setConnection(connection_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // The connection's context is the watcher itself, so resetting the watcher in stop() also ends
    // the calls into this server.
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, watcher_.get(),
                     [this](const QString& name) { clientLeft(name); });
    serving_ = true;
    // A server that no client ever comes to can end as well, if the exit rule allows it.
    if (clientObjectCount() == 0) scheduleExit();
    return true;
}

void Server::stop() {
    if (!serving_) return;
    // Leaving is no reason to end: no exit is planned for the objects released here.
    serving_ = false;
    cancelExit();
    // Clients' objects go; objects of the process stay.
    std::vector<Object*> clients;
    // Collected first, because release() removes entries from order_ and would break the loop.
    for (Object* o : order_)
        if (!o->owner().isEmpty()) clients.push_back(o);
    for (Object* o : clients)
        release(o);
    watcher_.reset();
    if (connection_.isConnected()) {
        connection_.unregisterObject(factoryPath(), QDBusConnection::UnregisterTree);
        connection_.interface()->unregisterService(busName());
    }
    // Deleted after the path is unregistered, so that the bus can't deliver a message to a dead
    // dispatcher.
    dispatcher_.reset();
}

// Asks the bus each time and compares the owner with this connection's unique name, as the name
// may still be queued for.
bool Server::ownsName() const {
    if (!serving_ || !connection_.isConnected()) return false;
    QDBusReply<QString> owner = connection_.interface()->serviceOwner(busName());
    return owner.isValid() && owner.value() == connection_.baseService();
}

// The empty owner makes it an object of the process: no bus path, not counted for the exit, and
// kept across stop(). Unlike in createInstance(), an exception from the factory reaches the
// caller.
Object* Server::createLocal() {
    std::unique_ptr<Object> object = description_->create();
    return adopt(std::move(object), QString());
}

// Takes ownership and returns a pointer that is valid until release(); null in gives null out and
// changes nothing. Objects of the process use up serials too: after a client object 3 and a local
// object 4, the next client's path ends in /5.
Object* Server::adopt(std::unique_ptr<Object> object, const QString& owner) {
    if (!object) return nullptr;
    Object* raw = object.get();
    raw->server_ = this;
    raw->serial_ = nextSerial_++;
    raw->owner_ = owner;
    if (!owner.isEmpty()) {
        raw->path_ = factoryPath() + "/" + QString::number(raw->serial_);
        // A client with several objects is watched once.
        if (watcher_ && !watcher_->watchedServices().contains(owner))
            watcher_->addWatchedService(owner);
    }
    live_.emplace(raw, std::move(object));
    order_.push_back(raw);
    cancelExit();
    objectsChanged();
    return raw;
}

// The pointer is only looked up, not followed, until it is found in live_, so releasing the same
// object twice returns false.
bool Server::release(Object* object) {
    auto it = live_.find(object);
    if (it == live_.end()) return false;
    // Taken out of both containers before it is destroyed, so code run by its destructor no longer
    // finds it here.
    std::unique_ptr<Object> owned = std::move(it->second);
    live_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), object), order_.end());
    const QString owner = object->owner();
    if (!owner.isEmpty() && watcher_) {
        // The watch on a client ends with its last object; ending it earlier would leave its other
        // objects behind when it disconnects.
        const bool more = std::any_of(order_.begin(), order_.end(),
                                      [&](Object* o) { return o->owner() == owner; });
        if (!more) watcher_->removeWatchedService(owner);
    }
    // A member of this object is still running further up the stack. callMember() destroys the
    // object when the outermost call on it returns.
    if (busy_.count(object))
        doomed_.push_back(std::move(owned));
    else
        owned.reset();
    objectsChanged();
    if (clientObjectCount() == 0) scheduleExit();
    return true;
}

std::size_t Server::clientObjectCount() const {
    return std::count_if(order_.begin(), order_.end(),
                         [](Object* o) { return !o->owner().isEmpty(); });
}

// The number reported includes the objects of the process, unlike clientObjectCount().
void Server::objectsChanged() {
    if (onObjectsChanged_) onObjectsChanged_(order_.size());
}

// Runs when a watched client drops off the bus without releasing its objects.
void Server::clientLeft(const QString& name) {
    std::vector<Object*> gone;
    for (Object* o : order_)
        if (o->owner() == name) gone.push_back(o);
    for (Object* o : gone)
        release(o);
}

// Plans one exit at a time; a nonzero exitTimer_ means that one is waiting.
void Server::scheduleExit() {
    const ExitRule& rule = description_->exit;
    if (rule.mode == ExitRule::Mode::Never) return;
    if (rule.mode == ExitRule::Mode::WhenActivated && !activated_) return;
    if (!serving_ || exitTimer_) return;
    // A negative byHandDelayMs means no separate delay. With delayMs 5000 and byHandDelayMs 60000,
    // a server without activated_ waits 60 seconds and an activated one 5; with -1 both wait 5.
    const std::int64_t delay =
        !activated_ && rule.byHandDelayMs >= 0 ? rule.byHandDelayMs : rule.delayMs;
    std::weak_ptr<bool> alive = alive_;
    exitTimer_ = clock().schedule(delay, [this, alive] {
        if (alive.expired() || !*alive.lock()) return;
        // Cleared before the callback, so that a new exit can be planned from then on.
        exitTimer_ = 0;
        if (clientObjectCount() != 0) return;
        if (onExit_)
            onExit_();
        else
            QCoreApplication::quit();
    });
}

void Server::cancelExit() {
    if (exitTimer_) clock().cancel(exitTimer_);
    exitTimer_ = 0;
}

// A released object is not found even while its last call is still finishing.
Object* Server::find(const QString& path) const {
    for (Object* o : order_)
        if (o->path() == path) return o;
    return nullptr;
}

// The factory lists the clients' objects as child nodes by serial. Any other unknown path gives an
// empty text.
QString Server::introspect(const QString& path) const {
    if (path == factoryPath()) {
        QString xml = QString::fromLatin1(kFactoryXml);
        for (Object* o : order_)
            if (!o->path().isEmpty())
                xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(o->serial());
        return xml;
    }
    if (find(path)) return interfaceText_ + QString::fromLatin1(kObjectXml);
    return {};
}

// The checks run from the outside in: user, factory, object, owner, Release, interface, member. An
// empty interface is accepted throughout, since D-Bus lets a caller leave it out.
bool Server::handle(const QDBusMessage& message) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString iface = message.interface();
    // Introspection and the peer interface are the connection's.
    if (iface == "org.freedesktop.DBus.Introspectable" || iface == "org.freedesktop.DBus.Peer")
        return false;
    if (!callerIsOurUser(connection_, message.service())) {
        connection_.send(message.createErrorReply(
            QDBusError::AccessDenied, QStringLiteral("only the user of this program may call it")));
        return true;
    }
    const QString path = message.path();
    if (path == factoryPath()) {
        if ((iface.isEmpty() || iface == kFactoryInterface) &&
            message.member() == "CreateInstance") {
            if (!message.signature().isEmpty()) {
                connection_.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                          "CreateInstance takes no arguments"));
                return true;
            }
            createInstance(message);
            return true;
        }
        connection_.send(message.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("no method %1 on %2").arg(message.member(), path)));
        return true;
    }
    Object* object = find(path);
    if (!object) {
        connection_.send(message.createErrorReply(QDBusError::UnknownObject,
                                                  QStringLiteral("no object at %1").arg(path)));
        return true;
    }
    // The same user is not enough: the sender must be the very connection that created the object.
    if (message.service() != object->owner()) {
        connection_.send(message.createErrorReply(
            QDBusError::AccessDenied, QStringLiteral("%1 belongs to another client").arg(path)));
        return true;
    }
    // Tested before the class's interface, so a call of Release without an interface always
    // releases the object.
    if ((iface.isEmpty() || iface == kObjectInterface) && message.member() == "Release") {
        if (!message.signature().isEmpty()) {
            connection_.send(
                message.createErrorReply(QDBusError::InvalidArgs, "Release takes no arguments"));
            return true;
        }
        release(object);
        connection_.send(message.createReply());
        return true;
    }
    if (!iface.isEmpty() && iface != description_->interfaceName) {
        connection_.send(
            message.createErrorReply(QDBusError::UnknownInterface,
                                     QStringLiteral("no interface %1 on %2").arg(iface, path)));
        return true;
    }
    // The member may destroy the server, so nothing of it may be used after this call.
    callMember(*object, message);
    return true;
}

void Server::createInstance(const QDBusMessage& message) {
    std::unique_ptr<Object> made;
    try {
        made = description_->create();
    } catch (const std::exception& e) {
        connection_.send(message.createErrorReply(QDBusError::Failed, QString::fromUtf8(e.what())));
        return;
    }
    // The sender's bus name becomes the owner, and the path in the reply exists only once the
    // object is adopted.
    Object* object = adopt(std::move(made), message.service());
    if (!object) {
        connection_.send(message.createErrorReply(QDBusError::Failed, "the object was not made"));
        return;
    }
    connection_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(object->path()))));
}

void Server::callMember(Object& object, const QDBusMessage& message) {
    auto xml = xmlMethods_.find(message.member());
    auto member = description_->members.find(message.member());
    if (xml == xmlMethods_.end() || member == description_->members.end()) {
        connection_.send(message.createErrorReply(
            QDBusError::UnknownMethod, QStringLiteral("no method %1 in %2")
                                           .arg(message.member(), description_->interfaceName)));
        return;
    }
    // The signature must match exactly, so the bound function can rely on the number and types of
    // its arguments.
    if (message.signature() != member->second.inSignature) {
        connection_.send(message.createErrorReply(
            QDBusError::InvalidSignature,
            QStringLiteral("%1 takes (%2), not (%3)")
                .arg(message.member(), member->second.inSignature, message.signature())));
        return;
    }
    // The member may wait while dispatching; the object stays valid until it returns, and a
    // release meanwhile takes effect then.
    Object* self = &object;
    // A count rather than a flag: a call dispatched while this one waits can enter the same
    // object, taking it to 2, and its return to 1 must not free the object.
    ++busy_[self];
    const QDBusMessage* outer = current_;
    current_ = &message;
    std::weak_ptr<bool> alive = alive_;
    QVariantList result;
    bool failed = false;
    QString errorText;
    bool asError = false;
    // Copied, because the description may be gone by the time the member returns.
    QString errorName = description_->failureError;
    try {
        result = member->second.call(*self, message.arguments());
    } catch (const Failure& e) {
        failed = true;
        errorText = QString::fromStdString(utf8::withLatin1Fallback(e.what()));
        if (!e.errorName().isEmpty()) errorName = e.errorName();
        // A Failure becomes an error reply if it or the description names an error. With neither,
        // the client gets the member's zeroResult and onFailure hears the text; exceptions of
        // other types always go that way.
        asError = !errorName.isEmpty();
    } catch (const std::exception& e) {
        failed = true;
        errorText = QString::fromStdString(utf8::withLatin1Fallback(e.what()));
    } catch (...) {
        failed = true;
    }
    if (alive.expired() || !*alive.lock()) return;
    current_ = outer;
    // Still counted as busy here, so the handler may release the object. One released during the
    // call is no longer in live_ and isn't reported.
    if (failed && !asError && description_->onFailure && live_.count(self)) {
        try {
            description_->onFailure(*self, fromBus(errorText));
        } catch (...) {
        }
    }
    if (--busy_[self] == 0) {
        busy_.erase(self);
        doomed_.erase(
            std::remove_if(doomed_.begin(), doomed_.end(),
                           [&](const std::unique_ptr<Object>& o) { return o.get() == self; }),
            doomed_.end());
    }
    if (message.isReplyRequired() == false) return;
    if (failed && asError) {
        connection_.send(message.createErrorReply(errorName, errorText));
        return;
    }
    if (failed) result = member->second.zeroResult;
    connection_.send(message.createReply(result));
}

} // namespace platform::automation
