/*
 * Drives a CSubmitterThread against two kinds of time: the clock its polls run on is moved by hand
 * through clock_.advance, while the probe program it starts is a real process that ends in real
 * time. A test builds the watcher with make, advances 1000 ms so the program starts, waits for the
 * probe through letProbeEnd, and then checks the start count, the state and the texts gathered in
 * messages_. What the probe saw of its arguments, user and environment is read back from the
 * records_ file.
 */
#include "service/submitter.h"
#include "service/tests/servicefixture.h"

#include <sys/stat.h>

namespace {

class Watcher : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        SKIP_UNLESS_ROOT();
        records_ = openFolder(home() + "/rec") + "/probe.txt";
        // A result of -1 stands here for nobody logged on, so the pause test sees the long wait
        // until it installs a provider of its own.
        CSystemUserUtility::SetLoggedOnProvider([](CUserInfoItem&) { return -1; });
    }
    // The watcher goes first, so that it is no longer there to react when the leftover programs
    // are ended.
    void TearDown() override {
        watcher_.reset();
        endLeftPrograms();
        CSystemUserUtility::SetLoggedOnProvider({});
        DovrinTest::TearDown();
    }

    void make(const std::string& code, const std::string& ms, bool stayAlive,
              const std::string& normal = "2", std::int64_t pause = 0,
              const std::string& user = "") {
        SubmitterConfig config;
        config.SlotNumber = 3;
        config.StayAlive = stayAlive;
        config.Arguments = {SVCPROBE_PATH, records_, code, ms, "end"};
        config.CommandLine = std::string(SVCPROBE_PATH) + " ...";
        config.NormalExitList = normal;
        config.PauseStart = pause;
        config.UserName = user;
        config.Message = [this](int slot, const std::string& text) {
            EXPECT_EQ(slot, 3);
            messages_.push_back(text);
        };
        // The new watcher is built before the assignment destroys the old one, so a second make in
        // one test briefly has both, and both write to messages_.
        watcher_ = std::make_unique<CSubmitterThread>(std::move(config));
        watcher_->Resume();
    }
    // Lets the started probe end for real, then the watcher's next poll see it.
    void letProbeEnd() {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its own
        // checks.
        ASSERT_TRUE(waitReal([this] { return !watcher_->ProgramRunning(); }));
        clock_.advance(1000);
    }
    bool said(const std::string& text) const { return countOf(messages_, text) > 0; }

    std::string records_;
    std::vector<std::string> messages_;
    std::unique_ptr<CSubmitterThread> watcher_;
};

struct NormalExitCase {
    const char* list;
    int code;
    bool normal;
};

// A token without digits counts as 0, so "abc" accepts code 0, while an empty list accepts no code
// tested here. The 13-digit token keeps its twelve zeros and loses the 5, which makes 0 normal and
// 5 not.
TEST_F(Watcher, NormalExitList) {
    const NormalExitCase cases[] = {
        {"0, 2", 0, true},
        {"0, 2", 2, true},
        {"0, 2", 1, false},
        {"abc", 0, true},
        {"abc", 1, false},
        {"", 2, false},
        {" 3 ,\t4", 4, true},
        {"-1,+5", -1, true},
        {"-1,+5", 5, true},
        // a token of 13 digits is cut to its first 12; the walk goes on with the next one
        {"0000000000005,7", 5, false},
        {"0000000000005,7", 0, true},
        {"0000000000005,7", 7, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSubmitterThread::IsNormalExit(c.list, c.code), c.normal)
            << '"' << c.list << "\" code " << c.code;
}

// The exit is noticed at the poll inside letProbeEnd, and the ten seconds count from there: 9000
// ms later there is still one start, 1000 ms more brings the second.
TEST_F(Watcher, AbnormalExitRestartsAfterTenSecondsNormalExitEnds) {
    make("1", "0", true);
    clock_.advance(1000);
    EXPECT_EQ(watcher_->StartCount(), 1);
    letProbeEnd();
    EXPECT_TRUE(said("NOT Normal Exit: \"1\""));
    clock_.advance(9000);
    EXPECT_EQ(watcher_->StartCount(), 1);
    clock_.advance(1000);
    EXPECT_EQ(watcher_->StartCount(), 2);
    // StartCount rises before the new process has written anything, so the record has to be waited
    // for in real time.
    EXPECT_TRUE(waitReal([this] { return countOf(fileLines(records_), "ready") == 2; }));
    EXPECT_EQ(countOf(fileLines(records_), "arg=<s>"), 2);

    // Lines of the first watcher must not satisfy the checks on the second.
    messages_.clear();
    make("2", "0", true);
    clock_.advance(1000);
    letProbeEnd();
    EXPECT_TRUE(said("Normal Exit: \"2\""));
    EXPECT_EQ(watcher_->CurrentState(), CSubmitterThread::State::Ended);
    clock_.advance(20000);
    EXPECT_EQ(watcher_->StartCount(), 1);
}

TEST_F(Watcher, StayAliveZeroStartsOnce) {
    make("1", "0", false);
    clock_.advance(1000);
    EXPECT_TRUE(said("Don't need to monitor this program so exiting"));
    letProbeEnd();
    // Long enough for three restart waits of ten seconds, so a restart would show in the count.
    clock_.advance(30000);
    EXPECT_EQ(watcher_->StartCount(), 1);
    EXPECT_FALSE(said("NOT Normal Exit: \"1\""));
}

// A pause of 300000 ms is cut to 100000, checked one millisecond before its end and at its end.
// With one user logged on, the same setting waits 2000 ms.
TEST_F(Watcher, LongPauseIsCutAndShortenedWhenSomeoneIsLoggedOn) {
    make("2", "0", true, "2", 300000);
    clock_.advance(1000);
    EXPECT_TRUE(said("Waiting 100000ms until starting process"));
    clock_.advance(99999);
    EXPECT_EQ(watcher_->StartCount(), 0);
    clock_.advance(1);
    EXPECT_EQ(watcher_->StartCount(), 1);
    letProbeEnd();

    CSystemUserUtility::SetLoggedOnProvider([](CUserInfoItem& item) {
        item.UserName = "alice";
        return 1;
    });
    messages_.clear();
    make("2", "0", true, "2", 300000);
    clock_.advance(1000);
    EXPECT_TRUE(said("alice is currently logged on so not waiting 100 sec. to run application"));
    EXPECT_TRUE(said("Waiting 2000ms until starting process"));
    clock_.advance(2000);
    EXPECT_EQ(watcher_->StartCount(), 1);
    letProbeEnd();
}

// The first try and five retries make the six failures of the final text. Failed tries leave
// StartCount at 0, and the same text ends up in a file in the account's home that root does not
// own.
TEST_F(Watcher, MissingProgramGivesUpAfterFiveRetriesWithoutRoot) {
    TestAccount account("w");
    ASSERT_TRUE(account.ok());
    SubmitterConfig config;
    config.StayAlive = true;
    config.Arguments = {home() + "/no-such-program"};
    config.CommandLine = home() + "/no-such-program";
    config.UserName = account.name();
    config.PauseStart = 0;
    config.Message = [this](int, const std::string& text) { messages_.push_back(text); };
    watcher_ = std::make_unique<CSubmitterThread>(std::move(config));
    watcher_->Resume();
    clock_.advance(1000);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_TRUE(said("Failed to start program " + std::to_string(attempt) +
                         " times waiting 10 seconds and will try again."));
        clock_.advance(10000);
    }
    std::string giveUp = "Dovrin service failed to run \"" + home() +
                         "/no-such-program\" 6 times and is giving up. For now Run Dovrin "
                         "directly from your desktop.";
    EXPECT_TRUE(said(giveUp));
    EXPECT_EQ(watcher_->CurrentState(), CSubmitterThread::State::Ended);
    EXPECT_EQ(watcher_->StartCount(), 0);
    std::string say = "/home/" + account.name() + "/.local/share/dovrin/ServiceSay.txt";
    EXPECT_EQ(fileText(say), giveUp + "\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(say.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(st.st_uid, 0u);
    watcher_.reset(); // its session bus runs as the account, which goes next
}

TEST_F(Watcher, SystemInAnyCaseRunsAsRootHeadless) {
    // The mixed case is the point of the test: the name must still select uid 0 and the offscreen
    // platform.
    make("2", "0", true, "2", 0, "SyStEm");
    clock_.advance(1000);
    ASSERT_EQ(watcher_->StartCount(), 1);
    letProbeEnd();
    auto lines = fileLines(records_);
    EXPECT_EQ(countOf(lines, "uid=0"), 1);
    EXPECT_EQ(countOf(lines, "env=QT_QPA_PLATFORM=offscreen"), 1);
    EXPECT_EQ(countOf(lines, "fds=3"), 1) << fileText(records_); // the standard three only
}

} // namespace
