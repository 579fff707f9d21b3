/*
 * Drives the Dovrin automation class over a private D-Bus bus, with the server and its clients in
 * one process. Tests play clients through call() and create(), record the events that reach a
 * connection with EventLog, and look at the server's own state directly through AutomationShared()
 * and DovrinAutomationServer(). Because both ends share the thread, replies and events arrive only
 * while the Qt event loop runs, so a test must settle() before it reads a log. Program-wide state
 * such as hooks, profile and program file is put back after use.
 */
#include "app/mainform.h"
#include "app/dovrincom.h"
#include "app/mainformhooks.h"
#include "app/profile.h"
#include "foundation/core/process.h"
#include "mailbox/hooks.h"
#include "platform/automation/registration.h"
#include "telephony/hooks.h"
#include "telephony/playaudio.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>

#include <map>

using namespace platform::automation;

namespace {

const QString kService = "org.pellix.Automation.Dovrin.DovrinCOM";
const QString kFactory = "/org/pellix/Automation/Dovrin/DovrinCOM";

// Returns the reply or an error message; nothing is thrown, so a test that cares must look at
// type() or the arguments.
QDBusMessage call(QDBusConnection& c, const QString& path, const QString& method,
                  const QVariantList& args = {}, const QString& iface = kDovrinInterface) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    // BlockWithGui keeps the event loop turning during the wait. The server answers from this same
    // thread, so a plain blocking call would wait for a reply that cannot be produced until the 20
    // seconds run out.
    return c.call(m, QDBus::BlockWithGui, 20000);
}

// Asks the factory for a new object and returns its path, which is empty when the reply carries
// none.
QString create(QDBusConnection& c) {
    QDBusMessage r = call(c, kFactory, "CreateInstance", {}, kFactoryInterface);
    return r.arguments().isEmpty() ? QString()
                                   : qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
}

// Real time, for the bus.
void settle(int ms = 150) {
    QElapsedTimer t;
    t.start();
    // processEvents returns as soon as nothing is pending, so the clock decides the end. The full
    // wait matters most to tests that expect no event: an early return would let them pass before
    // a late one arrives.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The events of the class that reach one connection, as "path event args".
class EventLog : public QObject {
    Q_OBJECT
public:
    // Empty service and path match every sender and object, so an event sent here for another
    // client's object would show up in the log as well. The slot takes the raw message, which lets
    // one slot serve signals of differing arguments.
    explicit EventLog(QDBusConnection c) {
        for (const char* e :
             {"OnRing", "OnQuestion", "OnNewMessage", "OnSpeakDone", "OnTone", "OnDialError",
              "OnCallConnected", "OnModemConnected", "OnModemDisconnect", "OnCallDisconnected"})
            c.connect(QString(), QString(), kDovrinEvents, e, this, SLOT(got(QDBusMessage)));
    }
    QStringList seen;
public slots:
    void got(const QDBusMessage& m) {
        // OnRing with argument 3 on path P becomes "P OnRing 3"; a signal without arguments leaves
        // just "P OnSpeakDone".
        QStringList parts{m.path(), m.member()};
        for (const QVariant& v : m.arguments())
            parts << v.toString();
        seen << parts.join(' ');
    }
};

class DovrinAutomationTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // The hooks outlive a single test, so they are copied before a body can change them and
        // put back in TearDown. Otherwise one test's wiring would carry over into the next.
        mailboxHooks_ = GetMailboxHooks();
        telephonyHooks_ = GetTelephonyHooks();
    }
    void TearDown() override {
        AutomationShutdown();
        SetMailboxHooks(mailboxHooks_);
        SetTelephonyHooks(telephonyHooks_);
        BusTest::TearDown();
    }
    void serve() {
        // The startup result alone does not prove that the bus is served, as a start on an
        // unconnected bus gives the same false; hence the check of serving(). A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_FALSE(AutomationStartup({"dovrin", "/Automation"}, bus().connect()));
        ASSERT_TRUE(DovrinAutomationServer()->serving())
            << DovrinAutomationServer()->lastError().toStdString();
    }
    // The main window's settings and status line, as StartAutomationServer sees them.
    AutomationServerSite site() {
        AutomationServerSite s;
        // Defaults come as text and go through the same conversion as stored values. Reading a
        // missing name stores nothing, which lets a test check that a key was never written. The
        // lambdas hold this, so a site must not outlive the fixture.
        s.readInt = [this](const std::string& n, const std::string& d) {
            auto it = settings_.find(n);
            return std::stoi(it == settings_.end() ? d : it->second);
        };
        s.writeString = [this](const std::string& n, const std::string& v) { settings_[n] = v; };
        s.showStatus = [this](int n) { statuses_.push_back(n); };
        s.startWebCompanion = [this] { ++webStarts_; };
        return s;
    }
    std::map<std::string, std::string> settings_;
    std::vector<int> statuses_;
    int webStarts_ = 0;
    MailboxHooks mailboxHooks_;
    TelephonyHooks telephonyHooks_;
};

} // namespace

TEST_F(DovrinAutomationTest, TheInterfaceFileDescribesTheClass) {
    const QString xml = DovrinCOMXml();
    const auto methods = methodsOf(xml, kDovrinInterface);
    // The counts pin the published interface: adding or removing a method or signal in the XML has
    // to be matched here.
    EXPECT_EQ(methods.size(), 74u);
    EXPECT_EQ(xml.count("<signal name="), 17);
    // Records are structs of their fields in order; puts are Set<Name>.
    EXPECT_EQ(methods.at("PhoneBookGet").out, "(sssssiiis)");
    // In D-Bus signatures s is a string, i a 32-bit integer, d a double, and parentheses enclose a
    // struct. A record is therefore one returned value, and a change in its field order breaks
    // clients.
    EXPECT_EQ(methods.at("CallInGet").out, "(ssssssdiiissis)");
    EXPECT_EQ(methods.at("SendFax").in, "sssssssssssid");
    EXPECT_EQ(methods.at("SetQuestionName").in, "s");
    EXPECT_TRUE(xml.contains("value=\"{3F4C8D99-4DCE-43D5-BEBB-74C3CF5AADB5}\""));
    // What this class binds agrees with the file, every member of it.
    Server server(DovrinCOMClass());
    // The server is never started, since the comparison needs no bus. A mismatch appears as text
    // in the returned list, which the failed expectation prints.
    EXPECT_EQ(server.checkMembers(), QStringList());
}

TEST_F(DovrinAutomationTest, TwoClientsGetEveryTriggerOnTheirOwnPaths) {
    serve();
    QDBusConnection a = bus().connect(), b = bus().connect();
    // Logs subscribe before anything is raised, because D-Bus does not keep signals for late
    // listeners.
    EventLog seenA(a), seenB(b);
    const QString pa = create(a), pb = create(b);
    ASSERT_FALSE(pa.isEmpty());
    EXPECT_NE(pa, pb);
    // An object made inside the process joins the shared list, giving three with the two clients'
    // objects, but has no bus path. Raising a trigger on it still reaches the other two.
    TDovrinCOMImpl* own = nullptr;
    ASSERT_TRUE(CreateDovrinComObject(own));
    ASSERT_EQ(AutomationShared()->AutomationObjects.size(), 3u);
    EXPECT_TRUE(own->path().isEmpty());

    own->TriggerOnRing(3);
    // A client may raise a trigger too; every client hears it.
    ASSERT_EQ(call(b, pb, "TriggerOnTone", {QString("5")}).type(), QDBusMessage::ReplyMessage);
    settle();
    // Exact equality also shows that neither client hears the other's path, as EventLog does not
    // filter by path.
    EXPECT_EQ(seenA.seen, (QStringList{pa + " OnRing 3", pa + " OnTone 5"}));
    EXPECT_EQ(seenB.seen, (QStringList{pb + " OnRing 3", pb + " OnTone 5"}));

    // The live description is the file's.
    QDBusMessage intro = call(a, pa, "Introspect", {}, "org.freedesktop.DBus.Introspectable");
    EXPECT_TRUE(intro.arguments().value(0).toString().contains(interfaceElements(DovrinCOMXml())));
}

TEST_F(DovrinAutomationTest, QuestionsReachTheObjectsOfTheirName) {
    serve();
    QDBusConnection a = bus().connect(), b = bus().connect();
    EventLog seenA(a), seenB(b);
    const QString pa = create(a), pb = create(b);
    // Only the first client's object gets a name; the second keeps its empty one for all the rows
    // below. The rows show that the match is exact: case and a trailing blank both count.
    call(a, pa, "SetQuestionName", {QString("A")});
    struct Row {
        QString name;
        bool reachesA;
    } rows[] = {{"A", true}, {"a", false}, {"", false}, {"A ", false}};
    for (const Row& r : rows) {
        seenA.seen.clear();
        seenB.seen.clear();
        // Puts an old answer in the shared list so that the emptiness check below means something:
        // raising a question clears earlier answers, even when no object takes it.
        call(b, pb, "AddAnswer", {QString("before")});
        call(b, pb, "TriggerOnQuestion", {r.name, QString("rule"), QString("question")});
        settle();
        EXPECT_EQ(seenA.seen,
                  r.reachesA ? QStringList{pa + " OnQuestion rule question"} : QStringList())
            << r.name.toStdString();
        // The empty name of the other object takes none, even for an empty Name.
        EXPECT_TRUE(seenB.seen.isEmpty()) << r.name.toStdString();
        EXPECT_TRUE(AutomationShared()->AnswerList.empty());
    }
    // What a handler adds after the event stays.
    call(a, pa, "AddAnswer", {QString("yes")});
    call(a, pa, "AddResponse", {QString("r")});
    call(a, pa, "AddTransition", {QString("t")});
    // The lists belong to the shared state and not to one object, so they are read here without
    // going through the bus.
    EXPECT_EQ(AutomationShared()->AnswerList, std::vector<std::string>{"yes"});
    EXPECT_EQ(AutomationShared()->ResponseList, std::vector<std::string>{"r"});
    EXPECT_EQ(AutomationShared()->TransitionList, std::vector<std::string>{"t"});

    // A name can also serve as a question about the build, in any letter case: "Build>=41" reads
    // back as "yes", while "build>=42" fails the condition and comes back unchanged. Other names,
    // the empty one included, read back as put.
    for (auto [put, read] : {std::pair{"Build>=41", "yes"},
                             {"BUILD>=41", "yes"},
                             {"build>=42", "build>=42"},
                             {"", ""},
                             {"A", "A"}}) {
        call(a, pa, "SetQuestionName", {QString(put)});
        EXPECT_EQ(call(a, pa, "QuestionName").arguments().value(0).toString(), read) << put;
    }
}

TEST_F(DovrinAutomationTest, ErrorStateIsPerObjectAndAThrowingBodyStillReplies) {
    ClassDescription d = DovrinCOMClass();
    // The body is replaced before the description moves into a server of this test's own; serve()
    // would start the unaltered class.
    d.members["AddTransition"].call = [](Object&, const QVariantList&) -> QVariantList {
        throw std::runtime_error("boom");
    };
    Server server(std::move(d));
    ASSERT_TRUE(server.start(bus().connect()));
    QDBusConnection a = bus().connect(), b = bus().connect();
    const QString pa = create(a), pb = create(b);
    QDBusMessage r = call(a, pa, "AddTransition", {QString("x")});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    // The second client is asked first. Reading Error resets it, so if the state were shared, an
    // earlier read by the first client would hide that.
    EXPECT_EQ(call(b, pb, "Error").arguments().value(0).toInt(), 0);
    EXPECT_EQ(call(b, pb, "ErrorStr").arguments().value(0).toString(), "");
    EXPECT_EQ(call(a, pa, "Error").arguments().value(0).toInt(), 1);
    // The first read returned 1 and cleared the flag, so the second gives 0.
    EXPECT_EQ(call(a, pa, "Error").arguments().value(0).toInt(), 0);
    call(a, pa, "AddAnswer", {QString("fine")});
    // The text lasts longer than the flag: it survives both the reads of Error and a later call
    // that succeeds.
    EXPECT_EQ(call(a, pa, "ErrorStr").arguments().value(0).toString(), "boom");
    EXPECT_EQ(call(a, pa, "Error").arguments().value(0).toInt(), 0);
}

TEST_F(DovrinAutomationTest, TheLastObjectTakesTheListsWithIt) {
    serve();
    QDBusConnection a = bus().connect();
    const QString p = create(a);
    call(a, p, "AddAnswer", {QString("x")});
    // Confirms that shared state exists first, so that the null after Release shows it was really
    // dropped.
    ASSERT_NE(AutomationShared(), nullptr);
    call(a, p, "Release", {}, kObjectInterface);
    EXPECT_EQ(AutomationShared(), nullptr);
    // A new object starts with empty lists; a client that leaves the bus gives its objects back.
    {
        // A named connection separate from the others, which can be closed by itself. The block
        // ends its handle before disconnectFromBus, since Qt keeps a connection open while a
        // handle to it remains.
        QDBusConnection leaving =
            QDBusConnection::connectToBus(QString::fromStdString(bus().address()), "leaving");
        ASSERT_FALSE(create(leaving).isEmpty());
        ASSERT_NE(AutomationShared(), nullptr);
        EXPECT_TRUE(AutomationShared()->AnswerList.empty());
    }
    QDBusConnection::disconnectFromBus("leaving");
    QElapsedTimer t;
    t.start();
    // The server learns of the departure through the bus at some later moment, so this polls in 20
    // ms steps and gives up after 20 seconds.
    while (AutomationShared() && t.elapsed() < 20000)
        settle(20);
    EXPECT_EQ(AutomationShared(), nullptr);
}

TEST_F(DovrinAutomationTest, StartAutomationServerFollowsTheSetting) {
    FillAutomationSeams();
    serve();
    QDBusConnection a = bus().connect();
    EventLog seen(a);
    const QString pa = create(a);
    auto newMessage = [] {
        // Goes in through the mailbox hook, as the system does, instead of calling a trigger on an
        // object.
        GetMailboxHooks().events(MailboxEvent::NewMessage,
                                 {"Real", "Friendly", "555", "m.wav", "ok"});
        FireAutomationSpeakDone();
    };

    // Off: no object of its own, so the system raises no events.
    StartAutomationServer(site());
    EXPECT_EQ(MainAutomationObject(), nullptr);
    // A missing setting counts as off, and reading it must not create it.
    EXPECT_EQ(settings_.count("AXServer"), 0u);
    newMessage();
    settle();
    EXPECT_TRUE(seen.seen.isEmpty());

    // On.
    settings_["AXServer"] = "1";
    settings_["RunWebServer"] = "1";
    StartAutomationServer(site());
    ASSERT_NE(MainAutomationObject(), nullptr);
    // Status 72 comes first whether or not the creation works. Here 74 and 96 follow; in the
    // failing run at the end of this test, which has no RunWebServer setting, only 73 does.
    EXPECT_EQ(statuses_, (std::vector<int>{72, 74, 96}));
    EXPECT_EQ(settings_["AXServer"], "1");
    EXPECT_EQ(webStarts_, 1);
    // Two objects: the client's and the program's own. Switching off later leaves the client's,
    // hence 1.
    EXPECT_EQ(DovrinAutomationServer()->objectCount(), 2u);
    newMessage();
    settle();
    EXPECT_EQ(seen.seen,
              (QStringList{pa + " OnNewMessage Real Friendly 555 m.wav ok", pa + " OnSpeakDone"}));

    // Switched off: the object of its own goes.
    settings_["AXServer"] = "0";
    StartAutomationServer(site());
    EXPECT_EQ(MainAutomationObject(), nullptr);
    EXPECT_EQ(DovrinAutomationServer()->objectCount(), 1u);

    // No bus to serve on: the creation fails and the setting stays off.
    ASSERT_FALSE(AutomationStartup({"dovrin", "/Automation"}, QDBusConnection(QString("no bus"))));
    EXPECT_FALSE(DovrinAutomationServer()->serving());
    settings_ = {{"AXServer", "1"}};
    statuses_.clear();
    StartAutomationServer(site());
    EXPECT_EQ(MainAutomationObject(), nullptr);
    EXPECT_EQ(statuses_, (std::vector<int>{72, 73}));
    EXPECT_EQ(settings_["AXServer"], "0");
}

TEST_F(DovrinAutomationTest, TheLinesEventsReachTheClientsThroughTheWindowsObject) {
    FillAutomationSeams();
    serve();
    QDBusConnection a = bus().connect();
    EventLog seen(a);
    const QString pa = create(a);
    Program().Profile = "Default";
    MainFormHooks links;
    // The links are filled before the form is built, because the form receives them in its
    // constructor.
    FillAutomationLinks(links);
    TMainForm form(links);
    auto raiseAll = [&] {
        MainEventSink& events = form.Events();
        events.OnModemConnected();
        // The arguments differ from event to event (2, "7", 1), so a mixed-up forwarding would
        // show in the log.
        events.OnRing(2);
        events.OnCallConnected();
        events.OnTone("7");
        events.OnDialError(1);
        events.OnCallDisconnected();
        events.OnModemDisconnect();
    };
    // Skipped while the window has no object of its own.
    raiseAll();
    settle();
    EXPECT_TRUE(seen.seen.isEmpty());
    settings_["AXServer"] = "1";
    StartAutomationServer(site());
    raiseAll();
    settle();
    EXPECT_EQ(seen.seen,
              (QStringList{pa + " OnModemConnected", pa + " OnRing 2", pa + " OnCallConnected",
                           pa + " OnTone 7", pa + " OnDialError 1", pa + " OnCallDisconnected",
                           pa + " OnModemDisconnect"}));
    // The program state is global; resetting it keeps the profile set above from reaching later
    // tests.
    Program() = ProgramState();
}

TEST_F(DovrinAutomationTest, StartUpSwitchesRegisterAndUnregister) {
    const ClassDescription d = DovrinCOMClass();
    const std::string file =
        xdgDataHome() + "/dbus-1/services/org.pellix.Automation.Dovrin.DovrinCOM.service";
    // The blank in the path is deliberate: the Exec line must quote the program, or the bus would
    // split it into two words.
    const std::string program = home() + "/my programs/dovrin";
    CProcess::SetProgramFile(program);
    // The two switches are written with different lead characters and letter case, "-regserver"
    // and "/UnRegServer", and both must be recognised.
    EXPECT_EQ(AutomationStartup({"dovrin", "-regserver"}, bus().connect()), 0);
    EXPECT_EQ(readFileText(file),
              "[D-BUS Service]\nName=org.pellix.Automation.Dovrin.DovrinCOM\nExec=\"" + program +
                  "\" /Automation\n");
    EXPECT_EQ(AutomationStartup({"dovrin", "/UnRegServer"}, bus().connect()), 0);
    EXPECT_EQ(readFileText(file), "");
    // A start of its own registers anew and goes on; "/Automation" leaves the registration alone.
    EXPECT_FALSE(AutomationStartup({"dovrin", "/Automation"}, bus().connect()));
    EXPECT_EQ(readFileText(file), "");
    EXPECT_FALSE(AutomationStartup({"dovrin", "Default"}, bus().connect()));
    EXPECT_NE(readFileText(file), "");
    CProcess::SetProgramFile("");
}

#include "automation_test.moc"
