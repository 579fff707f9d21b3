// The LAN notification's text and runs on the manual clock with a fake messenger.

#include "foundation/core/cttime.h"
#include "notify/netnotify.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Records each send in a block that the fixture shares. The factory hands out a new messenger on
// each call and gives up ownership of it, so texts kept in the messenger itself would go with it.
// The mutex is there because sends come from a worker while the fixture holds the same block.
struct RecordingMessenger : NetMessenger {
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    explicit RecordingMessenger(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    // The text is recorded before the result is chosen, so a host named "down" leaves a text
    // behind even though its send counts as failed.
    int Send(const std::string& address, std::uint16_t, const std::string&,
             const std::string& text) override {
        std::lock_guard lock(shared->mutex);
        shared->texts.push_back(address + ": " + text);
        return address == "down" ? kNetNameNotFound : kNetOk;
    }
    std::shared_ptr<Shared> shared;
};

class LanNotifyRuns : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // Pins the date order that the <date> tag prints; without it the expected 03/04/2026 would
        // depend on the format in force.
        SetShortDateFormat("MM/dd/yyyy");
        // The lambda holds its own reference to the shared block and not the fixture, so a late
        // call of the factory still finds a live block.
        netBackends().messenger = [s = shared_] {
            return std::unique_ptr<NetMessenger>(new RecordingMessenger(s));
        };
    }
    void TearDown() override {
        // Stops the runs while the messenger factory and the base fixture are still in place; the
        // later steps take away what a running worker uses.
        StopLanNotifyRuns(1000);
        netBackends().messenger = {};
        SetShortDateFormat("");
        DovrinTest::TearDown();
    }
    // A target file with the typed hosts selected.
    std::string targets(const std::string& name, const std::vector<std::string>& hosts,
                        const std::string& message) {
        CNetworkContainer t;
        t.Kind = CNetEnums::kNetwork;
        t.Name = "Dovrin LAN";
        t.MessageTemplate = message;
        t.UserText = hosts;
        // The domain keeps its default state and only the servers are marked selected, so each
        // host becomes a send of its own: two hosts give "Of 2 LAN Notifies".
        CNetEnums* d = t.AddChild();
        d->Kind = CNetEnums::kDomain;
        d->Name = "hosts";
        for (const std::string& h : hosts) {
            CNetEnums* s = d->AddChild();
            s->Kind = CNetEnums::kServer;
            s->Name = h;
            s->State = CNetEnums::kSelected;
        }
        const std::string path = homePath(name);
        EXPECT_TRUE(t.Save(path));
        return path;
    }
    // Moves the manual clock by up to 500 steps of 10, stopping early once no run is listed. It
    // gives up silently, so a test that cares must check the list itself. The leading :: is needed
    // because the fixture class has the same name as the function.
    void runAll() {
        for (int i = 0; i < 500 && !::LanNotifyRuns().empty(); ++i)
            clock_.advance(10);
    }
    std::shared_ptr<RecordingMessenger::Shared> shared_ =
        std::make_shared<RecordingMessenger::Shared>();
};

TEST_F(LanNotifyRuns, FormatMessageReplacesTheTagsInOrder) {
    CNetNotify n;
    n.Time = TDateTime::EncodeDateTime(2026, 3, 4, 13, 5, 9);
    n.CallerNumber = "409-555-1212";
    n.MailboxName = "Main";
    n.Outcome = "3";
    struct Case {
        const char* name;
        const char* templ;
        const char* want;
    };
    // The second row fixes the order of replacement: "<name>!" first becomes "at <time>!", and the
    // <time> that came in with the name is then replaced too. In the third row <result> and
    // <answeron> both print Outcome.
    const Case cases[] = {
        {"Ann", "<name> <date> <time>", "Ann 03/04/2026 13:05:09"},
        {"at <time>", "<name>!", "at 13:05:09!"},
        {"Bo", "<result>/<answeron> in <mailbox> from <number>", "3/3 in Main from 409-555-1212"},
        {"Cy", "no tags", "no tags"},
    };
    for (const Case& c : cases) {
        n.CallerName = c.name;
        n.Template = c.templ;
        EXPECT_EQ(n.FormatMessage(), c.want) << c.templ;
    }
}

TEST_F(LanNotifyRuns, ResultTextSummarisesTheRun) {
    struct Case {
        int sends;
        std::vector<std::string> ok;
        std::vector<std::string> failed;
        const char* want;
    };
    // The wording depends on which lists are filled: only failures, a mix, one success, several
    // successes, or nothing at all, which gives an empty text. Each failed entry is followed by a
    // comma, the last one included.
    const Case cases[] = {
        {2, {}, {"a=Failed: x", "b=Failed: y"},
         "Failed to send all LAN Notifications details:a=Failed: x,b=Failed: y,"},
        {2, {"a"}, {"b=Failed: y"}, "Of 2 LAN Notifies sent 1=OK 1=Failed details: b=Failed: y,"},
        {1, {"a"}, {}, "LAN Notify successful"},
        {3, {"a", "b", "c"}, {}, "All 3 LAN Notifies successful"},
        {0, {}, {}, ""},
    };
    for (const Case& c : cases) {
        // The run is not started; its counters are filled by hand so that only the wording is
        // tested.
        auto run = CDoNetNotify::Make();
        run->SendCount = c.sends;
        run->Succeeded = c.ok;
        run->Failed = c.failed;
        EXPECT_EQ(run->ResultText(), c.want);
    }
}

TEST_F(LanNotifyRuns, TwoNotificationsASecondApartBothReportTheirOwnCall) {
    struct Done {
        std::int32_t id;
        std::string result;
    };
    std::vector<Done> done;
    auto onDone = [&](CDoNetNotify& run) {
        done.push_back({run.Notify->CallId, run.ResultText()});
        // FinishedAt must already be set when the callback runs, as the callback may read it.
        EXPECT_NE(run.FinishedAt, 0);
    };
    CNetNotify ring;
    ring.CallId = 11;
    ring.CallerName = "Ann";
    ring.SetTargetFile(targets("ring.xml", {"alpha"}, "ring from <name>"));
    CNetNotify message;
    message.CallId = 12;
    message.CallerName = "Bo";
    message.SetTargetFile(targets("box.xml", {"beta", "down"}, "message from <name>"));

    ASSERT_TRUE(StartLanNotify(ring, onDone));
    clock_.advance(1000);
    ASSERT_TRUE(StartLanNotify(message, onDone));
    runAll();
    ASSERT_EQ(done.size(), 2u);
    // The order in which the two runs finish is not part of the test, so the results are sorted by
    // call id and the texts by content.
    std::sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.id < b.id; });
    EXPECT_EQ(done[0].id, 11);
    EXPECT_EQ(done[0].result, "LAN Notify successful");
    EXPECT_EQ(done[1].id, 12);
    EXPECT_EQ(done[1].result,
              "Of 2 LAN Notifies sent 1=OK 1=Failed details: down=Failed: The user name could "
              "not be found or is not logged in!,");
    std::vector<std::string> texts = shared_->texts;
    std::sort(texts.begin(), texts.end());
    const std::vector<std::string> want = {"alpha: ring from Ann", "beta: message from Bo",
                                           "down: message from Bo"};
    EXPECT_EQ(texts, want);
    EXPECT_TRUE(::LanNotifyRuns().empty());
}

TEST_F(LanNotifyRuns, AnExceptionReportFinishesTheRun) {
    auto run = CDoNetNotify::Make();
    int finished = 0;
    // Counts the reports: event type 20 ends the run with the first one, and the all-done event 10
    // that follows must not add a second.
    run->OnFinished = [&](CDoNetNotify&) { ++finished; };
    run->HandleNetEvent(20, 0, "Exception in CNET Execute()", nullptr);
    EXPECT_NE(run->FinishedAt, 0);
    EXPECT_EQ(finished, 1);
    run->HandleNetEvent(10, 0, "", nullptr);
    EXPECT_EQ(finished, 1) << "a run reports once";
}

TEST_F(LanNotifyRuns, ARunWhoseThreadWasStoppedFinishesAtTheThreadsEnd) {
    CNetNotify n;
    n.CallId = 5;
    n.SetTargetFile(targets("stop.xml", {"alpha"}, "hello"));
    // The start value of -1 shows a callback that did not run, and 0 would show a run without a
    // finish time; both fail the check for more than 0.
    std::int64_t finishedAt = -1;
    ASSERT_TRUE(StartLanNotify(n, [&](CDoNetNotify& run) { finishedAt = run.FinishedAt; }));
    ASSERT_EQ(::LanNotifyRuns().size(), 1u);
    ::LanNotifyRuns().back()->Thread->Terminate();
    runAll();
    EXPECT_GT(finishedAt, 0) << "no all-done event came, the run still finished";
    EXPECT_TRUE(shared_->texts.empty());
}

TEST_F(LanNotifyRuns, AnInvalidFileHasNoMessageToSend) {
    // The file has a message but no version, so loading it fails and nothing can be sent.
    writeFileText(homePath("bad.xml"), "<ROOT><MSG>hi</MSG></ROOT>");
    CNetNotify n;
    n.SetTargetFile(homePath("bad.xml"));
    std::vector<std::string> failed;
    EXPECT_FALSE(StartLanNotify(n, [&](CDoNetNotify& run) {
        failed = run.Failed;
        EXPECT_NE(run.FinishedAt, 0);
    }));
    // Checked before the clock moves: the callback has already run inside StartLanNotify, although
    // the call returns false.
    EXPECT_EQ(failed, std::vector<std::string>{"No message to send"});
    runAll();
    EXPECT_TRUE(::LanNotifyRuns().empty());
}

} // namespace
