// The program as a process: its command line, its exit codes and one running copy per profile.
// Real processes on the offscreen platform, on the session bus of the test run.

#include "app/appservices.h"
#include "app/busname.h"
#include "app/profile.h"
#include "app/program.h"
#include "foundation/testsupport/guitest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

// A run whose main window the test makes.
ProgramParts windowMadeBy(std::function<QWidget*()> make) {
    // Only the maker of the main window is replaced; the other parts stay as ProgramParts sets
    // them up.
    ProgramParts parts;
    parts.MakeMainWindow = std::move(make);
    return parts;
}

using namespace std::chrono_literals;

QDBusConnectionInterface* bus() {
    return QDBusConnection::sessionBus().interface();
}

// The process id of the name's owner, 0 when nobody owns it.
qint64 ownerPid(const std::string& name) {
    // Asks the bus itself on every call, so the result can be polled. A name without an owner
    // gives an error reply, which becomes 0.
    QDBusReply<uint> reply = bus()->servicePid(QString::fromStdString(name));
    return reply.isValid() ? qint64(reply.value()) : 0;
}

// Tests the condition before the first sleep, so one that already holds returns at once. No event
// loop runs while it waits: the condition has to fetch its own news, as a blocking bus call or a
// fresh file read does. The steady clock keeps the limit independent of changes to the system
// time.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

// Runs the built program as child processes that share one home, registry and runtime folder
// within a test, so that copies can meet each other. The usual path is start, then owns to wait
// until the run holds its bus name, then a signal or a bus call, then finish for the exit code.
// Some tests call RunDovrin inside the test process instead.
class ProgramTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
        ASSERT_TRUE(runtime_.isValid());
        // Set in the test's own environment too, for the tests that run the program inside this
        // process; start passes it to the children explicitly.
        setEnv("XDG_RUNTIME_DIR", runtime_.path().toStdString());
    }
    void TearDown() override {
        // A test that stopped at a failed assertion can leave children running, which would keep
        // their bus names into the next test. They are ended here before the base class tears
        // down.
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        processes_.clear();
        GuiTest::TearDown();
    }

    // Starts the program on the test's folders; `folders` puts others in (DOVRIN_HOME, ...).
    QProcess& start(const QStringList& arguments,
                    const std::map<QString, std::string>& folders = {}) {
        auto p = std::make_unique<QProcess>();
        // Starting from the test's own environment lets the child inherit the session bus address,
        // so both sides see the same bus names.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DOVRIN_HOME", QString::fromStdString(home()));
        env.insert("DOVRIN_REGISTRY_DIR", QString::fromStdString(registryDir()));
        env.insert("DOVRIN_UNATTENDED", "1");
        env.insert("DOVRIN_AUDIO", "virtual");
        env.insert("DOVRIN_DEBUG_LOG", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        // The run registers its automation class: its activation file goes below the test's.
        env.insert("XDG_DATA_HOME", QString::fromStdString(homePath("xdg-data")));
        // Comes after the defaults because insert replaces an earlier value: a folder given by the
        // caller wins.
        for (const auto& [name, value] : folders)
            env.insert(name, QString::fromStdString(value));
        p->setProcessEnvironment(env);
        // Error output is merged in, so readAll returns both streams; the refusal test searches
        // this text, and failure messages print it.
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(DOVRIN_PATH, arguments);
        EXPECT_TRUE(p->waitForStarted(10000));
        processes_.push_back(std::move(p));
        // The reference stays valid while more runs are started: the vector holds pointers, so its
        // growth does not move the QProcess objects. It ends when TearDown clears the vector.
        return *processes_.back();
    }
    // The run's exit code, or -1 when it did not end in time.
    static int finish(QProcess& p, int ms = 20000) {
        // Use it once per run: waitForFinished also returns false for a process already known to
        // have finished, which would read as -1. A run killed by a signal gives -1 as well, so
        // kExitNormal after SIGTERM means that the program handled the signal and closed by
        // itself.
        if (!p.waitForFinished(ms)) return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Compares process ids, since with two copies of one profile the mere existence of the name
    // would not tell which copy holds it. Tests wait for this before they signal or call a run.
    static bool owns(QProcess& p, const std::string& name) {
        return waitFor([&] { return ownerPid(name) == p.processId(); }, 30s);
    }
    // Reads the file anew on each call, so it can be polled while a run is still writing.
    std::string debugLog() const { return readFileText(homePath("LOGS/Debug.log")); }

    QTemporaryDir runtime_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

using MainProgram = ProgramTest;
using SingleInstance = ProgramTest;

TEST_F(MainProgram, InstallEndsAtOnceAndTouchesNothing) {
    // Fresh folders that the run would make.
    const std::string home = homePath("fresh"), registry = homePath("freshreg");
    // Set in this process because the child below copies this environment. The start helper would
    // not do here: it puts in the test's usual folders, not these fresh ones.
    setEnv("DOVRIN_HOME", home);
    setEnv("DOVRIN_REGISTRY_DIR", registry);
    for (const QString& word : {QString("INSTALL"), QString("install")}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(DOVRIN_PATH, {word});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(home));
    EXPECT_FALSE(std::filesystem::exists(registry));
}

TEST_F(MainProgram, InstallerIsAProfileAndAQuitSignalEndsTheRunNormally) {
    QProcess& p = start({"installer"});
    // The name is awaited before the signal is sent, so that the signal meets a run that has
    // started up.
    ASSERT_TRUE(owns(p, "org.pellix.Dovrin.installer")) << p.readAll().toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    EXPECT_EQ(finish(p), kExitNormal) << p.readAll().toStdString();
    // Signal 15 is SIGTERM. The log is read only after the run has ended.
    EXPECT_NE(debugLog().find("MAIN: signal 15: closing"), std::string::npos);
}

TEST_F(MainProgram, ExitFromTheMenuEndsTheRunNormally) {
    QProcess& p = start({"Menu"});
    ASSERT_TRUE(owns(p, "org.pellix.Dovrin.Menu")) << p.readAll().toStdString();
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.pellix.Dovrin.Menu", "/org/pellix/Dovrin/MainWindow",
                                       "org.pellix.Dovrin.MainWindow", "Command");
    call.setArguments({QString("ExitMenu")});
    // A blocking call waits for the reply without an event loop in the test, for at most 20
    // seconds.
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_EQ(finish(p), kExitNormal) << p.readAll().toStdString();

    // An unknown item is an error, not a silent no.
    QProcess& q = start({"Menu"});
    ASSERT_TRUE(owns(q, "org.pellix.Dovrin.Menu"));
    // The same message is used again with its argument replaced. It is addressed to the bus name,
    // not to a process, so it now reaches the second run, which has taken the name.
    call.setArguments({QString("NoSuchMenu")});
    reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    ::kill(pid_t(q.processId()), SIGINT);
    EXPECT_EQ(finish(q), kExitNormal);
}

TEST_F(MainProgram, RegistrationSwitchesEndTheRunAtOnce) {
    // Lies below the XDG_DATA_HOME that start gives its children, so registering does not touch
    // the user's own service files.
    const std::string file = homePath("xdg-data/dbus-1/services/org.pellix.Automation.Dovrin.DovrinCOM.service");
    QProcess& reg = start({"/RegServer"});
    EXPECT_EQ(finish(reg), 0) << reg.readAll().toStdString();
    EXPECT_NE(readFileText(file).find("Exec=\""), std::string::npos) << readFileText(file);
    // The other prefix and lower case are used on purpose: the switch is recognised in this form
    // as well. It has to follow the registration, whose file it removes.
    QProcess& unreg = start({"-unregserver"});
    EXPECT_EQ(finish(unreg), 0) << unreg.readAll().toStdString();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(MainProgram, AProfileThatCannotNameFilesIsRefused) {
    for (const QString& profile :
         {QString("../x"), QString("-x"), QString(QString(65, QChar('p')))}) {
        SCOPED_TRACE(profile.toStdString());
        QProcess& p = start({profile});
        // The exit code alone would also fit a run that failed for another reason, so the output
        // is searched for the refusal too.
        EXPECT_EQ(finish(p), kExitFailure);
        EXPECT_NE(p.readAll().toStdString().find("dovrin: refused:"), std::string::npos);
    }
    // The refusal comes before the run creates this log in its data folder.
    EXPECT_FALSE(std::filesystem::exists(homePath("RX Call History.log")));
}

TEST_F(MainProgram, AFailingMainWindowEndsWithOneAndAMinuteBox) {
    // RunDovrin takes writable character pointers, so the arguments live in local strings that
    // outlast the call. The closing null is not counted: argc is 2.
    std::string arg0 = "dovrin", arg1 = "Broken";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int code =
        RunDovrin(2, argv, windowMadeBy([]() -> QWidget* {
                      throw std::runtime_error("no window here");
                  }));
    EXPECT_EQ(code, kExitFailure);
    // The run took place inside the test process, so its messages are in the test's own log text.
    // The exception's text is expected twice: in the failure line and in the message box, which
    // was answered without a user.
    const std::string log = logText();
    EXPECT_NE(log.find("MAIN: failure: no window here (shown for 60 s)"), std::string::npos) << log;
    EXPECT_NE(log.find("OTHR:MsgBox \"no window here\" answered OK"), std::string::npos) << log;
    // The lock of the run was given back.
    EXPECT_EQ(ownerPid("org.pellix.Dovrin.Broken"), 0);
}

TEST_F(MainProgram, TheServicesOutliveTheWindowAndEndWithTheRun) {
    // The window's shutdown saves the phone book, stops the backup manager and frees the fax
    // viewers: the services must still be there while it goes.
    struct Window : QWidget {
        // Points to a variable of the test, because the window itself is gone by the time the
        // result is read.
        bool* servicesAtClose;
        explicit Window(bool* seen) : servicesAtClose(seen) {}
        ~Window() override {
            // Looked up while the window is being destroyed, which is the moment in question. The
            // null check lets a wrong order show up as a failed expectation instead of a crash.
            ProgramServices* services = ProgramServices::Current();
            *servicesAtClose = services != nullptr;
            if (services) services->FaxViewers().Free();
        }
    };
    // Without this, services left from earlier would make the check in the destructor pass for the
    // wrong reason.
    ASSERT_EQ(ProgramServices::Current(), nullptr);
    bool servicesAtClose = false;
    std::string arg0 = "dovrin", arg1 = "Order";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int code = RunDovrin(2, argv, windowMadeBy([&]() -> QWidget* {
        // The loop ends with the window still there: the run frees it afterwards.
        auto* window = new Window(&servicesAtClose);
        // Queued before the event loop starts, so it fires once the loop runs and ends it without
        // closing the window.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return window;
    }));
    EXPECT_NE(code, kExitFailure);
    EXPECT_TRUE(servicesAtClose);
    EXPECT_EQ(ProgramServices::Current(), nullptr) << "the run's services end with it";
}

TEST_F(SingleInstance, ASecondCopyOfAProfileEndsTheFirstAndLeavesOtherProfilesAlone) {
    QProcess& first = start({"Work"});
    ASSERT_TRUE(owns(first, "org.pellix.Dovrin.Work")) << first.readAll().toStdString();
    QProcess& home = start({"Home"});
    ASSERT_TRUE(owns(home, "org.pellix.Dovrin.Home")) << home.readAll().toStdString();
    // Kept to show later that the same process is still running, not a new one under the same
    // profile.
    const qint64 homePid = home.processId();

    QProcess& second = start({"Work"});
    // The normal exit code shows that the first copy closed in an orderly way; a killed one would
    // give -1. Only afterwards can the second copy be expected to own the name.
    EXPECT_EQ(finish(first), kExitNormal) << first.readAll().toStdString();
    ASSERT_TRUE(owns(second, "org.pellix.Dovrin.Work")) << second.readAll().toStdString();
    // Polled, because holding the bus name does not mean that the second copy has already written
    // this line.
    EXPECT_TRUE(waitFor(
        [&] {
            return debugLog().find("Other instances(1) of Dovrin Pro where "
                                   "found to be running and where closed.") != std::string::npos;
        },
        10s))
        << debugLog();
    EXPECT_EQ(home.state(), QProcess::Running);
    EXPECT_EQ(home.processId(), homePid);
    // Asks the bus as well, so the check does not rest on what QProcess last recorded about the
    // child.
    EXPECT_EQ(ownerPid("org.pellix.Dovrin.Home"), homePid);

    for (QProcess* p : {&second, &home}) {
        ::kill(pid_t(p->processId()), SIGTERM);
        EXPECT_EQ(finish(*p), kExitNormal);
    }
}

TEST_F(SingleInstance, CopiesOfAProfileOnAnotherDataFolderOrSettingsStoreBothKeepRunning) {
    // Each case changes just one of the two folders and leaves the other shared, so either
    // difference alone has to be enough to keep the copies apart.
    const struct {
        const char* name;
        QString variable;
    } cases[] = {
        {"another data folder", "DOVRIN_HOME"},
        {"another settings store", "DOVRIN_REGISTRY_DIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = homePath("other-" + c.variable.toStdString());
        // The second copy's debug log is in its data folder.
        const std::string otherLog = c.variable == "DOVRIN_HOME"
                                         ? other + "/LOGS/Debug.log"
                                         : homePath("LOGS/Debug.log");
        QProcess& first = start({"Work"});
        ASSERT_TRUE(owns(first, "org.pellix.Dovrin.Work")) << first.readAll().toStdString();
        const qint64 firstPid = first.processId();

        // The second copy waits for the bus name, which the first keeps.
        QProcess& second = start({"Work"}, {{c.variable, other}});
        // This line shows that the second copy has found the name taken, so the checks below look
        // at a settled state and not at a copy that is still starting.
        const std::string waiting = "MAIN: waiting for org.pellix.Dovrin.Work to be given up";
        EXPECT_TRUE(waitFor([&] { return readFileText(otherLog).find(waiting) != std::string::npos; },
                            30s))
            << readFileText(otherLog);
        EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();
        EXPECT_EQ(second.state(), QProcess::Running) << second.readAll().toStdString();
        EXPECT_EQ(ownerPid("org.pellix.Dovrin.Work"), firstPid);
        // The second copy must not have closed anything: this is the start of the line that a
        // takeover writes, as the test above expects it.
        EXPECT_EQ(readFileText(otherLog).find("Other instances("), std::string::npos);

        // Once the first ends the second takes the name over.
        ::kill(pid_t(firstPid), SIGTERM);
        EXPECT_EQ(finish(first), kExitNormal);
        // Waits again, since the second copy gets the name only some time after the first has
        // given it up.
        EXPECT_TRUE(owns(second, "org.pellix.Dovrin.Work"));
        ::kill(pid_t(second.processId()), SIGTERM);
        EXPECT_EQ(finish(second), kExitNormal);
        // In the settings store case both copies log to this file. Lines left from the round
        // before could satisfy or spoil the searches, so it is removed once both runs have ended.
        std::filesystem::remove(homePath("LOGS/Debug.log"));
    }
}
