// Whole calls answered by the main window itself: the answer policy, caller ID, the phone book,
// the messenger with its greeting and recording, the history file and the incoming list, and
// the line made ready for the next call.

#include "app/tests/answerfixture.h"

#include "app/incominglist.h"
#include "app/notifydispatch.h"
#include "app/tocall.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/seams.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "notify/rxfaxform.h"
#include "platform/tapi/farfax.h"

#include <QTreeView>

#include <cmath>

using namespace answertest;
using platform::tapi::Op;

namespace {

// Zero crossings per second of the loud part of the samples: a tone's frequency, twice.
double loudFrequency(const std::vector<std::int16_t>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 2000) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last) return 0;
    int crossings = 0;
    for (std::size_t i = first + 1; i <= last; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return crossings / 2.0 / (double(last - first) / 8000.0);
}

struct Row {
    const char* name;
    int entryAction = -1; // -1: no phone-book entry
    int entryRing = 0;
    bool autoRec = false;
    int rings = 4;
    int answeredOnRing = 4; // 0: never; -1: by the timed auto-answer
    bool message = true;    // a message is recorded
    bool hangUpInGreeting = false;
    bool block = false;
};

class MainCallTest : public AnswerTest {
protected:
    std::int64_t ringStart_ = 0;
    std::int64_t ringAt(int n) const { return ringStart_ + std::int64_t(n - 1) * 6000; }
    std::int64_t answerAt() const {
        const auto* op = sim_->lastOp(Op::LineAnswer);
        return op ? op->time : -1;
    }
    void startCall(const Row& row) {
        sim_->clearOps();
        ringStart_ = clock_.ticks();
        ring("Alice", "5551234567", row.rings);
    }
    bool connected() {
        return form_->Call().State().Line && form_->Call().State().Line->IsConnected();
    }
    // Runs until the call is over and its record filed (the close timer ran) or the time is up.
    bool runCallToEnd(std::int64_t maxMs) {
        bool sawMessenger = false;
        return advanceUntil(
            [&] {
                sawMessenger = sawMessenger || form_->Call().State().Messenger;
                return sawMessenger && !form_->Call().State().Messenger &&
                       !form_->Call().MessengerWindowCloseTimer()->running();
            },
            maxMs);
    }
};

} // namespace

TEST_F(MainCallTest, AnsweredCalls) {
    const Row rows[] = {
        {"answer on ring 4 and take a message"},
        {"an entry that hangs up", 2, 0, false, 4, 1, false},
        {"an entry's ring 3 beats the schedule's 5", 0, 3, false, 4, 3, true},
        {"an entry's ring 14 never answers", 0, 14, false, 4, 0, false},
        {"the timed auto-answer records at once", -1, 0, true, 2, -1, true},
        {"the caller hangs up during the greeting", -1, 0, false, 4, 4, false, true},
        {"the Block button plays the solicitor greeting", -1, 0, false, 3, 2, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        book_.Clear();
        book_.Load(homePath("Contacts.xml"));
        if (row.entryAction >= 0)
            addEntry("Alice A.", "555-123-4567", row.entryAction, row.entryRing);
        std::filesystem::remove(homePath("RX Call History.log"));
        TMainForm& f = openForm([&](CRegSetup& s) {
            s.WriteString("AnswerOn", row.entryRing == 3 ? "5" : "4");
            s.WriteString("AutoRec", row.autoRec ? "1" : "0");
            s.WriteString("AutoTime", "6");
        });
        if (row.autoRec) f.Call().State().RingToAnswer = 0;
        startCall(row);
        if (row.block) {
            ASSERT_TRUE(advanceUntil([&] { return f.Call().State().RingCount >= 2; }, 13000));
            f.Call().BlockCallerButtonClick();
        }
        if (row.answeredOnRing == 0) {
            // Nobody answers: the ring hang-up ends the call 20 s after the last ring.
            ASSERT_TRUE(
                advanceUntil([&] { return f.Call().State().RingCount == row.rings; }, 40000));
            advanceUntil([] { return false; }, 25000, 100);
            EXPECT_EQ(answerAt(), -1);
            EXPECT_GE(sim_->count(Op::LineDrop), 1u);
            EXPECT_EQ(historySize(), sizeof(RXCALL));
            closeForm();
            continue;
        }
        ASSERT_TRUE(advanceUntil([&] { return answerAt() >= 0; }, 40000)) << notes();
        if (row.entryAction == 2) {
            // On caller ID, without waiting for a ring.
            EXPECT_LT(answerAt(), ringAt(3));
        } else if (row.answeredOnRing > 0 && !row.block) {
            EXPECT_EQ(answerAt(), ringAt(row.answeredOnRing)) << "asked inside the ring's handler";
        } else if (row.answeredOnRing < 0) {
            const std::int64_t late = answerAt() - ringAt(row.rings);
            EXPECT_GE(late, 6000);
            EXPECT_LE(late, 9000);
        }
        ASSERT_TRUE(advanceUntil([&] { return connected(); }, 5000));
        const std::int64_t connectedAt = clock_.ticks();
        if (row.entryAction == 2) {
            ASSERT_TRUE(advanceUntil([&] { return !connected(); }, 4000));
            EXPECT_LE(clock_.ticks() - connectedAt, 3000);
            EXPECT_EQ(f.Call().State().Messenger, nullptr);
            ASSERT_EQ(f.Incoming().Records().Count(), 1);
            EXPECT_NE(f.Incoming().Records().First()->Record.ResultFlags & 2, 0u);
            EXPECT_TRUE(
                RXCALL::FieldText(f.Incoming().Records().First()->Record.MessageFile).empty());
            closeForm();
            continue;
        }
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 3000));
        // The caller's row shows who is on the line while the call goes on.
        ASSERT_GT(f.Incoming().Model()->rowCount(), 0);
        EXPECT_EQ(f.Incoming().ListView()->model()->index(0, 2).data().toString().toStdString(),
                  "555-123-4567");
        if (row.autoRec) {
            EXPECT_EQ(f.Call().SessionMode(), 5);
        }
        EXPECT_EQ(f.Call().SessionMailboxGUID(), kMain);
        if (row.hangUpInGreeting) {
            clock_.advance(1300);
            far().hangUp();
        } else if (row.block) {
            EXPECT_TRUE(f.Call().State().Messenger->SetupInUse().HangUpAfterGreeting);
        } else if (!row.autoRec) {
            ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                                  clock_.ticks()); },
                                     8000))
                << "no beep";
            EXPECT_TRUE(far().heardTone(kMainHz, connectedAt + 1000, connectedAt + 1800))
                << "the greeting plays about 1 s after the connect";
            clock_.advance(600);
            far().sendTone(kVoiceHz, 3000, 8000);
        } else {
            far().sendTone(kVoiceHz, 3000, 8000);
        }
        ASSERT_TRUE(runCallToEnd(60000)) << notes();
        ASSERT_GE(f.Incoming().Records().Count(), 1);
        const RXCALL& r = f.Incoming().Records().Last()->Record;
        EXPECT_EQ(historySize(), sizeof(RXCALL));
        EXPECT_EQ(RXCALL::FieldText(r.Number), "555-123-4567");
        if (row.message) {
            EXPECT_EQ(RXCALL::FieldText(r.MailBoxGUID), kMain);
        }
        const std::string file = RXCALL::FieldText(r.MessageFile);
        if (row.message) {
            ASSERT_FALSE(file.empty());
            EXPECT_EQ(std::filesystem::path(file).parent_path(),
                      std::filesystem::path(homePath("Messages")));
            const std::string info = SoxInfo(file);
            EXPECT_NE(info.find("8000"), std::string::npos) << info;
            EXPECT_NE(info.find("16-bit"), std::string::npos) << info;
            EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
            EXPECT_NEAR(loudFrequency(SoxSamples(file)), kVoiceHz, 60);
            // The list shows the caller at the top.
            ASSERT_GT(f.Incoming().Model()->rowCount(), 0);
            const QModelIndex top = f.Incoming().ListView()->model()->index(0, 1);
            EXPECT_EQ(top.data().toString().toStdString(),
                      row.entryAction >= 0 ? "Alice A." : "Alice");
            EXPECT_EQ(top.siblingAtColumn(2).data().toString().toStdString(), "555-123-4567");
            EXPECT_FALSE(top.siblingAtColumn(5).data().toString().isEmpty());
        } else {
            EXPECT_TRUE(file.empty() || !std::filesystem::exists(file));
        }
        // The line is reset after the call and ready for the next one.
        ASSERT_TRUE(advanceUntil(
            [&] {
                return !f.Call().State().MessengerActive && f.Call().State().Line &&
                       sim_->lineIsOpen(0) && !connected();
            },
            8000));
        if (row.answeredOnRing == 4) {
            startCall(row);
            ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 30000));
            ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                                  clock_.ticks()); },
                                     8000));
            clock_.advance(600);
            far().sendTone(kVoiceHz, 2000, 8000);
            ASSERT_TRUE(runCallToEnd(60000));
            const int before = row.message ? 1 : int(f.Incoming().Records().Count()) - 1;
            EXPECT_EQ(f.Incoming().Records().Count(), before + 1);
            EXPECT_EQ(historySize(), std::uintmax_t(before + 1) * sizeof(RXCALL));
            EXPECT_FALSE(
                RXCALL::FieldText(f.Incoming().Records().Last()->Record.MessageFile).empty());
        }
        closeForm();
    }
}

// A caller rings back soon after the previous call: the line is made ready between the calls
// without cutting him off, he is answered with his own caller ID and his message is kept.
TEST_F(MainCallTest, CallsBackToBack) {
    struct Gap {
        const char* name;
        int gapMs;            // from the first caller's hang-up to the next offer
        bool hangUpAtAnswer;  // the first caller hangs up 1 s after the answer
    };
    const Gap gaps[] = {
        {"rings 0.1 s after the hang-up", 100, false},
        {"rings 1 s after the hang-up", 1000, false},
        {"rings 3 s after the hang-up", 3000, false},
        {"rings 8 s after the hang-up", 8000, false},
        {"the first caller hangs up 1 s after the answer", 0, true},
    };
    for (const Gap& gap : gaps) {
        SCOPED_TRACE(gap.name);
        TMainForm& f = openForm();
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(advanceUntil([&] { return answerAt() >= 0; }, 40000)) << notes();
        std::int64_t hungUpAt = 0;
        if (gap.hangUpAtAnswer) {
            advanceUntil([&] { return clock_.ticks() >= answerAt() + 1000; }, 2000);
            far().hangUp();
            hungUpAt = clock_.ticks();
        } else {
            ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 3000));
            clock_.advance(3500);
            far().hangUp();
            hungUpAt = clock_.ticks();
        }
        clock_.advance(gap.gapMs);
        sim_->clearOps();
        ring("Frank", "5550005555", 6);
        // The program sees the call within 5 s of the hang-up, and nothing drops it.
        ASSERT_TRUE(advanceUntil(
            [&] { return f.Call().State().Line && f.Call().State().Line->HoldsUnansweredCall(); },
            std::max<std::int64_t>(0, hungUpAt + 5000 - clock_.ticks())))
            << notes();
        // Answered: no reset closed the line under the ringing call.
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000))
            << notes();
        EXPECT_EQ(f.Call().State().Messenger->SetupInUse().CallerNumber, "555-000-5555");
        ASSERT_TRUE(speakAfterTheBeep(kSalesHz, 2000));
        ASSERT_TRUE(runCallToEnd(60000)) << notes();

        ASSERT_EQ(f.Incoming().Records().Count(), 2u) << notes();
        const RXCALL& first = f.Incoming().Records().First()->Record;
        const RXCALL& second = f.Incoming().Records().Last()->Record;
        EXPECT_EQ(RXCALL::FieldText(first.Number), "555-123-4567");
        EXPECT_EQ(RXCALL::FieldText(second.Number), "555-000-5555");
        EXPECT_EQ(RXCALL::FieldText(second.Name), "Frank");
        EXPECT_NE(first.MessageId, second.MessageId);
        if (!gap.hangUpAtAnswer) {
            const std::string file = RXCALL::FieldText(first.MessageFile);
            ASSERT_FALSE(file.empty());
            EXPECT_NEAR(loudFrequency(SoxSamples(file)), kVoiceHz, 60);
        }
        const std::string file = RXCALL::FieldText(second.MessageFile);
        ASSERT_FALSE(file.empty());
        EXPECT_NEAR(loudFrequency(SoxSamples(file)), kSalesHz, 80);
        EXPECT_EQ(historySize(), 2 * sizeof(RXCALL));
        closeForm();
    }
}

// A call of the scheduler: the one that asks to be recorded files its recording as a record
// of its own (its name, number and id); the other files none.
TEST_F(MainCallTest, ScheduledCallsRecords) {
    for (const bool recordCall : {true, false}) {
        SCOPED_TRACE(recordCall ? "the call is recorded" : "the call is not recorded");
        TMainForm& f = openForm();
        ASSERT_TRUE(leaveMessage(f)) << notes();
        ASSERT_EQ(f.Incoming().Records().Count(), 1u);
        const std::int32_t firstId = f.Incoming().Records().First()->Record.MessageId;
        sim_->clearOps();
        std::unique_ptr<TOCALL> call = f.Outgoing().NewToCall();
        TOCALL::SetField(call->Number, "5550123");
        TOCALL::SetField(call->Name, "Sched \"Rent\" to Bob");
        TOCALL::SetField(call->MailBoxGUID, kMain);
        call->Kind = 5;
        call->PlayFile = 1;
        call->RecordCall = recordCall ? 1 : 0;
        call->DueTime = TDateTime::Now();
        ASSERT_NE(f.Outgoing().AddToCallList(call.get()), 0);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 20000))
            << notes();
        clock_.advance(1500);
        far().sendTone(kSalesHz, 2000, 8000);
        clock_.advance(2500);
        far().hangUp();
        ASSERT_TRUE(runCallToEnd(60000)) << notes();
        if (!recordCall) {
            EXPECT_EQ(f.Incoming().Records().Count(), 1u) << notes();
        } else {
            ASSERT_EQ(f.Incoming().Records().Count(), 2u) << notes();
            const RXCALL& placed = f.Incoming().Records().Last()->Record;
            EXPECT_EQ(RXCALL::FieldText(placed.Name), "Sched \"Rent\" to Bob");
            EXPECT_NE(RXCALL::FieldText(placed.Number), "");
            EXPECT_NE(placed.MessageId, 0);
            EXPECT_NE(placed.MessageId, firstId);
            EXPECT_FALSE(RXCALL::FieldText(placed.MessageFile).empty());
        }
        for (const CallRecordNode& node : f.Incoming().Records())
            EXPECT_NE(node.Record.MessageId, 0);
        closeForm();
    }
}

// The window is shut down while a caller records and lives on afterwards: its history stays
// as the shutdown saved it, and nothing starts again.
TEST_F(MainCallTest, AWindowKeptAfterItsShutdownKeepsItsHistory) {
    TMainForm& f = openForm();
    ASSERT_TRUE(leaveMessage(f)) << notes();
    ASSERT_TRUE(advanceUntil(
        [&] { return sim_->lineIsOpen(0) && !f.Call().State().MessengerActive; }, 10000));
    ring("Alice", "5551234567", 4);
    ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000));
    ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 3000));
    clock_.advance(1400);
    // The first call's messenger, let go but not freed yet, goes with the shutdown.
    f.Shutdown();
    const std::uintmax_t saved = historySize();
    EXPECT_EQ(saved, 2 * sizeof(RXCALL)) << "the part recorded is kept";
    clock_.advance(5000);
    EXPECT_EQ(historySize(), saved);
    EXPECT_FALSE(f.Call().ResetTAPITimer()->running());
    EXPECT_FALSE(f.Call().MessengerWindowCloseTimer()->running());
}

// A notification pass while a caller rings (the last call's, say) leaves him his record: he
// is answered with his own caller ID, and his message goes into that one record.
TEST_F(MainCallTest, ANotificationPassWhileACallerRings) {
    TMainForm& f = openForm();
    ring("Frank", "5550005555", 4);
    ASSERT_TRUE(advanceUntil([&] { return f.Call().State().CurrentCallRecord != nullptr; }, 14000));
    ASSERT_FALSE(f.Call().State().Line->IsConnected());
    f.Notifications().DispatchNotifications();
    ASSERT_NE(f.Call().State().CurrentCallRecord, nullptr) << "the ringing caller lost his record";
    ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 30000))
        << notes();
    EXPECT_EQ(f.Call().State().Messenger->SetupInUse().CallerNumber, "555-000-5555");
    ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 2000));
    ASSERT_TRUE(runCallToEnd(60000)) << notes();
    ASSERT_EQ(f.Incoming().Records().Count(), 1u);
    EXPECT_EQ(RXCALL::FieldText(f.Incoming().Records().First()->Record.Name), "Frank");
    EXPECT_FALSE(RXCALL::FieldText(f.Incoming().Records().First()->Record.MessageFile).empty());
}

// A fax caller who hangs up while a page comes in (or right after the first page): the fax
// window ends, the pages that came whole are kept with their record, and the next caller
// finds the line free.
TEST_F(MainCallTest, AFaxCallerWhoHangsUpMidPage) {
    struct Case {
        const char* name;
        int pagesBeforeHangUp; // whole pages received before the caller hangs up
    };
    const Case cases[] = {{"during the first page", 0}, {"during the second page", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailboxHooks mh = GetMailboxHooks();
        mh.rxFaxForm = &MakeRXFaxWindow;
        SetMailboxHooks(mh);
        TMainForm& f = openForm([](CRegSetup& s) { s.WriteString("RXFaxCloseDelay", "1000"); });
        CMailBoxNode* box = FindMailboxByGUID(kMain);
        ASSERT_NE(box, nullptr);
        box->GreetingFlags = kGreetReceiveFax;
        box->OtherFlags |= kMbAcceptsFax;
        const std::string file = homePath("two.tif");
        ASSERT_TRUE(writeStripedFax(file, 2, 1100, 300));
        far().sendFax(file);
        ring("Fax", "5550009999", 4);
        ASSERT_TRUE(advanceUntil(
            [&] {
                return f.Call().State().Messenger && f.Call().State().Messenger->State().FaxWindow;
            },
            60000))
            << notes();
        // Into the page after the whole ones.
        if (c.pagesBeforeHangUp == 0) {
            clock_.advance(12000);
            ASSERT_EQ(far().faxResult().pages, 0);
        } else {
            ASSERT_TRUE(advanceUntil([&] { return far().faxResult().pages >= c.pagesBeforeHangUp; },
                                     120000))
                << notes();
            clock_.advance(3000);
        }
        ASSERT_FALSE(far().faxResult().done);
        far().hangUp();
        ASSERT_TRUE(advanceUntil(
            [&] {
                return !f.Call().State().LineHandedToFax && !f.Call().State().Messenger &&
                       !f.Call().MessengerWindowCloseTimer()->running() && sim_->lineIsOpen(0);
            },
            60000))
            << notes();
        ASSERT_EQ(f.Incoming().Records().Count(), 1u) << notes();
        const RXCALL& r = f.Incoming().Records().Last()->Record;
        EXPECT_EQ(RXCALL::FieldText(r.Number), "555-000-9999");
        if (c.pagesBeforeHangUp > 0) {
            EXPECT_EQ(r.Kind, kRxFax);
            EXPECT_GE(r.FaxPages, c.pagesBeforeHangUp) << "the whole pages are kept";
            EXPECT_TRUE(std::filesystem::exists(RXCALL::FieldText(r.MessageFile)));
        }
        // The next caller is answered.
        sim_->clearOps();
        ring("Bob", "5550001111", 4);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000))
            << notes();
        far().hangUp();
        ASSERT_TRUE(runCallToEnd(60000)) << notes();
        closeForm();
    }
}

// Keys pressed while the message records: however the call goes on, no two records of it
// share a message id.
TEST_F(MainCallTest, AKeyDuringTheRecording) {
    for (const char* key : {"#", "*", "0", "5"}) {
        SCOPED_TRACE(key);
        TMainForm& f = openForm();
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000));
        ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 2000));
        clock_.advance(2500);
        far().keys(key);
        clock_.advance(4000);
        far().sendTone(kSalesHz, 2000, 8000);
        clock_.advance(8000);
        far().hangUp();
        ASSERT_TRUE(runCallToEnd(60000)) << notes();
        std::vector<std::int32_t> ids;
        for (const CallRecordNode& node : f.Incoming().Records()) {
            if (node.Record.MessageId == 0) continue;
            EXPECT_EQ(std::count(ids.begin(), ids.end(), node.Record.MessageId), 0)
                << "two records with the id " << node.Record.MessageId << "\n" << notes();
            ids.push_back(node.Record.MessageId);
        }
        EXPECT_GE(ids.size(), 1u);
        closeForm();
    }
}

// A fax heard after the beep: the window hands the call to fax reception, and what the caller
// said before stays the call's message, with a record of its own, whether a fax then comes (a
// fax machine) or not (a whistle at the fax tone's pitch).
TEST_F(MainCallTest, AFaxHeardWhileTheMessageRecords) {
    struct Case {
        const char* name;
        bool faxMachine;
    };
    const Case cases[] = {{"a whistle taken for a fax", false}, {"a fax machine", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMailboxHooks seams(GetMailboxHooks());
        seams.set(&MailboxHooks::rxFaxForm, &MakeRXFaxWindow);
        int recordsDone = 0;
        seams.set(&MailboxHooks::events, [&](MailboxEvent e, const std::vector<std::string>&) {
            recordsDone += e == MailboxEvent::RecordDone;
        });
        TMainForm& f = openForm();
        CMailBoxNode* box = FindMailboxByGUID(kMain);
        ASSERT_NE(box, nullptr);
        box->OtherFlags |= kMbAcceptsFax;
        const std::string fax = homePath("page.tif");
        ASSERT_TRUE(writeStripedFax(fax, 1, 300, 400));
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000));
        ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 2000));
        clock_.advance(2500);
        if (c.faxMachine)
            far().sendFax(fax);
        else
            far().sendTone(1100, 2500, 8000);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().LineHandedToFax; }, 10000))
            << notes();
        if (c.faxMachine)
            advanceUntil([&] { return far().faxResult().done; }, 120000);
        else
            clock_.advance(4000);
        if (connected()) far().hangUp();
        ASSERT_TRUE(runCallToEnd(120000)) << notes();
        far().stopFax();

        const CallRecordNode* message = nullptr;
        const CallRecordNode* received = nullptr;
        for (const CallRecordNode& node : f.Incoming().Records()) {
            const std::string file = RXCALL::FieldText(node.Record.MessageFile);
            if (file.empty()) continue;
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
            (node.Record.Kind == kRxFax ? received : message) = &node;
        }
        ASSERT_NE(message, nullptr) << "the message recorded before the fax\n" << notes();
        EXPECT_EQ(message->Record.Kind, kRxVoice);
        EXPECT_GE(message->Record.Length, 1);
        EXPECT_EQ(received != nullptr, c.faxMachine) << notes();
        // The automation clients hear that the recording ended, once.
        EXPECT_EQ(recordsDone, 1);
        // No recording or fax of the call is left without its record.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(homePath("Messages"), ec)) {
            if (e.path().extension() != ".wav" && e.path().extension() != ".tif") continue;
            bool named = false;
            for (const CallRecordNode& node : f.Incoming().Records())
                named = named || std::filesystem::path(RXCALL::FieldText(node.Record.MessageFile))
                                         .filename() == e.path().filename();
            EXPECT_TRUE(named) << "no record for " << e.path().filename();
        }
        closeForm();
        std::filesystem::remove_all(homePath("Messages"), ec);
    }
}

// A fax to a mailbox that takes none: refused once, the call ends a few seconds later and its
// record says so; a message the caller left before the fax tone keeps its record.
TEST_F(MainCallTest, AFaxTheMailboxRefuses) {
    struct Case {
        const char* name;
        bool spokeFirst;
    };
    const Case cases[] = {{"a fax machine in the greeting", false},
                          {"a whistle after the message", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMailboxHooks seams(GetMailboxHooks());
        seams.set(&MailboxHooks::rxFaxForm, &MakeRXFaxWindow);
        int recordsDone = 0;
        seams.set(&MailboxHooks::events, [&](MailboxEvent e, const std::vector<std::string>&) {
            recordsDone += e == MailboxEvent::RecordDone;
        });
        TMainForm& f = openForm();
        CMailBoxNode* box = FindMailboxByGUID(kMain);
        ASSERT_NE(box, nullptr);
        box->OtherFlags &= ~std::uint32_t(kMbAcceptsFax);
        const std::string fax = homePath("page.tif");
        ASSERT_TRUE(writeStripedFax(fax, 1, 300, 400));
        sim_->clearOps();
        ring("Alice", "5551234567", 4);
        ASSERT_TRUE(advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000));
        if (c.spokeFirst) {
            ASSERT_TRUE(speakAfterTheBeep(kVoiceHz, 2000));
            clock_.advance(2500);
            far().sendTone(1100, 2500, 8000);
        } else {
            clock_.advance(500);
            far().sendFax(fax);
        }
        auto refused = [&] {
            TMailBoxIOForm* m = f.Call().State().Messenger;
            return m && (m->CallRecord()->ResultFlags & kRxFaxRejected);
        };
        ASSERT_TRUE(advanceUntil(refused, 15000)) << notes();
        const std::int64_t refusedAt = clock_.ticks();
        // The call's notes, kept before the line's reset starts the next call's.
        std::string callNotes;
        auto hungUp = [&] {
            if (notes().size() > callNotes.size()) callNotes = notes();
            return !connected();
        };
        // Stopped 1 s after the refusal, closed 4 s later, the line reset 3 s after that.
        EXPECT_TRUE(advanceUntil(hungUp, 12000))
            << "still on the line " << clock_.ticks() - refusedAt << " ms after the refusal\n"
            << notes();
        EXPECT_GE(sim_->count(Op::LineDrop), 1u);
        if (connected()) far().hangUp();
        ASSERT_TRUE(advanceUntil(
            [&] {
                return !f.Call().State().Messenger &&
                       !f.Call().MessengerWindowCloseTimer()->running();
            },
            60000))
            << notes();
        far().stopFax();

        auto count = [](const std::string& text, const std::string& what) {
            std::size_t n = 0;
            for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(callNotes, "does not accept faxes: refused"), 1u) << callNotes;
        EXPECT_EQ(f.Call().State().Messenger, nullptr);
        EXPECT_FALSE(f.Call().RXFaxTimer()->running());
        ASSERT_EQ(f.Incoming().Records().Count(), 1) << notes();
        const RXCALL& r = f.Incoming().Records().First()->Record;
        EXPECT_EQ(r.ResultFlags & kRxFaxRejected, std::uint32_t(kRxFaxRejected));
        EXPECT_EQ(count(RXCALL::FieldText(r.Note), "This mailbox does not accept faxes"), 1u)
            << RXCALL::FieldText(r.Note);
        const std::string file = RXCALL::FieldText(r.MessageFile);
        if (c.spokeFirst) {
            ASSERT_FALSE(file.empty()) << "the message recorded before the fax tone";
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(r.Kind, kRxVoice);
            EXPECT_GE(r.Length, 1);
        }
        EXPECT_EQ(recordsDone, c.spokeFirst ? 1 : 0);
        // No recording of the call is left without its record.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(homePath("Messages"), ec)) {
            if (e.path().extension() != ".wav" && e.path().extension() != ".tif") continue;
            EXPECT_EQ(std::filesystem::path(file).filename(), e.path().filename())
                << "no record for " << e.path().filename();
        }
        closeForm();
        std::filesystem::remove_all(homePath("Messages"), ec);
    }
}
