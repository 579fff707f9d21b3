// The end of the session: logind (python3-dbusmock's template on a private system bus) says the
// computer shuts down, and the main window closes the way a session's end closes it.

#include "app/mainwindowbus.h"
#include "app/tests/formfixture.h"
#include "tests/support/privatebus.h"

#include <QDBusConnectionInterface>
#include <QProcess>

#include <chrono>

namespace {

bool pumpUntil(const std::function<bool()>& done, int seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

class EndSession : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        system_.emplace(PrivateBus::Kind::System);
        ASSERT_TRUE(system_->running()) << system_->error();
        logind_.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
        connection_.emplace(system_->connect());
        ASSERT_TRUE(pumpUntil([this] {
            return connection_->interface()->isServiceRegistered("org.freedesktop.login1").value();
        })) << logind_.readAllStandardError().toStdString();
    }
    void TearDown() override {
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
        ASSERT_TRUE(pumpUntil([&] { return emitter.state() == QProcess::NotRunning; }));
        ASSERT_EQ(emitter.exitCode(), 0) << emitter.readAllStandardError().toStdString();
    }

    std::optional<PrivateBus> system_;
    std::optional<QDBusConnection> connection_;
    QProcess logind_;
};

TEST_F(EndSession, PrepareForShutdownRunsTheShutdownOnceWithExitCodeZero) {
    int saves = 0;
    hooks_main_.SaveCallHistory = [&](TMainForm&) { ++saves; };
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    f.show();
    EndSessionWatch watch;
    ASSERT_TRUE(watch.Watch(&f, *connection_));

    // A shutdown that was called off changes nothing.
    emitPrepare(false);
    pumpUntil([] { return false; }, 1);
    EXPECT_FALSE(f.ShuttingDown());

    emitPrepare(true);
    ASSERT_TRUE(pumpUntil([&] { return f.ShuttingDown(); }));
    pumpUntil([&] { return !f.isVisible(); });
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(Program().ExitCode, 0);
    EXPECT_EQ(saves, 1);
    form_.reset();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(Program().ExitCode, 0);
}
