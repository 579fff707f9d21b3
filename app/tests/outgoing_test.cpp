// The main window's outgoing calls on the simulated modem and the manual clock: the call record
// and its file format, the to-call list, placing calls and pages, failed attempts and the end of
// a call, the outgoing history and the Dialer, and whole calls checked at the far end.

#include "app/mainform.h"
#include "app/notifydispatch.h"
#include "app/profile.h"
#include "app/tests/formfixture.h"
#include "app/tests/eventlistener.h"
#include "app/tests/named.h"
#include "app/tocall.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "platform/tapi/tapidefs.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using platform::tapi::FarEnd;
using platform::tapi::SimModem;
using platform::tapi::LINECALLSTATE_BUSY;
using platform::tapi::LINECALLSTATE_CONNECTED;

// A to-call item with a do-not-call window that covers now.
class FakeItem : public ToCallItem {
public:
    int Kind() const override { return 2; }
    std::string StatusText() const override { return "Scheduled"; }
    std::string Note() const override { return note; }
    void SetNote(const std::string& n) override { note = n; }
    // With allowed left at its default of false, the item refuses every moment, so PlaceCall must
    // move the row to NextAllowedTime instead of dialling.
    bool IsCallAllowedNow() const override { return allowed; }
    TDateTime NextAllowedTime() const override { return next; }
    // EndCall reads this path when a fax row finishes; empty, the default, means the item brings
    // no file.
    std::string FaxFile() const override { return fax; }
    std::string note, fax;
    bool allowed = false;
    TDateTime next;
};

// Binary mode keeps NULs and record bytes exactly as stored. A file that cannot be opened gives an
// empty string, not an error, so callers check the size they expect.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// All suites below are aliases of this fixture. makeForm gives a window without an open line, for
// tests that call the methods directly; openForm also opens the simulated modem. Tests then queue
// rows and either drive one pass themselves or let advanceUntil run the timers on the manual
// clock.
class OutgoingTest : public SimWindowTest {
protected:
    // The base SetUp comes first because homePath is used right after it. Both text files are
    // written before a window exists. Each entry carries its own number, such as "S7 %s" for STR7,
    // so a text taken from them can be told from the others.
    void SetUp() override {
        SimWindowTest::SetUp();
        std::string strings = "[TMainForm]\n";
        for (int n = 1; n < 40; ++n)
            strings += "STR" + std::to_string(n) + "=S" + std::to_string(n) + " %s\n";
        writeFileText(homePath("dovrinpro.ini"), strings);
        std::string notes = "[TMainForm]\n";
        for (int n = 1; n < 300; ++n)
            notes += "STR" + std::to_string(n) + "=N" + std::to_string(n) + "\n";
        writeFileText(homePath("notes.ini"), notes);
        hooks_main_ = hooks();
    }

    // The callbacks write into done_ and dialErrors_, which are not cleared when a test makes a
    // second window, so their contents add up over the whole test.
    MainFormHooks hooks() {
        MainFormHooks h;
        auto events = std::make_shared<EventListener>();
        events->CallOutDone = [this](std::int32_t id, bool ok) { done_.push_back({id, ok}); };
        events->DialError = [this](int code) { dialErrors_.push_back(code); };
        h.Events = events;
        // A fixed position keeps the real mouse pointer out of the result.
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        return h;
    }

    // The profile is written before the window is constructed, so settings such as DialRetry have
    // to be passed in edit; changing them afterwards is a different case from the one tested here.
    TMainForm& makeForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        writeProfile(edit);
        TMainForm& f = newForm();
        MainCallSteps steps;
        steps.PlacedSession = [this] { ++sessions_; };
        f.Call().WatchSteps(std::move(steps));
        return f;
    }
    TMainForm& openForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        TMainForm& f = makeForm(edit);
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the window.
        EXPECT_EQ(f.Call().OpenModem(kSimModem, nullptr), MainCall::OpenResult::Opened);
        return f;
    }
    // Moves virtual time in steps of 20 ms and tests the condition before each step and once more
    // at the end: 1000 ms means 50 steps and up to 51 checks. A time read after it returns can
    // therefore lag the event by one step.
    bool advanceUntil(const std::function<bool()>& cond, std::int64_t maxMs) {
        for (std::int64_t t = 0; t < maxMs; t += 20) {
            if (cond()) return true;
            clock_.advance(20);
        }
        return cond();
    }
    // Qt returns null for an index outside the list, so a test that waits for a row to change has
    // to allow for its absence.
    QTreeWidgetItem* row(int i) { return form_->Outgoing().ToCallList()->topLevelItem(i); }
    TOCALL* rec(int i) { return OutgoingCalls::ToCallRecordOf(row(i)); }
    int rows() { return form_->Outgoing().ToCallList()->topLevelItemCount(); }
    // Queues a call and returns its id, or 0 when the list refuses it. The local record is
    // destroyed on return, so tests reach the queued call through rec() afterwards.
    std::int32_t queue(const std::string& name, const std::string& number,
                       const std::function<void(TOCALL&)>& edit = nullptr) {
        std::unique_ptr<TOCALL> r = form_->Outgoing().NewToCall();
        TOCALL::SetField(r->Name, name);
        TOCALL::SetField(r->Number, number);
        // One second in the past makes the call due at once. edit runs after this line and can
        // override the time as well as any other default.
        r->DueTime = TDateTime::Now() - 1.0 / 86400;
        if (edit) edit(*r);
        return form_->Outgoing().AddToCallList(r.get());
    }
    // The history file's records.
    std::vector<TOCALL> historyFile() {
        const std::string bytes = readAll(form_->FileNames().TXCalls);
        // The integer division drops an incomplete record at the end of the file, and the copy
        // below is sized by the whole records. With none, the copy is skipped, since an empty
        // vector may have a null data pointer.
        std::vector<TOCALL> out(bytes.size() / sizeof(TOCALL));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(TOCALL));
        return out;
    }
    // The strings pile up for as long as the simulated modem lives, so a test with several cases
    // needs a new modem for each to see only its own call.
    std::vector<std::string> dialled() { return sim_->farEnd(0).dialedStrings(); }

    // One pair for each call that has ended for good: its id and whether it succeeded. A failed
    // attempt that will be retried adds nothing here.
    std::vector<std::pair<std::int32_t, bool>> done_;
    std::vector<int> dialErrors_;
    int sessions_ = 0;
};

// =============================================================================================
// ToCallRecord

using ToCallRecord = OutgoingTest;

TEST_F(ToCallRecord, FieldsLieAtTheOffsetsOfTheFileFormat) {
    TOCALL r{};
    TOCALL::SetField(r.Name, "N");
    TOCALL::SetField(r.Number, "5");
    TOCALL::SetField(r.MessageFile, "M");
    TOCALL::SetField(r.StatusText, "S");
    TOCALL::SetField(r.MailBoxGUID, "G");
    // Four different bytes in each number, and a different high digit per field, so that swapped
    // fields or a changed byte order show up as a wrong value.
    r.Tries = 0x01020304;
    r.RetryMinutes = 0x11121314;
    r.Id = 0x21222324;
    r.SessionDelay = 0x31323334;
    r.Kind = 0x41424344;
    r.MaxTries = 0x51525354;
    r.Result = 0x61626364;
    r.DueTime = TDateTime(1.5);
    r.ConnectTime = TDateTime(2.5);
    r.EndTime = TDateTime(3.5);
    r.FirstPeriodCost = 4.5;
    r.SecondPeriodCost = 5.5;
    // The order of this array is the order in the file: NoCharge at offset 608 up to RecordCall at
    // 617. Reordering the members of the record breaks old history files, and this test with them.
    std::uint8_t* flags[] = {&r.NoCharge, &r.PlayFile,  &r.DialAsIs, &r.DigitsOffOnConnect,
                             &r.TimedHangup, &r.Paged, &r.IsFax,    &r.FaxSent,
                             &r.Satisfied, &r.RecordCall};
    for (std::uint8_t i = 0; i < 10; ++i)
        *flags[i] = std::uint8_t(0x70 + i);
    unsigned char b[sizeof(TOCALL)];
    std::memcpy(b, &r, sizeof b);
    // Copying out of the byte array avoids reading a number through a pointer of the wrong type or
    // alignment.
    const auto i32 = [&](int at) {
        std::int32_t v;
        std::memcpy(&v, b + at, 4);
        return v;
    };
    const auto f64 = [&](int at) {
        double v;
        std::memcpy(&v, b + at, 8);
        return v;
    };
    EXPECT_EQ(b[0], 'N');
    EXPECT_EQ(b[64], '5');
    EXPECT_EQ(b[128], 'M');
    EXPECT_EQ(b[388], 'S');
    EXPECT_EQ(b[516], 'G');
    EXPECT_EQ(i32(536), 0x01020304);
    EXPECT_EQ(i32(540), 0x11121314);
    EXPECT_EQ(i32(544), 0x21222324);
    EXPECT_EQ(i32(548), 0x31323334);
    EXPECT_EQ(i32(552), 0x41424344);
    EXPECT_EQ(i32(556), 0x51525354);
    EXPECT_EQ(i32(560), 0x61626364);
    // The seven integers end at 564, but the doubles start at 568: the four bytes between are
    // alignment padding and part of the file format.
    EXPECT_EQ(f64(568), 1.5);
    EXPECT_EQ(f64(576), 2.5);
    EXPECT_EQ(f64(584), 3.5);
    EXPECT_EQ(f64(592), 4.5);
    EXPECT_EQ(f64(600), 5.5);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b[608 + i], 0x70 + i) << i;
    // A text that does not fit is cut, with its NUL.
    EXPECT_FALSE(TOCALL::SetField(r.MailBoxGUID, std::string(30, 'x')));
    // The field spans offsets 516 to 535, 20 bytes. Of the 30 characters 19 fit, plus the NUL, and
    // SetField reports the cut by returning false.
    EXPECT_EQ(TOCALL::FieldText(r.MailBoxGUID).size(), 19u);
}

TEST_F(ToCallRecord, OffsetTwentySixTwentyIsWrittenZeroAndIgnoredOnRead) {
    TMainForm& f = makeForm();
    TOCALL r{};
    TOCALL::SetField(r.Name, "Ann");
    TOCALL::SetField(r.Number, "5551234");
    // A current time keeps the record from expiring when the history is loaded, which drops calls
    // older than 30 days.
    r.DueTime = TDateTime::Now();
    r.Result = kToCallDone;
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    // A nonzero pattern placed behind the ten flags, so that a save which merely passed the loaded
    // bytes through would be noticed.
    const std::uint32_t junk = 0xDEADBEEF;
    std::memcpy(bytes.data() + 620, &junk, 4);
    writeFileText(f.FileNames().TXCalls, bytes);
    EXPECT_EQ(f.Outgoing().LoadOutgoingHistory(), 1);
    f.Outgoing().SaveOutgoingHistory();
    const std::string saved = readAll(f.FileNames().TXCalls);
    ASSERT_EQ(saved.size(), sizeof(TOCALL));
    // Starts nonzero, so the 0 expected below can only have come from the file.
    std::uint32_t slot = 1;
    std::memcpy(&slot, saved.data() + 620, 4);
    EXPECT_EQ(slot, 0u);
    // Everything before the slot must survive loading and saving byte for byte, padding included.
    EXPECT_EQ(saved.substr(0, 620), bytes.substr(0, 620));
}

// The manual clock does not move between the two adds, so an id taken from the time alone would be
// the same for both. Identical name and number are no reason to merge or refuse a call.
TEST_F(ToCallRecord, AddsWithinOneSecondGetDistinctIdsAndAnEmptyNumberIsRefused) {
    makeForm();
    const std::int32_t a = queue("A", "5551");
    const std::int32_t b = queue("A", "5551");
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(rec(0)->Id, a);
    EXPECT_EQ(rec(1)->Id, b);
    // Zero is the answer for a refused call, which is why the ids above must differ from it; the
    // list stays as it was.
    EXPECT_EQ(queue("Nobody", ""), 0);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(row(0)->text(4).toStdString(), "Waiting");
}

// =============================================================================================
// PlaceCalls

using PlaceCalls = OutgoingTest;

TEST_F(PlaceCalls, TheDueRowWithFewestTriesGoesFirstTiesToTheUpperRow) {
    struct Case {
        const char* name;
        int tries0, tries1, maxTries;
        int placed;
    };
    // In the first case the tries are 3 and 1, so row 1 is placed; at 2 and 2 the upper row wins.
    // The third case, 150 against 120 with 300 allowed, fails if the search for the smallest count
    // starts from a bound such as 100, because then neither row would be chosen.
    for (const Case& c : {Case{"3 and 1", 3, 1, 10, 1}, Case{"tie", 2, 2, 10, 0},
                          Case{"above 100", 150, 120, 300, 1}}) {
        SCOPED_TRACE(c.name);
        openForm();
        queue("R0", "5550", [&](TOCALL& r) { r.MaxTries = c.maxTries; });
        queue("R1", "5551", [&](TOCALL& r) { r.MaxTries = c.maxTries; });
        // The counts are set on the list's own records after queueing, before the pass that
        // compares them.
        rec(0)->Tries = c.tries0;
        rec(1)->Tries = c.tries1;
        form_->Outgoing().UpdateToCallList();
        // State 1 marks the row being placed and 0 a waiting one. One pass places a single call,
        // so the other row must still wait.
        EXPECT_EQ(OutgoingCalls::ToCallRowState(row(c.placed)), 1);
        EXPECT_EQ(OutgoingCalls::ToCallRowState(row(1 - c.placed)), 0);
        form_.reset();
    }
}

TEST_F(PlaceCalls, DialStrings) {
    struct Case {
        const char* name;
        const char* number;
        bool asIs, paged, playFile;
        const char* message;
        const char* dialled;
        bool hangsUp; // hung up 30 s after connecting
    };
    // A page's digits follow the number directly when it already ends in a comma, as in
    // "5551234,42"; otherwise five commas are put between them. Without the paged flag the message
    // text is not dialled, even if it consists of digits. A trailing full stop is removed and asks
    // for the timed hang-up instead.
    for (const Case& c : {
             Case{"trailing full stop", "5551234.", true, false, false, "", "5551234", true},
             Case{"page after a comma", "5551234,", true, true, false, "42", "5551234,42", true},
             Case{"page after a digit", "5551234", true, true, false, "42", "5551234,,,,,42",
                  true},
             Case{"equals sign", "=5551234", false, false, false, "", "5551234", false},
             Case{"as is", "555 1234  ", true, false, false, "", "5551234", false},
             Case{"notification digits are not a page", "5551234", true, false, false, "42",
                  "5551234", false},
         }) {
        SCOPED_TRACE(c.name);
        openForm();
        queue("Call", c.number, [&](TOCALL& r) {
            r.DialAsIs = c.asIs;
            r.Paged = c.paged;
            r.PlayFile = c.playFile;
            TOCALL::SetField(r.MessageFile, c.message);
        });
        form_->Outgoing().UpdateToCallList();
        ASSERT_TRUE(advanceUntil([&] { return !dialled().empty(); }, 1000));
        EXPECT_EQ(dialled().back(), c.dialled);
        // Bit 4 of CallMode marks a call that is hung up by time; HangupDelay then holds the
        // seconds.
        EXPECT_EQ((form_->Call().State().CallMode & 4) != 0, c.hangsUp);
        if (c.hangsUp) {
            EXPECT_EQ(form_->Call().State().HangupDelay, 30);
        }
        // The window goes first because it has the line of the old modem open. A fresh modem also
        // starts with no dialled strings, without which the wait above would be satisfied by the
        // previous case's call.
        form_.reset();
        sim_ = std::make_unique<SimModem>();
        platform::tapi::setProvider(sim_.get());
    }
}

TEST_F(PlaceCalls, PulseDialling) {
    // The setting goes in through the profile, before the window and its line exist.
    openForm([](CRegSetup& s) { s.WriteString("UsePulse", "1"); });
    queue("Call", "5551234", [](TOCALL& r) { r.DialAsIs = 1; });
    form_->Outgoing().UpdateToCallList();
    EXPECT_TRUE(form_->Call().State().Line->m_bPulse);
}

// The same failure has two outcomes. An ordinary call stays in the list for another try and
// CallAttemptFailed returns true; a page counts as delivered, leaves the list for the history and
// returns false.
TEST_F(PlaceCalls, BusyRetriesACallAndDeliversAPage) {
    openForm();
    queue("Ann", "5551", [](TOCALL& r) { r.DialAsIs = 1; });
    // The pass puts the row into the placing state first, so the failure below applies to a call
    // actually under way.
    form_->Outgoing().UpdateToCallList();
    const TDateTime before = TDateTime::Now();
    EXPECT_TRUE(form_->Outgoing().CallAttemptFailed(row(0), "64"));
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(0)->text(4).toStdString(), "Failed 1 time Busy ");
    EXPECT_EQ(TOCALL::FieldText(rec(0)->StatusText), "Failed 1 time Busy ");
    EXPECT_EQ(rec(0)->Result, kToCallRetry);
    EXPECT_EQ(OutgoingCalls::ToCallRowState(row(0)), 0);
    // The next try is due 30 s after the failure. DueTime counts days, so the difference is
    // multiplied by 86400.
    EXPECT_NEAR((rec(0)->DueTime - before) * 86400, 30, 1);
    // The code is handed over as text and reaches the listener as a number.
    EXPECT_EQ(dialErrors_, std::vector<int>{64});
    EXPECT_TRUE(done_.empty());

    // Deleting a tree item also takes it out of the list, so the page queued next becomes row 0.
    delete row(0);
    queue("Pager", "5552", [](TOCALL& r) {
        r.DialAsIs = 1;
        r.Paged = 1;
        TOCALL::SetField(r.MessageFile, "42");
    });
    form_->Outgoing().UpdateToCallList();
    EXPECT_FALSE(form_->Outgoing().CallAttemptFailed(row(0), "64"));
    EXPECT_EQ(rows(), 0);
    const std::vector<TOCALL> file = historyFile();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].Result, kToCallDone);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_TRUE(done_[0].second);
}

// With one try allowed the first failure is already the last: the row leaves the list, the history
// gets a failed record and the listener hears false for the same id.
TEST_F(PlaceCalls, OneRetryAllowedGivesUpIntoTheHistoryAsAFailure) {
    openForm([](CRegSetup& s) { s.WriteString("DialRetry", "1"); });
    const std::int32_t id = queue("Ann", "5551", [](TOCALL& r) { r.DialAsIs = 1; });
    form_->Outgoing().UpdateToCallList();
    EXPECT_FALSE(form_->Outgoing().CallAttemptFailed(row(0), "4096"));
    EXPECT_EQ(rows(), 0);
    const std::vector<TOCALL> file = historyFile();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].Result, kToCallFailed);
    // Two spaces stand before "stopped" because the failure text already ends in one, as in
    // "Failed 1 time Busy ", and the addition begins with its own.
    EXPECT_EQ(TOCALL::FieldText(file[0].StatusText), "Failed 1 time No Dialtone  stopped trying");
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0], std::make_pair(id, false));
}

TEST_F(PlaceCalls, ScheduledCallsRetryAfterTheirMinutesAndRespectTheirWindow) {
    TMainForm& f = openForm();
    OutgoingCalls::ScheduleCall s;
    s.Name = "Pills";
    // Three numbers but only one name. The missing names are treated as empty, so the second call
    // is called 'Sched "Pills" to ' with nothing after it.
    s.ToNumber = {"5551", "5552", "5553"};
    s.ToName = {"Mum"};
    s.Flags = 1;
    s.CallBackMinutes = 5;
    s.MaxTry = 3;
    const TDateTime t0 = TDateTime::Now();
    // Returns how many calls were queued and leaves the same count in s.Called.
    EXPECT_EQ(f.Outgoing().RunScheduleCall(s), 3);
    EXPECT_EQ(s.Called, 3);
    ASSERT_EQ(rows(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR((rec(i)->DueTime - t0) * 86400, 30.0 * i, 0.5) << i;
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Name), "Sched \"Pills\" to Mum");
    EXPECT_EQ(TOCALL::FieldText(rec(1)->Name), "Sched \"Pills\" to ");
    // A scheduled call starts unsatisfied, and ending the connection without a touch tone leaves
    // it so; that is what turns the end of the call below into a failed attempt.
    EXPECT_EQ(rec(0)->Satisfied, 0);

    // Connected and ended without a touch tone: a failed attempt, retried in 5 minutes.
    clock_.advance(1000);
    // One second on, only the first of the three is due, so it is the row that gets placed.
    f.Outgoing().UpdateToCallList();
    ASSERT_EQ(OutgoingCalls::ToCallRowState(row(0)), 1);
    // Sets the connected state by hand, which spares the test a far end that answers.
    row(0)->setData(0, kToCallStateRole, 2);
    f.Outgoing().EndCall(true);
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(rec(0)->Tries, 1);
    EXPECT_EQ(row(0)->text(4).toStdString(), "Failed 1 time No response to scheduled call");
    // The 5 minutes of CallBackMinutes apply, 300 s, and not the 30 s of an ordinary call.
    EXPECT_NEAR((rec(0)->DueTime - TDateTime::Now()) * 86400, 300, 1);
    EXPECT_TRUE(done_.empty());

    // A do-not-call window moves the call and says why; nothing is dialled.
    f.Outgoing().SetMakeScheduleItem([](const OutgoingCalls::ScheduleCall&) {
        // Each call queued from here on gets an item that forbids calling now and names a time one
        // hour ahead.
        auto item = std::make_shared<FakeItem>();
        item->next = TDateTime::Now() + 1.0 / 24;
        return std::shared_ptr<ToCallItem>(std::move(item));
    });
    OutgoingCalls::ScheduleCall one;
    one.Name = "Night";
    one.ToNumber = {"5559"};
    one.MaxTry = 2;
    // Clears the calls left from the first schedule so that row 0 is the restricted one.
    while (rows() > 0)
        delete row(0);
    f.Outgoing().RunScheduleCall(one);
    // Forgets the operations of the call placed earlier, so the count below covers only this
    // attempt.
    sim_->clearOps();
    clock_.advance(1000);
    // True does not mean that something was dialled: the row was dealt with by moving its due
    // time, and the line was never asked to make a call.
    EXPECT_TRUE(f.Outgoing().PlaceCall(row(0)));
    EXPECT_EQ(sim_->count(platform::tapi::Op::LineMakeCall), 0u);
    // Measured in hours; the tolerance of 0.01 is 36 s and covers the second the clock has moved.
    EXPECT_NEAR((rec(0)->DueTime - TDateTime::Now()) * 24, 1, 0.01);
    EXPECT_NE(OutgoingCalls::ToCallItemOf(row(0))->Note().find("is restricted by the schedule"),
              std::string::npos);
}

TEST_F(PlaceCalls, ClipboardWithTwoNumbersQueuesTwoCalls) {
    openForm([](CRegSetup& s) { s.WriteString("DialRetry", "7"); });
    // Hyphens, brackets and the space inside the second number must not split it, while the words
    // between must separate the two numbers.
    QApplication::clipboard()->setText("Call 555-1234 or else (555) 9876 today");
    form_->Outgoing().DialClipboard();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Number), "5551234");
    EXPECT_EQ(TOCALL::FieldText(rec(1)->Number), "5559876");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(TOCALL::FieldText(rec(i)->Name), "Clipboard Call");
        EXPECT_EQ(rec(i)->MaxTries, 7);
        // A plain call is satisfied from the start and needs no touch tone, unlike a scheduled
        // one.
        EXPECT_EQ(rec(i)->Satisfied, 1);
    }
}

TEST_F(PlaceCalls, NumbersFromOutsideKeepOnlyTheDialAlphabet) {
    // Of the punctuation here, angle brackets, semicolon and bar go, as does the control
    // character; letters, spaces and the other signs stay. The hex escape ends at the asterisk,
    // which is not a hex digit.
    EXPECT_EQ(OutgoingCalls::DialAlphabetOnly("555<xb>;|1\x01*#,!@.-() Ab"), "555xb1*#,!@.-() Ab");
    makeForm();
    // The contact menu has to apply the same filter before queueing: "555;rm 1" loses only its
    // semicolon.
    form_->Outgoing().ContactTreeFrame1CallContactMenuClick("Ann", "555;rm 1");
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Number), "555rm 1");
}

TEST_F(PlaceCalls, EndCallCompletesTheIncomingCall) {
    struct Case {
        const char* name;
        bool answered;
        std::uint32_t flags;
        int note;
    };
    // An answered call keeps bit 0x2000 clear; one nobody answered gets it set. Both are otherwise
    // completed in the same way.
    for (const Case& c : {Case{"answered", true, 0, 45}, Case{"not answered", false, 0x2000, 44}}) {
        SCOPED_TRACE(c.name);
        TMainForm& f = makeForm();
        CallRecordNode* node = form_->Incoming().Records().Append();
        RXCALL::SetField(node->Record.RawName, "Ann");
        // The next lines put the window into the state of a call in progress by hand, since no
        // line is open. Row handle and record pointer must belong to the same node.
        f.Call().State().CurrentCallRow = node->Handle();
        f.Call().State().CurrentCallRecord = &node->Record;
        f.Call().State().Answered = c.answered;
        f.Call().State().MessengerActive = false;
        f.Outgoing().EndCall(true);
        EXPECT_EQ(node->Record.ResultFlags & 0x2000, c.flags);
        EXPECT_EQ(node->Record.Kind, kRxVoice);
        // Handle 0 means no current call, so a later end of call cannot touch this record again.
        EXPECT_EQ(f.Call().State().CurrentCallRow, 0u);
        // Ending the call sets the notification timer to 4 s, the delay before the notification
        // pass.
        EXPECT_EQ(f.Notifications().NotificationTimer()->interval(), 4000);
        EXPECT_EQ(node->Record.Notified, 1);
        form_.reset();
    }
}

TEST_F(PlaceCalls, AnUnansweredCallOfAMailboxThatDropsThemIsDeleted) {
    TMainForm& f = makeForm();
    ASSERT_NE(f.MailBoxForm(), nullptr);
    ASSERT_NE(f.MailBoxForm()->MailBoxes(), nullptr);
    // A new profile may hold no mailbox, and the test needs one whose flags it can change.
    if (f.MailBoxForm()->MailBoxes()->Count() == 0)
        f.MailBoxForm()->MailBoxes()->NewMailbox(nullptr);
    ASSERT_GT(f.MailBoxForm()->MailBoxes()->Count(), 0);
    CMailBoxNode* mailbox = f.MailBoxForm()->MailBoxes()->Items(0);
    // Bit 0x10 is the option to drop unanswered calls; the other options stay as they are.
    mailbox->OtherFlags |= 0x10;
    // The record finds its mailbox by this id, so with an empty one the option would never be
    // looked up.
    ASSERT_FALSE(mailbox->GUID.empty());
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        CallRecordNode* node = form_->Incoming().Records().Append();
        RXCALL::SetField(node->Record.MailBoxGUID, mailbox->GUID);
        f.Call().State().CurrentCallRow = node->Handle();
        f.Call().State().CurrentCallRecord = &node->Record;
        f.Call().State().Answered = answered;
        f.Outgoing().EndCall(true);
        // Survival must equal answered: true keeps the record, false removes it. In the second
        // case the node may be gone by now, so nothing here may read its contents.
        EXPECT_EQ(form_->Incoming().Records().Contains(&node->Record), answered);
        form_->Incoming().Records().Clear();
    }
}

TEST_F(PlaceCalls, ASentFaxIsKeptInSentFaxesAndNeverCopiedOntoItself) {
    TMainForm& f = openForm();
    f.Outgoing().LoadOutgoingHistory();
    const fs::path sent = fs::path(f.ProgramFolder()) / "Sent Faxes";
    fs::create_directories(sent);
    // The first source lies outside the folder and must be copied in. The second is already there,
    // and copying it onto itself could empty it, hence the check of both paths afterwards.
    for (const fs::path& source : {fs::path(homePath("out.tif")), sent / "again.tif"}) {
        SCOPED_TRACE(source.string());
        writeFileText(source.string(), "TIFF data");
        auto item = std::make_shared<FakeItem>();
        item->fax = source.string();
        std::unique_ptr<TOCALL> r = f.Outgoing().NewToCall();
        TOCALL::SetField(r->Name, "Fax");
        TOCALL::SetField(r->Number, "5551");
        r->IsFax = 1;
        ASSERT_NE(f.Outgoing().AddToCallList(r.get(), item), 0);
        // Marks the fax as connected, so that EndCall treats it as sent and not as a failed
        // attempt.
        row(0)->setData(0, kToCallStateRole, 2);
        f.Outgoing().EndCall(true);
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(readAll(sent / source.filename()), "TIFF data");
        EXPECT_EQ(readAll(source), "TIFF data");
        const std::vector<TOCALL> file = historyFile();
        ASSERT_FALSE(file.empty());
        // The history names the copy in the folder, not the file the fax was sent from, so
        // removing the original later leaves the entry usable.
        EXPECT_EQ(TOCALL::FieldText(file.back().MessageFile), (sent / source.filename()).string());
    }
}

TEST_F(PlaceCalls, NewCallsCarryTheirDigitsAndCallsToDropGo) {
    TMainForm& f = makeForm();
    // The order of the records matters here: the digits "12" are passed on to the new call after
    // this one, while a record already marked as notified gets none.
    CallRecordNode* a = form_->Incoming().Records().Append();
    RXCALL::SetField(a->Record.Digits, "12");
    CallRecordNode* b = form_->Incoming().Records().Append();
    CallRecordNode* old = form_->Incoming().Records().Append();
    old->Record.Notified = 1;
    CallRecordNode* drop = form_->Incoming().Records().Append();
    // The value 3 marks a record to be dropped. Logging leaves it in the list; the next EndCall
    // removes it.
    drop->Record.Heard = 3;
    f.Incoming().LogAndBackupNewCalls();
    EXPECT_EQ(RXCALL::FieldText(b->Record.Digits), "12");
    EXPECT_EQ(RXCALL::FieldText(old->Record.Digits), "");
    EXPECT_EQ(a->Record.Notified, 1);
    EXPECT_EQ(b->Record.Notified, 1);
    f.Outgoing().EndCall(true);
    EXPECT_FALSE(form_->Incoming().Records().Contains(&drop->Record));
    // Four records were added and one dropped.
    EXPECT_EQ(form_->Incoming().Records().Count(), 3u);
}

// =============================================================================================
// OutgoingHistory

using OutgoingHistory = OutgoingTest;

TEST_F(OutgoingHistory, OldCallsExpireWithTheirSentFaxCopyOnly) {
    TMainForm& f = makeForm();
    const fs::path sent = fs::path(f.ProgramFolder()) / "Sent Faxes";
    fs::create_directories(sent);
    writeFileText((sent / "old.tif").string(), "fax");
    writeFileText(homePath("greeting.wav"), "wave");
    const TDateTime now = TDateTime::Now();
    std::string bytes;
    // Builds history records as raw bytes, with the age in days, to put dates in the file that the
    // normal way of adding calls would not produce.
    const auto add = [&](const char* name, double ageDays, const std::string& file) {
        TOCALL r{};
        TOCALL::SetField(r.Name, name);
        TOCALL::SetField(r.Number, "5551");
        TOCALL::SetField(r.MessageFile, file);
        r.DueTime = now - ageDays;
        r.Result = kToCallDone;
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    };
    // One hour over 30 days is expired, 29 days is not. The first two records are equally old and
    // differ only in where their file lies: in the folder of sent faxes it is deleted too,
    // elsewhere it belongs to somebody else and stays.
    add("Fax", 30 + 1.0 / 24, (sent / "old.tif").string());
    add("Sched", 30 + 1.0 / 24, homePath("greeting.wav"));
    add("Kept", 29, "");
    // A broken tail, as an interrupted write would leave; it must neither count as a record nor
    // spoil the ones before it.
    bytes += "partial";
    writeFileText(f.FileNames().TXCalls, bytes);
    // The result counts the whole records read, including the two that expire at once.
    EXPECT_EQ(f.Outgoing().LoadOutgoingHistory(), 3);
    EXPECT_FALSE(fs::exists(sent / "old.tif"));
    EXPECT_TRUE(fs::exists(homePath("greeting.wav")));
    ASSERT_EQ(f.Outgoing().HistoryTreeRoot()->childCount(), 1);
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->child(0)->text(0).toStdString(), "Kept");
}

TEST_F(OutgoingHistory, NamesFileUnderNameNodesAndDeletesRemoveThem) {
    TMainForm& f = makeForm();
    f.Outgoing().LoadOutgoingHistory();
    TOCALL r{};
    TOCALL::SetField(r.Number, "5551");
    r.Result = kToCallDone;
    // Two calls to the same name share one node, and an empty name is filed under "Unknown". The
    // nodes come out sorted by name, not in the order of the calls.
    for (const char* name : {"Calls", "Ann", "Ann", ""}) {
        TOCALL::SetField(r.Name, name);
        r.DueTime = TDateTime::Now();
        f.Outgoing().AddOutgoingHistory(r);
        // A second between the calls gives each its own due time, on which the newest-first order
        // checked below depends.
        clock_.advance(1000);
    }
    ASSERT_EQ(f.Outgoing().HistoryTreeRoot()->childCount(), 3); // "Ann", "Calls", "Unknown"
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->child(0)->text(0).toStdString(), "Ann");
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->child(0)->childCount(), 2);
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->child(1)->text(0).toStdString(), "Calls");
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->child(2)->text(0).toStdString(), "Unknown");
    // Each added call is in the file already, without an explicit save.
    EXPECT_EQ(historyFile().size(), 4u);

    // The last call of a name deleted from the call list takes its name node along.
    f.findChild<QTreeWidget*>("TreeView1")
        ->setCurrentItem(f.Outgoing().HistoryTreeRoot()->child(1));
    ASSERT_EQ(f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItemCount(), 1);
    f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItem(0)->setSelected(true);
    // Works on the selected rows of the call list, which is why the name node is made current and
    // its row selected first.
    f.Outgoing().OCHMenuDeleteClick();
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->childCount(), 2);
    EXPECT_EQ(historyFile().size(), 3u);

    // All calls of the root: the newest first, with totals.
    f.findChild<QTreeWidget*>("TreeView1")->setCurrentItem(f.Outgoing().HistoryTreeRoot());
    ASSERT_EQ(f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItemCount(), 3);
    // The nameless call was added last and is therefore the newest.
    EXPECT_EQ(
        f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItem(0)->text(0).toStdString(),
        "Unknown");
    EXPECT_EQ(
        f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItem(0)->text(2).toStdString(),
        "Success");
    // These records have no connect or end time, so their lengths add up to zero.
    EXPECT_EQ(f.findChild<QLabel*>("TotalLengthLabel")->text().toStdString(), "00:00:00");

    // The root's delete removes every name; the file shrinks at the next save.
    f.Outgoing().DeleteHistoryNode(f.Outgoing().HistoryTreeRoot());
    EXPECT_EQ(f.Outgoing().HistoryTreeRoot()->childCount(), 0);
    EXPECT_EQ(f.findChild<QTreeWidget*>("PlaceCallHistoryList")->topLevelItemCount(), 0);
    // Deleting a node changes only the tree; until the save below the file still holds the three
    // calls.
    EXPECT_EQ(historyFile().size(), 3u);
    f.Outgoing().SaveOutgoingHistory();
    EXPECT_EQ(historyFile().size(), 0u);
}

// The dialler's list is stored newest first in slots of 64 bytes. Of the five entries four remain:
// an A directly after an A is not added again, but an A after a B is, giving the long text, A, B,
// A.
TEST_F(OutgoingHistory, DialerSlots) {
    TMainForm& f = makeForm();
    const std::string longText(70, '7');
    for (const std::string& text : {std::string("A"), std::string("B"), std::string("A"),
                                    std::string("A"), longText}) {
        f.findChild<QComboBox*>("NumberToDial")->setEditText(QString::fromStdString(text));
        f.Outgoing().DialDigitsButtonClick();
    }
    ASSERT_EQ(f.findChild<QComboBox*>("NumberToDial")->count(), 4);
    const std::string bytes = readAll(f.FileNames().DialerHistory);
    ASSERT_EQ(bytes.size(), 4u * 64);
    // The 70 digits are cut to 63, leaving room for the NUL that ends the slot.
    EXPECT_EQ(std::string(bytes.c_str()), std::string(63, '7'));
    EXPECT_EQ(std::string(bytes.c_str() + 64), "A");
    EXPECT_EQ(std::string(bytes.c_str() + 128), "B");
    EXPECT_EQ(std::string(bytes.c_str() + 192), "A");
    for (int i = 0; i < 30; ++i)
        f.findChild<QComboBox*>("NumberToDial")->insertItem(0, QString::number(i));
    f.Outgoing().SaveDialerHistory();
    // The list now has 34 entries, but only the 20 newest are written.
    EXPECT_EQ(readAll(f.FileNames().DialerHistory).size(), 20u * 64);
    // Read back at the next start.
    form_.reset();
    TMainForm& g = makeForm();
    // Emptied first, so that the 20 entries counted below come from this one load.
    g.findChild<QComboBox*>("NumberToDial")->clear();
    g.Outgoing().LoadDialerHistory();
    EXPECT_EQ(g.findChild<QComboBox*>("NumberToDial")->count(), 20);
    // The highest number was inserted last at the top, so it is the newest entry and becomes the
    // text shown.
    EXPECT_EQ(g.findChild<QComboBox*>("NumberToDial")->currentText().toStdString(), "29");
}

TEST_F(OutgoingHistory, ShowingTheDialerSetsDialFromTheNumber) {
    TMainForm& f = makeForm();
    // Starts on another tab, because the button is set when the dialler page comes into view, and
    // that needs a change of page.
    named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "HistoryTab"));
    struct Row {
        const char* text;
        bool dialBefore;
        bool dialAfter;
    } const rows[] = {{"555 1234", false, true}, {" ", true, false}, {"", true, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The text goes in before the button is forced to its starting state, so whatever editing
        // does to the button cannot spoil that state.
        f.findChild<QComboBox*>("NumberToDial")->setEditText(QString::fromLatin1(r.text));
        // Something else (a dial in progress, a key) left the button as it was.
        f.findChild<QPushButton*>("DialDigitsButton")->setEnabled(r.dialBefore);
        // A single space counts as no number: the button must go off for it just as for an empty
        // text.
        named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "DialerTab"));
        EXPECT_EQ(f.findChild<QPushButton*>("DialDigitsButton")->isEnabled(), r.dialAfter);
        named<QTabWidget>(f, "PageControl1")->setCurrentWidget(named<QWidget>(f, "HistoryTab"));
    }
}

TEST_F(OutgoingHistory, DurationText) {
    std::string text;
    // Takes a length in days, writes the text into its first argument and returns whole seconds:
    // 20/24 of a day is 72000.
    EXPECT_EQ(OutgoingCalls::DurationText(text, 20.0 / 24), 72000);
    EXPECT_EQ(text, "20:00:00");
    // 86400 s plus 61 s. The day count appears only from one full day on.
    EXPECT_EQ(OutgoingCalls::DurationText(text, 1 + 61.0 / 86400), 86461);
    EXPECT_EQ(text, "1 days 00:01:01");
    // A zero start time means the call never connected, so the length is 0 and the text empty,
    // however late the end.
    EXPECT_EQ(OutgoingCalls::DurationBetween(text, TDateTime(), TDateTime(1)), 0);
    EXPECT_EQ(text, "");
}

// =============================================================================================
// OutgoingCalls: whole calls of the real window on the simulated line

using CallsAtTheFarEnd = OutgoingTest;

TEST_F(CallsAtTheFarEnd, QueuedCallsAreDialledInOrderOneAfterTheOther) {
    TMainForm& f = openForm();
    f.Outgoing().LoadOutgoingHistory();
    FarEnd& far = sim_->farEnd(0);
    queue("First", "5551", [](TOCALL& r) { r.DialAsIs = 1; });
    queue("Second", "5552", [](TOCALL& r) { r.DialAsIs = 1; });
    // No pass is called by hand in this suite; the window's own timer has to pick the call up as
    // the clock moves.
    ASSERT_TRUE(advanceUntil([&] { return dialled().size() == 1; }, 5000));
    EXPECT_EQ(dialled()[0], "5551");
    // There is no call object at the far end until the dialling gets that far, hence the null
    // check.
    ASSERT_TRUE(advanceUntil([&] { return far.call() && far.call()->state == LINECALLSTATE_CONNECTED; }, 5000));
    // The second call has long been due, yet it must wait while the first holds the line.
    clock_.advance(3000);
    EXPECT_EQ(dialled().size(), 1u);
    far.hangUp();
    ASSERT_TRUE(advanceUntil([&] { return dialled().size() == 2; }, 20000));
    EXPECT_EQ(dialled()[1], "5552");
    ASSERT_TRUE(advanceUntil([&] { return far.call() && far.call()->state == LINECALLSTATE_CONNECTED; }, 5000));
    far.hangUp();
    ASSERT_TRUE(advanceUntil([&] { return rows() == 0; }, 10000));
    const std::vector<TOCALL> file = historyFile();
    ASSERT_EQ(file.size(), 2u);
    for (const TOCALL& r : file) EXPECT_EQ(r.Result, kToCallDone);
}

TEST_F(CallsAtTheFarEnd, ABusyFarEndIsDialledAgainAndGivenUp) {
    openForm([](CRegSetup& s) { s.WriteString("DialRetry", "2"); });
    form_->Outgoing().LoadOutgoingHistory();
    FarEnd& far = sim_->farEnd(0);
    // The far end's behaviour has to be scripted before the call is placed: the request is
    // accepted, and busy follows 500 ms later.
    far.scriptReply(0);
    far.scriptState(500, LINECALLSTATE_BUSY);
    queue("Busy", "5551", [](TOCALL& r) { r.DialAsIs = 1; });
    ASSERT_TRUE(advanceUntil([&] { return rec(0) && rec(0)->Tries == 1; }, 10000));
    const std::int64_t failedAt = clock_.unixTime();
    // The second attempt gets its own script, set well before the 30 s retry comes due.
    far.scriptReply(0);
    far.scriptState(500, LINECALLSTATE_BUSY);
    ASSERT_TRUE(advanceUntil([&] { return dialled().size() == 2; }, 40000));
    EXPECT_GE(clock_.unixTime() - failedAt, 30);
    // The extra 3 s allow for the timer tick that finds the row due and for the dialling itself.
    EXPECT_LE(clock_.unixTime() - failedAt, 33);
    ASSERT_TRUE(advanceUntil([&] { return rows() == 0; }, 10000));
    const std::vector<TOCALL> file = historyFile();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].Result, kToCallFailed);
    // The second failure reaches the limit of 2, so the text gets its plural and the note that no
    // further try follows.
    EXPECT_EQ(TOCALL::FieldText(file[0].StatusText), "Failed 2 times Busy  stopped trying");
}

TEST_F(CallsAtTheFarEnd, APageIsDialledWithItsDataAndHungUpThirtySecondsAfterConnecting) {
    openForm();
    form_->Outgoing().LoadOutgoingHistory();
    FarEnd& far = sim_->farEnd(0);
    queue("Pager", "5551234", [](TOCALL& r) {
        r.DialAsIs = 1;
        r.Paged = 1;
        TOCALL::SetField(r.MessageFile, "42");
    });
    ASSERT_TRUE(advanceUntil([&] { return far.call() && far.call()->state == LINECALLSTATE_CONNECTED; }, 10000));
    // The number ends in a digit, so five commas separate it from the page's data.
    EXPECT_EQ(dialled().back(), "5551234,,,,,42");
    const std::int64_t connectedAt = clock_.ticks();
    ASSERT_TRUE(advanceUntil([&] { return sim_->count(platform::tapi::Op::LineDrop) > 0; }, 40000));
    // The 30 s run from the connection, not from dialling; the margin covers the timers' steps.
    EXPECT_NEAR(double(clock_.ticks() - connectedAt) / 1000, 30, 2.5);
}
