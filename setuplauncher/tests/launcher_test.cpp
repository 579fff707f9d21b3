/*
 * Tests the launcher with shell scripts in place of systemctl and the installer. The removal test
 * calls StopAndDeleteService in this process, where the system checks can be replaced; the
 * installer tests start the real launcher program and look at its exit code, its stderr and the
 * file the script leaves.
 */
#include "foundation/core/service.h"
#include "platform/servicemanager.h"
#include "setuplauncher/launcher.h"
#include "tests/support/dovrintest.h"

#include <QProcess>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

class SetupLauncher : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("DOVRIN_SERVICE_DIR", home() + "/svc");
    }
    // Returns the fixture's one process object, so a second run replaces the output and exit code
    // of the first; read them before running again.
    QProcess* run(const QStringList& arguments) {
        process_.setWorkingDirectory(QString::fromStdString(home()));
        QStringList env = QProcess::systemEnvironment();
        env << QString("DOVRIN_SERVICE_DIR=%1/svc").arg(QString::fromStdString(home()));
        process_.setEnvironment(env);
        process_.start(DVPTASK_PATH, arguments);
        EXPECT_TRUE(process_.waitForFinished(20000));
        return &process_;
    }
    QProcess process_;
};

TEST_F(SetupLauncher, WaitedStopComesBeforeTheRemoval) {
    std::string bin = homePath("bin");
    ::mkdir(bin.c_str(), 0755);
    std::string calls = homePath("calls.txt");
    // systemctl as the launcher sees it: the unit is there; every call is recorded.
    writeScript(bin + "/systemctl",
                "echo \"$*\" >> " + calls + "\ncase \"$*\" in show*) echo loaded;; esac\nexit 0\n");
    // The script's folder comes first, so it is found before a real systemctl.
    setEnv("PATH", bin + ":" + std::getenv("PATH"));
    platform::setSystemdCheck([] { return true; });
    CService::SetAdminTest([] { return true; });
    ::mkdir((home() + "/svc").c_str(), 0755);
    ::mkdir((home() + "/svc/systemd").c_str(), 0755);
    std::ofstream(home() + "/svc/systemd/DovrinService.service") << "[Unit]\n";
    EXPECT_TRUE(StopAndDeleteService());
    // Put back before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it.
    platform::setSystemdCheck({});
    CService::SetAdminTest({});
    std::string text = readAll(calls);
    auto stop = text.find("stop DovrinService.service\n");
    auto disable = text.find("disable DovrinService.service");
    ASSERT_NE(stop, std::string::npos) << text;
    ASSERT_NE(disable, std::string::npos) << text;
    // The script appends each call to the file, so a smaller offset means an earlier call.
    EXPECT_LT(stop, disable);
    // With that option systemctl returns before the unit has stopped.
    EXPECT_EQ(text.find("--no-block"), std::string::npos);
}

TEST_F(SetupLauncher, RunsTheInstallerWithItsArgumentsAndWaits) {
    // The sleep exposes a launcher that does not wait: it would return before out.txt exists and
    // could not pass on exit code 3.
    writeScript(homePath("install.sh"),
                "sleep 0.2\necho \"$1|$2\" > " + homePath("out.txt") + "\nexit 3\n");
    QProcess* p = run({"./install.sh", "a", "b"});
    EXPECT_EQ(p->exitCode(), 3);
    EXPECT_EQ(readAll(homePath("out.txt")), "a|b\n");
}

TEST_F(SetupLauncher, MissingArgumentOrInstallerIsReported) {
    QProcess* p = run({});
    EXPECT_NE(p->readAllStandardError().indexOf("Nothing to do"), -1);
    p = run({"./missing.sh"});
    QByteArray err = p->readAllStandardError();
    EXPECT_NE(err.indexOf("Failed to run ./missing.sh reason: No such file or directory"), -1)
        << err.constData();
    EXPECT_NE(err.indexOf("an archive manager"), -1);
    EXPECT_EQ(p->exitCode(), 1);
}

// KillMode=process makes systemd signal only the main process, so programs it started outlive the
// stop; the timeout gives it ten minutes to end before it is killed.
TEST(ServiceCommands, UnitStopsOnlyTheSupervisor) {
    std::string text =
        platform::serviceUnitText({"DovrinService", "Dovrin", "/usr/bin/PellixService"});
    EXPECT_NE(text.find("\nKillMode=process\n"), std::string::npos);
    EXPECT_NE(text.find("\nTimeoutStopSec=10min\n"), std::string::npos);
}

} // namespace
