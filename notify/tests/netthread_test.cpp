// The network worker on the manual clock with fake back ends: the order of its events, the
// results of its requests, a stop on request and an owner that went away.

#include "notify/netclass.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Notes each send and answers with the result set in the shared block, so a test can change the
// answer between runs without having hold of the messenger. The mutex guards the list, which the
// worker writes and the test reads.
struct FakeMessenger : NetMessenger {
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> sent; // "address:port|sender|text"
        int result = kNetOk;
    };
    explicit FakeMessenger(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    int Send(const std::string& address, std::uint16_t port, const std::string& sender,
             const std::string& text) override {
        std::lock_guard lock(shared->mutex);
        shared->sent.push_back(address + ":" + std::to_string(port) + "|" + sender + "|" + text);
        return shared->result;
    }
    std::shared_ptr<Shared> shared;
};

// Runs real workers against fake back ends and turns their events into short lines that a test can
// compare as a list.
class NetThread : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        netBackends().messenger = [s = shared_] {
            return std::unique_ptr<NetMessenger>(new FakeMessenger(s));
        };
        // Read through the fixture each time, so a test can change the membership between runs; it
        // is atomic because the worker may ask from its own thread.
        netBackends().membership = [this] { return membership_.load(); };
        netBackends().defaultPort = 10628;
    }
    void TearDown() override {
        // The workers are stopped first, as the membership function points into this fixture and
        // must not be called once it is gone.
        CNetThread::StopAll(1000);
        netBackends().messenger = {};
        netBackends().membership = {};
        DovrinTest::TearDown();
    }

    // Fills the requests and connects the callbacks but does not start the thread, so a test can
    // still change the owner or the callbacks before Resume.
    std::shared_ptr<CNetThread> thread(const std::vector<std::pair<std::string, std::string>>& requests) {
        auto t = CNetThread::Create();
        for (const auto& [kind, target] : requests) {
            CNetRequestItem* r = t->Requests.Add();
            r->Kind = kind;
            r->Target = target;
            r->Text = "hello";
        }
        t->SetOwner(owner_);
        t->OnNetEvent = [this](void*, int type, int step, const std::string& text,
                               CNetRequestItem* r) {
            // Builds "type,step text" and, at step 2 of a request, adds its result: a send that
            // worked reads "1,2 r1 Success". Events without a request come with a null pointer,
            // hence the check of r.
            std::string line = std::to_string(type) + "," + std::to_string(step);
            if (!text.empty()) line += " " + text;
            if (r && step == 2) {
                line += " r" + std::to_string(r->Result) + " " + r->ResultText;
                results_.push_back(r->Result);
            }
            events_.push_back(line);
            // Called after the line is stored, so an event on which a test terminates the thread
            // is still in the list.
            if (onEvent_) onEvent_(type, step);
        };
        t->OnTerminate = [this](CNetThread*) { ++ends_; };
        return t;
    }
    void runToEnd() {
        // Allows up to 500 steps of 10 on the manual clock; a worker that is still running after
        // that fails the test instead of hanging it.
        for (int i = 0; i < 500 && CNetThread::RunningCount() > 0; ++i)
            clock_.advance(10);
        ASSERT_EQ(CNetThread::RunningCount(), 0);
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent;
    }

    std::shared_ptr<FakeMessenger::Shared> shared_ = std::make_shared<FakeMessenger::Shared>();
    std::atomic<int> membership_{2};
    // Held by the fixture so that the owner outlives the runs; callbacks are dropped once the
    // owner is gone.
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    std::vector<std::string> events_;
    std::vector<int> results_;
    std::function<void(int, int)> onEvent_;
    int ends_ = 0;
};

TEST_F(NetThread, EventsComeInOrderAndTheMessageGoesToTheDefaultPort) {
    auto t = thread({{"netsend", "127.0.0.1"}});
    t->Resume();
    runToEnd();
    const std::vector<std::string> want = {"0,0 Thread Started", "1,1", "1,2 r1 Success", "10,0"};
    EXPECT_EQ(events_, want);
    EXPECT_EQ(ends_, 1);
    ASSERT_EQ(sent().size(), 1u);
    // The first 16 characters are the address, the port and the first separator. The sender's name
    // after them is left unchecked, and the last 6 are the separator and the text.
    EXPECT_EQ(sent()[0].substr(0, 16), "127.0.0.1:10628|");
    EXPECT_EQ(sent()[0].substr(sent()[0].size() - 6), "|hello");
}

TEST_F(NetThread, ResultsOfFailuresMembershipAndUnknownKinds) {
    struct Case {
        int membership;
        int messengerResult;
        const char* kind;
        int result;
        std::string text;
        std::size_t sends;
    };
    // The second row shows that the kind is matched without regard to case. With membership 0 the
    // request fails before the messenger is asked. An unknown kind keeps result 0 and an empty
    // text and sends nothing, yet the run still ends with all-done.
    const Case cases[] = {
        {2, kNetNameNotFound, "netsend", 2,
         "Failed: The user name could not be found or is not logged in!", 1},
        {2, kNetAccessDenied, "NETSEND", 2,
         "Failed: ERROR: You do not have access to the requested function!", 1},
        {0, kNetOk, "netsend", 2, "not part of a workgroup", 0},
        {2, kNetOk, "printjob", 0, "", 0},
    };
    for (const Case& c : cases) {
        membership_ = c.membership;
        shared_->result = c.messengerResult;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sent.clear();
        }
        events_.clear();
        auto t = thread({{c.kind, "somehost"}});
        CNetRequestItem* r = t->Requests.Item(0);
        int seenResult = -1;
        std::string seenText;
        onEvent_ = [&](int type, int step) {
            // The result is read at all-done as well, so it is taken even for a request that
            // reports no step 2.
            if (type == 10 || (type == 1 && step == 2)) {
                seenResult = r->Result;
                seenText = r->ResultText;
            }
        };
        t->Resume();
        runToEnd();
        EXPECT_EQ(seenResult, c.result) << c.kind << " " << c.membership;
        EXPECT_EQ(seenText, c.text) << c.kind << " " << c.membership;
        EXPECT_EQ(sent().size(), c.sends) << "membership 0 never reaches the messenger";
        EXPECT_EQ(events_.back(), "10,0");
        // The callback refers to variables of this pass of the loop, so it is taken off before
        // they go out of scope.
        onEvent_ = {};
    }
}

TEST_F(NetThread, ASendCancelledBeforeItsFirstHostIsNoSuccess) {
    CNetClass net;
    net.TypedHosts = {"one", "two"};
    // The flag is set before the send begins, so the error names the first host, "one". With the
    // flag cleared the same object reaches both hosts of the "hosts" domain.
    net.Cancel = true;
    EXPECT_FALSE(net.NetSend("hosts*", "hello"));
    EXPECT_EQ(net.TakeErrorText(), "Cancelled before it was sent to one");
    EXPECT_TRUE(sent().empty());
    net.Cancel = false;
    EXPECT_TRUE(net.NetSend("hosts*", "hello"));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(NetThread, ATerminateSkipsTheRestAndSendsNoAllDone) {
    auto t = thread({{"netsend", "a"}, {"netsend", "b"}});
    // A plain pointer, so that the callback stored in the fixture does not keep the thread alive
    // by itself.
    CNetThread* raw = t.get();
    onEvent_ = [raw](int type, int step) {
        if (type == 1 && step == 2) raw->Terminate();
    };
    t->Resume();
    // Gives up the test's reference while the worker runs; the run has to go on to its end without
    // it.
    t.reset();
    runToEnd();
    const std::vector<std::string> want = {"0,0 Thread Started", "1,1", "1,2 r1 Success"};
    EXPECT_EQ(events_, want);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(ends_, 1) << "the end notice still comes";
}

TEST_F(NetThread, AnOwnerFreedBeforeTheEndIsNotCalled) {
    struct Owner {
        int ends = 0;
    };
    auto owner = std::make_shared<Owner>();
    auto t = thread({{"netsend", "a"}});
    // Replaces the owner set by the helper, so this run depends on the local object alone.
    t->SetOwner(owner);
    Owner* raw = owner.get();
    t->OnTerminate = [raw](CNetThread*) { ++raw->ends; }; // would touch freed memory
    onEvent_ = [&owner](int type, int) {
        // Frees the owner at all-done, the last event before the end notice, which must then be
        // left out.
        if (type == 10) owner.reset();
    };
    t->Resume();
    runToEnd();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(events_.back(), "10,0");
}

TEST_F(NetThread, StopAllEndsARunWhoseLoopIsNotServed) {
    // The clock is not moved after Resume, so no event reaches the test before the stop, and
    // StopAll has to release the waiting worker by itself.
    auto t = thread({{"netsend", "a"}});
    t->Resume();
    // Nothing dispatched yet: the worker waits for its first event's hand-over.
    CNetThread::StopAll(5000);
    EXPECT_EQ(CNetThread::RunningCount(), 0);
    EXPECT_TRUE(events_.empty()) << "a stopped thread's callbacks were cleared";
}

} // namespace
