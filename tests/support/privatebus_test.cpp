/*
 * Checks that private buses stay apart and that child processes follow the address variable. The
 * tests claim names over connections from a bus and ask for them through gdbus. That child knows
 * the bus just from its environment, so its answer shows which bus the variable points at.
 */
#include "tests/support/privatebus.h"

#include <QDBusConnectionInterface>
#include <QProcess>

#include <csignal>
#include <cstdlib>

namespace {

// Asks the bus in the child's environment whether a name has an owner, through gdbus.
std::string nameHasOwner(const char* busSwitch, const QString& name) {
    QProcess p;
    p.start("gdbus",
            {"call", busSwitch, "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name});
    if (!p.waitForFinished(20000)) return "gdbus did not finish";
    return p.readAllStandardOutput().trimmed().toStdString();
}

class PrivateBusTest : public BusTest {};

} // namespace

TEST_F(PrivateBusTest, EachBusIsItsOwnAndChildrenReachTheLatest) {
    QDBusConnection a = bus().connect();
    ASSERT_TRUE(a.isConnected());
    ASSERT_TRUE(a.registerService("org.pellix.Test.A"));
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus().address());
    EXPECT_EQ(nameHasOwner("--session", "org.pellix.Test.A"), "(true,)");
    {
        PrivateBus second;
        ASSERT_TRUE(second.running()) << second.error();
        EXPECT_NE(second.address(), bus().address());
        QDBusConnection b = second.connect();
        ASSERT_TRUE(b.isConnected());
        EXPECT_FALSE(b.interface()->isServiceRegistered("org.pellix.Test.A").value());
        // The second bus took over the variable, so gdbus now asks that one and finds no owner.
        EXPECT_EQ(nameHasOwner("--session", "org.pellix.Test.A"), "(false,)");
        const pid_t pid = second.pid();
        second.stop();
        EXPECT_FALSE(second.running());
        // Signal 0 only tests whether the pid exists. A dead child not yet reaped would still
        // count, so this shows that stop() also waited for it.
        EXPECT_NE(::kill(pid, 0), 0);
    }
    // The first bus's address comes back.
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus().address());
    EXPECT_EQ(nameHasOwner("--session", "org.pellix.Test.A"), "(true,)");
}

TEST_F(PrivateBusTest, SystemBusAndActivationFolders) {
    const std::string serviceDir = xdgDataHome() + "/dbus-1/services";
    EXPECT_EQ(bus().serviceDir(), serviceDir);
    // The folder exists because the fixture's bus made it. The test only lists the names, so the
    // Exec line is not put to use.
    writeFileText(serviceDir + "/org.pellix.Test.Started.service",
                  "[D-BUS Service]\nName=org.pellix.Test.Started\nExec=/bin/false\n");
    // Started after the file was written, so the daemon finds it when it reads the folder at
    // start.
    PrivateBus session;
    ASSERT_TRUE(session.running()) << session.error();
    QStringList names = session.connect().interface()->activatableServiceNames().value();
    EXPECT_TRUE(names.contains("org.pellix.Test.Started")) << names.join(' ').toStdString();

    PrivateBus& system = systemBus();
    ASSERT_TRUE(system.running()) << system.error();
    EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
    QDBusConnection s = system.connect();
    ASSERT_TRUE(s.registerService("org.pellix.Test.System"));
    EXPECT_EQ(nameHasOwner("--system", "org.pellix.Test.System"), "(true,)");
    EXPECT_EQ(nameHasOwner("--session", "org.pellix.Test.System"), "(false,)");
}
