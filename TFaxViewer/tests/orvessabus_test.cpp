// The server program on a private bus, started by activation, and the client classes against it.

#include "TFaxViewer/orvessaimpl.h"
#include "foundation/core/faxviewer.h"
#include "foundation/core/hooks.h"
#include "foundation/core/registry.h"
#include "foundation/core/shell.h"
#include "platform/automation/registration.h"
#include "tests/support/privatebus.h"
#include "tests/support/testtiff.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

namespace {

// The bus name of the class, which ends in its program id. The service file, the direct calls and
// the running check must all use this same name.
constexpr const char* kName = "org.pellix.Automation.Orvessa.DVPOrvessa";

// Real time: the server is a process of its own.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    // Replies and signals arrive through the event loop, so it is run between checks; the short
    // sleep keeps the wait from taking a whole processor. The result is false once ms have passed,
    // and a condition that is never true makes this a plain pause.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Runs clients in this process against a server that a private bus starts on demand. Until
// installActivation() has written the service file the bus knows no such server, which one of the
// tests relies on.
class OrvessaPeer : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        printDir_ = dir_.filePath("printed").toStdString();
        QDir().mkpath(QString::fromStdString(printDir_));
        connection_.emplace(bus().connect());
        // The client classes ask this function for their bus, so they talk to the private one and
        // not to the user's session.
        SetFaxViewerBus([this] { return *connection_; });
    }
    void TearDown() override {
        // The function reads connection_ of this fixture, so it is taken back before the fixture
        // goes.
        SetFaxViewerBus(nullptr);
        BusTest::TearDown();
    }
    void installActivation() {
        // The bus daemon starts the server, not the test, so the print folder and the off-screen
        // platform are set on the command line through env. The unnamed stream is closed by the
        // end of the statement, and the bus finds a complete file.
        std::ofstream(bus().serviceDir() + "/" + kName + ".service")
            << "[D-BUS Service]\nName=" << kName
            << "\nExec=/usr/bin/env DOVRIN_PRINT_DIR=" << printDir_ << " QT_QPA_PLATFORM=offscreen "
            << ORVESSA_PATH << " /Automation\n";
    }
    std::string fax(const std::string& name, int pages) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        testtiff::Spec spec;
        spec.pages = pages;
        EXPECT_TRUE(testtiff::Write(path, spec));
        return path;
    }
    // Only asks whether the name has an owner. That does not start the server, so it can be polled
    // while waiting for the end.
    bool serverRunning() { return connection_->interface()->isServiceRegistered(kName).value(); }
    QStringList printed() {
        return QDir(QString::fromStdString(printDir_)).entryList({"*.pdf"}, QDir::Files);
    }
    int pdfPages(const QString& file) {
        QProcess p;
        // Needs the pdfinfo program. When that is missing or prints no "Pages:" line the result is
        // -1, which matches no expected count.
        p.start("pdfinfo", {QString::fromStdString(printDir_) + "/" + file});
        p.waitForFinished(20000);
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
            if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
        return -1;
    }
    QTemporaryDir dir_;
    std::string printDir_;
    // Optional because a QDBusConnection can't be made empty, and the private bus is there only
    // after the base SetUp.
    std::optional<QDBusConnection> connection_;
};

using OrvessaBus = OrvessaPeer;
using FaxViewerClient = OrvessaPeer;

// One event as the client's handler sees it; the third number of the signal is not handed to
// handlers.
struct Event {
    int message, param;
    std::string text;
};

TEST_F(OrvessaBus, WindowMembersNeedTheWindow) {
    installActivation();
    TFaxViewDummyForm object;
    object.Connect();
    try {
        // No window has been made yet, so the server refuses. Its text crosses the bus and comes
        // out of Call as an exception with the same words.
        object.Call("ShowTIFF", {QString::fromStdString(fax("three.tif", 3)), " ", 0});
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No form created");
    }
    EXPECT_EQ(object.Call("IsActive").at(0).toInt(), 0);
    object.Call("CreateControl");
    EXPECT_EQ(object.Call("IsActive").at(0).toInt(), 1);
    // The same call works once CreateControl has run, and answers with the page count of the file.
    EXPECT_EQ(object.Call("ShowTIFF", {QString::fromStdString(fax("three.tif", 3)), " ", 0})
                  .at(0)
                  .toInt(),
              3);
    // 12 is not the guard value, so the object does not become the master.
    object.Call("SetMaster", {12});
    EXPECT_EQ(object.Call("Master").at(0).toInt(), 0);

    // This object never gets a window, which shows that counting pages does not need one.
    TFaxViewDummyForm bare;
    bare.Connect();
    EXPECT_EQ(bare.Call("PagesInFile", {QString::fromStdString(fax("five.tif", 5))}).at(0).toInt(),
              5);
}

TEST_F(OrvessaBus, EventsGoToTheirObjectOnly) {
    installActivation();
    std::vector<Event> a, b;
    TFaxViewDummyForm first, second;
    first.OnEvent = [&](int m, int p, const std::string& t, CFaxViewer*) {
        a.push_back({m, p, t});
    };
    second.OnEvent = [&](int m, int p, const std::string& t, CFaxViewer*) {
        b.push_back({m, p, t});
    };
    first.Connect();
    second.Connect();
    first.Call("TriggerOnEvent", {2, 7, 8, QString("x")});
    ASSERT_TRUE(waitFor([&] { return !a.empty(); }));
    // The first event has arrived; the extra 200 ms give a doubled event, or one sent to the wrong
    // object, time to show up before the counts are checked.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message, 2);
    EXPECT_EQ(a[0].param, 7);
    EXPECT_EQ(a[0].text, "x");
    EXPECT_TRUE(b.empty());
}

TEST_F(OrvessaBus, PrintWritesOneJobOrAnError) {
    installActivation();
    TFaxViewDummyForm object;
    object.Connect();
    const QVariantList r =
        object.Call("Print", {QString(), QString::fromStdString(fax("three.tif", 3)), 0, -1, 2});
    EXPECT_EQ(r.at(0).toInt(), 1);
    ASSERT_EQ(printed().size(), 1);
    EXPECT_EQ(pdfPages(printed().at(0)), 6);

    const std::string text = dir_.filePath("note.txt").toStdString();
    std::ofstream(text) << "no fax";
    EXPECT_THROW(object.Call("Print", {QString(), QString::fromStdString(text), 0, -1, 1}),
                 std::runtime_error);
    // The refused print must not leave an empty file beside the first one.
    EXPECT_EQ(printed().size(), 1);
}

TEST_F(OrvessaBus, EndsWithItsLastObjectAndItsClients) {
    installActivation();
    {
        TFaxViewDummyForm object;
        object.Connect();
        EXPECT_TRUE(serverRunning());
        // Started by the bus, the server ends 500 ms after its last object, well within the ten
        // seconds waitFor allows.
        object.Release();
        EXPECT_TRUE(waitFor([&] { return !serverRunning(); }));
    }
    // A client killed while it holds an object.
    QProcess client;
    // The client is a process of its own so that it can be killed without any chance to release
    // its object. It prints "made" only after CreateInstance has returned, so output means that
    // the object exists, and its long sleep holds it until the kill.
    client.start("/usr/bin/python3",
                 {"-c", QString("import dbus,sys,time\n"
                                "b=dbus.SessionBus()\n"
                                "o=b.get_object('%1','/org/pellix/Automation/Orvessa/DVPOrvessa')\n"
                                "o.CreateInstance(dbus_interface='org.pellix.ClassFactory')\n"
                                "print('made',flush=True)\n"
                                "time.sleep(60)\n")
                            .arg(kName)});
    ASSERT_TRUE(client.waitForReadyRead(20000)) << client.readAllStandardError().toStdString();
    EXPECT_TRUE(serverRunning());
    ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
    client.waitForFinished(5000);
    // No Release was sent: the server has to notice by itself that the client is gone, drop its
    // object and then end as before.
    EXPECT_TRUE(waitFor([&] { return !serverRunning(); }));
}

TEST_F(OrvessaBus, RegistersAndUnregisters) {
    using namespace platform::automation;
    // The steps build on each other: each unregistering removes the file that the step before it
    // wrote. "/RegServer" alone is handled by main itself, the other spellings by the automation
    // layer's startup step.
    const std::string file = serviceFilePath(faxview::kOrvessaProgId);
    struct Step {
        QStringList args;
        bool exists;
    } steps[] = {{{"--regserver"}, true},
                 {{"--unregserver"}, false},
                 {{"/RegServer"}, true},
                 {{"-UnregServer"}, false}};
    for (const Step& s : steps) {
        QProcess p;
        p.start(ORVESSA_PATH, s.args);
        // Every step is a full run of the program and has to end by itself with 0, without staying
        // to serve.
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << s.args.join(' ').toStdString();
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(file)), s.exists)
            << s.args.join(' ').toStdString();
    }
}

// The server in this process, so that its window can be closed as the user does.
TEST_F(OrvessaBus, UserCloseReportsAndForgetsTheWindow) {
    platform::automation::Server server(faxview::OrvessaClass());
    // An exit function that does nothing keeps the server's exit rule from ending the test process
    // once the object is released.
    server.setOnExit([] {});
    ASSERT_TRUE(server.start(bus().connect())) << server.lastError().toStdString();
    QDBusConnection client = bus().connect();
    auto call = [&](const QString& path, const QString& iface, const QString& member,
                    const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(kName, path, iface, member);
        m.setArguments(args);
        // Client and server share this thread, so a blocking call would wait for a reply that the
        // server could never send. The call is asynchronous, and waitFor runs the event loop that
        // serves it.
        QDBusPendingCall pending = client.asyncCall(m);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }));
        return pending.reply();
    };
    const QDBusMessage made =
        call(server.factoryPath(), "org.pellix.ClassFactory", "CreateInstance");
    ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
    // The factory answers with the path of the new object, and the later calls and the signal
    // connection are addressed to that path.
    const QString path = qvariant_cast<QDBusObjectPath>(made.arguments().at(0)).path();
    std::vector<Event> events;
    TFaxViewDummyForm listener; // its slot takes the signal
    listener.OnEvent = [&](int m, int p, const std::string& t, CFaxViewer*) {
        events.push_back({m, p, t});
    };
    // The slot is given by its signature, which must match the three numbers and one text that the
    // server sends with "OnEvent".
    client.connect(kName, path, faxview::kOrvessaEvents, "OnEvent", &listener,
                   SLOT(DVPOrvessaEvent(int, int, int, QString)));
    call(path, faxview::kOrvessaInterface, "CreateControl");
    call(path, faxview::kOrvessaInterface, "ShowControl", {1});
    // The cast holds because the create function of OrvessaClass makes nothing but this type.
    auto* object = static_cast<faxview::TDVPOrvessaImpl*>(server.objects().at(0));
    ASSERT_NE(object->ViewForm(), nullptr);
    // Ten pages take many steps to load, so the window is closed in the middle of its load.
    object->ViewForm()->ShowFile(fax("ten.tif", 10));
    object->ViewForm()->close();
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].message, faxview::FV_Closed);
    EXPECT_EQ(events[0].text, "closed");
    // The object is still alive and answers, but without its window it refuses again, exactly as
    // before CreateControl, and IsActive reports 0 without an error.
    const QDBusMessage after = call(path, faxview::kOrvessaInterface, "ShowTIFF",
                                    {QString::fromStdString(fax("one.tif", 1)), " ", 0});
    EXPECT_EQ(after.errorName(), faxview::kFailedError);
    EXPECT_EQ(after.errorMessage(), "No form created");
    EXPECT_EQ(call(path, faxview::kOrvessaInterface, "IsActive").arguments().value(0).toInt(), 0);
    // The window is gone, and nothing fires for the released object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    call(path, platform::automation::kObjectInterface, "Release");
    // The release finds no window left to close and still removes the object from the server.
    EXPECT_EQ(server.objectCount(), 0u);
    server.stop();
}

TEST_F(FaxViewerClient, OpenTwiceIsOneViewerAndCloseEndsIt) {
    installActivation();
    CFaxViewers list;
    CFaxViewer* viewer = list.AddViewer();
    std::vector<Event> seen;
    viewer->OnEvent = [&](int m, int p, const std::string& t, std::uint32_t) {
        seen.push_back({m, p, t});
    };
    TFaxViewDummyForm* holder = viewer->OpenViewer();
    ASSERT_NE(holder, nullptr);
    const QString path = holder->Path();
    // Opening an open viewer hands back the same holder on the same server object, so no second
    // window appears.
    EXPECT_EQ(viewer->OpenViewer(), holder);
    EXPECT_EQ(viewer->OpenViewer()->Path(), path);
    EXPECT_TRUE(viewer->AddFile(fax("one.tif", 1)));

    // Makes the server send the closing event without closing a real window; the client must treat
    // it as the end of the viewer all the same.
    holder->Call("TriggerOnEvent", {4, 0, 0, QString("closed")});
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].message, 4);
    EXPECT_FALSE(viewer->IsOpen());
    // Once closed, the viewer answers false instead of throwing, and does not open itself again.
    EXPECT_FALSE(viewer->AddFile(fax("one.tif", 1)));
    EXPECT_FALSE(viewer->ShowTIFF(fax("one.tif", 1)));
    // The holder goes on the event loop, after its handler.
    waitFor([] { return false; }, 100);
}

TEST_F(FaxViewerClient, ServerAvailableIsTriedOncePerList) {
    CFaxViewers before;
    EXPECT_FALSE(before.ServerAvailable());
    installActivation();
    // The list keeps its first answer, so a server installed afterwards is found only by a new
    // list.
    EXPECT_FALSE(before.ServerAvailable());
    CFaxViewers after;
    EXPECT_TRUE(after.ServerAvailable());
    // The server can be started now, but this viewer was never opened, so its calls still fail.
    CFaxViewer closed;
    EXPECT_FALSE(closed.ShowTIFF(fax("one.tif", 1)));
    EXPECT_FALSE(closed.MonitorFile(fax("one.tif", 1)));
}

TEST_F(FaxViewerClient, PrintFaxNeedsNoViewer) {
    installActivation();
    CFaxViewer viewer;
    // Without a range or a copy count the whole file is printed once, three pages, and the viewer
    // is still closed afterwards.
    EXPECT_TRUE(viewer.PrintFax(fax("three.tif", 3)));
    ASSERT_EQ(printed().size(), 1);
    EXPECT_EQ(pdfPages(printed().at(0)), 3);
    EXPECT_FALSE(viewer.IsOpen());
}

TEST_F(FaxViewerClient, ViewFaxWithViewerChoiceFiveOpensAViewer) {
    installActivation();
    CFaxViewers list;
    FoundationHooks hooks = GetFoundationHooks();
    // The hook holds the local list by reference. It is cleared at the end of the test, because
    // the installed hooks would otherwise outlive the list.
    hooks.faxViewer = [&](const std::string& file) { return ShowFaxInViewer(list, file); };
    SetFoundationHooks(hooks);
    CRegistry settings;
    settings.SetSubKey("Default");
    // The choice is stored as text under the same key name that ViewFax is given below. With "5"
    // the fax goes to the hook, which opens one viewer in the list.
    settings.WriteString("FView", "5");
    EXPECT_TRUE(CShell().ViewFax("Default", fax("one.tif", 1)));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Get(0)->IsOpen());
    hooks.faxViewer = nullptr;
    SetFoundationHooks(hooks);
}

} // namespace
