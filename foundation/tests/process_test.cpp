/*
 * Starts real helper processes and a private message bus to check how CProcess lists and ends
 * processes and asks for a reboot. Child owns one spawned program and its output pipe, and tests
 * wait for a first line from it before they act on it. The kill tests for other instances also set
 * the program file, profile rule and own profile, which CProcess keeps as static state until
 * TearDown resets them. Waiting for the desktop shell is checked on the manual clock, so those
 * tens of seconds pass at once.
 */
#include "foundation/core/process.h"

#include "platform/text.h"
#include "tests/support/dovrintest.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A child process of the test with its stdout on a pipe.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { end(); }

    // Starts the program; with newGroup it leads a process group of its own, which end()
    // signals as a whole.
    bool start(const std::vector<std::string>& args, bool newGroup = false) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of programs started later; the dup2 below gives
        // the child a stdout without that flag. An extra copy of the write end elsewhere would
        // keep readLine from seeing the end of the output.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (newGroup) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            // Group 0 means the child's own pid becomes the group number, which is why end() can
            // signal -pid_.
            posix_spawnattr_setpgroup(&attr, 0);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        // posix_spawnp returns the error number itself. The parent's write end is closed by now in
        // both cases, so the pipe ends when the child side does.
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = 0;
            return false;
        }
        out_ = fds[0];
        group_ = newGroup;
        return true;
    }

    // The next line of its output (without the line break); "" after 20 s or at its end.
    std::string readLine() {
        std::string line;
        for (;;) {
            // Reading byte by byte leaves the text after the line break in the pipe for the next
            // call. The 20 s limit applies to each byte, and a timeout or the end returns what was
            // read so far.
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return line;
            char c;
            ssize_t n = ::read(out_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return line;
            line += c;
        }
    }

    // Waits for it to end; the wait status, or -1 when it did not end within 20 s.
    int waitEnded() {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Once reaped, the pid may be given to another process, so end() must not signal
                // it any more.
                pid_ = 0;
                return status;
            }
            ::usleep(10000);
        }
        return -1;
    }

    bool running() {
        int status = 0;
        return pid_ != 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    void end() {
        // SIGKILL cannot be caught or ignored, so the blocking wait below returns. A negative pid
        // reaches the whole group, including programs started by the child that stayed in it.
        if (pid_ != 0) {
            ::kill(group_ ? -pid_ : pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool group_ = false;
};

bool copyProgram(const std::string& from, const std::string& to) {
    std::string bytes = readFileText(from);
    if (bytes.empty()) return false;
    writeFileText(to, bytes);
    return ::chmod(to.c_str(), 0755) == 0;
}

} // namespace

class ProcessTest : public DovrinTest {
protected:
    void TearDown() override {
        // These settings are static and would otherwise carry over into the next test of this
        // process.
        CProcess::SetProgramFile("");
        CProcess::SetProfileRule({});
        CProcess::ClearOwnProfile();
        DovrinTest::TearDown();
    }

    // Starts the helper program and waits until it runs.
    void startHelper(Child& child, const std::string& program, std::vector<std::string> args) {
        // The program goes in as argv[0], so a profile passed by a test ends up at index 1, where
        // the profile rules look for it.
        args.insert(args.begin(), program);
        ASSERT_TRUE(child.start(args));
        ASSERT_EQ(child.readLine(), "ready");
    }
};

class ProcessKillTest : public ProcessTest, public testing::WithParamInterface<bool> {};

TEST_P(ProcessKillTest, KillOtherInstancesEndsTheSameProgramForTheSameProfileOnly) {
    const bool ignoresTerm = GetParam();
    const std::string program = DVPROCTEST_PATH;
    ASSERT_EQ(::mkdir((home() + "/elsewhere").c_str(), 0700), 0);
    // The copy has the same file name in another folder, so matching by name alone would wrongly
    // end it too.
    const std::string copy = home() + "/elsewhere/dvproctest";
    ASSERT_TRUE(copyProgram(program, copy));

    // Profiles of this test run only: other tests may run the same helper at the same time.
    const std::string tag = std::to_string(::getpid());
    // office matches both the program file and the profile set below, shop differs in profile, and
    // otherOffice in program file. Just the first may end.
    Child office, shop, otherOffice;
    std::vector<std::string> officeArgs = {"Office" + tag};
    if (ignoresTerm) officeArgs.push_back("--ignore-term");
    startHelper(office, program, officeArgs);
    startHelper(shop, program, {"Shop" + tag});
    startHelper(otherOffice, copy, {"Office" + tag});

    CProcess::SetProgramFile(program);
    CProcess::SetProfileRule([](const std::vector<std::string>& commandLine) {
        return commandLine.size() > 1 ? commandLine[1] : std::string();
    });
    CProcess::SetOwnProfile("Office" + tag);

    CProcess p;
    CAProcess* found = p.ProcessList().Find(platform::text::asciiUpper("dvproctest"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->FileName, "dvproctest");

    EXPECT_EQ(p.KillOtherInstances(), 1);
    int status = office.waitEnded();
    ASSERT_NE(status, -1) << "the Office copy still runs";
    ASSERT_TRUE(WIFSIGNALED(status));
    // A helper that ignores SIGTERM has to be ended by SIGKILL; for the other one the test leaves
    // open which signal did it.
    if (ignoresTerm) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    EXPECT_TRUE(shop.running()) << "another profile";
    EXPECT_TRUE(otherOffice.running()) << "another program file";
}

INSTANTIATE_TEST_SUITE_P(Term, ProcessKillTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoringTerm" : "Quitting"; });

TEST_F(ProcessTest, KillOtherInstanceEndsThatCopyAlone) {
    const std::string program = DVPROCTEST_PATH;
    const std::string tag = std::to_string(::getpid());
    Child first, second, shop;
    startHelper(first, program, {"Desk" + tag});
    startHelper(second, program, {"Desk" + tag});
    startHelper(shop, program, {"Till" + tag});
    CProcess::SetProgramFile(program);
    CProcess::SetProfileRule([](const std::vector<std::string>& commandLine) {
        return commandLine.size() > 1 ? commandLine[1] : std::string();
    });
    CProcess::SetOwnProfile("Desk" + tag);

    // Even with an explicit pid the profile must match, and the calling process is left out; both
    // refusals return 0.
    EXPECT_EQ(CProcess().KillOtherInstance(std::uint32_t(shop.pid())), 0) << "another profile";
    EXPECT_EQ(CProcess().KillOtherInstance(std::uint32_t(::getpid())), 0) << "this process";
    EXPECT_EQ(CProcess().KillOtherInstance(std::uint32_t(first.pid())), 1);
    ASSERT_NE(first.waitEnded(), -1) << "the copy asked for still runs";
    EXPECT_TRUE(second.running()) << "a copy not asked for";
    EXPECT_TRUE(shop.running());
}

TEST_F(ProcessTest, KillByNameEndsTheFirstMatch) {
    const std::string name = "dvkilltest" + std::to_string(::getpid());
    ASSERT_TRUE(copyProgram(DVPROCTEST_PATH, homePath(name)));
    Child child;
    startHelper(child, homePath(name), {});
    CProcess p;
    EXPECT_FALSE(p.KillByName("no-such-program-here"));
    EXPECT_FALSE(p.KillByName(platform::text::asciiUpper(name))) << "letter case counts";
    // Part of the name is enough: dropping the leading dv leaves killtest and the pid. The pid
    // keeps the match to this run's copy.
    EXPECT_TRUE(p.KillByName(name.substr(2)));
    int status = child.waitEnded();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(ProcessTest, TheListKnowsProgramFilesAlsoOfRemovedFiles) {
    const std::string copy = home() + "/dvproctest-gone";
    ASSERT_TRUE(copyProgram(DVPROCTEST_PATH, copy));
    Child child;
    startHelper(child, copy, {});
    ASSERT_EQ(::unlink(copy.c_str()), 0);

    CProcesses list;
    EXPECT_GT(list.Refresh(), 1);
    CAProcess* self = nullptr;
    CAProcess* gone = nullptr;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (list.Get(i)->ProcessId == static_cast<std::uint32_t>(::getpid())) self = list.Get(i);
        if (list.Get(i)->ProcessId == static_cast<std::uint32_t>(child.pid())) gone = list.Get(i);
    }
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->Path(), CProcess::ProgramFile());
    EXPECT_EQ(self->Uid, ::getuid());
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->Folder, home() + "/");
    // Linux marks the exe link of a removed file as deleted; the name expected here is without
    // that mark.
    EXPECT_EQ(gone->FileName, "dvproctest-gone");

    CAProcess none;
    // This is about 2.1 billion, beyond the highest pid Linux hands out, so no such process exists
    // and the record has to stay empty.
    EXPECT_FALSE(list.ReadProcess(none, 0x7ffffff0u));
    EXPECT_TRUE(none.FileName.empty());
    EXPECT_TRUE(none.Folder.empty());
}

TEST_F(ProcessTest, PathsSplitIntoFolderAndName) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The cut is behind the last slash, and the folder keeps it. A path with nothing after it gets
    // the name Unknown.
    const Case cases[] = {
        {"/usr/bin/dovrin", "/usr/bin/", "dovrin"},
        {"/usr/bin/", "/usr/bin/", "Unknown"},
        {"dovrin", "", "dovrin"},
        {"/opt/my apps/dovrin pro", "/opt/my apps/", "dovrin pro"},
    };
    for (const auto& c : cases) {
        CAProcess p;
        p.SetPath(c.path);
        EXPECT_EQ(p.Folder, c.folder) << c.path;
        EXPECT_EQ(p.FileName, c.name) << c.path;
    }
}

TEST_F(ProcessTest, WaitForShellCallsBackOnceAtTheTenSecondCheck) {
    struct Calls {
        int count = 0;
        std::string a, b;
        std::int64_t at = -1;
        platform::ManualClock* clock = nullptr;
    } calls;
    calls.clock = &clock_;
    auto callback = [](const std::string& a, const std::string& b, void* user) {
        auto* c = static_cast<Calls*>(user);
        ++c->count;
        c->a = a;
        c->b = b;
        c->at = c->clock->ticks();
    };
    int checks = 0;
    CProcessEvent event;
    event.SetShellCheck([&] {
        ++checks;
        return true;
    });
    EXPECT_TRUE(event.WaitForShell(&calls, callback));
    clock_.advance(9999);
    EXPECT_EQ(checks, 0) << "never checked at once";
    clock_.advance(1);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.at, 10000);
    EXPECT_EQ(calls.a, "?");
    EXPECT_EQ(calls.b, "?");
    // Six more ten-second checks would fit in here if the timer went on after the call.
    clock_.advance(60000);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(checks, 1);

    // A session that comes up late, and a check that throws, keep it waiting.
    Calls late;
    late.clock = &clock_;
    int attempt = 0;
    event.SetShellCheck([&]() -> bool {
        ++attempt;
        if (attempt == 1) throw std::runtime_error("no bus");
        return attempt == 3;
    });
    // The clock already stands at 70000, so times are taken relative to it. Checks fall 10, 20 and
    // 30 s later: the first throws, the second says no, the third says yes.
    const std::int64_t start = clock_.ticks();
    event.WaitForShell(&late, callback);
    clock_.advance(29999);
    EXPECT_EQ(late.count, 0);
    clock_.advance(1);
    EXPECT_EQ(late.count, 1);
    EXPECT_EQ(late.at, start + 30000);
    EXPECT_EQ(attempt, 3);
    EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(ProcessTest, NoSessionWithoutADisplay) {
    unsetEnv("DISPLAY");
    unsetEnv("WAYLAND_DISPLAY");
    EXPECT_FALSE(CProcess::IsShellRunning());
    CProcess p;
    EXPECT_EQ(p.FindProcessWindow("dvproctest"), 0u);
}

TEST_F(ProcessTest, RebootAsksTheLoginManagerWithoutPrompting) {
    struct Case {
        const char* mode;
        bool result;
    };
    for (const Case& c : {Case{"ok", true}, Case{"refuse", false}}) {
        SCOPED_TRACE(c.mode);
        Child bus;
        // dbus-run-session starts further programs, so it gets a group through which end() can
        // reach them.
        ASSERT_TRUE(bus.start({"dbus-run-session", "--", FAKELOGIN1_PATH, c.mode}, true));
        std::string line = bus.readLine();
        ASSERT_EQ(line.rfind("address=", 0), 0u) << line;
        // This has to come before Reboot, so that the call goes to the private bus and not to the
        // machine's own. The prefix address= has 8 characters.
        setEnv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(8));
        EXPECT_EQ(CProcess::Reboot(), c.result);
        // The fake reports the call in both modes, so a refusal is an answer and not a call that
        // never arrived.
        EXPECT_EQ(bus.readLine(), "Reboot interactive=false");
    }
    setEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home() + "/no-bus-here");
    EXPECT_FALSE(CProcess::Reboot());
}
