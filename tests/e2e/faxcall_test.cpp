// Faxes over whole calls on the simulated line: the caller's fax machine sends into the
// messenger's fax receive window, and the send window sends to a fax machine at the far end.

#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/messengerseams.h"
#include "notify/rxfaxform.h"
#include "notify/sendfaxform.h"
#include "platform/fax/faxsession.h"
#include "platform/tapi/lineaudio.h"
#include "platform/fax/tiffpages.h"
#include "platform/paths.h"
#include "platform/tapi/farfax.h"
#include "tests/e2e/messengertest.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include <filesystem>

namespace {

constexpr const char* kMain = "5B00A01";
namespace fs = std::filesystem;

// Page i carries black bars 10 rows high and 200 * (i + 1) pixels wide, so the pages differ: page
// 0 has rows 10 to 19 black over 200 pixels, page 2 over 600. Failures use EXPECT because the
// ASSERT macros need a void function.
std::string writeFax(const std::string& path, int pages) {
    platform::fax::TiffFaxWriter w;
    std::string error;
    EXPECT_TRUE(w.open(path, error)) << error;
    for (int i = 0; i < pages; ++i) {
        platform::fax::FaxPage p;
        p.resize(platform::fax::kFaxWidth, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 200 * (i + 1); ++x)
                if ((y / 10) % 2) p.setBlack(x, y);
        EXPECT_TRUE(w.addPage(p, error)) << error;
    }
    w.close();
    return path;
}

// A tool that can't start leaves the output empty, so the page counts come out as 0 and the test
// fails instead of skipping.
std::string tiffinfo(const std::string& file) {
    QProcess p;
    p.start("tiffinfo", {QString::fromStdString(file)});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().toStdString();
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ReceiveFaxCall : public MessengerCallTest {
protected:
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", 600);
        makeRig("calls.xml");
        rig().Seams.set(&MailboxHooks::rxFaxForm, [] { return MakeRXFaxWindow(); });
        // The node can be fetched only once makeRig has run. The greeting flags are replaced
        // outright, while the fax flag is added to those already there.
        CMailBoxNode& m = *rig().Mailbox(kMain);
        m.GreetingFlags = kGreetReceiveFax;
        m.OtherFlags |= kMbAcceptsFax;
    }
    void TearDown() override {
        freeRig();
        MessengerCallTest::TearDown();
    }
};

TEST_F(ReceiveFaxCall, TheCallersMachineSendsTwoPages) {
    far().sendFax(writeFax(homePath("two.tif"), 2));
    answerCall();
    // An ASSERT that fails inside a helper returns only from that helper, so the test checks for
    // it before going on.
    ASSERT_FALSE(HasFatalFailure());
    runUntilClosed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(far().faxResult().code, 0) << far().faxResult().text;
    ASSERT_EQ(count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = first(MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(taken.record.Kind, kRxFax);
    EXPECT_EQ(taken.record.FaxPages, 2);
    EXPECT_EQ(taken.record.FaxFailed, 0);
    const std::string file = platform::diskPath(messageFile(taken));
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(homePath("Messages")));
    const std::string info = tiffinfo(file);
    // tiffinfo prints the width once per image directory, so two matches mean two pages, both 1728
    // pixels wide.
    EXPECT_EQ(occurrences(info, "Image Width: 1728"), 2) << info;
    traceOnFailure();
}

TEST_F(ReceiveFaxCall, AHostileCallerNameKeepsTheBackupInItsFolder) {
    const std::string backup = homePath("Backup");
    QDir().mkpath(QString::fromStdString(backup));
    CRegistry settings = profileSettings();
    settings.WriteString("MSGBackup", "1");
    settings.WriteString("MSGBackupDir", backup);
    settings.WriteString("RXFaxCloseDelay", "1000");
    far().sendFax(writeFax(homePath("one.tif"), 1));
    // Taken as a path from the backup folder, "../../x" would climb past home to its parent. The
    // copy must land as x.tif in the backup folder itself, and the checks below also look in both
    // folders above it.
    answerCall("7135551212", "../../x");
    ASSERT_FALSE(HasFatalFailure());
    runUntilClosed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(fs::exists(backup + "/x.tif"));
    EXPECT_FALSE(fs::exists(homePath("x.tif")));
    EXPECT_FALSE(fs::exists(fs::path(home()).parent_path() / "x.tif"));
    traceOnFailure();
}

// The send window's calls through the rig's line engine.
class RigDialer : public platform::fax::FaxDialer {
public:
    explicit RigDialer(CallRig& rig) : rig_(rig) {}
    bool PlaceCall(const std::string& number, std::string& reason) override {
        // Taken before dialing, so a busy event logged by an earlier call can't end this one: with
        // 5 codes logged already, CallState looks from index 5 on.
        from_ = rig_.Codes.size();
        if (rig_.Tapi().PlaceCall(number) <= 0) {
            reason = "No dial tone";
            return false;
        }
        return true;
    }
    // Derived on each poll from the rig's event log and the line. Busy is looked for first, so
    // once it is logged the call counts as Ended until the next PlaceCall.
    State CallState() const override {
        for (std::size_t i = from_; i < rig_.Codes.size(); ++i)
            if (rig_.Codes[i] == kEvBusy) return State::Ended;
        return rig_.Tapi().IsConnected() ? State::Connected : State::Dialing;
    }
    std::string EndReason() const override { return "Busy"; }
    std::shared_ptr<platform::tapi::MediaChannel> Channel() override {
        return platform::tapi::openMediaChannel(rig_.Tapi().CommHandle());
    }
    void HangUp() override { rig_.Tapi().HangUp(); }

private:
    CallRig& rig_;
    std::size_t from_ = 0;
};

class SendFaxCall : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        rig_ = std::make_unique<CallRig>(clock_);
        rig_->OnConnected = [] {};
        ASSERT_EQ(0, rig_->Open());
        item = std::make_shared<SendFaxItem>();
        item->RecipientName = "Bo";
        item->RecipientNumber = "5550100";
        item->FromName = "Ann";
        item->FromFaxNumber = "5550199";
        item->Banner = "<name> <fax number>";
        item->FaxFileName = writeFax(homePath("three.tif"), 3);
    }
    void TearDown() override {
        rig_.reset();
        DovrinTest::TearDown();
    }
    // Static, as the form takes a plain callback with an untyped owner. The cast holds only while
    // start() stores this fixture in OwnerData.
    static void onEvent(int code, const std::string& text, void* owner) {
        static_cast<SendFaxCall*>(owner)->events.push_back({code, text});
    }
    // Everything is set before Show. Nothing here deletes the form: it must free itself, and the
    // QPointer then turns null, which is what runUntilFreed waits for.
    QPointer<TSendFaxForm> start() {
        auto* w = new TSendFaxForm;
        w->OwnerData = this;
        w->OnSendEvent = &SendFaxCall::onEvent;
        w->Profile = "Default";
        w->Item = item;
        w->Dialer = std::make_shared<RigDialer>(*rig_);
        w->Show();
        return w;
    }
    bool runUntilFreed(const QPointer<TSendFaxForm>& w) {
        return rig_->AdvanceUntil([&] { return w.isNull(); }, 300000, 100);
    }
    bool said(const std::string& text) const {
        for (const auto& e : events)
            if (e.second == text) return true;
        return false;
    }

    std::unique_ptr<CallRig> rig_;
    std::shared_ptr<SendFaxItem> item;
    // In order of arrival, so the last entry is the outcome: the tests expect code 4 for a sent
    // fax, 3 for a failed one and 6 for an abort.
    std::vector<std::pair<int, std::string>> events;
};

TEST_F(SendFaxCall, ThreePagesReachTheFarEndsMachine) {
    const std::string got = homePath("got.tif");
    rig_->Far().receiveFax(got);
    auto w = start();
    ASSERT_TRUE(runUntilFreed(w));
    const auto r = rig_->Far().faxResult();
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.pages, 3);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, 4);
    EXPECT_TRUE(said("Sent 3 Pages successfully"));
    EXPECT_EQ(item->Status, 4);
    EXPECT_EQ(rig_->Far().dialedStrings().size(), 1u);
    EXPECT_EQ(occurrences(tiffinfo(got), "Image Width: 1728"), 3);
}

TEST_F(SendFaxCall, ABusyFarEndFailsTheItem) {
    rig_->Far().scriptReply(0);
    rig_->Far().scriptState(0, platform::tapi::LINECALLSTATE_DIALING);
    // The busy state has to reach the rig's log as kEvBusy, which RigDialer reports as Ended; the
    // form must then fail the item.
    rig_->Far().scriptState(1000, platform::tapi::LINECALLSTATE_BUSY);
    auto w = start();
    ASSERT_TRUE(runUntilFreed(w));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, 3);
    EXPECT_EQ(item->Status, 3);
}

TEST_F(SendFaxCall, CloseDuringTheSendIsTheUsersAbort) {
    rig_->Far().receiveFax(homePath("got.tif"));
    auto w = start();
    // The form or its session may be null while polling, so both are tested before the status is
    // read.
    ASSERT_TRUE(rig_->AdvanceUntil(
        [&] { return w && w->Session() && w->Session()->Status().CurrentStatus >= 26; }, 120000,
        100));
    w->CloseButton->click();
    // The window must hide at once, yet the form still has to exist here; it is freed as the clock
    // runs on.
    EXPECT_TRUE(w->isHidden());
    ASSERT_TRUE(runUntilFreed(w));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, 6);
    EXPECT_EQ(events.back().second, "User abort");
}

} // namespace
