/*
 * Checks which run files become slots, and how a running service starts, restarts and stops the
 * programs in them. The RunFiles tests load slots inside the test process. The Supervisor tests
 * launch the real service binary, drive it with SIGTERM or a second process given a control code,
 * and judge it from outside by the pid lines the probes append and by the service log. Those
 * effects come asynchronously, so a test waits for a record or log line before it checks counts.
 * The last tests cover the service's command-line switches and need no run files.
 */
#include "platform/servicemanager.h"
#include "service/control.h"
#include "service/servicelog.h"
#include "service/supervisor.h"
#include "service/tests/servicefixture.h"

#include <QProcess>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// NormalExit is fixed at "2", a code the probe is not told to give in these tests: it ends with 1
// by itself, with 143 or 0 on SIGTERM. So no probe ending here matches the listed normal exit.
std::string runFileText(const std::string& commandLine, const std::string& stayAlive,
                        const std::string& pauseEnd) {
    RunFile file;
    file.CommandLine = commandLine;
    file.StayAlive = stayAlive;
    file.PauseEnd = pauseEnd;
    file.PauseStart = "0";
    file.NormalExit = "2";
    return file.Text();
}

// Sets the mode with chmod, because the umask could clear bits such as the group-write bit of 0620
// that a test depends on.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Gives each test a service folder under its own home, with a run folder that only root may write.
class RunFiles : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The skip returns from this function only, so a derived SetUp has to ask IsSkipped()
        // before it goes on.
        SKIP_UNLESS_ROOT();
        setEnv("DOVRIN_SERVICE_DIR", home() + "/svc");
        ::mkdir((home() + "/svc").c_str(), 0755);
        folder_ = home() + "/svc/run/";
        ::mkdir(folder_.c_str(), 0755);
        ::chmod(folder_.c_str(), 0755);
        // Comes after DOVRIN_SERVICE_DIR is set, so that the folders and log it makes belong to
        // this test.
        service::InitServiceContext();
    }
    // Reads the file anew at each call, so polling code sees lines the service process has added
    // meanwhile.
    std::string log() const { return fileText(service::serviceLogPath()); }
    std::string folder_;
};

// Each refused file has one flaw and is otherwise like the accepted ones, so a refusal points to
// one rule: d its mode, e its owner, f being a link, g a relative program path.
TEST_F(RunFiles, SortedByNameUnsafeFilesRefusedTheRestKept) {
    // Written before a.run, so creation order differs from the name order expected of the slots.
    writeFile(folder_ + "b.run", runFileText("/bin/b", "1", "0"), 0600);
    writeFile(folder_ + "a.run", runFileText("/bin/a", "1", "0"), 0600);
    // The quoted part holds a space and must stay one argument, without its quotes.
    writeFile(folder_ + "c.run", runFileText("/bin/c \"my.profile name\"", "1", "0"), 0600);
    writeFile(folder_ + "d.run", runFileText("/bin/d", "1", "0"), 0620); // group-writable
    writeFile(folder_ + "e.run", runFileText("/bin/e", "1", "0"), 0600);
    ASSERT_EQ(::chown((folder_ + "e.run").c_str(), 1, 1), 0); // another owner
    // The target itself is root's and 0600, which leaves the link as the only reason to refuse
    // f.run.
    writeFile(home() + "/target", runFileText("/bin/f", "1", "0"), 0600);
    ASSERT_EQ(::symlink((home() + "/target").c_str(), (folder_ + "f.run").c_str()), 0);
    writeFile(folder_ + "g.run", runFileText("relative/prog", "1", "0"), 0600);

    PellixSupervisor supervisor;
    supervisor.LoadRunFiles(folder_);
    ASSERT_EQ(supervisor.SlotCount(), 3);
    EXPECT_EQ(supervisor.Slot(0).Values.CommandLine, "/bin/a");
    EXPECT_EQ(supervisor.Slot(1).Values.CommandLine, "/bin/b");
    EXPECT_EQ(supervisor.Slot(2).Values.Arguments(),
              (std::vector<std::string>{"/bin/c", "my.profile name"}));
    std::string text = log();
    for (const char* refused : {"d.run", "e.run", "f.run", "g.run"})
        EXPECT_NE(text.find(std::string("Refused run file ") + folder_ + refused),
                  std::string::npos)
            << refused;
}

// The run file is acceptable by itself, so zero slots can only come from the folder's 0775 mode.
TEST_F(RunFiles, GroupWritableFolderRunsNothing) {
    writeFile(folder_ + "a.run", runFileText("/bin/a", "1", "0"), 0600);
    ::chmod(folder_.c_str(), 0775);
    PellixSupervisor supervisor;
    supervisor.LoadRunFiles(folder_);
    EXPECT_EQ(supervisor.SlotCount(), 0);
    EXPECT_NE(log().find("Refused the run-file folder"), std::string::npos);
}

// The whole service as a process, on a faster clock.
class Supervisor : public RunFiles {
protected:
    // Handed to the service as DOVRIN_TIME_SCALE: a 10 s wait in the service takes 1 s. The probe
    // and waitReal still count real time, so the probe's 600000 ms remain ten minutes.
    static constexpr int kScale = 10;

    void SetUp() override {
        RunFiles::SetUp();
        // On a skip folder_ is still empty, and the writes below would put 0.run and the others
        // into the working directory.
        if (IsSkipped()) return;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1); // so a killed service's orphans can be ended
        records_ = openFolder(home() + "/rec");
        // slot 0 ignores SIGTERM and has 500 ms to end; slot 1 is ended at once; slot 2 is
        // started once and left alone.
        writeFile(folder_ + "0.run", probe("0", "ignore", "1", "500"), 0600);
        writeFile(folder_ + "1.run", probe("1", "end", "1", "0"), 0600);
        writeFile(folder_ + "2.run", probe("2", "end", "0", "1000"), 0600);
    }
    // The service goes first, since a living one could restart the probes killed after it. It gets
    // SIGKILL, so it cannot run its own stop sequence, and its orphans are then ended here.
    void TearDown() override {
        if (service_.state() != QProcess::NotRunning) {
            service_.kill();
            service_.waitForFinished(5000);
        }
        for (const auto& name : {"0", "1", "2"})
            for (pid_t pid : pids(name))
                ::kill(pid, SIGKILL);
        endLeftPrograms();
        RunFiles::TearDown();
    }
    // The probe would end with code 1 after ten minutes, far longer than a test, so an ending seen
    // earlier was caused from outside. For n "0" and onTerm "ignore" the command line ends in
    // "/0.txt 1 600000 ignore".
    std::string probe(const std::string& n, const std::string& onTerm, const std::string& stay,
                      const std::string& pauseEnd) {
        return runFileText(std::string(SVCPROBE_PATH) + " " + records_ + "/" + n +
                               ".txt 1 600000 " + onTerm,
                           stay, pauseEnd);
    }
    // The probe appends one "start pid=" line per start, so the size is the number of starts and
    // front() is the first process. The prefix is 10 characters long, hence substr(10).
    std::vector<pid_t> pids(const std::string& n) const {
        std::vector<pid_t> result;
        for (const auto& line : fileLines(records_ + "/" + n + ".txt"))
            if (line.rfind("start pid=", 0) == 0) result.push_back(std::stoi(line.substr(10)));
        return result;
    }
    static bool alive(pid_t pid) {
        // a zombie counts as gone
        std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
        // The stat text looks like "123 (svcprobe) S 1 ...". The name may itself hold a
        // parenthesis, so the last one is sought; the state letter stands two characters after it.
        auto close = stat.rfind(')');
        return !stat.empty() && close != std::string::npos && stat[close + 2] != 'Z';
    }
    // Returns once each slot has recorded one start. The probe installs its SIGTERM handler before
    // it writes that record, so a test may signal right afterwards and get the chosen reaction. A
    // failed assertion here leaves only this method, not the test.
    void start() {
        QStringList env = QProcess::systemEnvironment();
        env << QString("DOVRIN_SERVICE_DIR=%1").arg(QString::fromStdString(home() + "/svc"))
            << QString("DOVRIN_TIME_SCALE=%1").arg(kScale);
        service_.setEnvironment(env);
        service_.start(PELLIXSERVICE_PATH, {});
        ASSERT_TRUE(service_.waitForStarted());
        ASSERT_TRUE(waitReal([this] {
            return pids("0").size() == 1 && pids("1").size() == 1 && pids("2").size() == 1;
        }));
    }
    // Runs the service binary as a client of the running service and returns its exit code. The
    // folder variable must match the one in start(), as it is what the two processes share.
    // Callers still wait for the records, which show the restart itself.
    int control(const std::string& code) {
        QProcess client;
        QStringList env = QProcess::systemEnvironment();
        env << QString("DOVRIN_SERVICE_DIR=%1").arg(QString::fromStdString(home() + "/svc"));
        client.setEnvironment(env);
        client.start(PELLIXSERVICE_PATH, {"-c", QString::fromStdString(code)});
        client.waitForFinished(10000);
        return client.exitCode();
    }

    std::string records_;
    QProcess service_;
};

// The start counts of slots 0, 1 and 2 go from 1, 1, 1 to 1, 2, 1 with code 129, then to 2, 3, 2
// with 255, and code 200 adds none to slot 0.
TEST_F(Supervisor, ControlCodesRestartSlots) {
    start();
    pid_t first1 = pids("1").front();
    ASSERT_EQ(control("129"), 0);
    ASSERT_TRUE(waitReal([this] { return pids("1").size() == 2; }));
    // The second start is already recorded here, so the old process must have ended before its
    // successor began.
    EXPECT_FALSE(alive(first1));
    EXPECT_EQ(pids("0").size(), 1u);

    ASSERT_EQ(control("255"), 0);
    ASSERT_TRUE(waitReal([this] {
        // Slot 2 gets a second start although its first program is not terminated, because
        // StayAlive is "0".
        return pids("0").size() == 2 && pids("1").size() == 3 && pids("2").size() == 2;
    }));
    std::string text = log();
    // stopped from the last, started from the first
    auto stop2 = text.find("Not terminating process");
    auto stop0 = text.find("Setting up to terminate " + std::string(SVCPROBE_PATH) + " " +
                           records_ + "/0.txt");
    EXPECT_LT(stop2, stop0);

    ASSERT_EQ(control("200"), 0);
    // The last positions are compared, so that the reply to code 200 counts only when it follows
    // the latest end of slot 0's thread.
    ASSERT_TRUE(waitReal([this] {
        std::string t = log();
        return t.rfind("default") != std::string::npos &&
               t.rfind("default") > t.rfind("Thread 0 done");
    }));
    EXPECT_EQ(pids("0").size(), 2u);
}

TEST_F(Supervisor, SigtermEndsWatchedProgramsAndLeavesTheOthers) {
    start();
    // Taken before the stop, so the checks below look at exactly the processes that ran under the
    // service.
    pid_t p0 = pids("0").front(), p1 = pids("1").front(), p2 = pids("2").front();
    service_.terminate();
    ASSERT_TRUE(service_.waitForFinished(20000));
    EXPECT_EQ(service_.exitCode(), 0);
    EXPECT_FALSE(alive(p0));
    EXPECT_FALSE(alive(p1));
    EXPECT_TRUE(alive(p2));
    std::string text = log();
    std::string slot0 = "Setting up to terminate " + std::string(SVCPROBE_PATH) + " " + records_ +
                        "/0.txt 1 600000 ignore pause=500";
    auto at0 = text.find(slot0);
    // Searching from at0 keeps a line logged earlier for another slot from passing as slot 0's.
    ASSERT_NE(at0, std::string::npos);
    // slot 0 ignored SIGTERM and was killed when its pause ran out
    EXPECT_NE(text.find("About to terminate", at0), std::string::npos);
    // Still one start each: an ending caused by the stop must not lead to a restart.
    EXPECT_EQ(pids("0").size(), 1u);
    EXPECT_EQ(pids("1").size(), 1u);

    // A second start keeps the old log.
    std::size_t before = text.size();
    QProcess again;
    QStringList env = QProcess::systemEnvironment();
    env << QString("DOVRIN_SERVICE_DIR=%1").arg(QString::fromStdString(home() + "/svc"));
    again.setEnvironment(env);
    again.start(PELLIXSERVICE_PATH, {"-s"});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0);
    // Only the old length is compared, since the second run may append lines of its own.
    EXPECT_EQ(log().substr(0, before), text);
}

TEST_F(Supervisor, ProgramEndingOnTheStopRequestIsNotRestarted) {
    // Replaces the slot 1 file from SetUp, whose probe ends with 143 on SIGTERM. It has to be in
    // place before start(), when the service gets its run files.
    writeFile(folder_ + "1.run", probe("1", "zero", "1", "5000"), 0600);
    writeFile(folder_ + "1.run",
              runFileText(std::string(SVCPROBE_PATH) + " " + records_ + "/1.txt 1 600000 zero", "1",
                          "5000"),
              0600);
    // NormalExit "2" does not list 0: only the stopping mark keeps it from a restart.
    start();
    ASSERT_EQ(control("129"), 0);
    ASSERT_TRUE(waitReal([this] { return pids("1").size() == 2; }));
    ::usleep(300000); // a restart of the stopped one would come 10 s (1 s real) later
    EXPECT_EQ(log().find("NOT Normal Exit"), std::string::npos);
    EXPECT_EQ(pids("1").size(), 2u);
}

// The folders and the socket are opened to everybody, so file permissions cannot stop the client
// and the refusal has to come from the service. Slot 1 keeping a single start shows that code 129
// had no effect.
TEST_F(Supervisor, NonRootClientIsRefused) {
    TestAccount account("c");
    ASSERT_TRUE(account.ok());
    start();
    QProcess client;
    QStringList env = QProcess::systemEnvironment();
    env << QString("DOVRIN_SERVICE_DIR=%1").arg(QString::fromStdString(home() + "/svc"));
    client.setEnvironment(env);
    ::chmod(home().c_str(), 0755);
    ::chmod((home() + "/svc").c_str(), 0755);
    ::chmod(service::controlSocketPath().c_str(), 0666);
    // Clearing the groups matters because the client would otherwise keep root's supplementary
    // groups.
    client.start("setpriv", {"--reuid", QString::fromStdString(account.name()), "--regid",
                             QString::fromStdString(account.name()), "--clear-groups",
                             PELLIXSERVICE_PATH, "-c", "129"});
    ASSERT_TRUE(client.waitForFinished(10000));
    ASSERT_TRUE(
        waitReal([this] { return log().find("Refused a control client") != std::string::npos; }));
    EXPECT_EQ(pids("1").size(), 1u);
}

} // namespace

namespace {

// Needs no root check and no run files, as no program is started under another account.
class ServiceCommands : public DovrinTest {};

TEST_F(ServiceCommands, UninstallWithoutServiceFailsStopSucceeds) {
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << QString("DOVRIN_SERVICE_DIR=%1/svc").arg(QString::fromStdString(home()));
    p.setEnvironment(env);
    p.start(PELLIXSERVICE_PATH, {"-U"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardOutput().toStdString(), "failed to uninstall\r\n");
    // The same QProcess keeps its environment, so this command also sees the test's empty service
    // folder.
    p.start(PELLIXSERVICE_PATH, {"-s"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

#include "service/commands.h"

namespace {

// Runs the command inside the test process, because the replaced systemd and admin checks exist
// only here and a child process would not see them.
TEST_F(ServiceCommands, InstallWritesTheUnitThroughTheServiceLayer) {
    std::string bin = homePath("bin");
    ::mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/systemctl") << "#!/bin/sh\necho \"$*\" >> " << homePath("calls.txt")
                                      << "\ncase \"$*\" in show*) echo not-found;; esac\nexit 0\n";
    ::chmod((bin + "/systemctl").c_str(), 0755);
    // The folder goes in front of the old PATH, so the script is found before a real systemctl
    // while the shell tools stay reachable.
    setEnv("PATH", bin + ":" + std::getenv("PATH"));
    setEnv("DOVRIN_SERVICE_DIR", home() + "/svc");
    platform::setSystemdCheck([] { return true; });
    CService::SetAdminTest([] { return true; });
    int code = service::RunServiceCommand({"-I"});
    // Both checks are process-wide, so they are restored before any expectation is evaluated.
    platform::setSystemdCheck({});
    CService::SetAdminTest({});
    EXPECT_EQ(code, 0);
    std::string unit = fileText(home() + "/svc/systemd/DovrinService.service");
    // The newlines on both sides demand the whole line. With this setting systemd signals only the
    // main process on a stop, so programs the service leaves alone live on.
    EXPECT_NE(unit.find("\nKillMode=process\n"), std::string::npos) << unit;
    EXPECT_NE(fileText(homePath("calls.txt")).find("enable DovrinService.service"),
              std::string::npos);
}

} // namespace
