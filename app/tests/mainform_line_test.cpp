// The main window's line on the simulated modem and the manual clock: opening, resets, the
// call state, the command queue and the main timer, line and phone events, and whole calls.

#include "app/mainform.h"
#include "app/maintoolbar.h"
#include "app/profile.h"
#include "app/tests/eventlistener.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "app/tocall.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxioform.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/callerid.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using platform::tapi::FailWhen;
using platform::tapi::FarEnd;
using platform::tapi::LineSpec;
using platform::tapi::Op;
using platform::tapi::SimModem;

// OpenModem finds the simulated device by this name. The status texts expected further down, such
// as "S32 Simulated Voice Modem", spell it out again, so both have to change together.
const char* const kModem = "Simulated Voice Modem";

// What the window asked of the other parts, in order.
struct Recorder {
    // Steps and automation events go into this one list as plain strings. Several tests compare
    // the whole vector, so the spelling, the spacing and the order of what is pushed are part of
    // what they check.
    std::vector<std::string> events;
    // The CallRecord step points the form's CurrentCallRecord here. There is one such record for
    // the whole test: a second call overwrites its name and number in place.
    RXCALL record{};
    // Runs inside the end of a placed call, as its end is reported.
    std::function<void(TMainForm&)> onEndCall;
    // The window whose call steps are watched.
    TMainForm* window = nullptr;

    // Matches a whole entry, not a part of it: has("OnRing") stays false while the list holds
    // "OnRing 1".
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    int count(const std::string& e) const {
        return int(std::count(events.begin(), events.end(), e));
    }

    // The call's own steps, watched in place for the form.
    MainCallSteps steps(TMainForm& f) {
        // Remembered so that onEndCall can be given the form. makeForm calls steps() again for a
        // new form, so the pointer follows the newest one.
        window = &f;
        MainCallSteps st;
        auto say = [this](std::string e) { events.push_back(std::move(e)); };
        st.Ring = [&f, say](bool first) {
            // The ring is counted here because this step is where RingCount moves. The step does
            // not answer, so a test has to ask for the answer itself, by AnswerCall, a queued
            // command or the menu.
            ++f.Call().State().RingCount;
            say("OnRing " + std::to_string(int(first)));
        };
        st.CallerID = [&f, say](bool present, const std::string& name, const std::string& number) {
            // Once set, the flag stays set. A report without caller ID counts as well if the name
            // is "Unknown": (false, "Unknown", zeros) sets it, while (false, "", "") leaves it as
            // it was.
            f.Call().State().GotCallerID =
                f.Call().State().GotCallerID || present || name == "Unknown";
            say("OnCallerID " + std::to_string(int(present)) + " " + name + " " + number);
        };
        // Fills the shared record before handing its address to the call state, so whoever reads
        // CurrentCallRecord sees this caller's name and number and not those of the call before.
        st.CallRecord = [this, &f, say](const std::string& name, const std::string& number) {
            RXCALL::SetField(record.RawName, name);
            RXCALL::SetField(record.Number, number);
            f.Call().State().CurrentCallRecord = &record;
            say("StartCallRecord " + name + " " + number);
        };
        // The last two figures of the entry are the mode and the test flag: "StartMailboxSession
        // Unknown 000-000-0000 0 0" is mode 0 and not a test call.
        st.MailboxSession = [say](const std::string& name, const std::string& number, int mode,
                                  bool test) {
            say("StartMailboxSession " + name + " " + number + " " + std::to_string(mode) + " " +
                std::to_string(int(test)));
        };
        st.RecordConversation = [say](const std::string& name, const std::string& number) {
            say("StartRecordConversation " + name + " " + number);
        };
        st.PlacedSession = [say] { say("StartSession"); };
        st.FaxReceive = [say] { say("RXFaxTimer"); };
        return st;
    }

    // The listener's callbacks keep a pointer to this recorder, so the recorder has to be there as
    // long as a form can still report events.
    MainFormHooks hooks() {
        MainFormHooks h;
        auto say = [this](std::string e) { events.push_back(std::move(e)); };
        auto sink = std::make_shared<EventListener>();
        // The entry is logged before onEndCall runs, and onEndCall runs while the report is still
        // being delivered. Events a test raises there therefore show whether they were handled at
        // once or held back.
        sink->CallOutDone = [this, say](std::int32_t, bool done) {
            say("OnCallOutDone " + std::to_string(int(done)));
            if (onEndCall && window) onEndCall(*window);
        };
        sink->Tone = [say](const std::string& t) { say("OnTone " + t); };
        sink->DialError = [say](int e) { say("OnDialError " + std::to_string(e)); };
        sink->CallConnected = [say] { say("OnCallConnected"); };
        sink->ModemConnected = [say] { say("OnModemConnected"); };
        sink->Ring = [say](int n) { say("FireOnRing " + std::to_string(n)); };
        sink->ModemDisconnect = [say] { say("OnModemDisconnect"); };
        sink->CallDisconnected = [say] { say("OnCallDisconnected"); };
        h.Events = sink;
        // A fixed point, so that nothing a test sees depends on where the real mouse happens to
        // be.
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        return h;
    }
};

} // namespace

// The suites below (LineReset, OpenModem, CommandQueue and so on) are aliases of this class. A
// change to its set-up reaches them all; the alias just gives the tests their suite name.
class LineTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        // The hooks have to be in place before a form is made. A test that needs more of them, a
        // tool bar or its own main timer, changes hooks_main_ first and calls makeForm or openForm
        // afterwards.
        hooks_main_ = recorder_.hooks();
        std::string strings = "[STARTINI]\nSTR1=111\n[TMainForm]\n";
        std::string notes = "[TMainForm]\nSTR0=N0\n";
        // Each text is its own number, so a test can tell which one was used without knowing the
        // real wording: "S32 Simulated Voice Modem" is string 32 with the modem's name in place of
        // %s, and "N105 ..." is note 105.
        for (int n = 1; n < 300; ++n) {
            strings += "STR" + std::to_string(n) + "=S" + std::to_string(n) + " %s\n";
            notes += "STR" + std::to_string(n) + "=N" + std::to_string(n) + " %s\n";
        }
        strings += "[ENDINI]\nSTR1=999\n";
        writeFileText(homePath("dovrinpro.ini"), strings);
        writeFileText(homePath("notes.ini"), notes);
    }

    TMainForm& makeForm(const std::function<void(CRegSetup&)>& edit = nullptr,
                        bool connect = false) {
        // The profile is written before the form is made, so the form starts with these settings.
        // The edit runs after the connect flag is set and can therefore still change it.
        writeProfile([&](CRegSetup& s) {
            if (connect) s.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
            if (edit) edit(s);
        });
        // The request is stored before onBox_ runs, so a callback can already find it in asked_.
        // Boxes do not stop the test: they are recorded and the callback, if there is one, acts as
        // the user or the line would during the box.
        TMainForm& f = newForm([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            if (onBox_) onBox_(r);
        });
        // The watched steps capture the form by reference, so they can be attached just once the
        // form exists, and they are of no use after form_.reset().
        f.Call().WatchSteps(recorder_.steps(f));
        return f;
    }
    // A form with its line open and ready.
    TMainForm& openForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        TMainForm& f = makeForm(edit);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this helper
        // has to return a reference.
        EXPECT_EQ(f.Call().OpenModem(kModem, nullptr), MainCall::OpenResult::Opened);
        EXPECT_NE(f.Call().State().Line, nullptr);
        return f;
    }
    // A call the window placed, in progress: its row in the to-call list, marked calling.
    static QTreeWidgetItem* placedCall(TMainForm& f,
                                       const std::function<void(TOCALL&)>& edit = nullptr) {
        // Nothing is dialled here. The call is put in the list and its row is then marked by hand,
        // which is enough for the events that look for the call in progress.
        std::unique_ptr<TOCALL> call = f.Outgoing().NewToCall();
        TOCALL::SetField(call->Name, "Bob");
        TOCALL::SetField(call->Number, "5551234");
        if (edit) edit(*call);
        EXPECT_NE(f.Outgoing().AddToCallList(call.get()), 0);
        QTreeWidget* list = f.Outgoing().ToCallList();
        // Takes the last row as the new one, so it relies on AddToCallList appending. The row
        // belongs to the list: once the call leaves for the history the pointer must not be used.
        QTreeWidgetItem* row = list->topLevelItem(list->topLevelItemCount() - 1);
        // Row states as the tests see them: 0 waits for its next try, 1 is calling, 2 is
        // connected.
        row->setData(0, kToCallStateRole, 1);
        return row;
    }
    // The record of the outgoing history's last call, null when it holds none.
    static const TOCALL* lastHistoryCall(TMainForm& f) {
        // The history tree has two levels below its root, a name and then its calls. The last call
        // of the last name is taken; a missing root or an empty level gives null.
        QTreeWidgetItem* root = f.Outgoing().HistoryTreeRoot();
        if (!root || root->childCount() == 0) return nullptr;
        QTreeWidgetItem* name = root->child(root->childCount() - 1);
        return name->childCount()
                   ? OutgoingCalls::HistoryRecordOf(name->child(name->childCount() - 1))
                   : nullptr;
    }
    std::string notes() const { return form_ && form_->Notes() ? form_->Notes()->Text() : ""; }
    bool noted(int n) const {
        // The space after the number keeps short numbers apart from longer ones: noted(10) looks
        // for "N10 ", which "N105 x" does not contain.
        return notes().find("N" + std::to_string(n) + " ") != std::string::npos;
    }
    // Seconds, the unit of the due times such as ReopenAt, LineOpenedAt and a command's Due.
    // Intervals and clock_.ticks() are in milliseconds, so the two must not be mixed.
    std::int64_t now() const { return clock_.unixTime(); }
    static std::string zeroNumber() {
        std::string zero;
        CCallerID::ZeroTemplate(zero);
        return zero;
    }
    // Advances in small steps until the condition holds or the time is up.
    bool advanceUntil(const std::function<bool()>& done, std::int64_t maxMs) {
        // The condition is tested before the first step, so one that already holds costs no time,
        // and once more after the last. What it finds may be up to 20 ms old, which is why the
        // timing checks allow a margin. A limit of zero or less tests once and does not move the
        // clock.
        for (std::int64_t t = 0; t < maxMs; t += 20) {
            if (done()) return true;
            clock_.advance(20);
        }
        return done();
    }
    // An incoming call rung `rings` times, 1 s apart.
    FarEnd& ringing(int rings) {
        FarEnd& far = sim_->farEnd(0);
        far.offer();
        far.rings(rings, 1000);
        // Lets the last ring arrive and leaves 100 ms for its handling: ringing(2) takes 2100 ms.
        // The call is still unanswered when this returns.
        clock_.advance(rings * 1000 + 100);
        return far;
    }
    // An incoming call answered and connected with the call mode.
    FarEnd& connected(int mode) {
        FarEnd& far = ringing(1);
        // The mode has to be set before the answer, since the connect event acts on it. It also
        // has to come after any ResetCallState, which puts the mode back to 3.
        form_->Call().State().CallMode = mode;
        form_->Call().AnswerCall();
        EXPECT_TRUE(advanceUntil(
            [&] { return form_->Call().State().Line && form_->Call().State().Line->IsConnected(); },
            3000));
        return far;
    }

    Recorder recorder_;
    std::vector<MainBoxRequest> asked_;
    std::function<void(const MainBoxRequest&)> onBox_;
};

// =============================================================================================
// LineReset

using LineReset = LineTest;

TEST_F(LineReset, TheLongestPendingRequestWinsAndArmingRestartsTheTimer) {
    struct Row {
        const char* name;
        std::int64_t first, second; // 0: none
        std::int64_t interval, firesAfter;
    };
    // A shorter request leaves the running timer alone: 20000 asked at 0 and 2000 asked at 500
    // still fire at 20000. A longer one replaces it and counts from its own call: 2000 at 0 and
    // 20000 at 500 fire at 500 + 20000 = 20500. With nothing armed, 2 ms asked at 500 fire at 502.
    for (const Row& r :
         {Row{"longer armed", 20000, 2000, 20000, 20000},
          Row{"shorter armed", 2000, 20000, 20000, 20500}, Row{"stopped", 0, 2, 2, 502}}) {
        SCOPED_TRACE(r.name);
        TMainForm& f = openForm();
        const std::int64_t start = clock_.ticks();
        if (r.first) f.Call().ScheduleLineReset(r.first);
        clock_.advance(500);
        f.Call().ScheduleLineReset(r.second);
        EXPECT_EQ(f.Call().ResetInterval(), r.interval);
        // It fires once, when due: the line closes.
        const bool early = advanceUntil([&] { return !f.Call().State().Line; }, r.firesAfter - 520);
        // 500 ms have already passed, so the wait above ends 20 ms before the due time: 20000 -
        // 520 = 19480 more, at 19980. In the "stopped" row the limit is 502 - 520 = -18, so the
        // line is checked once without moving the clock.
        EXPECT_FALSE(early);
        EXPECT_TRUE(advanceUntil([&] { return !f.Call().State().Line; }, 100));
        EXPECT_NEAR(clock_.ticks() - start, r.firesAfter, 40);
        EXPECT_EQ(f.Call().ResetInterval(), 0);
        form_.reset();
    }
}

TEST_F(LineReset, AResetClosesTheLineAndTheNextTickAfterItsRestReopensIt) {
    TMainForm& f = openForm();
    // Drops the opening made by openForm from the log, so that the LineOpen counts below speak of
    // the reopening alone: none while the line rests, then exactly one.
    sim_->clearOps();
    f.Call().ScheduleLineReset(2000);
    clock_.advance(2000);
    EXPECT_EQ(f.Call().State().Line, nullptr);
    EXPECT_EQ(f.Call().State().ReopenAt, now() + MainCall::kResetRestSeconds);
    EXPECT_NE(logText().find("Reset fo=0 fot=0"), std::string::npos);
    EXPECT_TRUE(noted(108));
    // The disconnect is reported by the reset itself, before any tick reopens the line, so an
    // automation client learns that the modem is away during the rest.
    EXPECT_TRUE(recorder_.has("OnModemDisconnect"));
    EXPECT_EQ(sim_->count(Op::LineOpen), 0u);
    ASSERT_TRUE(advanceUntil([&] { return sim_->count(Op::LineOpen) == 1; }, 6000));
    EXPECT_GE(now(),
              f.Call().State().ReopenAt - 20 +
                  0); // the tick set the next reopen 20 s on, then cleared it
    EXPECT_NE(f.Call().State().Line, nullptr);
    EXPECT_EQ(f.Call().State().ReopenAt, 0);
    EXPECT_EQ(f.StatusText().toStdString(), "S32 Simulated Voice Modem");
}

// =============================================================================================
// OpenModem

using OpenModem = LineTest;

TEST_F(OpenModem, AFailureCountsNotesAndIsRetriedEveryFiveSecondsWhileTheResetWaits) {
    struct Row {
        const char* name;
        std::function<void(SimModem&)> fail;
        std::string modem;
        const char* message;
    };
    const Row rows[] = {
        {"init",
         [](SimModem& s) { s.failEvery(Op::LineInitialize, platform::tapi::LINEERR_NOMEM); },
         kModem, "Can't initalize line."},
        {"open", [](SimModem& s) { s.failEvery(Op::LineOpen, platform::tapi::LINEERR_ALLOCATED); },
         kModem, "Can't open modem"},
        {"unknown modem", [](SimModem&) {}, "Xyzzy Fax Card", "Can't get device # for modem"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TMainForm& f =
            makeForm([&](CRegSetup& s) { SetRecordText(s.Record().ModemName, r.modem); });
        // The failure is switched on after the form exists. The third row injects none: there the
        // modem's name matches no device.
        r.fail(*sim_);
        EXPECT_EQ(f.Call().OpenModem(r.modem, nullptr), MainCall::OpenResult::Failed);
        EXPECT_EQ(f.Call().State().OpenFailures, 1);
        EXPECT_TRUE(noted(105));
        EXPECT_NE(notes().find(r.message), std::string::npos) << notes();
        EXPECT_EQ(f.Call().ResetInterval(), 20000);
        EXPECT_TRUE(asked_.empty()); // no owner window, no box
        // The main timer tries again 5 s after each failure; each try stops the 20 s reset
        // and arms it anew, so the reset itself does not come while the tries go on.
        f.Call().State().ReopenAt = now();
        // The tries fall on the main timer's 2 s ticks, so 5 s become about 6 s between them:
        // roughly 60 / 6 = 10 tries and the direct one above. The limits 9 and 12 leave room for
        // where the first tick falls.
        clock_.advance(60000);
        EXPECT_GE(f.Call().State().OpenFailures, 9);
        EXPECT_LE(f.Call().State().OpenFailures, 12);
        EXPECT_EQ(logText().find("Reset fo="), std::string::npos);
        // Once the modem can be opened, the next try connects.
        sim_->clearFailures();
        // Needed for the "unknown modem" row, whose failure lies in the configured name; clearing
        // the injected failures alone would not let it open.
        SetRecordText(f.Setup().Record().ModemName, kModem);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().OpenFailures == 0; }, 8000));
        EXPECT_NE(f.Call().State().Line, nullptr);
        form_.reset();
        recorder_.events.clear();
    }
}

TEST_F(OpenModem, SuccessEnablesTheCallActionsAndShowsTheLine) {
    TMainForm& f = makeForm();
    // Starts above zero so that the check two lines on shows the successful open clearing the
    // count.
    f.Call().State().OpenFailures = 3;
    EXPECT_EQ(f.Call().OpenModem(kModem, &f), MainCall::OpenResult::Opened);
    EXPECT_EQ(f.Call().State().OpenFailures, 0);
    EXPECT_TRUE(named<QAction>(f, "AnswerHangupMenu")->isEnabled());
    EXPECT_TRUE(named<QAction>(f, "RecordConversationMenu")->isEnabled());
    EXPECT_EQ(f.StatusText().toStdString(), "S32 Simulated Voice Modem");
    EXPECT_TRUE(recorder_.has("OnModemConnected"));
    EXPECT_TRUE(noted(107));
    // Advancing by 0 runs what was posted for later without moving the time. A box that had been
    // put off until after the open would show up here.
    clock_.advance(0);
    EXPECT_TRUE(asked_.empty());
    // A second open while a fax owns the line touches nothing.
    f.Call().State().LineHandedToFax = true;
    // With the line handed to the fax, the open must not even reach the modem, so the operation
    // log has to stay empty and not merely lack a LineOpen.
    sim_->clearOps();
    EXPECT_EQ(f.Call().OpenModem(kModem, &f), MainCall::OpenResult::HandedToFax);
    EXPECT_TRUE(sim_->ops().empty());
    // CloseLine obeys the same flag and leaves the line object in place. The flag is taken back
    // afterwards, before the window goes.
    f.Call().CloseLine();
    EXPECT_NE(f.Call().State().Line, nullptr);
    f.Call().State().LineHandedToFax = false;
}

TEST_F(OpenModem, ManyFailuresWithRebootOnNeverAskToRestartAndReopenTenSecondsLater) {
    TMainForm& f = openForm([](CRegSetup& s) { s.WriteString("Reboot", "1"); });
    // Far past a few failures, with "Reboot" on, the reset neither asks nor marks a reboot. It
    // zeroes both counters and sets the reopening 10 s ahead instead of the usual rest.
    f.Call().State().OpenFailures = 21;
    f.Call().ScheduleLineReset(2);
    clock_.advance(100);
    EXPECT_EQ(f.Call().State().Line, nullptr);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(f.Call().State().OpenFailures, 0);
    EXPECT_EQ(f.Call().State().AbnormalCloses, 0);
    EXPECT_EQ(f.Call().State().ReopenAt, now() + 10);
    EXPECT_NE(f.Setup().ReadValue("Rebooted"), "1");
    // The limit covers the 10 s until the reopening, up to 2 s until the next main timer tick, and
    // a margin.
    ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Line != nullptr; }, 13000));
    // A restart time left by a notification is logged and cleared.
    f.ScheduleRestart(now());
    clock_.advance(2000);
    EXPECT_EQ(f.RestartAt(), 0);
    EXPECT_NE(logText().find("not restarting"), std::string::npos);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(OpenModem, BoxesOfTheOpenComeAfterItReturned) {
    LineSpec data;
    data.name = "Data Modem";
    // A device with data mode alone opens all the same, but its open asks for a box with note 106
    // and the modem's name.
    data.mediaModes = platform::tapi::LINEMEDIAMODE_DATAMODEM;
    SimModem modem({data});
    platform::tapi::setProvider(&modem);
    TMainForm& f = makeForm();
    EXPECT_EQ(f.Call().OpenModem("Data Modem", &f), MainCall::OpenResult::Opened);
    EXPECT_TRUE(asked_.empty());
    // The box was posted by the open and is shown when the clock next runs its work. Until then
    // asked_ is empty, which shows that OpenModem returned without waiting for an answer.
    clock_.advance(0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].Text.find("N106 Data Modem"), std::string::npos) << asked_[0].Text;
    EXPECT_EQ(asked_[0].TimeOutSeconds, 60);
    // A failure with an owner window is shown too, after the open.
    modem.failNext(Op::LineOpen, platform::tapi::LINEERR_ALLOCATED);
    EXPECT_EQ(f.Call().OpenModem("Data Modem", &f), MainCall::OpenResult::Failed);
    EXPECT_EQ(asked_.size(), 1u);
    clock_.advance(0);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_NE(asked_[1].Text.find("Can't open modem \"Data Modem\""), std::string::npos);
    // The order matters: the form still uses the local modem, so it has to go first, and the
    // provider has to point back to sim_ before that modem is destroyed at the end of the test.
    form_.reset();
    platform::tapi::setProvider(sim_.get());
}

// =============================================================================================
// ResetCallState

using ResetCallState = LineTest;

TEST_F(ResetCallState, ClearsTheCallAndAppliesTheLineSettings) {
    TMainForm& f = openForm([](CRegSetup& s) {
        s.WriteString("AutoRec", "1");
        s.WriteString("TollSave", "1");
        s.WriteString("SayNotConnected", "120");
        s.WriteString("ResetModemTime", "600");
    });
    // A reference into the form, so the checks after ResetCallState read the new values. The
    // fields are first set to something other than their reset value; one left at its default
    // would prove nothing.
    MainCallState& c = f.Call().State();
    c.AutoAnswered = c.FaxPending = c.PatternMatched = true;
    c.NextConnectionCheck = 99;
    c.LineClosedByUser = c.Answered = c.RecordingConversation = true;
    c.RingCount = 5;
    c.GotCallerID = true;
    c.EntryRingSet = 1;
    c.CallMode = 64;
    c.TestCall = c.MessengerActive = true;
    c.CallStart = 45000.5;
    c.HangupDelay = 9;
    c.ForcedMailbox = "{guid}";
    std::snprintf(c.CallerIdBuffer.Number, sizeof c.CallerIdBuffer.Number, "555");
    std::snprintf(c.CallerIdBuffer.Name, sizeof c.CallerIdBuffer.Name, "Alice");
    named<QAction>(f, "TakeMessageMenu")->setEnabled(true);
    named<QAction>(f, "BlockCallerMenu")->setEnabled(true);
    named<QAction>(f, "FlashMenu")->setEnabled(true);
    named<QAction>(f, "AnswerHangupMenu")->setText("Hangup");
    f.SetStatusPanel(1, "1:00", 4);
    f.SetStatusPanel(2, "$1.00", 5);
    f.Call().QueueLineCommand(20, CCmdQue::kHangUp);
    f.Call().QueueLineCommand(5, CCmdQue::kAnswer);

    f.Call().ResetCallState();
    EXPECT_FALSE(c.AutoAnswered || c.FaxPending || c.PatternMatched);
    EXPECT_EQ(c.NextConnectionCheck, 0);
    EXPECT_FALSE(c.LineClosedByUser || c.Answered || c.RecordingConversation);
    EXPECT_EQ(c.RingCount, 0);
    EXPECT_FALSE(c.GotCallerID);
    EXPECT_EQ(c.EntryRingSet, 0);
    EXPECT_EQ(c.CallMode, 3);
    EXPECT_FALSE(c.TestCall || c.MessengerActive);
    EXPECT_EQ(c.CallStart, 0);
    // The delay does not go to zero: 3 s is its resting value, as 3 is the resting value of
    // CallMode.
    EXPECT_EQ(c.HangupDelay, 3);
    EXPECT_TRUE(c.ForcedMailbox.empty());
    EXPECT_EQ(c.CallerIdBuffer.Number[0], 0);
    EXPECT_EQ(c.CallerIdBuffer.Name[0], 0);
    EXPECT_FALSE(named<QAction>(f, "TakeMessageMenu")->isEnabled() ||
                 named<QAction>(f, "BlockCallerMenu")->isEnabled() ||
                 named<QAction>(f, "FlashMenu")->isEnabled());
    EXPECT_EQ(named<QAction>(f, "AnswerHangupMenu")->text(), "Answer");
    EXPECT_EQ(f.StatusPanelText(1), "");
    EXPECT_EQ(f.StatusPanelGlyph(2), -1);
    // The reset is selective about the queue: the pending hang-up is taken out, the pending answer
    // stays.
    EXPECT_FALSE(c.CommandQueue.HasCode(CCmdQue::kHangUp));
    EXPECT_TRUE(c.CommandQueue.HasCode(CCmdQue::kAnswer));
    EXPECT_EQ(c.LineOpenedAt, now());
    EXPECT_EQ(f.IncomingRefreshAt(), now() + 2);
    EXPECT_TRUE(c.AutoRecOn);
    EXPECT_FALSE(c.AutoFaxOn);
    EXPECT_TRUE(c.TollSaveOn);
    EXPECT_EQ(c.SayNotConnected, 120);
    EXPECT_EQ(c.ResetModemTime, 600);
    // The capability is taken anew at the reset and also written to the setup, where it is read
    // back as "1".
    EXPECT_TRUE(c.SpeakerphoneCapable);
    EXPECT_EQ(f.Setup().ReadValue("IsSPKPhone"), "1");
}

TEST_F(ResetCallState, TheAnswerRingIsClampedAndAnEmptyScheduleAnswersOnAnswerOn) {
    struct Row {
        std::int32_t ring, kept;
    };
    // Rings 0 to 10 are kept, both ends included. A value outside falls back to 4 and not to the
    // nearest limit: 11 becomes 4, not 10.
    for (const Row& r : {Row{11, 4}, Row{-1, 4}, Row{0, 0}, Row{10, 10}}) {
        SCOPED_TRACE(r.ring);
        TMainForm& f = makeForm([](CRegSetup& s) {
            s.WriteString("AOR", "");
            s.WriteString("AnswerOn", "6");
        });
        f.Setup().Record().RingCount = r.ring;
        f.Call().ResetCallState();
        EXPECT_EQ(f.Setup().Record().RingCount, r.kept);
        // The schedule holds one entry and the call is answered on AnswerOn's ring 6 in the four
        // rows alike, so the clamped RingCount of the record has no part in it.
        EXPECT_EQ(f.Call().State().RingScheduleTimes.Count(), 1);
        EXPECT_EQ(f.Call().State().RingToAnswer, 6);
        EXPECT_EQ(f.Call().State().RingPriority, -1);
        form_.reset();
    }
}

// =============================================================================================
// CommandQueue

using CommandQueue = LineTest;

TEST_F(CommandQueue, CommandsRunAtTheFirstTickPastTheirSecond) {
    CCmdQue q;
    // Add returns the index of the new command, and At gives null for an index outside the queue,
    // below zero included.
    EXPECT_EQ(q.Add(5, 2), 0);
    EXPECT_EQ(q.Add(0, 3), 1);
    EXPECT_EQ(q.Add(1, 2), 2);
    EXPECT_EQ(q.At(0)->Due, now() + 5);
    EXPECT_EQ(q.At(3), nullptr);
    EXPECT_EQ(q.At(-1), nullptr);
    // Removes both commands with code 2, at indexes 0 and 2. The one with code 3 moves up to index
    // 0.
    q.RemoveCode(2);
    ASSERT_EQ(q.Count(), 1);
    EXPECT_EQ(q.At(0)->Code, 3);
    q.Clear();
    EXPECT_EQ(q.Count(), 0);

    // Delay 0 on the 2000 ms tick: at the first tick in a later second, at most 3 s on.
    TMainForm& f = openForm();
    // Four starts 500 ms apart cover one whole 2 s tick, so the limit is checked wherever the
    // command falls between two ticks.
    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(phase);
        clock_.advance(500);
        const std::int64_t start = clock_.ticks();
        const std::int64_t second = now();
        f.Call().QueueLineCommand(0, CCmdQue::kHangUp);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().CommandQueue.Count() == 0; }, 4000));
        // A command runs once the clock is past its due second, not in it. The worst case is up to
        // 1 s to leave that second and up to 2 s to the next tick, 3 s in all; the 20 ms are the
        // polling step.
        EXPECT_GT(now(), second);
        EXPECT_LE(clock_.ticks() - start, 3000 + 20);
    }
}

TEST_F(CommandQueue, TheRunnerAnswersByTheAutoSettingsOnceAndRetriesAFailingHangUp) {
    struct Row {
        const char* name;
        const char* setting;
        int mode;
        bool autoAnswered;
        int note;
        bool faxHangUp;
    };
    for (const Row& r : {Row{"AutoRec", "AutoRec", 1, true, 53, false},
                         Row{"AutoFax", "AutoFax", 0, true, 54, true},
                         Row{"none", nullptr, 1, false, 52, false}}) {
        SCOPED_TRACE(r.name);
        TMainForm& f = openForm([&](CRegSetup& s) {
            for (const char* name : {"AutoRec", "AutoFax"})
                s.WriteString(name, r.setting && std::string(r.setting) == name ? "1" : "0");
        });
        recorder_.events.clear();
        // One ring brings no caller ID yet, so the answer has to supply the unknown caller itself.
        ringing(1);
        sim_->clearOps();
        // Two answers due at once: one answer, both gone.
        f.Call().QueueLineCommand(0, CCmdQue::kAnswer);
        f.Call().QueueLineCommand(0, CCmdQue::kAnswer);
        ASSERT_TRUE(advanceUntil(
            [&] { return !f.Call().State().CommandQueue.HasCode(CCmdQue::kAnswer); }, 4000));
        // Both answers were due at the same tick. The first one answers and takes the second out
        // with it; otherwise the line would be asked to answer a call it has already taken.
        EXPECT_EQ(sim_->count(Op::LineAnswer), 1u);
        // Answered before any caller ID: the call gets the unknown caller.
        EXPECT_EQ(recorder_.count("OnCallerID 0 Unknown " + zeroNumber()), 1);
        EXPECT_EQ(f.Call().State().CallMode, r.mode);
        EXPECT_EQ(f.Call().State().AutoAnswered, r.autoAnswered);
        EXPECT_TRUE(noted(r.note));
        // Answering for a fax also queues a hang-up about 18 s ahead. The other two ways of
        // answering queue none.
        EXPECT_EQ(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp), r.faxHangUp);
        if (r.faxHangUp && f.Call().State().CommandQueue.At(0)) {
            EXPECT_NEAR(double(f.Call().State().CommandQueue.At(0)->Due), double(now() + 18), 1);
        }
        // The window goes before its simulator: the assignment below destroys the old modem, which
        // remains the provider until setProvider names the new one. A new modem gives the next row
        // a line without the ringing call of this one.
        form_.reset();
        sim_ = std::make_unique<SimModem>();
        platform::tapi::setProvider(sim_.get());
    }

    // A hang-up that keeps failing is re-dated 2 s on at every try and never removed.
    TMainForm& f = openForm();
    connected(4 | 8);
    // Mode 4 queues a hang-up of its own when the call connects. It is cleared so that the count
    // of 1 in the loop means the command queued below.
    f.Call().State().CommandQueue.Clear();
    sim_->failEvery(Op::LineDrop, platform::tapi::LINEERR_OPERATIONFAILED);
    sim_->clearOps();
    // A delay of -1 makes the command due a second ago, so the very next tick runs it.
    f.Call().QueueLineCommand(-1, CCmdQue::kHangUp);
    for (int i = 1; i <= 4; ++i) {
        clock_.advance(2000);
        ASSERT_EQ(f.Call().State().CommandQueue.Count(), 1);
        EXPECT_GE(f.Call().State().CommandQueue.At(0)->Due, now());
    }
    // Four ticks make two tries, not four: a try at second T moves the due time to T + 2, the tick
    // at T + 2 is not yet past it, and the one at T + 4 tries again.
    EXPECT_GE(sim_->count(Op::LineDrop), 2u);
    sim_->clearFailures();
    clock_.advance(4000);
    EXPECT_EQ(f.Call().State().CommandQueue.Count(), 0);
}

TEST_F(CommandQueue, ACommandOrTheSpeechLoadEndsTheTick) {
    TMainForm& f = makeForm();
    // The line is closed: a due reopen waits for the tick after the one that ran a command.
    ASSERT_EQ(f.Call().OpenModem(kModem, nullptr), MainCall::OpenResult::Opened);
    // An overdue command and a due reopening meet at one tick. The command wins and ends that
    // tick, so ReopenAt is still set afterwards and the line is still open.
    f.Call().QueueLineCommand(-1, CCmdQue::kHangUp);
    f.Call().State().ReopenAt = now();
    clock_.advance(2000);
    EXPECT_EQ(f.Call().State().CommandQueue.Count(), 0);
    EXPECT_NE(f.Call().State().ReopenAt, 0);
    EXPECT_NE(f.Call().State().Line, nullptr);
    clock_.advance(2000);
    EXPECT_EQ(f.Call().State().Line, nullptr); // an open line is closed when the reopen comes

    // The same rule for the speech load. The line is closed by now, so the tick that loads the
    // speech leaves it closed and the following one opens it.
    f.ScheduleSpeechLoad(now());
    f.Call().State().ReopenAt = now();
    const std::int64_t reopen = f.Call().State().ReopenAt;
    clock_.advance(2000);
    EXPECT_EQ(f.SpeechLoadAt(), 0);
    EXPECT_EQ(f.Call().State().ReopenAt, reopen);
    EXPECT_EQ(f.Call().State().Line, nullptr);
    clock_.advance(2000);
    EXPECT_NE(f.Call().State().Line, nullptr);
}

TEST_F(CommandQueue, FaxOnlyHandsTheCallToFaxReception) {
    TMainForm& f = openForm([](CRegSetup& s) { s.WriteString("FaxOnly", "1"); });
    // TakeMessage accepts the request at once, but the fax reception starts from a timer, so the
    // step is absent here and present within the next second.
    EXPECT_TRUE(f.Call().TakeMessage());
    EXPECT_FALSE(recorder_.has("RXFaxTimer"));
    clock_.advance(1000);
    EXPECT_TRUE(recorder_.has("RXFaxTimer"));
    EXPECT_FALSE(recorder_.has("StartMailboxSession Unknown 000-000-0000 0 0"));
}

// =============================================================================================
// LineEvents

using LineEvents = LineTest;

TEST_F(LineEvents, EachCodeHasItsResetFlagsHooksAndAutomationEvents) {
    struct Row {
        int code;
        const char* text;
        std::int64_t reset; // -1 none
        std::vector<std::string> events;
        std::function<void(TMainForm&)> check;
    };
    // The events of a row are the complete list expected right after the event, in order. An empty
    // list therefore means that nothing at all may be reported, as for the unknown code 777.
    const std::vector<Row> rows = {
        {kEvCallIdle, "Call State Idle", 2000, {"OnCallOutDone 1"}, nullptr},
        {kEvBusy,
         "Call State Busy",
         -1,
         {"OnDialError 0"},
         [](TMainForm& f) { EXPECT_EQ(f.StatusText(), "Busy"); }},
        {kEvMakeCallFailed,
         "x",
         -1,
         {"OnDialError 1"},
         [](TMainForm& f) { EXPECT_EQ(f.StatusText(), "No Dialtone"); }},
        {kEvDisconnected,
         "0",
         MainCall::kCallerGoneResetMs,
         {"OnCallOutDone 1", "OnCallDisconnected"},
         [](TMainForm& f) {
             EXPECT_TRUE(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp));
         }},
        {kEvDialing,
         "Call State Dialing",
         -1,
         {},
         [](TMainForm& f) {
             EXPECT_EQ(named<QAction>(f, "AnswerHangupMenu")->text(), "Hangup");
             EXPECT_TRUE(named<QAction>(f, "AnswerHangupMenu")->isEnabled());
         }},
        {kEvDigit, "5", -1, {"OnTone 5"}, nullptr},
        {kEvRing, "0", -1, {"FireOnRing 1", "OnRing 1"}, nullptr},
        {kEvAnswered,
         "Answer Line",
         -1,
         {},
         [this](TMainForm& f) {
             EXPECT_TRUE(f.Call().State().Answered);
             EXPECT_EQ(named<QAction>(f, "AnswerHangupMenu")->text(), "Hangup");
             EXPECT_TRUE(named<QAction>(f, "FlashMenu")->isEnabled());
             EXPECT_TRUE(noted(104));
         }},
        {kEvHungUp,
         "Hangup success",
         3000,
         {},
         [](TMainForm& f) {
             EXPECT_FALSE(f.Call().State().AutoRecOn || f.Call().State().AutoFaxOn);
             EXPECT_FALSE(f.Call().State().CommandQueue.HasCode(CCmdQue::kAnswer));
         }},
        {kEvFaxCall,
         "Is a fax call",
         -1,
         {},
         [this](TMainForm& f) {
             // Reception starts from a timer within 600 ms. FaxPending then makes a repeated event
             // for the same call do nothing, so the count stays at 1 after another 600 ms.
             EXPECT_TRUE(f.Call().State().FaxPending);
             clock_.advance(600);
             EXPECT_EQ(recorder_.count("RXFaxTimer"), 1);
             f.Call().OnLineEvent(kEvFaxCall, "again"); // once per call
             clock_.advance(600);
             EXPECT_EQ(recorder_.count("RXFaxTimer"), 1);
         }},
        {kEvOpenFailed, "\t!openline", 1000, {}, nullptr},
        {kEvAnswerFailed,
         "busy",
         -1,
         {},
         [](TMainForm& f) { EXPECT_EQ(f.StatusText(), "Failed to answer"); }},
        {kEvTapiError,
         "TAPI error during x",
         -1,
         {},
         [this](TMainForm&) {
             EXPECT_NE(notes().find("N105 TAPI error during x"), std::string::npos);
         }},
        {kEvClosing,
         "Closing Line... just a moment",
         -1,
         {},
         [](TMainForm& f) { EXPECT_EQ(f.StatusText(), "Closing Line... just a moment"); }},
        {kEvDialResult,
         "Dialing 555",
         -1,
         {},
         [](TMainForm& f) { EXPECT_EQ(f.StatusText(), "Dialing 555"); }},
        {kEvNotPattern,
         "Does not appear to be pattern \"A\".",
         -1,
         {},
         [this](TMainForm&) {
             EXPECT_NE(notes().find("Does not appear to be pattern \"A\"."), std::string::npos);
         }},
        {kEvLineOpen,
         "Sim Line",
         -1,
         {"OnModemConnected"},
         [this](TMainForm& f) {
             EXPECT_EQ(f.Call().State().NotConnectedUntil, 0);
             EXPECT_NE(notes().find("N107 Sim Line"), std::string::npos);
         }},
        {777, "whatever", -1, {}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        TMainForm& f = openForm();
        // Set so that the hang-up row can show them being cleared. The answer queued 30 s ahead
        // below serves the same purpose and is too far off to run during a row.
        f.Call().State().AutoRecOn = f.Call().State().AutoFaxOn = true;
        f.Call().State().LineOpenedAt = now() - 60;
        f.Call().State().CommandQueue.Clear();
        f.Call().QueueLineCommand(30, CCmdQue::kAnswer);
        // A placed call is in progress: the events that end it end it.
        placedCall(f);
        // Cleared after the set-up, since opening the line has already logged OnModemConnected and
        // would spoil the exact comparison.
        recorder_.events.clear();
        f.Call().State().LastLineEvent = 0;
        f.Call().OnLineEvent(r.code, r.text);
        EXPECT_EQ(f.Call().State().LastLineEvent, now());
        EXPECT_EQ(f.Call().ResetInterval(), r.reset == -1 ? 0 : r.reset);
        // Compared before the clock moves. That is why busy and a failed dial show one OnDialError
        // here: the placed call's own failure report follows half a second later.
        EXPECT_EQ(recorder_.events, r.events);
        if (r.check) r.check(f);
        form_.reset();
    }
}

TEST_F(LineEvents, ALineClosedSoonAfterItWasReadyCountsAsAbnormal) {
    struct Row {
        std::int64_t after;
        std::int64_t reset;
        int count;
    };
    // Closed 10 s after it was ready, the line counts as lost too soon: the count goes from 2 to 3
    // and the reset waits 6 s. After 30 s it is an ordinary close, which sets the count back to 0
    // and resets after 2 s.
    for (const Row& r : {Row{10, 6000, 3}, Row{30, 2000, 0}}) {
        SCOPED_TRACE(r.after);
        TMainForm& f = openForm();
        f.Call().State().AbnormalCloses = 2;
        f.Call().State().LineOpenedAt = now() - r.after;
        f.Call().OnLineEvent(kEvLineClose, "Line Close");
        EXPECT_EQ(f.Call().ResetInterval(), r.reset);
        EXPECT_EQ(f.Call().State().AbnormalCloses, r.count);
        form_.reset();
    }
}

TEST_F(LineEvents, ADisconnectAfterACloseByTheUserQueuesTheHangUpAndNoReset) {
    TMainForm& f = openForm();
    // The difference from the plain disconnect in the table above: the hang-up is still queued,
    // but the reset for a caller who left is not armed.
    f.Call().State().LineClosedByUser = true;
    f.Call().OnLineEvent(kEvDisconnected, "0");
    EXPECT_TRUE(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp));
    EXPECT_EQ(f.Call().ResetInterval(), 0);
}

TEST_F(LineEvents, DigitsReachTheMessengerOnlyWhenMonitoredAndNotRecording) {
    struct Row {
        const char* monitor;
        bool recording;
        bool reaches;
    };
    for (const Row& r : {Row{"1", false, true}, Row{"1", true, false}, Row{"0", false, false}}) {
        SCOPED_TRACE(std::string(r.monitor) + (r.recording ? " recording" : ""));
        TMainForm& f = openForm([&](CRegSetup& s) { s.WriteString("MonitorDigits", r.monitor); });
        auto* m = new TMailBoxIOForm();
        f.Call().State().Messenger = m;
        f.Call().State().RecordingConversation = r.recording;
        recorder_.events.clear();
        f.Call().OnLineEvent(kEvDigit, "7");
        // The automation clients get the tone in all three rows; the setting and the recording
        // decide just whether the messenger gets it too.
        EXPECT_EQ(recorder_.events, std::vector<std::string>{"OnTone 7"});
        EXPECT_EQ(m->State().TonesReceived, r.reaches);
        // The messenger was made by hand, so the form has to forget it before it is deleted, or it
        // would keep a pointer to freed memory.
        f.Call().State().Messenger = nullptr;
        delete m;
        form_.reset();
    }
}

TEST_F(LineEvents, AnIncomingCallActsOnItsModeWhenItConnects) {
    struct Row {
        int mode;
        bool speakerMenu;
        std::string event;
        bool hangUp, speakerOn, digits;
    };
    // Rows that combine bits show which one wins: 64 with 1 starts a conversation recording and no
    // mailbox session, 4 with 2 queues the hang-up and leaves the speaker off even with its menu
    // ticked, and 8 stops the digit monitoring.
    const Row rows[] = {
        {64 | 1, false, "StartRecordConversation Unknown 000-000-0000", false, false, true},
        {1, false, "StartMailboxSession Unknown 000-000-0000 0 0", false, false, true},
        {4 | 2, true, "", true, false, true},
        {2, true, "", false, true, true},
        {2, false, "", false, false, true},
        {2 | 8, true, "", false, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        TMainForm& f = openForm();
        f.Setup().WriteString("Speakerphone", r.speakerMenu ? "1" : "0");
        f.UpdateControls();
        ASSERT_EQ(named<QAction>(f, "MainUseSpeakerphoneMenu")->isChecked(), r.speakerMenu);
        recorder_.events.clear();
        sim_->clearOps();
        connected(r.mode);
        EXPECT_TRUE(recorder_.has("OnCallConnected"));
        EXPECT_TRUE(noted(103));
        // An empty event means the row does not check for a session; the call is still expected to
        // report OnCallConnected.
        if (!r.event.empty()) {
            EXPECT_TRUE(recorder_.has(r.event));
        }
        EXPECT_EQ(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp), r.hangUp);
        if (r.hangUp) {
            EXPECT_TRUE(noted(60));
        }
        EXPECT_EQ(f.Call().State().SpeakerOnAt != 0, r.speakerOn);
        EXPECT_EQ(sim_->count(Op::LineMonitorDigits) > 0, r.digits);
        EXPECT_GT(f.Call().State().CallStart, 0);
        EXPECT_NEAR(double(f.Call().State().NextConnectionCheck), double(now() + 20), 1);
        EXPECT_TRUE(named<QAction>(f, "FlashMenu")->isEnabled());
        form_.reset();
        sim_ = std::make_unique<SimModem>();
        platform::tapi::setProvider(sim_.get());
    }
}

TEST_F(LineEvents, APlacedCallActsOnItsModeAndItsRecordWhenItConnects) {
    struct Row {
        int mode, kind;
        std::vector<std::string> events;
        bool hangUp;
    };
    const Row rows[] = {
        {4, 4, {"OnCallConnected"}, true},
        {1, 4, {"OnCallConnected", "StartSession"}, false},
        {64, 0, {"OnCallConnected", "StartRecordConversation Bob 5551234"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        TMainForm& f = openForm();
        QTreeWidgetItem* row = placedCall(f, [&](TOCALL& call) { call.Kind = r.kind; });
        f.Call().State().CallMode = r.mode;
        f.Call().State().HangupDelay = 3;
        recorder_.events.clear();
        // Here the call is really dialled on the simulated line, while its row was marked as
        // calling by placedCall. The connect event joins the two by finding the row in progress.
        ASSERT_GT(f.Call().State().Line->PlaceCall("5551234"), 0);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Line->IsConnected(); }, 5000));
        clock_.advance(0);
        // The whole list is compared, so a placed call must not log an incoming caller ID. The
        // recording takes its name and number from the to-call record, hence "Bob 5551234".
        EXPECT_EQ(recorder_.events, r.events);
        EXPECT_EQ(row->data(0, kToCallStateRole).toInt(), 2);
        EXPECT_GT(OutgoingCalls::ToCallRecordOf(row)->ConnectTime.value, 0);
        EXPECT_EQ(f.Call().State().CommandQueue.HasCode(CCmdQue::kHangUp), r.hangUp);
        if (r.hangUp) {
            // The hang-up is dated by HangupDelay from the connection: 3 s after now.
            EXPECT_EQ(f.Call().State().CommandQueue.At(0)->Due, now() + 3);
        }
        form_.reset();
        sim_ = std::make_unique<SimModem>();
        platform::tapi::setProvider(sim_.get());
    }
}

TEST_F(LineEvents, HoldWithoutMusicOrSpeakerphoneSaysSoAndAReleasedHoldStillHearsTheHangUp) {
    TMainForm& f = openForm();
    FarEnd& far = connected(2 | 8);
    // Without a speakerphone and without music there is nothing to hold the call with. SetHold
    // then refuses: it shows string 29 and must not leave the line ignoring disconnects.
    f.Call().State().SpeakerphoneCapable = false;
    f.Call().SetHold(true);
    EXPECT_FALSE(f.Call().State().OnHold);
    EXPECT_FALSE(f.Call().State().Line->m_bIgnoreDisconnects);
    clock_.advance(0);
    ASSERT_EQ(asked_.size(), 1u);
    // The placeholder is still in the text because nothing is filled into this string.
    EXPECT_EQ(asked_[0].Text, "S29 %s");

    // Hold on a speakerphone modem ignores disconnects; its end restores the line.
    f.Call().State().SpeakerphoneCapable = true;
    f.Call().SetHold(true);
    EXPECT_TRUE(f.Call().State().OnHold);
    EXPECT_TRUE(f.Call().State().Line->m_bIgnoreDisconnects);
    f.Call().SetHold(false);
    EXPECT_FALSE(f.Call().State().OnHold);
    EXPECT_FALSE(f.Call().State().Line->m_bIgnoreDisconnects);
    // Shows why the release has to restore the flag: with it still set, the caller's hang-up would
    // go unheard and the reset for a caller who left would not be armed.
    recorder_.events.clear();
    far.hangUp();
    clock_.advance(100);
    EXPECT_TRUE(recorder_.has("OnCallDisconnected"));
    EXPECT_EQ(f.Call().ResetInterval(), MainCall::kCallerGoneResetMs);

    // A speakerphone switched on ignores disconnects until it is off or the call ends.
    form_.reset();
    sim_ = std::make_unique<SimModem>();
    platform::tapi::setProvider(sim_.get());
    TMainForm& g = openForm();
    connected(2 | 8);
    g.Call().OnPhoneEvent(kPhSpeakerOn, "1");
    EXPECT_TRUE(g.Call().State().Line->m_bIgnoreDisconnects);
    g.Call().OnPhoneEvent(kPhSpeakerOff, "1");
    EXPECT_FALSE(g.Call().State().Line->m_bIgnoreDisconnects);
    g.Call().OnPhoneEvent(kPhSpeakerOn, "1");
    // The call ends with the speaker still on. The idle event has to clear the flag itself, or the
    // next call on this line would start out deaf to its caller's hang-up.
    g.Call().OnLineEvent(kEvCallIdle, "Call State Idle");
    ASSERT_NE(g.Call().State().Line, nullptr);
    EXPECT_FALSE(g.Call().State().Line->m_bIgnoreDisconnects);
}

TEST_F(LineEvents, TheFaxSendWindowsReportsEndTheCallWithTheirOwnCode) {
    // A failed send is retried with the session's reason: a send that timed out says so, and
    // only a busy line (or a report without a reason) counts as busy. A sent or abandoned fax
    // ends the call with its state.
    struct Row {
        int code;
        const char* text;
        std::vector<std::string> events;
        const char* retried; // the retried row's status, null when the call ends or goes on
        int state;
        bool ends;
    };
    const Row rows[] = {
        {3, "Page 1", {"OnDialError 64"}, "Failed 1 time Busy ", 3, true},
        {3, "Error: No answer", {"OnDialError -1"}, "Failed 1 time No answer ", 3, true},
        {3, "Error: Busy", {"OnDialError 64"}, "Failed 1 time Busy ", 3, true},
        {3, "Error: No dial tone", {"OnDialError 4096"}, "Failed 1 time No Dialtone ", 3, true},
        {5, "Error: Fax cancelled", {"OnDialError -1"}, "Failed 1 time Fax cancelled ", 5, true},
        {4, "Page 1", {"OnCallOutDone 1"}, nullptr, 4, true},
        {6, "Page 1", {"OnCallOutDone 0"}, nullptr, 6, true},
        {7, "Page 1", {}, nullptr, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.text);
        TMainForm& f = openForm();
        QTreeWidgetItem* row = placedCall(f, [&](TOCALL& call) {
            TOCALL::SetField(call.Name, "Fax");
            // Starts at the opposite of what is expected at the end, so that a change can be seen:
            // a sent fax goes from 0 to 1, a failed or abandoned one from 1 to 0.
            call.FaxSent = r.code == 4 ? 0 : 1;
        });
        f.Call().State().LineHandedToFax = true;
        recorder_.events.clear();
        // A static function: the form comes in as its last argument, the way the fax window's
        // reports reach the right call.
        MainCall::OnSendFaxEvent(r.code, r.text, &f);
        EXPECT_EQ(recorder_.events, r.events);
        EXPECT_EQ(f.Call().State().LineHandedToFax, !r.ends);
        // An ending report gives the line back and resets it after 3 s. A progress report, code 7,
        // leaves the line with the fax and arms nothing.
        EXPECT_EQ(f.Call().ResetInterval(), r.ends ? 3000 : 0);
        QTreeWidget* list = f.Outgoing().ToCallList();
        if (r.retried) {
            // The row waits for its next try.
            ASSERT_EQ(list->topLevelItemCount(), 1);
            // Column 4 is the row's status. The reason comes from the text after "Error: "; a
            // report with no such text, like "Page 1", is taken as busy.
            EXPECT_EQ(row->text(4).toStdString(), r.retried);
            EXPECT_EQ(OutgoingCalls::ToCallRowState(row), 0);
            const TOCALL* call = OutgoingCalls::ToCallRecordOf(row);
            EXPECT_EQ(call->FaxSent, 0);
            EXPECT_GT(call->EndTime.value, 0);
        } else if (r.ends) {
            // The call left the list for the history with its state.
            EXPECT_EQ(list->topLevelItemCount(), 0);
            const TOCALL* call = lastHistoryCall(f);
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->Result, r.state);
            EXPECT_EQ(call->FaxSent, r.code == 4 ? 1 : 0);
            EXPECT_GT(call->EndTime.value, 0);
        } else {
            EXPECT_EQ(OutgoingCalls::ToCallRowState(row), 1);
            EXPECT_EQ(f.StatusText(), "Page 1");
            EXPECT_EQ(row->text(4), "Page 1");
        }
        f.Call().State().LineHandedToFax = false;
        form_.reset();
    }
}

// =============================================================================================
// LineRobustness

using LineRobustness = LineTest;

TEST_F(LineRobustness, ACallerWhoHangsUpDuringTheAnswerIsHungUpAndTheLineReopened) {
    TMainForm& f = openForm();
    // The answer takes 3 s and the caller leaves after 1 s, so the connection that would stop the
    // guard does not come. Without the guard the call would stay in the answering state.
    sim_->setAnswerDelay(3000);
    FarEnd& far = ringing(1);
    f.Call().AnswerCall();
    EXPECT_TRUE(f.Call().AnswerGuardArmed());
    const std::int64_t start = clock_.ticks();
    clock_.advance(1000);
    far.hangUp();
    // Cleared after the caller left, so the first LineDrop seen is the guard's own hang-up.
    sim_->clearOps();
    ASSERT_TRUE(advanceUntil([&] { return sim_->count(Op::LineDrop) > 0; }, 12000));
    EXPECT_NEAR(double(clock_.ticks() - start), double(MainCall::kAnswerGuardMs), 40);
    EXPECT_TRUE(noted(109));
    EXPECT_FALSE(f.Call().AnswerGuardArmed());
    // Reset 3 s after the hang-up, reopened by the first tick 3 s after that.
    const std::int64_t dropped = clock_.ticks();
    ASSERT_TRUE(advanceUntil(
        [&] {
            return sim_->count(Op::LineOpen) > 0 && f.Call().State().Line &&
                   f.Call().State().Line->LineHandle() != 0;
        },
        9000));
    // 3 s to the reset, 3 s of rest and up to 2 s to the next tick make 8 s; the 100 ms are a
    // margin.
    EXPECT_LE(clock_.ticks() - dropped, 8100);
}

TEST_F(LineRobustness, TheAnswerGuardStopsAtTheConnection) {
    TMainForm& f = openForm();
    connected(2 | 8);
    EXPECT_FALSE(f.Call().AnswerGuardArmed());
    sim_->clearOps();
    // As long as the limit within which the test above sees the guard fire, so a guard still armed
    // would have dropped the call by now.
    clock_.advance(12000);
    EXPECT_EQ(sim_->count(Op::LineDrop), 0u);
    EXPECT_FALSE(noted(109));
}

TEST_F(LineRobustness, EventsDuringAHandlerWaitAndEventsDuringABoxAreHandledAtOnce) {
    TMainForm& f = openForm();
    // A disconnect while the 5007 box is open is handled at once.
    placedCall(f);
    bool endedInBox = false;
    onBox_ = [&](const MainBoxRequest&) {
        f.Call().OnLineEvent(kEvDisconnected, "0");
        // Noted inside the callback, while the box is still open. Checked after the box, the
        // result would not tell an event handled at once from one handled late.
        endedInBox = recorder_.has("OnCallOutDone 1");
    };
    f.Call().OnLineEvent(kEvOtherApplication, "Other Program");
    EXPECT_TRUE(asked_.empty());
    clock_.advance(0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].Text.find("N105 Other Program"), std::string::npos);
    EXPECT_EQ(asked_[0].TimeOutSeconds, 30);
    EXPECT_TRUE(endedInBox);
    // The callback refers to a local variable of this test, so it is taken out as soon as it has
    // done its work; the same goes for onEndCall below.
    onBox_ = nullptr;

    // An event that comes while a handler runs waits for it to return.
    placedCall(f);
    recorder_.events.clear();
    recorder_.onEndCall = [&](TMainForm& form) {
        // Raised in the middle of the idle event's handler. The digit has to wait, so "OnTone 3"
        // comes after "EndCall returns"; handled at once it would stand before it.
        form.Call().OnLineEvent(kEvDigit, "3");
        recorder_.events.push_back("EndCall returns");
    };
    f.Call().OnLineEvent(kEvCallIdle, "Call State Idle");
    recorder_.onEndCall = nullptr;
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"OnCallOutDone 1", "EndCall returns", "OnTone 3"}));
}

TEST_F(LineRobustness, BusyThenADisconnectAreBothHandledAndBusyIsReportedAtHalfASecond) {
    TMainForm& f = openForm();
    placedCall(f);
    recorder_.events.clear();
    const std::int64_t start = clock_.ticks();
    f.Call().OnLineEvent(kEvBusy, "Call State Busy");
    clock_.advance(100);
    f.Call().OnLineEvent(kEvDisconnected, "0");
    EXPECT_TRUE(recorder_.has("OnCallOutDone 1"));
    // The busy report still comes half a second after the busy signal: the placed call in
    // progress then takes it as a failed attempt (its own "OnDialError 64").
    QTreeWidgetItem* next = placedCall(f);
    EXPECT_FALSE(recorder_.has("OnDialError 64"));
    advanceUntil([&] { return recorder_.has("OnDialError 64"); }, 1000);
    EXPECT_NEAR(clock_.ticks() - start, 500, 20);
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"OnDialError 0", "OnCallOutDone 1",
                                                          "OnCallDisconnected", "OnDialError 64"}));
    EXPECT_EQ(next->text(4).toStdString(), "Failed 1 time Busy ");
    // The failed attempt's reset outlasts the caller-gone one.
    EXPECT_EQ(f.Call().ResetInterval(), 2000);
    // After a reset the late report of an earlier call is dropped.
    next->setData(0, kToCallStateRole, 1);
    f.Call().OnLineEvent(kEvMakeCallFailed, "x");
    f.Call().ResetCallState();
    // Longer than the half second of the report, so a report that had survived the reset would
    // have come by now.
    clock_.advance(600);
    EXPECT_FALSE(recorder_.has("OnDialError 4096"));
}

TEST_F(LineRobustness, ATickThatComesInsideAWaitOfATickIsSkipped) {
    int ticks = 0, nested = 0;
    bool inside = false;
    MainFormHooks hooks = recorder_.hooks();
    hooks.MainTimer = [&](TMainForm&) {
        if (inside) ++nested;
        if (++ticks == 1) {
            inside = true;
            // The first tick stays in its handler for 7 s while the clock goes on dispatching, so
            // several 2 s ticks fall due inside it. A tick let through would find inside set and
            // raise nested.
            platform::clock().waitDispatching(7000);
            inside = false;
        }
    };
    hooks_main_ = hooks;
    makeForm();
    clock_.advance(12000);
    EXPECT_EQ(nested, 0);
    // The skipped ticks must not stop the timer: more of them have to come once the long one has
    // returned.
    EXPECT_GE(ticks, 3);
}

// =============================================================================================
// LineCycle

using LineCycle = LineTest;

TEST_F(LineCycle, ACallTakenByTheTakeMessageActionEndsAndTheLineReopens) {
    // With connect on, the form opens the line by itself, so this test goes through the start-up
    // path and not through openForm.
    TMainForm& f = makeForm(nullptr, true);
    ASSERT_TRUE(advanceUntil([&] { return recorder_.has("OnModemConnected"); }, 10000));
    EXPECT_EQ(f.StatusText().toStdString(), "S32 Simulated Voice Modem");
    FarEnd& far = sim_->farEnd(0);
    far.offer();
    far.rings(2, 6000);
    ASSERT_TRUE(advanceUntil([&] { return recorder_.count("OnRing 1") == 2; }, 14000));
    named<QAction>(f, "TakeMessageMenu")->setEnabled(true);
    named<QAction>(f, "TakeMessageMenu")->trigger();
    EXPECT_EQ(f.Call().State().RingToAnswer, 0);
    EXPECT_TRUE(f.Call().State().AnswerRequested);
    // The engine gave the caller ID of a call without one at the second ring.
    EXPECT_TRUE(recorder_.has("OnCallerID 0 Unknown " + zeroNumber()));
    ASSERT_TRUE(advanceUntil([&] { return recorder_.has("OnCallConnected"); }, 5000));
    EXPECT_TRUE(f.Call().State().Answered);
    EXPECT_TRUE(noted(104));
    EXPECT_TRUE(recorder_.has("StartCallRecord Unknown 000-000-0000"));
    EXPECT_TRUE(recorder_.has("StartMailboxSession Unknown 000-000-0000 0 0"));

    sim_->clearOps();
    // Taken just before the hang-up; the limits on the drop and on the reopening are measured from
    // here.
    const std::int64_t hangUpAt = clock_.ticks();
    far.hangUp();
    // The first OnModemConnected came from the start, so a count of 2 means the line has been
    // opened again.
    ASSERT_TRUE(advanceUntil([&] { return recorder_.count("OnModemConnected") == 2; }, 15000));
    const auto drop = sim_->lastOp(Op::LineDrop);
    // The reset closes the line by shutting the engine down, unless the idle call closed it.
    const auto close = sim_->lastOp(Op::LineClose) ? sim_->lastOp(Op::LineClose)
                                                   : sim_->lastOp(Op::LineShutdown);
    const auto open = sim_->lastOp(Op::LineOpen);
    ASSERT_TRUE(drop && close && open);
    // The drop and the close may fall in the same millisecond, but the reopening has to come
    // strictly later, since the line rests in between.
    EXPECT_LE(drop->time, close->time);
    EXPECT_LT(close->time, open->time);
    // The reset 1 s after the hang-up drops the call and closes the line, and sets the reopen
    // after its rest, for a tick: the line is ready again within 5 s of the hang-up.
    EXPECT_GE(drop->time - hangUpAt, 1000);
    EXPECT_LE(drop->time - hangUpAt, 2100);
    EXPECT_LE(close->time - drop->time, 100);
    EXPECT_GT(open->time, close->time);
    EXPECT_LE(open->time - hangUpAt, 5000);
    EXPECT_EQ(f.StatusText().toStdString(), "S32 Simulated Voice Modem");
    EXPECT_EQ(f.Call().State().CallMode, 3);
}

// =============================================================================================
// CallCost

using CallCost = LineTest;

TEST_F(CallCost, BothPeriodsAreCountedEveryTickAndThePanelShowsTheirSum) {
    struct Row {
        int minutes;
        double first, second;
    };
    // The first 20 minutes cost 0.1 each and later ones 0.5. 10 minutes give 1.0 and nothing in
    // the second period; 25 minutes give 20 x 0.1 = 2.0 and 5 x 0.5 = 2.5, which the panel shows
    // as one sum of 4.5.
    for (const Row& r : {Row{10, 10 * 0.1, 0}, Row{25, 20 * 0.1, 5 * 0.5}}) {
        SCOPED_TRACE(r.minutes);
        TMainForm& f = makeForm([](CRegSetup& s) {
            s.Record().FirstMinutes = 20;
            s.Record().FirstRate = 0.1;
            s.Record().LaterRate = 0.5;
        });
        const TOCALL* call = OutgoingCalls::ToCallRecordOf(placedCall(f, [&](TOCALL& c) {
            c.NoCharge = 0;
            // TDateTime counts in days, so minutes are divided by 1440 to move the connection
            // back.
            c.ConnectTime = TDateTime::Now() - r.minutes / 1440.0;
        }));
        // One main timer tick. The form has not opened a line in this test: the cost follows from
        // the row in progress and its connect time.
        clock_.advance(2000);
        EXPECT_NEAR(call->FirstPeriodCost, r.first, 0.01);
        EXPECT_NEAR(call->SecondPeriodCost, r.second, 0.01);
        EXPECT_EQ(f.StatusPanelText(2),
                  CTString::FormatCurrency(call->FirstPeriodCost + call->SecondPeriodCost));
        EXPECT_EQ(f.StatusPanelGlyph(2), 5);
        EXPECT_EQ(f.StatusPanelGlyph(1), 4);
        EXPECT_EQ(f.StatusText().toStdString(), "Connected to Bob @ 5551234");
        form_.reset();
    }
    double first = 0, second = 0;
    // The length is given in seconds but the limit of the first period in minutes: 1500 s are 25
    // minutes, 20 at the first rate and 5 at the second. The two results come back through the
    // last arguments.
    MainCall::CallCost(25 * 60, 20, 0.1, 0.5, first, second);
    EXPECT_DOUBLE_EQ(first, 2.0);
    EXPECT_DOUBLE_EQ(second, 2.5);
}

TEST_F(LineEvents, AVolumeSetShowsTheSpeakerphoneButtonDownWhileTheLinesSpeakerphoneIsOn) {
    // Set before the form is made, as the tool bar whose button is checked here is built with the
    // window.
    hooks_main_.MakeToolBar = &MakeMainToolBar;
    TMainForm& f = openForm();
    connected(8);
    auto* frame = f.findChild<TFrame1*>();
    ASSERT_NE(frame, nullptr);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(f.Call().State().Line->SpeakerPhone(mode));
        // The switch is given 500 ms to take effect; the check after it makes sure the line has
        // really changed before the button is judged. Mode 1 switches the speakerphone on, mode 2
        // off.
        clock_.advance(500);
        ASSERT_EQ(f.Call().State().Line->SpeakerPhoneState(), mode == 1 ? 1 : 0);
        // The button is put up by hand first, so that finding it down for mode 1 can be due to the
        // volume event alone.
        frame->SpeakerphoneButton->setChecked(false);
        f.Call().OnPhoneEvent(kPhVolumeSet, "Volume set");
        EXPECT_EQ(frame->SpeakerphoneButton->isChecked(), mode == 1);
    }
}
