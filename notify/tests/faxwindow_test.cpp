// The fax windows' rules over a scripted fax session on the manual clock.

#include "foundation/core/regsetup.h"
#include "notify/coverpage.h"
#include "notify/faxviewerseam.h"
#include "notify/rxfaxform.h"
#include "notify/sendfaxform.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/fax/scriptedfax.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineaudio.h"
#include "tests/support/dovrintest.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <vector>

using namespace platform::fax;
namespace fs = std::filesystem;

namespace {

struct Event {
    int code;
    std::string text;
};

// Gives the windows a scripted session in place of a modem. The hook passes the ownership on and
// keeps only a raw pointer in sessions, so an entry must not be used once its window has freed the
// session. What a window tells its owner is collected in events.
class FaxWindowBase : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        hooks_.set(&NotifyHooks::faxSession, [this] {
            auto s = std::make_unique<ScriptedFaxSession>();
            sessions.push_back(s.get());
            return std::unique_ptr<FaxSession>(std::move(s));
        });
        messages = homePath("Messages");
        QDir().mkpath(QString::fromStdString(messages));
    }
    void TearDown() override {
        // The hook's lambda holds this fixture, so it is taken out before the fixture goes.
        hooks_.set(&NotifyHooks::faxSession, nullptr);
        DovrinTest::TearDown();
    }

    static void onEvent(int code, const std::string& text, void* owner) {
        // The owner pointer is the fixture, handed over as Owner by receiveWindow and as OwnerData
        // by sendWindow.
        static_cast<FaxWindowBase*>(owner)->events.push_back({code, text});
    }

    // Returns a window that is already receiving and has had one second of clock time. The two
    // modem strings differ so that a test can tell which of them reached which session property.
    // With line false no channel is given, as for a window without a telephone line.
    std::unique_ptr<TRXFaxForm> receiveWindow(int port = 3, bool line = true,
                                              const std::string& caller = "Ann") {
        auto w = std::make_unique<TRXFaxForm>();
        RXFaxSetup s;
        s.Profile = "Default";
        s.CommPort = port;
        s.FaxFolder = messages;
        s.Owner = this;
        s.Callback = &FaxWindowBase::onEvent;
        s.CallerName = caller;
        s.ReceiveModemInit = "ATX";
        s.SendModemInit = "ATZ";
        if (line) s.Channel = std::make_shared<platform::tapi::MediaChannel>(7);
        w->Setup(s);
        w->StartReceive();
        clock_.advance(1000);
        return w;
    }

    // The session made last, so opening another window changes what this returns; a test that
    // needs an earlier session keeps a reference. At least one session must exist.
    ScriptedFaxSession& last() { return *sessions.back(); }

    // Only events with code 10 carry the status texts; the other codes are checked through count.
    // Calling back() on the result needs at least one such event.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.code == 10) out.push_back(e.text);
        return out;
    }
    int count(int code) const {
        int n = 0;
        for (const auto& e : events)
            n += e.code == code;
        return n;
    }

    // A received file of the scripted session with the given pages.
    std::string receivedFile(const std::string& name, int pages) {
        const std::string path = messages + "/" + name;
        TiffFaxWriter w;
        std::string error;
        EXPECT_TRUE(w.open(path, error));
        // The file grows with the number of pages, which lets a test tell by the size whether a
        // file was overwritten by one with more pages.
        FaxPage p;
        p.resize(kFaxWidth, 20);
        for (int i = 0; i < pages; ++i)
            w.addPage(p, error);
        w.close();
        return path;
    }

    // Changes only what the session reports. The window learns of it when it next polls, so the
    // clock has to be advanced afterwards. Without a file argument the received file name is
    // cleared.
    void finish(ScriptedFaxSession& s, int error, const std::string& desc, int pages,
                const std::string& file = {}) {
        s.Scripted.CurrentStatus = kFaxFinished;
        s.Scripted.ErrorCode = error;
        s.Scripted.ErrorDesc = desc;
        s.Scripted.Pages = pages;
        s.Scripted.ReceiveFileName = file;
    }

    void setProfileValue(const std::string& name, const std::string& value) {
        CRegSetup settings;
        // The same profile that both kinds of window are given; the tests write their values
        // before they make the window.
        settings.SetProfile("Default");
        settings.WriteString(name, value);
    }

    ScopedNotifyHooks hooks_{NotifyHooks{}};
    std::vector<ScriptedFaxSession*> sessions;
    std::vector<Event> events;
    std::string messages;
};

// The send window's item and the window made for it.

class FaxWindowRules : public FaxWindowBase {
protected:
    void SetUp() override {
        // The base comes first, since receivedFile below writes into the messages folder that it
        // creates.
        FaxWindowBase::SetUp();
        item = std::make_shared<SendFaxItem>();
        item->CoverPage.clear(); // the fax defaults name one
        item->RecipientName = "Bo";
        item->RecipientNumber = "5550100";
        item->FromName = "Ann";
        item->FromFaxNumber = "5550199";
        item->FaxFileName = receivedFile("out.tif", 2);
    }
    // The window frees itself after its close delay, and the QPointer then turns null, which the
    // tests take as proof that it is gone. A test that ends earlier deletes the window itself.
    QPointer<TSendFaxForm> sendWindow(int port = 3) {
        auto* w = new TSendFaxForm;
        w->OwnerData = this;
        w->OnSendEvent = &FaxWindowBase::onEvent;
        w->Port = port;
        w->Profile = "Default";
        w->Item = item;
        w->Show();
        clock_.advance(2000);
        return w;
    }
    std::shared_ptr<SendFaxItem> item;
};

TEST_F(FaxWindowRules, PortAndLineDecideTheSessionsSetup) {
    struct Case {
        int port;
        bool line;
        int wantPort;
        short wantMode;
        std::string wantInit;
    };
    // Ports 0, -1 and 100 become 1, while 7 is kept. With a line the receive string goes out with
    // a line end and the mode is 0; without one the string is empty and the mode is 1. The reset
    // string is the send one in all four cases.
    for (const Case& c : {Case{0, true, 1, 0, "ATX\r\n"}, Case{-1, true, 1, 0, "ATX\r\n"},
                          Case{100, false, 1, 1, ""}, Case{7, false, 7, 1, ""}}) {
        SCOPED_TRACE(c.port);
        auto w = receiveWindow(c.port, c.line);
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(last().Props.Port, c.wantPort);
        EXPECT_EQ(last().ReceiveMode, c.wantMode);
        EXPECT_EQ(last().Props.DeviceInit, c.wantInit);
        EXPECT_EQ(last().Props.DeviceReset, "ATZ");
        EXPECT_EQ(last().Props.ReceiveDir, messages);
        EXPECT_EQ(last().GivenChannel != nullptr, c.line);
    }
}

TEST_F(FaxWindowRules, ErrorTextsAndRepeatsReachTheOwnerAsTheyShould) {
    auto w = receiveWindow();
    ScriptedFaxSession& s = last();
    s.Scripted.CurrentStatus = 5;
    s.Scripted.CurrentStatusDesc = "Training";
    clock_.advance(1500);
    // The text decides here, not the number: under the same code 140, "Line Error" leaves the last
    // status standing, while "Busy" is passed on with "Error: " before it.
    s.Scripted.ErrorCode = 140;
    s.Scripted.ErrorDesc = "Line Error";
    clock_.advance(1500);
    EXPECT_EQ(texts().back(), "Training"); // kept
    s.Scripted.ErrorDesc = "Busy";
    clock_.advance(1500);
    EXPECT_EQ(texts().back(), "Error: Busy");
    clock_.advance(1500); // the same text again
    // Counts over the whole history, because the last text alone would not show that it had been
    // sent twice.
    const auto t = texts();
    EXPECT_EQ(std::count(t.begin(), t.end(), "Error: Busy"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "Training"), 1);
}

TEST_F(FaxWindowRules, AFinishedReceiveNamesItsPagesAndClosesOnTheDelay) {
    struct Case {
        int pages;
        std::string delay;
        std::string text;
        std::string closing;
    };
    // The announced time is in whole seconds, rounded down: 2500 ms reads as 2 seconds. One page
    // takes the singular form.
    for (const Case& c : {Case{1, "8000", "Received 1 page successfully", "Will close in 8 seconds"},
                          Case{3, "2500", "Received 3 pages successfully", "Will close in 2 seconds"}}) {
        SCOPED_TRACE(c.pages);
        events.clear();
        setProfileValue("RXFaxCloseDelay", c.delay);
        auto w = receiveWindow();
        const std::string file = receivedFile("in" + std::to_string(c.pages) + ".tif", c.pages);
        last().Scripted.CurrentStatus = kFaxReceivingPage;
        last().Scripted.ReceiveFileName = file;
        clock_.advance(1500);
        EXPECT_EQ(texts().back(), "Receiving page 1");
        finish(last(), 0, "", c.pages, file);
        clock_.advance(1500);
        // Searched for in all the texts, since the closing note need not be the last one.
        const auto t = texts();
        EXPECT_NE(std::find(t.begin(), t.end(), c.closing), t.end());
        EXPECT_EQ(w->FinalStatus, c.text);
        EXPECT_FALSE(w->Closed());
        clock_.advance(std::stoi(c.delay));
        EXPECT_TRUE(w->Closed());
        EXPECT_EQ(count(kRXFaxReceived), 1);
        EXPECT_EQ(count(kRXFaxClosing), 1);
        EXPECT_EQ(w->Pages(), c.pages);
        EXPECT_EQ(w->FaxFile(), file);
    }
}

TEST_F(FaxWindowRules, ACloseWhileReceivingIsRefusedThenForcedAfterTheThird) {
    auto w = receiveWindow();
    ScriptedFaxSession& s = last();
    bool gone = false;
    // The session sets this flag when it is destroyed, so the end can be tested without touching
    // the freed object through s.
    s.Destroyed = &gone;
    s.Scripted.CurrentStatus = kFaxReceivingPage;
    clock_.advance(1500);
    // The first of three attempts. It cancels the session but is refused, and a retry follows
    // exactly 10000 ms later: nothing happens at 9999, and CancelCalls goes from 1 to 2 with the
    // next millisecond. The third attempt, another 10000 ms on, closes the window whatever the
    // session reports; s is dangling from then on.
    EXPECT_FALSE(w->Close());
    EXPECT_EQ(s.CancelCalls, 1);
    EXPECT_EQ(texts().back(), "Postponing close.. waiting for faxman to finish");
    clock_.advance(9999);
    EXPECT_EQ(s.CancelCalls, 1);
    clock_.advance(1); // the retry, refused again: the session still receives
    EXPECT_FALSE(w->Closed());
    EXPECT_EQ(s.CancelCalls, 2);
    clock_.advance(10000); // the third ends it
    EXPECT_TRUE(w->Closed());
    EXPECT_TRUE(gone);
    EXPECT_EQ(count(kRXFaxFailed), 1);
    EXPECT_EQ(count(kRXFaxClosing), 1);
}

TEST_F(FaxWindowRules, AFailedReceiveWithPagesKeepsThemButNeverAnotherWindowsCopy) {
    // A first window receives a long fax and leaves its copy behind while it lives.
    auto first = receiveWindow();
    const std::string bigFile = receivedFile("big.tif", 3);
    first->Session()->Props.ReceiveDir = messages;
    last().Scripted.CurrentStatus = kFaxReceivingPage;
    last().Scripted.ReceiveFileName = bigFile;
    // The message makes the window take its copy at once; the clock does not move between the
    // script change and the check.
    last().Message("Page received");
    ASSERT_FALSE(first->LastFaxCopy.empty());
    EXPECT_EQ(count(kRXFaxViewable), 1);
    const auto viewable = std::find_if(events.begin(), events.end(),
                                       [](const Event& e) { return e.code == kRXFaxViewable; });
    ASSERT_NE(viewable, events.end());
    // The event carries the size of the copy in bytes, as decimal text.
    EXPECT_EQ(viewable->text, std::to_string(fs::file_size(first->LastFaxCopy)));

    // A second one fails with one short page and no copy of its own.
    auto second = receiveWindow();
    // Two windows alive at the same time must not share a copy, or the second could save the first
    // caller's fax as its own.
    EXPECT_NE(second->LastFaxCopy, first->LastFaxCopy);
    const std::string small = receivedFile("small.tif", 1);
    const auto smallSize = fs::file_size(small);
    // An error with one page still gives a fax: Result is 1 and the file stays. The same error
    // with no pages, further down, gives Result 2 and an empty file name.
    finish(last(), 141, "Carrier lost", 1, small);
    // The first step lets the window notice the end, the second one passes the close delay.
    clock_.advance(1500);
    clock_.advance(8000);
    ASSERT_TRUE(second->Closed());
    EXPECT_EQ(second->Result, 1);
    EXPECT_EQ(second->Pages(), 1);
    EXPECT_EQ(second->LogText(), "Error but did received 1 pages.");
    EXPECT_EQ(second->FaxFile(), small);
    EXPECT_EQ(fs::file_size(small), smallSize); // not the first caller's pages

    // A failure without pages leaves nothing.
    auto third = receiveWindow();
    finish(last(), 141, "Carrier lost", 0, "");
    clock_.advance(1500 + 8000);
    EXPECT_EQ(third->Result, 2);
    EXPECT_EQ(third->FaxFile(), "");

    // The path is copied out, as the window that holds it is destroyed on the next line.
    const std::string copy = first->LastFaxCopy;
    first.reset();
    EXPECT_FALSE(fs::exists(copy)); // removed with its window
}

TEST_F(FaxWindowRules, BackupsTakeTheCallersNameAndCountUp) {
    const std::string backup = homePath("Backup");
    QDir().mkpath(QString::fromStdString(backup));
    setProfileValue("MSGBackup", "1");
    setProfileValue("MSGBackupDir", backup);
    const std::string file = receivedFile("fax.tif", 1);
    // Three receives from one caller must leave three files: the second finds "Nora Quist.tif"
    // taken and gets a 1 behind the name, the third a 2.
    for (int i = 0; i < 3; ++i) {
        auto w = receiveWindow(3, true, "Nora Quist");
        finish(last(), 0, "", 1, file);
        clock_.advance(1500 + 8000);
        ASSERT_TRUE(w->Closed());
    }
    for (const char* name : {"Nora Quist.tif", "Nora Quist1.tif", "Nora Quist2.tif"})
        EXPECT_TRUE(fs::exists(backup + "/" + name)) << name;
}

TEST_F(FaxWindowRules, BackupStaysInFolder) {
    // The folder lies two levels below the home, so a name that climbs one or two levels would
    // still end in the home, where the scan at the end finds it.
    const std::string backup = homePath("Backup/inner");
    QDir().mkpath(QString::fromStdString(backup));
    setProfileValue("MSGBackup", "1");
    setProfileValue("MSGBackupDir", backup);
    const std::string file = receivedFile("fax.tif", 1);
    // Covers climbing, absolute, backslash and drive forms, and also names with no usable
    // character at all, which still have to give a file.
    const std::vector<std::string> names = {"../../.config/autostart/x", "../x", "/etc/x", "..",
                                            "a/../../b", "\\..\\..\\y", "", "...", "C:x"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto w = receiveWindow(3, true, name);
        finish(last(), 0, "", 1, file);
        clock_.advance(1500 + 8000);
        ASSERT_TRUE(w->Closed());
    }
    // Every copy is in the folder itself, and nothing appeared anywhere else in the home.
    std::size_t inside = 0;
    for (const auto& e : fs::directory_iterator(backup)) {
        EXPECT_EQ(e.path().extension(), ".tif");
        ++inside;
    }
    // One file for each name, so a copy must not overwrite an earlier one even if two names reduce
    // to the same text.
    EXPECT_EQ(inside, names.size());
    for (const auto& e : fs::recursive_directory_iterator(home())) {
        if (!e.is_regular_file()) continue;
        const std::string p = e.path().string();
        // Besides the backups and the received files, only the windows' own lastfax- copies and
        // the logs may exist.
        const bool expected = p.rfind(backup + "/", 0) == 0 || p.rfind(messages + "/", 0) == 0 ||
                              e.path().filename().string().rfind("lastfax-", 0) == 0 ||
                              p.find("/LOGS/") != std::string::npos;
        EXPECT_TRUE(expected) << p;
    }
    // Dots and slashes are dropped and the letters close up; a name of which nothing remains
    // becomes "Unknown".
    EXPECT_EQ(TRXFaxForm::SafeCallerFileName("../../.config/autostart/x"), "configautostartx");
    EXPECT_EQ(TRXFaxForm::SafeCallerFileName("/"), "Unknown");
    // No folder, no copy.
    EXPECT_EQ(TRXFaxForm::BackupPath("", "Ann"), "");
    // The path exists but is a regular file, which does not count as a backup folder.
    EXPECT_EQ(TRXFaxForm::BackupPath(file, "Ann"), "");
}

TEST_F(FaxWindowRules, AnAbortKeepsItsTextAndTheViewerNoteDoesNotBlock) {
    auto w = receiveWindow();
    last().Scripted.CurrentStatus = kFaxReceivingPage;
    clock_.advance(1500);
    // On the manual clock an unchanged tick count shows that the call did not wait for time to
    // pass.
    const std::int64_t before = clock_.ticks();
    EXPECT_FALSE(w->ShowInViewer());
    EXPECT_EQ(clock_.ticks(), before);
    EXPECT_EQ(texts().back(), "Viewer not installed");
    // The viewer note is only temporary: the next status report replaces it.
    clock_.advance(1000);
    EXPECT_EQ(texts().back(), "Receiving page 1");

    w->Abort();
    EXPECT_EQ(last().CancelCalls, 1);
    // The session ends with a text of its own, yet the window must go on showing that the user
    // aborted.
    finish(last(), kFaxCancelled, "Fax cancelled", 0);
    clock_.advance(1500);
    EXPECT_EQ(w->StatusText(), "User aborted fax");
}

TEST_F(FaxWindowRules, TheViewerFromTheHooksFollowsTheCopyAndOneThatThrowsIsNone) {
    struct Link : FaxViewerLink {
        std::vector<std::string>* watched;
        explicit Link(std::vector<std::string>* w) : watched(w) {}
        bool MonitorFile(const std::string& file) override {
            watched->push_back(file);
            return true;
        }
    };
    // Both lists are declared before the windows and so outlive them; the viewer link writes into
    // watched through a pointer.
    std::vector<std::string> profiles, watched;
    hooks_.set(&NotifyHooks::faxViewer, [&](const std::string& profile) {
        profiles.push_back(profile);
        return std::make_unique<Link>(&watched);
    });
    auto w = receiveWindow();
    last().Scripted.CurrentStatus = kFaxReceivingPage;
    clock_.advance(1500);
    EXPECT_TRUE(w->ShowInViewer());
    EXPECT_TRUE(w->ShowInViewer()) << "the open viewer is kept";
    // Two calls, but one profile and one watched file: the second call neither makes another link
    // nor starts the monitoring again.
    EXPECT_EQ(profiles, std::vector<std::string>{"Default"});
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0], w->LastFaxCopy);

    // Throws an int, so a handler for std::exception alone would not be enough. A new window is
    // needed because the first one already has its viewer.
    hooks_.set(&NotifyHooks::faxViewer,
               [](const std::string&) -> std::unique_ptr<FaxViewerLink> { throw 1; });
    auto other = receiveWindow();
    clock_.advance(1500);
    EXPECT_FALSE(other->ShowInViewer());
    EXPECT_EQ(texts().back(), "Viewer not installed");
}

TEST_F(FaxWindowRules, SendEachPollShowsWhatTheSessionReports) {
    struct Case {
        const char* name;
        int status, error, pages, completed;
        std::string desc;
        std::string label;
        int itemStatus;
        int progress; // -1: hidden
        int cancels;
    };
    // One completed page gives "Sending Page 2", as the label names the page after the completed
    // ones. Status 16 without an error sets the item to 4. Error 11 sets it to 3 and error 19 to
    // 5, and both cancel the session once. Status 0 leaves the item at 0.
    const Case cases[] = {
        {"page half sent", 30, 0, 3, 1, "", "Sending Page 2", 0, 50, 0},
        {"one page", 16, 0, 1, 1, "", "Sent 1 Page successfully", 4, -1, 0},
        {"two pages", 16, 0, 2, 2, "", "Sent 2 Pages successfully", 4, -1, 0},
        {"busy", 2, 11, 0, 0, "Busy", "Error: Busy", 3, -1, 1},
        {"bad file", 1, 19, 0, 0, "Bad file", "Error: Bad file", 5, -1, 1},
        {"nothing", 0, 0, 0, 0, "", "Not Connected", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases share one item, so the result of the case before has to be wiped.
        item->SetStatus(0);
        auto w = sendWindow();
        ASSERT_TRUE(w);
        ScriptedFaxSession& s = last();
        EXPECT_EQ(s.SendCalls, 1);
        // The fields go in order: status and its text, error and its text, received file, pages,
        // completed pages. The same text serves for status and error, so the label shows by its
        // "Error: " which of them was used.
        s.Scripted = {c.status, c.desc, c.error, c.desc, "", c.pages, c.completed};
        clock_.advance(1000);
        EXPECT_EQ(w->StatusLabel->text().toStdString(), c.label);
        EXPECT_EQ(item->Status, c.itemStatus);
        EXPECT_EQ(s.CancelCalls, c.cancels);
        EXPECT_EQ(!w->ProgressBar1->isHidden(), c.progress >= 0);
        if (c.progress >= 0) {
            EXPECT_EQ(w->ProgressBar1->value(), c.progress);
        }
        // The item's text is not compared for the case in which the session reports nothing.
        if (c.status != 0) {
            EXPECT_EQ(item->StatusTextValue, c.label);
        }
        if (c.error == 19) {
            EXPECT_EQ(w->ShutdownTimer.interval(), 2000); // the root key's delay
        }
        if (c.status == 16) {
            EXPECT_EQ(w->ShutdownTimer.interval(), 4000);
        }
        // Deleted here and not left to the close delay, so that its timers cannot act on the
        // shared item during the next case.
        delete w.data();
    }
}

// The bar is the share of the current page sent: it only grows while a page goes, whatever the
// session reports between its tenths, and starts at 0 with the next page.
TEST_F(FaxWindowRules, SendTheProgressBarOnlyGrowsWithinAPage) {
    item->SetStatus(0);
    auto w = sendWindow();
    ASSERT_TRUE(w);
    ScriptedFaxSession& s = last();
    struct Poll {
        int status, completed, bar;
    };
    // Each step above 25 is a tenth: 26 gives 10, 30 gives 50 and 35 gives 100. The second 26
    // would mean 10 but the bar stays at 100. With one page completed, status 3 starts again at 0,
    // 27 gives 20, and 25, which would mean 0, leaves the 20.
    const Poll polls[] = {
        {26, 0, 10},  {30, 0, 50}, {35, 0, 100}, {kFaxLastConfirmed, 0, 100},
        {26, 0, 100}, {3, 1, 0},   {27, 1, 20},  {25, 1, 20},
        {35, 1, 100},
    };
    for (const Poll& p : polls) {
        SCOPED_TRACE(std::to_string(p.status) + " after " + std::to_string(p.completed));
        s.Scripted = {p.status, "Sending", 0, "", "", 2, p.completed};
        clock_.advance(1000);
        EXPECT_EQ(w->ProgressBar1->value(), p.bar);
    }
    delete w.data();
}

TEST_F(FaxWindowRules, SendPortBannerAndTheFilesReachTheSession) {
    item->Banner = "<name> <fax number> <date-time>";
    // Both ports fall back to 1, as they do for the receive window.
    for (int port : {0, 100}) {
        auto w = sendWindow(port);
        EXPECT_EQ(last().Props.Port, 1);
        EXPECT_EQ(last().Props.FaxFiles, item->FaxFileName);
        EXPECT_EQ(last().Props.FaxNumber, "5550100");
        const std::string banner = last().Props.FaxBanner;
        // The manual clock fixes the date, so the text can be compared up to the first digit of
        // the day; the rest is left open.
        EXPECT_EQ(banner.rfind("Ann 5550199 2026-01-0", 0), 0u) << banner;
        EXPECT_EQ(banner.find('<'), std::string::npos) << banner;
        delete w.data();
    }
    EXPECT_EQ(TSendFaxForm::FillBanner("Plain banner", *item, "x"), "Plain banner");
    // The same status twice reaches the owner once.
    events.clear();
    auto w = sendWindow();
    last().Scripted.CurrentStatus = 5;
    last().Scripted.CurrentStatusDesc = "Training";
    // Long enough for several polls with the same status, of which only the first may be passed
    // on.
    clock_.advance(3000);
    int training = 0;
    for (const auto& e : events)
        training += e.text == "Training";
    EXPECT_EQ(training, 1);
    delete w.data();
}

TEST_F(FaxWindowRules, SendAFailedStartEndsTheWindow) {
    // Replaces the fixture's hook for this test; TearDown clears whichever one is set.
    hooks_.set(&NotifyHooks::faxSession, [this] {
        auto s = std::make_unique<ScriptedFaxSession>();
        s->ThrowOnStart = true;
        sessions.push_back(s.get());
        return std::unique_ptr<FaxSession>(std::move(s));
    });
    auto w = sendWindow();
    ASSERT_TRUE(w);
    // The exception ends the send but not the window, which stays until its close delay is over.
    // The item gets status 5, and the owner's last event has the same number as its code.
    EXPECT_FALSE(w->Sending);
    EXPECT_EQ(item->Status, 5);
    clock_.advance(4000);
    EXPECT_FALSE(w); // freed after the close delay
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 5);
}

TEST_F(FaxWindowRules, SendAnyCloseDuringTheSendIsTheUsersAbort) {
    // The title bar and the button have to take the same path, with the same status and the same
    // event.
    for (bool titleBar : {false, true}) {
        SCOPED_TRACE(titleBar);
        events.clear();
        item->SetStatus(0);
        auto w = sendWindow();
        last().Scripted.CurrentStatus = 27;
        clock_.advance(1000);
        if (titleBar)
            w->close();
        else
            w->CloseButton->click();
        // The window disappears at once but lives on for exactly 6000 ms: it is still there at
        // 5999 and freed with the next one.
        EXPECT_TRUE(w->isHidden());
        EXPECT_GE(last().CancelCalls, 1);
        clock_.advance(5999);
        EXPECT_TRUE(w);
        clock_.advance(1);
        EXPECT_FALSE(w);
        EXPECT_EQ(item->Status, 6);
        EXPECT_EQ(item->StatusTextValue, "User abort");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, 6);
        EXPECT_EQ(events.back().text, "User abort");
    }
}

TEST_F(FaxWindowRules, SendTheItemDeletedMidSendLeavesTheWindowSound) {
    auto w = sendWindow();
    last().Scripted.CurrentStatus = 28;
    clock_.advance(1000);
    // The test gives up its reference in the middle of the send. The finish reported next must
    // still end the send, and the window must still free itself after its delay.
    item.reset();
    last().Scripted = {16, "", 0, "", "", 2, 2};
    clock_.advance(1000);
    EXPECT_FALSE(w->Sending);
    clock_.advance(4000);
    EXPECT_FALSE(w);
}

TEST_F(FaxWindowRules, SendTheCoverPageTakesTheItemsTextsEscaped) {
    item->RecipientName = "<b>Bo</b> & co";
    // The subject looks like a placeholder itself. It has to come out as it stands, which shows
    // that inserted texts are not filled in a second time.
    item->Subject = "{sender}";
    EXPECT_EQ(FillCoverPage("To {recipient}: {subject} on {date}", *item, "today"),
              "To &lt;b&gt;Bo&lt;/b&gt; &amp; co: {sender} on today");
    std::string error;
    const std::string out = homePath("cover.tif");
    ASSERT_TRUE(MakeCoverPage("Generic", *item, "today", out, error)) << error;
    std::vector<FaxPage> pages;
    ASSERT_TRUE(ReadFaxPages(out, pages, error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, kFaxWidth);
    // Counts the non-zero elements of the page's data; a blank page would give none.
    int black = 0;
    for (auto b : pages[0].bits)
        black += b != 0;
    EXPECT_GT(black, 100); // text was drawn
    EXPECT_FALSE(MakeCoverPage("../../nothing", *item, "today", out, error));
}

} // namespace
