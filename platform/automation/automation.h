#pragma once

// The automation layer: one class of a program served on the session bus. A server describes
// each class once (its ProgID, identifiers, version, description, interface XML, exit rule and
// failure hook, and one handler per member); the layer owns the bus name, the object factory, the
// object paths, the owner check, the events, the release of a client's objects when it leaves the
// bus and the exit after the last object.
//
// Bus name "org.pellix.Automation." + ProgID, queued (the first copy serves, the next takes over
// when it ends). The factory is at "/org/pellix/Automation/" + ProgID with "/" for ".", interface
// org.pellix.ClassFactory, CreateInstance() -> o; objects are at <factory path>/<n>, n never
// reused within a run, owned by the caller's unique name. Each object also answers
// org.pellix.Automation.Object.Release(). Calls from anyone but the owner get AccessDenied, and
// so do calls from a client that runs as another user (the check the bus adaptors of the
// programs share, callerAllowed below).
//
// A member's own failure never becomes a D-Bus error: an exception leaving a member goes to the
// class's failure hook, the call gets a normal reply with zero values. A class may instead answer
// a failure with a D-Bus error of its own name. The bus's own errors (unknown path or member,
// wrong signature, not the owner) stay D-Bus errors. All calls run on the UI thread, also inside
// dispatching waits; the reply is sent when the member is done, however long it takes.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/types.h>

class QDBusServiceWatcher;

namespace platform::automation {

inline constexpr const char* kBusPrefix = "org.pellix.Automation.";
inline constexpr const char* kFactoryInterface = "org.pellix.ClassFactory";
inline constexpr const char* kObjectInterface = "org.pellix.Automation.Object";

// "org.pellix.Automation." + ProgID.
QString busNameOf(const std::string& progId);
// "/org/pellix/Automation/" + ProgID with "/" for ".".
QString factoryPathOf(const std::string& progId);

// Texts cross the bus as UTF-8: a text that is not is read with the Latin-1 fallback.
QString toBus(const std::string& text);
std::string fromBus(const QString& text);

// The uid of a bus client by its name, as the bus reports it; none when it cannot tell.
using CallerUidLookup =
    std::function<std::optional<uid_t>(const QDBusConnection& bus, const QString& sender)>;
// Tests put a fake in; empty restores the bus's credentials.
void setCallerUidLookup(CallerUidLookup lookup);
// Whether the sender runs as the user of this process.
bool callerIsOurUser(const QDBusConnection& bus, const QString& sender);
// For a slot of a bus adaptor: true for a call from within the process or from our user;
// otherwise the call gets AccessDenied and false.
bool callerAllowed(QDBusContext& context);

class Server;

// One object of a class. A class derives its object type from it.
class Object {
public:
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The path on the bus; empty for an object made in the process (Server::createLocal).
    const QString& path() const { return path_; }
    // The unique bus name of the client that created it; empty for an object of the process.
    const QString& owner() const { return owner_; }
    std::uint64_t serial() const { return serial_; }
    Server* server() const { return server_; }

    // Sends an event of the class's events interface to this object's owner, on its path.
    // Objects of the process have no sink: nothing is sent.
    void emitEvent(const QString& name, const QVariantList& arguments = {});

protected:
    Object() = default;

private:
    friend class Server;
    QString path_;
    QString owner_;
    std::uint64_t serial_ = 0;
    Server* server_ = nullptr;
};

// A member: its in-signature and out-signature (as in the XML) and its body.
struct Member {
    QString inSignature;
    QString outSignature;
    std::function<QVariantList(Object& self, const QVariantList& arguments)> call;
    // The reply of a member whose body failed: zero values of its results.
    QVariantList zeroResult;
};

namespace detail {
template <class A> QString signatureOf() {
    return QString::fromLatin1(QDBusMetaType::typeToSignature(QMetaType::fromType<A>()));
}
template <class... A> QString signatureOfAll() {
    QString s;
    ((s += signatureOf<std::decay_t<A>>()), ...);
    return s;
}
template <class A> A argumentAs(const QVariant& v) {
    return qdbus_cast<A>(v);
}
} // namespace detail

// A member bound to a method of the class's object type. Arguments and result are QString (s),
// qint32 (i), double (d), bool (b) or record types registered with qDBusRegisterMetaType.
template <class T, class R, class... A> Member bind(R (T::*method)(A...)) {
    static_assert(std::is_base_of_v<Object, T>);
    Member m;
    m.inSignature = detail::signatureOfAll<A...>();
    if constexpr (!std::is_void_v<R>) {
        m.outSignature = detail::signatureOf<std::decay_t<R>>();
        m.zeroResult = {QVariant::fromValue(std::decay_t<R>{})};
    }
    m.call = [method](Object& self, const QVariantList& args) -> QVariantList {
        T& object = static_cast<T&>(self);
        auto run = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (object.*method)(detail::argumentAs<std::decay_t<A>>(args.at(I))...);
        };
        if constexpr (std::is_void_v<R>) {
            run(std::index_sequence_for<A...>{});
            return {};
        } else {
            return {QVariant::fromValue(run(std::index_sequence_for<A...>{}))};
        }
    };
    return m;
}

// When a server ends itself.
struct ExitRule {
    enum class Mode {
        Never,           // runs until the program closes it
        AfterLastObject, // ends delayMs after its last object went
        WhenActivated,   // as AfterLastObject, but only when the bus (or a client) started it
    };
    Mode mode = Mode::Never;
    std::int64_t delayMs = 0;
    // AfterLastObject: the delay of a copy started by hand, when it differs (-1: delayMs).
    std::int64_t byHandDelayMs = -1;
};

// A member's failure it reports itself; with ClassDescription::failureError set it becomes a
// D-Bus error of that name, else it goes to the failure hook like any other exception.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A failure answered with the D-Bus error of that name, whatever the class's failureError.
    Failure(const std::string& message, QString errorName)
        : std::runtime_error(message), errorName_(std::move(errorName)) {}
    const QString& errorName() const { return errorName_; }

private:
    QString errorName_;
};

struct ClassDescription {
    std::string progId;        // "Dovrin.DovrinCOM"
    std::string classId;       // "{...}" in braces
    std::string typeLibraryId; // LIBID, "{...}"
    std::string version;       // the type library's, "3.0"
    std::string description;   // "Dovrin COM Interface"
    QString interfaceXml;      // the class's introspection XML (its interfaces, annotations)
    QString interfaceName;     // the members' interface
    QString eventsInterface;   // the events' interface ("" for none)
    ExitRule exit;
    // Makes the state of one object.
    std::function<std::unique_ptr<Object>()> create;
    // The members by name (a put is "Set" + the property's name).
    std::map<QString, Member> members;
    // What a member's failure becomes: the hook gets the object and the message.
    std::function<void(Object& self, const std::string& message)> onFailure;
    // When not empty: a Failure thrown by a member is answered with a D-Bus error of this name.
    QString failureError;
};

// The methods of an interface XML: name -> (in signature, out signature); "" when unreadable.
struct XmlMethod {
    QString in;
    QString out;
};
std::map<QString, XmlMethod> methodsOf(const QString& xml, const QString& interfaceName,
                                       QString* error = nullptr);
// The <interface> elements of an XML text as they stand in it.
QString interfaceElements(const QString& xml);

// Serves one class.
class Server {
public:
    explicit Server(ClassDescription description);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const ClassDescription& description() const { return *description_; }
    // Disagreements between the XML and the members (a member missing, a signature differing).
    QStringList checkMembers() const;

    // Exports the factory on the connection and queues for the bus name. False (with the reason
    // in lastError) when there is no bus or the bus refuses the path or the name.
    bool start(QDBusConnection connection);
    // Leaves the bus: objects of clients are released, the name given back.
    void stop();
    bool serving() const { return serving_; }
    bool ownsName() const;
    const QString& lastError() const { return lastError_; }
    QDBusConnection connection() const { return connection_; }
    QString busName() const { return busNameOf(description_->progId); }
    QString factoryPath() const { return factoryPathOf(description_->progId); }

    // Whether the bus or a client started the program (the "/Automation" switch); the exit
    // rule WhenActivated looks at it.
    void setActivated(bool activated) { activated_ = activated; }
    // Called when the exit rule says the server is done (default: QCoreApplication::quit).
    void setOnExit(std::function<void()> onExit) { onExit_ = std::move(onExit); }

    // An object of the process: counted like the others, never on the bus.
    Object* createLocal();
    // Releases an object (of the process, or of a client); false when it is not live.
    bool release(Object* object);

    // Live objects in creation order.
    const std::vector<Object*>& objects() const { return order_; }
    std::size_t objectCount() const { return order_.size(); }
    // Objects held by clients on the bus.
    std::size_t clientObjectCount() const;

    // Called after an object was made or released (count of live objects).
    void setOnObjectsChanged(std::function<void(std::size_t)> fn) {
        onObjectsChanged_ = std::move(fn);
    }

    // The message being answered, while a member runs.
    const QDBusMessage* currentMessage() const { return current_; }

private:
    class Dispatcher;
    friend class Dispatcher;
    friend class Object;

    bool handle(const QDBusMessage& message);
    void createInstance(const QDBusMessage& message);
    void callMember(Object& object, const QDBusMessage& message);
    Object* find(const QString& path) const;
    Object* adopt(std::unique_ptr<Object> object, const QString& owner);
    void clientLeft(const QString& name);
    void objectsChanged();
    void scheduleExit();
    void cancelExit();
    QString introspect(const QString& path) const;

    std::unique_ptr<ClassDescription> description_;
    QString interfaceText_;
    std::map<QString, XmlMethod> xmlMethods_;
    QDBusConnection connection_{QString()};
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    std::map<Object*, std::unique_ptr<Object>> live_;
    // Objects released while one of their members still runs: deleted when it returns.
    std::map<Object*, int> busy_;
    std::vector<std::unique_ptr<Object>> doomed_;
    std::vector<Object*> order_;
    std::uint64_t nextSerial_ = 1;
    bool serving_ = false;
    bool activated_ = false;
    QString lastError_;
    std::function<void()> onExit_;
    std::function<void(std::size_t)> onObjectsChanged_;
    std::uint64_t exitTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    const QDBusMessage* current_ = nullptr;
};

} // namespace platform::automation
