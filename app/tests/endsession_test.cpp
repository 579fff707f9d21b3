// The end of the session: logind (python3-dbusmock's template on a private system bus) says the
// computer shuts down, and the main window closes the way a session's end closes it.

#include "app/mainwindowbus.h"
#include "app/tests/formfixture.h"
#include "tests/support/privatebus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <chrono>

namespace {

// Runs the event loop until done() holds or the time is up, since bus messages and process states
// arrive through that loop. done() is called many times, and once more at the end, so a condition
// met by the last events still counts.
bool pumpUntil(const std::function<bool()>& done, int seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// Sets up a private system bus, a mocked logind on it and the test's own connection, which the
// watch under test uses too.
class EndSession : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        system_.emplace(PrivateBus::Kind::System);
        ASSERT_TRUE(system_->running()) << system_->error();
        logind_.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        connection_.emplace(system_->connect());
        // A started process is not yet a service. Without this wait the watch could ask for logind
        // before its name is on the bus.
        ASSERT_TRUE(pumpUntil([this] {
            return connection_->interface()->isServiceRegistered("org.freedesktop.login1").value();
        })) << logind_.readAllStandardError().toStdString();
    }
    void TearDown() override {
        // After a failed SetUp the mock may never have started. Otherwise it is stopped while its
        // bus still runs, and the connection is dropped before the bus.
        if (logind_.state() != QProcess::NotRunning) {
            logind_.terminate();
            logind_.waitForFinished(5000);
        }
        connection_.reset();
        system_.reset();
        FormTest::TearDown();
    }

    // Emits PrepareForShutdown from the mocked logind.
    void emitPrepare(bool start) {
        QProcess emitter;
        emitter.start("gdbus",
                      {"call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                       "/org/freedesktop/login1", "--method",
                       "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager",
                       "PrepareForShutdown", "b", start ? "[<true>]" : "[<false>]"});
        // The loop keeps running while gdbus works, so the window may already have acted on the
        // signal when this returns. A failed ASSERT leaves only this helper, not the test.
        ASSERT_TRUE(pumpUntil([&] { return emitter.state() == QProcess::NotRunning; }));
        ASSERT_EQ(emitter.exitCode(), 0) << emitter.readAllStandardError().toStdString();
    }

    // The inhibitors logind holds now, as "what who mode".
    QStringList inhibitors() {
        const QDBusMessage reply = connection_->call(
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "ListInhibitors"));
        QStringList out;
        // A failed call gives an empty list, the same as no inhibitor at all.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // All six fields are read in the order of the reply, though why, uid and pid are not
            // used.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            out << what + " " + who + " " + mode;
        }
        list.endArray();
        return out;
    }

    std::optional<PrivateBus> system_;
    std::optional<QDBusConnection> connection_;
    QProcess logind_;
};

TEST_F(EndSession, PrepareForShutdownRunsTheShutdownOnceWithExitCodeZero) {
    int saves = 0;
    prepareProfile();
    TMainForm& f = makeForm();
    TMainForm::Steps steps;
    steps.SaveCallHistory = [&] { ++saves; };
    f.WatchSteps(steps);
    startUp();
    f.show();
    EndSessionWatch watch;
    ASSERT_TRUE(watch.Watch(&f, *connection_));

    // A shutdown that was called off changes nothing.
    emitPrepare(false);
    // Nothing marks a signal that is ignored, so the test gives it a full second to arrive.
    pumpUntil([] { return false; }, 1);
    EXPECT_FALSE(f.ShuttingDown());

    emitPrepare(true);
    ASSERT_TRUE(pumpUntil([&] { return f.ShuttingDown(); }));
    pumpUntil([&] { return !f.isVisible(); });
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(Program().ExitCode, 0);
    EXPECT_EQ(saves, 1);
    form_.reset();
    // The save belongs to the shutdown; destroying the form afterwards must not save a second
    // time.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(Program().ExitCode, 0);
}

TEST_F(EndSession, TheShutdownWaitsOnADelayLockUntilTheStepsAreDone) {
    const QStringList held{"shutdown Dovrin Pro delay"};
    // The steps are set before the watch exists, so they reach it through this pointer, which is
    // null until then.
    EndSessionWatch* watching = nullptr;
    QStringList heldWhileSaving;
    bool lockedWhileSaving = false;
    prepareProfile();
    TMainForm& f = makeForm();
    TMainForm::Steps steps;
    steps.SaveCallHistory = [&] {
        lockedWhileSaving = watching && watching->Holding();
        // Asked from inside the step, so it shows what logind itself holds at that moment and not
        // just what the watch believes.
        heldWhileSaving = inhibitors();
    };
    f.WatchSteps(steps);
    startUp();
    f.show();
    EndSessionWatch watch;
    watching = &watch;
    ASSERT_TRUE(watch.Watch(&f, *connection_));
    ASSERT_TRUE(pumpUntil([&] { return watch.Holding(); }));
    EXPECT_EQ(inhibitors(), held);

    // A shutdown called off keeps the lock for the next one.
    emitPrepare(false);
    pumpUntil([] { return false; }, 1);
    EXPECT_TRUE(watch.Holding());
    EXPECT_EQ(inhibitors(), held);

    emitPrepare(true);
    ASSERT_TRUE(pumpUntil([&] { return f.ShuttingDown(); }));
    EXPECT_TRUE(lockedWhileSaving) << "the histories are saved under the lock";
    EXPECT_EQ(heldWhileSaving, held);
    EXPECT_FALSE(watch.Holding());
    // Holding() is the watch's own side. The mock drops its entry in its own time, so the list is
    // asked until it is empty.
    EXPECT_TRUE(pumpUntil([&] { return inhibitors().isEmpty(); }))
        << inhibitors().join(", ").toStdString();
    // The steps refer to locals of this test, so the form is destroyed while those still exist.
    form_.reset();
}
