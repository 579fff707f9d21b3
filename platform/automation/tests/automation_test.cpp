/*
 * Checks the automation layer from the client's side: switch parsing on its own, then object
 * ownership, events, refusals, failures, release of departed clients, exit timing, takeover of the
 * name and a registered program started by the bus. In most bus tests the server lives in the same
 * thread as its clients, so whatever waits for it has to keep the event loop turning; call and
 * waitUntil do that. Object paths carry a serial that counts up per server, and many expectations
 * depend on the exact order in which objects were created.
 */
#include "platform/automation/automation.h"
#include "platform/automation/registration.h"
#include "platform/automation/tests/echoclass.h"
#include "platform/registry.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <functional>
#include <optional>

#include <unistd.h>

using namespace platform::automation;

namespace {

// Real time: these wait for other processes and for the bus.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    // The condition is looked at before the time, so one that already holds returns true without
    // handling an event.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Server and clients share this thread: without this the awaited call, signal or departure
        // would not be handled and the condition could not change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QDBusMessage call(QDBusConnection& c, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {},
                  const QString& service = busNameOf(kEchoProgId)) {
    // BlockWithGui runs an event loop while it waits. A plain blocking call would keep the server
    // in this thread from answering, and end in the timeout of 20 seconds.
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return c.call(m, QDBus::BlockWithGui, 20000);
}

// An error reply, or one without exactly one result, gives an empty path, which the tests take as
// "no object made".
QString create(QDBusConnection& c) {
    QDBusMessage r = call(c, factoryPathOf(kEchoProgId), kFactoryInterface, "CreateInstance");
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 1) return {};
    return qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
}

// Records the events that reach one connection.
class Recorder : public QObject {
    Q_OBJECT
public:
    // The empty service and path match any sender and any object, so what is recorded depends only
    // on which connection the bus delivers to. That is what lets a test show that a client does
    // not get another client's events. The slot takes the whole message because the object's path
    // is needed too.
    explicit Recorder(QDBusConnection c) {
        c.connect(QString(), QString(), kEchoEvents, "Echoed", this, SLOT(got(QDBusMessage)));
    }
    QStringList seen; // "path text"
public slots:
    void got(const QDBusMessage& m) { seen << m.path() + " " + m.arguments().value(0).toString(); }
};

// Holds the server under test in an optional, so that a test can end it midway with reset() and
// serve another one on the same bus.
class AutomationLayerTest : public BusTest {
protected:
    // The description is taken by value: a caller can keep its own, change it and serve it again.
    // The members are checked against the XML before the start, so a slip in the test class shows
    // up as such and not as a puzzling bus error.
    void serve(ClassDescription d = EchoClass()) {
        server_.emplace(std::move(d));
        ASSERT_TRUE(server_->checkMembers().isEmpty())
            << server_->checkMembers().join("; ").toStdString();
        ASSERT_TRUE(server_->start(bus().connect())) << server_->lastError().toStdString();
    }
    void TearDown() override {
        // The lookup is shared by the whole process; a fake left behind by a test that stopped
        // early would decide the calls of the next one.
        setCallerUidLookup({});
        // The server has to leave while the bus is still there, so it goes before the base class
        // tears down.
        server_.reset();
        BusTest::TearDown();
    }
    std::optional<Server> server_;
};

} // namespace

TEST(AutomationSwitchTest, SwitchTable) {
    struct Row {
        std::vector<std::string> args;
        SwitchForms forms;
        bool reg, unreg, activated;
    };
    // The forms read {doubleDash, bare}, and {} allows neither. With {} the argument "--regserver"
    // is cut to "-regserver" and matches nothing; with {true, false} both dashes go and it sets
    // regServer. The row that holds just "/RegServer" has it in the program name's place, which is
    // skipped.
    const Row rows[] = {
        {{"p", "/RegServer"}, {}, true, false, false},
        {{"p", "-regserver"}, {}, true, false, false},
        {{"p", "-UNREGSERVER"}, {}, false, true, false},
        {{"p", "/Automation"}, {}, false, false, true},
        {{"p", "-Embedding"}, {}, false, false, true},
        {{"p", "Default", "/automation"}, {}, false, false, true},
        // Only whole, separate arguments count.
        {{"p", "/RegServerX"}, {}, false, false, false},
        {{"p", "x/RegServer"}, {}, false, false, false},
        {{"/RegServer"}, {}, false, false, false},
        {{"p", "RegServer"}, {}, false, false, false},
        {{"p", "--regserver"}, {}, false, false, false},
        // The other servers' forms, as options.
        {{"p", "RegServer"}, {false, true}, true, false, false},
        {{"p", "--regserver"}, {true, false}, true, false, false},
        {{"p", "--UnregServer"}, {true, false}, false, true, false},
        {{"p", "--automation"}, {true, false}, false, false, true},
    };
    for (const Row& r : rows) {
        const Switches s = parseSwitches(r.args, r.forms);
        const std::string what = r.args.back();
        EXPECT_EQ(s.regServer, r.reg) << what;
        EXPECT_EQ(s.unregServer, r.unreg) << what;
        EXPECT_EQ(s.activated(), r.activated) << what;
    }
    EXPECT_EQ(quotedExecPath("/opt/my dir/a\"b$c"), "\"/opt/my dir/a\\\"b\\$c\"");
    EXPECT_EQ(busNameOf("Dovrin.DovrinCOM"), "org.pellix.Automation.Dovrin.DovrinCOM");
    EXPECT_EQ(factoryPathOf("Dovrin.DovrinCOM"), "/org/pellix/Automation/Dovrin/DovrinCOM");
    // Texts that are not UTF-8 cross readable.
    EXPECT_EQ(toBus("caf\xe9"), QString::fromUtf8("caf\xc3\xa9"));
}

TEST_F(AutomationLayerTest, ClientsGetTheirOwnObjectsAndEvents) {
    serve();
    QDBusConnection a = bus().connect();
    QDBusConnection b = bus().connect();
    Recorder seenByA(a), seenByB(b);
    // The declarators run from left to right, so the serials are 1 and 2 for the first client and
    // 3 for the second: one count for the server, not one for each client.
    const QString a1 = create(a), a2 = create(a), b1 = create(b);
    ASSERT_FALSE(a1.isEmpty());
    EXPECT_EQ(a1, factoryPathOf(kEchoProgId) + "/1");
    EXPECT_EQ(a2, factoryPathOf(kEchoProgId) + "/2");
    EXPECT_EQ(b1, factoryPathOf(kEchoProgId) + "/3");
    EXPECT_EQ(server_->clientObjectCount(), 3u);

    QDBusMessage r = call(a, a2, kEchoInterface, "Echo", {QString::fromUtf8("h\xc3\xa9")});
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    EXPECT_EQ(r.arguments().value(0).toString(), QString::fromUtf8("h\xc3\xa9"));
    // The event is a message of its own beside the reply, so it may not have been handled yet when
    // the call returns.
    ASSERT_TRUE(waitUntil([&] { return !seenByA.seen.isEmpty(); }));
    EXPECT_EQ(seenByA.seen, QStringList{a2 + QString::fromUtf8(" h\xc3\xa9")});
    // One Echo went to a2, so its count is 1 while a1 of the same client stays at 0: state belongs
    // to the object, not to the client.
    EXPECT_EQ(call(a, a2, kEchoInterface, "Count").arguments().value(0).toInt(), 1);
    EXPECT_EQ(call(a, a1, kEchoInterface, "Count").arguments().value(0).toInt(), 0);

    // The bus's own errors stay errors.
    struct Row {
        QString path, iface, method;
        QVariantList args;
        QString error;
    };
    // The second client makes all these calls. On a1 it is refused because the first client owns
    // it; its own b1 gets it past that check to the errors for signature, member and interface.
    // Serial 9 was not handed out, as only three objects exist.
    const Row rows[] = {
        {a1, kEchoInterface, "Echo", {QString("x")}, "org.freedesktop.DBus.Error.AccessDenied"},
        {a1, kObjectInterface, "Release", {}, "org.freedesktop.DBus.Error.AccessDenied"},
        {factoryPathOf(kEchoProgId) + "/9",
         kEchoInterface,
         "Count",
         {},
         "org.freedesktop.DBus.Error.UnknownObject"},
        {b1, kEchoInterface, "Echo", {qint32(5)}, "org.freedesktop.DBus.Error.InvalidSignature"},
        {b1, kEchoInterface, "Nothing", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {b1,
         "org.freedesktop.DBus.Properties",
         "GetAll",
         {QString(kEchoInterface)},
         "org.freedesktop.DBus.Error.UnknownInterface"},
    };
    for (const Row& row : rows) {
        QDBusMessage e = call(b, row.path, row.iface, row.method, row.args);
        EXPECT_EQ(e.type(), QDBusMessage::ErrorMessage) << row.method.toStdString();
        EXPECT_EQ(e.errorName(), row.error) << row.method.toStdString();
    }
    // Still three, so the refused Release left a1 alive.
    EXPECT_EQ(server_->clientObjectCount(), 3u);
    // Gives an event sent to the wrong client the chance to arrive before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(seenByB.seen.isEmpty());

    // The live description is the class's XML.
    QDBusMessage intro = call(a, a1, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_EQ(intro.type(), QDBusMessage::ReplyMessage);
    const QString xml = intro.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(interfaceElements(EchoXml()))) << xml.toStdString();
    EXPECT_TRUE(xml.contains("org.pellix.Automation.Object"));
    const QString factory =
        call(a, factoryPathOf(kEchoProgId), "org.freedesktop.DBus.Introspectable", "Introspect")
            .arguments()
            .value(0)
            .toString();
    EXPECT_TRUE(factory.contains("CreateInstance"));
    // The factory lists live objects as child nodes; 3 is the serial of b1, so the other client's
    // objects are listed too.
    EXPECT_TRUE(factory.contains("<node name=\"3\"/>"));

    // Release by the owner; the path is gone, its number never comes back.
    EXPECT_EQ(call(a, a1, kObjectInterface, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(server_->clientObjectCount(), 2u);
    EXPECT_EQ(call(a, a1, kEchoInterface, "Count").errorName(),
              "org.freedesktop.DBus.Error.UnknownObject");
    // Serials 1 to 3 are used up and 1 has been released, yet the next object gets 4. A client
    // that kept an old path can therefore not reach a newer object by it.
    EXPECT_EQ(create(a), factoryPathOf(kEchoProgId) + "/4");
}

TEST_F(AutomationLayerTest, ACallerOfAnotherUserIsRefusedByTheFactoryAndTheObjects) {
    serve();
    QDBusConnection a = bus().connect();
    QDBusConnection b = bus().connect();
    const QString a1 = create(a);
    ASSERT_FALSE(a1.isEmpty());
    // From now on a runs as another user (as the bus would report it).
    const QString stranger = a.baseService();
    // The fake tells callers apart by unique bus name: the first connection gets our uid plus one,
    // all others our own. The real credentials would not do, since both connections belong to this
    // process.
    setCallerUidLookup([stranger](const QDBusConnection&, const QString& sender) {
        return std::optional<uid_t>(sender == stranger ? ::getuid() + 1 : ::getuid());
    });
    const char* denied = "org.freedesktop.DBus.Error.AccessDenied";
    // This client does own a1, so the refusal comes from the user check and not from the owner
    // check.
    EXPECT_EQ(call(a, a1, kEchoInterface, "Echo", {QString("x")}).errorName(), denied);
    EXPECT_EQ(call(a, a1, kObjectInterface, "Release").errorName(), denied);
    EXPECT_EQ(call(a, factoryPathOf(kEchoProgId), kFactoryInterface, "CreateInstance").errorName(),
              denied);
    // One object, as before: neither the refused Release nor the refused CreateInstance took
    // effect.
    EXPECT_EQ(server_->clientObjectCount(), 1u);
    EXPECT_EQ(call(a, a1, kEchoInterface, "Count").errorName(), denied);
    // Our own user is served as before.
    EXPECT_FALSE(create(b).isEmpty());
    setCallerUidLookup({});
    // With the fake gone the owner is served again. The count of 0 also shows that the body of the
    // refused Echo did not run.
    EXPECT_EQ(call(a, a1, kEchoInterface, "Count").arguments().value(0).toInt(), 0);
}

TEST_F(AutomationLayerTest, FailuresGoToTheHookOrBecomeTheClassesErrors) {
    ClassDescription d = EchoClass();
    serve(d);
    QDBusConnection c = bus().connect();
    const QString path = create(c);
    // The cast relies on EchoClass making EchoObject instances. The pointer is good only until the
    // server is reset further down, which is why the second part fetches a new one.
    auto* object = static_cast<EchoObject*>(server_->objects().at(0));
    // The order matters for the check after the loop: both texts reach the hook, and lastFailure
    // keeps the later one, "Echo failed" from "fail". Both calls get a normal reply whose text is
    // empty, the zero value of a string.
    for (const char* text : {"throw", "fail"}) {
        QDBusMessage r = call(c, path, kEchoInterface, "Echo", {QString(text)});
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << text;
        EXPECT_EQ(r.arguments().value(0).toString(), "") << text;
    }
    EXPECT_EQ(object->lastFailure, "Echo failed");

    // A class that answers its reported failures with its own error.
    server_.reset();
    d.failureError = "org.pellix.DovrinTest.Error";
    serve(d);
    const QString p2 = create(c);
    auto* second = static_cast<EchoObject*>(server_->objects().at(0));
    QDBusMessage e = call(c, p2, kEchoInterface, "Echo", {QString("fail")});
    EXPECT_EQ(e.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(e.errorName(), "org.pellix.DovrinTest.Error");
    EXPECT_EQ(e.errorMessage(), "Echo failed");
    // The failure went out as a D-Bus error instead, so the hook was not called and the field is
    // still empty.
    EXPECT_EQ(second->lastFailure, "");
    // Other exceptions still go to the hook.
    EXPECT_EQ(call(c, p2, kEchoInterface, "Echo", {QString("throw")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(second->lastFailure, "thrown by Echo");
}

TEST_F(AutomationLayerTest, ObjectsOfAClientThatLeavesAreReleased) {
    serve();
    // A connection of this process that closes.
    {
        const QString name = "leaving";
        QDBusConnection c =
            QDBusConnection::connectToBus(QString::fromStdString(bus().address()), name);
        ASSERT_FALSE(create(c).isEmpty());
        ASSERT_FALSE(create(c).isEmpty());
        EXPECT_EQ(server_->clientObjectCount(), 2u);
        // This drops the name, but the connection closes only when the last reference to it goes.
        // That is c at the end of the block, so the wait for the release stands after it.
        QDBusConnection::disconnectFromBus(name);
    }
    EXPECT_TRUE(waitUntil([&] { return server_->clientObjectCount() == 0; }));

    // A one-shot gdbus call.
    QProcess gdbus;
    gdbus.start("gdbus",
                {"call", "--session", "--dest", busNameOf(kEchoProgId), "--object-path",
                 factoryPathOf(kEchoProgId), "--method", "org.pellix.ClassFactory.CreateInstance"});
    // Waits with the event loop and not with waitForFinished, which would block this thread while
    // gdbus waits for the server in it. The path expected next ends in 3, as the connection above
    // used serials 1 and 2.
    ASSERT_TRUE(waitUntil([&] { return gdbus.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(gdbus.readAllStandardOutput().contains("/org/pellix/Automation/DovrinTest/Echo/3"));
    EXPECT_TRUE(waitUntil([&] { return server_->clientObjectCount() == 0; }));

    // A python client killed outright.
    QProcess python;
    // The sleep keeps the client connected after its call, so that the kill is what ends it,
    // without any goodbye of its own. The flush is needed because the output goes to a pipe and
    // would otherwise stay in python's buffer.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import dbus, sys, time\n"
                  "b = dbus.SessionBus()\n"
                  "f = b.get_object('org.pellix.Automation.DovrinTest.Echo', "
                  "'/org/pellix/Automation/DovrinTest/Echo')\n"
                  "p = f.CreateInstance(dbus_interface='org.pellix.ClassFactory')\n"
                  "o = b.get_object('org.pellix.Automation.DovrinTest.Echo', p)\n"
                  "print(o.Echo('hi', dbus_interface='org.pellix.DovrinTest.IEcho'), flush=True)\n"
                  "time.sleep(60)\n"});
    // Also stops waiting when python has ended, so that a script that fails early is reported at
    // once with its error output and not after the full timeout.
    ASSERT_TRUE(
        waitUntil([&] { return python.canReadLine() || python.state() == QProcess::NotRunning; }));
    EXPECT_EQ(python.readLine().trimmed(), "hi") << python.readAllStandardError().toStdString();
    EXPECT_EQ(server_->clientObjectCount(), 1u);
    ::kill(static_cast<pid_t>(python.processId()), SIGKILL);
    // Blocking is fine here: the killed client needs no more answers from the server.
    python.waitForFinished(20000);
    EXPECT_TRUE(waitUntil([&] { return server_->clientObjectCount() == 0; }));
}

TEST_F(AutomationLayerTest, ExitRules) {
    int exits = 0;
    // Activation and the exit hook are set before start, because a server without any object can
    // already plan its exit there. The hook only counts, in place of quitting the test program.
    auto serveWith = [&](ExitRule rule, bool activated) {
        server_.reset();
        server_.emplace(EchoClass(rule));
        server_->setActivated(activated);
        server_->setOnExit([&] { ++exits; });
        ASSERT_TRUE(server_->start(bus().connect()));
    };
    QDBusConnection c = bus().connect();

    // Ends its delay after the last object, not when a new one came meanwhile.
    serveWith({ExitRule::Mode::AfterLastObject, 1000}, false);
    QString p = create(c);
    clock_.advance(5000);
    EXPECT_EQ(exits, 0);
    call(c, p, kObjectInterface, "Release");
    // One millisecond short of the delay a new object arrives and the planned exit is dropped, so
    // 5000 more change nothing. After the second release the full 1000 run anew: no exit at 999,
    // one at 1000.
    clock_.advance(999);
    p = create(c);
    clock_.advance(5000);
    EXPECT_EQ(exits, 0);
    call(c, p, kObjectInterface, "Release");
    clock_.advance(999);
    EXPECT_EQ(exits, 0);
    clock_.advance(1);
    EXPECT_EQ(exits, 1);

    // An activated server with no client at all ends too; one started by hand does not.
    exits = 0;
    serveWith({ExitRule::Mode::WhenActivated, 0}, true);
    clock_.advance(0);
    EXPECT_EQ(exits, 1);
    exits = 0;
    // The same rule as above without activation: not even an object that came and went starts the
    // countdown.
    serveWith({ExitRule::Mode::WhenActivated, 0}, false);
    create(c);
    server_->release(server_->objects().at(0));
    clock_.advance(10000);
    EXPECT_EQ(exits, 0);
    // A copy started by hand may keep its own delay.
    for (bool activated : {true, false}) {
        exits = 0;
        // The rule holds delayMs 0 and byHandDelayMs 6000. The activated copy uses 0 and has ended
        // by 5999; the one started by hand is still there at 5999 and ends at 6000. The count of 1
        // after the last step also shows that the activated copy did not end twice.
        serveWith({ExitRule::Mode::AfterLastObject, 0, 6000}, activated);
        clock_.advance(5999);
        EXPECT_EQ(exits, activated ? 1 : 0);
        clock_.advance(1);
        EXPECT_EQ(exits, 1);
    }
    exits = 0;
    // Leaving the bus releases the clients' objects but plans no exit.
    serveWith({ExitRule::Mode::AfterLastObject, 0}, true);
    create(c);
    // With a delay of 0, an exit planned by the release of this object would be counted once the
    // clock moves on below.
    server_->stop();
    EXPECT_EQ(server_->clientObjectCount(), 0u);
    clock_.advance(10000);
    EXPECT_EQ(exits, 0);
    serveWith({ExitRule::Mode::Never, 0}, true);
    clock_.advance(10000);
    EXPECT_EQ(exits, 0);
    // Objects of the process count as live but keep no server running.
    EXPECT_NE(server_->createLocal(), nullptr);
    EXPECT_EQ(server_->objectCount(), 1u);
    EXPECT_EQ(server_->clientObjectCount(), 0u);
}

TEST_F(AutomationLayerTest, AnotherCopyTakesOverWhenTheFirstEnds) {
    serve();
    Server second(EchoClass());
    // start succeeds although the name is taken: the second copy is queued, and calls to the name
    // still reach the first.
    ASSERT_TRUE(second.start(bus().connect()));
    EXPECT_TRUE(server_->ownsName());
    EXPECT_FALSE(second.ownsName());
    QDBusConnection c = bus().connect();
    ASSERT_FALSE(create(c).isEmpty());
    EXPECT_EQ(server_->clientObjectCount(), 1u);
    EXPECT_EQ(second.clientObjectCount(), 0u);
    server_.reset();
    // The bus hands the name on by itself, but the second server learns of it through a message
    // that the event loop has to deliver.
    ASSERT_TRUE(waitUntil([&] { return second.ownsName(); }));
    // Serials are counted per server, so the path ends in 1 again although the first copy had used
    // that number.
    EXPECT_EQ(create(c), factoryPathOf(kEchoProgId) + "/1");
    EXPECT_EQ(second.clientObjectCount(), 1u);
}

TEST_F(AutomationLayerTest, ServerProgramRegistersIsStartedAndEnds) {
    // The blank in the folder's name puts the quoting to the test, in the activation file as in
    // the registry's command line.
    const QString dir = QString::fromStdString(home()) + "/dir with blank";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString program = dir + "/testserver";
    ASSERT_TRUE(QFile::copy(AUTOMATION_TESTSERVER_PATH, program));
    // Gives -1 when the program crashed, so that a crash cannot pass for an exit code. Blocking is
    // fine, as this test has no server in its own process.
    auto run = [&](const QString& sw) {
        QProcess p;
        p.start(program, {sw});
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const ClassDescription d = EchoClass();
    const std::string file =
        xdgDataHome() + "/dbus-1/services/org.pellix.Automation.DovrinTest.Echo.service";
    EXPECT_EQ(serviceFilePath(kEchoProgId), file);
    const auto root =
        classesInMachineRoot() ? platform::registry::Root::Machine : platform::registry::Root::User;
    // Anything other than Ok reads as "(none)", not only a missing key.
    auto key = [&](const std::string& k, const char* name = "") {
        platform::registry::Value v;
        if (platform::registry::readValue(root, std::string(kClassesKey) + "\\" + k, name, v) !=
            platform::registry::Status::Ok)
            return std::string("(none)");
        return v.data;
    };
    const std::string clsid = "CLSID\\" + d.classId;

    ASSERT_EQ(run("--regserver"), 0);
    EXPECT_EQ(readFileText(file),
              "[D-BUS Service]\nName=org.pellix.Automation.DovrinTest.Echo\nExec=\"" +
                  program.toStdString() + "\" /Automation\n");
    EXPECT_EQ(key(clsid), "Dovrin Test Echo");
    EXPECT_EQ(key(clsid + "\\LocalServer32"), "\"" + program.toStdString() + "\" /Automation");
    EXPECT_EQ(key(clsid + "\\LocalServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(key(clsid + "\\ProgID"), kEchoProgId);
    EXPECT_EQ(key(kEchoProgId), "Dovrin Test Echo");
    EXPECT_EQ(key(std::string(kEchoProgId) + "\\CLSID"), d.classId);
    EXPECT_EQ(key(clsid + "\\Version"), "1.0");
    EXPECT_EQ(key(clsid + "\\Typelib"), d.typeLibraryId);

    // The bus starts it for a one-shot dbus-send.
    QProcess send;
    send.start("dbus-send",
               {"--session", "--print-reply", "--dest=org.pellix.Automation.DovrinTest.Echo",
                "/org/pellix/Automation/DovrinTest/Echo",
                "org.pellix.ClassFactory.CreateInstance"});
    ASSERT_TRUE(send.waitForFinished(60000));
    EXPECT_TRUE(send.readAllStandardOutput().contains(
        "object path \"/org/pellix/Automation/DovrinTest/Echo/1\""))
        << send.readAllStandardError().toStdString();

    // The object made by dbus-send goes with its connection, which starts the program's exit
    // delay. The object created here is what keeps it running from now on.
    QDBusConnection c = bus().connect();
    QString p = create(c);
    ASSERT_FALSE(p.isEmpty());
    const uint pid = c.interface()->servicePid(busNameOf(kEchoProgId)).value();
    ASSERT_NE(pid, 0u);
    call(c, p, kObjectInterface, "Release");
    p = create(c);
    // Past its delay it still runs: an object came meanwhile.
    waitUntil([] { return false; }, 2500);
    // Signal 0 delivers nothing; kill merely reports whether the process still exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
    EXPECT_EQ(call(c, p, kEchoInterface, "Echo", {QString("x")}).arguments().value(0).toString(),
              "x");
    call(c, p, kObjectInterface, "Release");
    // The program was started by the bus and is no child of this process, so its pid disappears
    // without the test having to collect it.
    EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));

    ASSERT_EQ(run("--unregserver"), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
    EXPECT_EQ(key(clsid), "(none)");
    EXPECT_EQ(key(kEchoProgId), "(none)");
}

#include "automation_test.moc"
