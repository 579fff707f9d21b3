/*
 * Starts the probe under throw-away accounts and compares what it records about itself with what
 * the account should give it: ids, groups, folder, environment and open descriptors. The path is
 * look up the account, build its environment, start the program, wait for its end, then read the
 * record. Further tests replace the session source, read a utmp file made for the purpose, and
 * talk to a session bus started for an account without one.
 */
#include "service/submitter.h"
#include "service/tests/servicefixture.h"

#include <utmpx.h>

#include <QProcess>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>

namespace {

// Prepares a place where a program running as another account can write its record.
class UserStart : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        SKIP_UNLESS_ROOT();
        // The probe creates this file under the account's ids, so the folder must be writable and
        // the home passable for everybody.
        records_ = openFolder(home() + "/rec") + "/probe.txt";
        ::chmod(home().c_str(), 0755);
        setEnv("DOVRIN_SUPERVISOR_ONLY", "1"); // must not reach the started program
    }
    // The session provider is static and would otherwise stay in force for later tests.
    void TearDown() override {
        CSystemUserUtility::SetSessionProvider({});
        DovrinTest::TearDown();
    }
    // Performs one full start and returns the probe's record. The probe appends to the file, so
    // the tests that expect a line exactly once may call this only once.
    std::vector<std::string> startProbe(const std::string& user) {
        CSystemUserUtility utility;
        ServiceAccount account;
        EXPECT_TRUE(utility.LookUpAccount(user, account)) << utility.ErrorText();
        auto env = CSystemUserUtility::ProgramEnvironment(account, false, "");
        StartedProgram started;
        // Code 0 after 0 ms: the probe ends as soon as it has written and closed its record, so
        // waiting for it guarantees a complete file.
        EXPECT_TRUE(utility.StartAs(account, {SVCPROBE_PATH, records_, "0", "0", "end", "<s>"}, env,
                                    started))
            << utility.ErrorText();
        int status = 0;
        ::waitpid(started.Pid, &status, 0);
        // The caller owns the pidfd, and waiting for the process does not close it.
        if (started.PidFd >= 0) ::close(started.PidFd);
        return fileLines(records_);
    }
    std::string records_;
};

TEST_F(UserStart, ProgramRunsWithTheAccountsIdsGroupsAndAFreshEnvironment) {
    TestAccount account("u");
    ASSERT_TRUE(account.ok());
    ASSERT_EQ(std::system(("groupadd -f dvtg" + std::to_string(::getpid() % 100000) +
                           " && usermod -aG dvtg" + std::to_string(::getpid() % 100000) + " " +
                           account.name())
                              .c_str()),
              0);
    // The result lies in storage that later getpwnam calls may overwrite, so no other account
    // should be looked up while pw is in use.
    struct passwd* pw = ::getpwnam(account.name().c_str());
    ASSERT_NE(pw, nullptr);
    auto lines = startProbe(account.name());
    // The group can go now, because the probe has already recorded its ids as numbers.
    std::system(("groupdel dvtg" + std::to_string(::getpid() % 100000)).c_str());
    EXPECT_EQ(countOf(lines, "uid=" + std::to_string(pw->pw_uid)), 1);
    EXPECT_EQ(countOf(lines, "gid=" + std::to_string(pw->pw_gid)), 1);
    int groups = 0;
    for (const auto& l : lines)
        groups += l.rfind("group=", 0) == 0;
    EXPECT_EQ(groups, 2); // its own and the added one
    EXPECT_EQ(countOf(lines, "env=HOME=/home/" + account.name()), 1);
    EXPECT_EQ(countOf(lines, "env=USER=" + account.name()), 1);
    // The expected folder is the program's path up to its last slash, not the account's home.
    std::string folder = SVCPROBE_PATH;
    EXPECT_EQ(countOf(lines, "cwd=" + folder.substr(0, folder.rfind('/'))), 1);
    EXPECT_EQ(countOf(lines, "env=QT_QPA_PLATFORM=offscreen"), 1);
    EXPECT_EQ(countOf(lines, "env=DOVRIN_SUPERVISOR_ONLY=1"), 0);
    // The probe sees five descriptors, namely 0 to 2, its record file and the folder listing, and
    // subtracts the last two. One leaked from the test process would make this 4.
    EXPECT_EQ(countOf(lines, "fds=3"), 1);
    // This is the last line the probe writes, so the record was not cut short.
    EXPECT_EQ(lines.back(), "ready");
}

// The provider fills in only the leader's pid, so the display and authority values must come from
// the leader's environment. The leader therefore has to live until the probe has been started.
TEST_F(UserStart, SessionOfTheAccountGivesItsDisplay) {
    TestAccount account("s");
    ASSERT_TRUE(account.ok());
    // A stand-in session leader that holds the session's values in its environment.
    QProcess leader;
    QStringList env;
    env << "DISPLAY=:5"
        << "XAUTHORITY=/home/" + QString::fromStdString(account.name()) + "/.Xauthority";
    leader.setEnvironment(env);
    leader.start("/bin/sleep", {"30"});
    ASSERT_TRUE(leader.waitForStarted());
    pid_t leaderPid = static_cast<pid_t>(leader.processId());
    // The pid is captured by value, since the provider is stored beyond this statement.
    CSystemUserUtility::SetSessionProvider([leaderPid](uid_t, UserSession& session) {
        session.Leader = leaderPid;
        return true;
    });
    auto lines = startProbe(account.name());
    leader.kill();
    leader.waitForFinished();
    EXPECT_EQ(countOf(lines, "env=DISPLAY=:5"), 1);
    EXPECT_EQ(countOf(lines, "env=XAUTHORITY=/home/" + account.name() + "/.Xauthority"), 1);
    // A session's display takes the place of the offscreen platform.
    EXPECT_EQ(countOf(lines, "env=QT_QPA_PLATFORM=offscreen"), 0);
}

// An empty file must give -1, and the same file with one user entry must give 1 and the name.
TEST(LoggedOnUser, FromAUtmpFile) {
    QTemporaryDir dir;
    std::string path = dir.path().toStdString() + "/utmp";
    std::ofstream(path).close();
    CUserInfoItem item;
    EXPECT_EQ(CSystemUserUtility::LoggedOnFromUtmp(path, item), -1);

    // Redirects the utmp functions of the whole process to the test's file, so the path is set
    // back before the check.
    ASSERT_EQ(::utmpxname(path.c_str()), 0);
    ::setutxent();
    struct utmpx entry {};
    entry.ut_type = USER_PROCESS;
    entry.ut_pid = ::getpid();
    std::strncpy(entry.ut_user, "alice", sizeof entry.ut_user);
    std::strncpy(entry.ut_line, "pts/9", sizeof entry.ut_line);
    // Four characters fill ut_id exactly, without a terminating zero, which this field allows.
    std::strncpy(entry.ut_id, "ts/9", sizeof entry.ut_id);
    ASSERT_NE(::pututxline(&entry), nullptr);
    ::endutxent();
    ::utmpxname(_PATH_UTMP);
    EXPECT_EQ(CSystemUserUtility::LoggedOnFromUtmp(path, item), 1);
    EXPECT_EQ(item.UserName, "alice");
}

} // namespace

namespace {

// Having an address is not enough: a client running as the account must get a reply over it.
TEST_F(UserStart, HeadlessStartGetsAWorkingBusOfItsOwn) {
    TestAccount account("b");
    ASSERT_TRUE(account.ok());
    CSystemUserUtility utility;
    ServiceAccount user;
    ASSERT_TRUE(utility.LookUpAccount(account.name(), user));
    auto env = CSystemUserUtility::ProgramEnvironment(user, false, "");
    ASSERT_EQ(env.count("DBUS_SESSION_BUS_ADDRESS"), 0u); // a fresh account has no bus
    // The test owns this daemon, so it ends it, waits for it and closes its pidfd.
    StartedProgram bus;
    std::string address;
    ASSERT_TRUE(utility.StartSessionBus(user, env, bus, address)) << utility.ErrorText();
    QProcess client;
    // GetId is answered by the bus itself, so no other service has to be running. With
    // --print-reply the client waits for the answer, and its exit code tells whether one came.
    client.start("setpriv", {"--reuid", QString::fromStdString(account.name()), "--regid",
                             QString::fromStdString(account.name()), "--init-groups", "dbus-send",
                             "--bus=" + QString::fromStdString(address), "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.GetId"});
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().constData();
    ::kill(bus.Pid, SIGTERM);
    ::waitpid(bus.Pid, nullptr, 0);
    ::close(bus.PidFd);
}

} // namespace
