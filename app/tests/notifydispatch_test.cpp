// The notification pass of the main window: calls and pages into the to-call list, the
// question whether to abort, the e-mail jobs and the other senders, the mail results, and what
// the pass leaves alone.

#include "app/tests/notifyfixture.h"

#include "app/busname.h"
#include "foundation/gui/faximport.h"
#include "mailbox/callrecords.h"
#include "notify/mailjob.h"
#include "notify/sendmailobj.h"

#include <filesystem>
#include <fstream>

using namespace notifytest;

namespace {

// Tests in this class queue notifications with add or addPhone, run a pass either by calling
// DispatchNotifications directly or by advancing the test clock until the timer fires, then read
// the results. Calls show up as rows of the outgoing list, mail as queued job records, and LAN and
// YAC requests in the fixture's lan_ and yac_. Whatever is not yet due stays in Notifies(), so its
// count tells sent from pending. The last tests go the other way: mail and LAN results come back
// with a message id and must reach the call records carrying it.
class NotifyDispatchPass : public NotifyFormTest {};

std::string mailSettings(const std::string& recipients) {
    CSendMailObj s;
    s.Server = "127.0.0.1";
    s.From = "dovrin@example.org";
    s.SetRecipients(recipients);
    return s.ToText();
}

} // namespace

// The spacing is per notification, not per number. Three due notifications give four calls because
// the second one holds two usable numbers between its semicolons, and the blank piece must not
// become a row of its own.
TEST_F(NotifyDispatchPass, PhoneNotificationsBecomeCallsAMinuteApart) {
    addPhone("5551001");
    addPhone("5551002;  ;5551003"); // a blank piece is no number
    addPhone("5551004");
    addPhone("5559999", 3600); // not due yet
    form_->Notifications().DispatchNotifications();

    // The first notification's call is due at 3 and each further notification adds 60: 5551001 at
    // 3, both 5551002 and 5551003 at 63, 5551004 at 123. Had the blank piece counted, there would
    // be a fifth entry.
    EXPECT_EQ(dueTimes(), (std::vector<long>{3, 63, 63, 123}));
    ASSERT_EQ(rows(), 4);
    for (int i = 0; i < rows(); ++i) {
        const TOCALL* r = rec(i);
        SCOPED_TRACE(TOCALL::FieldText(r->Number));
        EXPECT_EQ(TOCALL::FieldText(r->Name), "Phone Notify");
        EXPECT_EQ(TOCALL::FieldText(r->MailBoxGUID), "5B00A01");
        EXPECT_EQ(r->Kind, 4);
        EXPECT_EQ(r->SessionDelay, 10000);
        EXPECT_EQ(r->Paged, 0);
        EXPECT_EQ(r->NoCharge, 1);
        EXPECT_EQ(r->DialAsIs, 0);
        EXPECT_EQ(r->DigitsOffOnConnect, 0);
        EXPECT_EQ(r->PlayFile, 0);
    }
    // The two numbers of one notification share its delay; the later one stays pending.
    ASSERT_EQ(form_->Notifies()->Count(), 1);
    EXPECT_EQ(form_->Notifies()->Items(0)->Number, "5559999");
    EXPECT_TRUE(asked_.empty()) << "nobody at the computer: no question";
}

// Digits win when present; an empty Digits falls back to PagerData. Both rows fill PagerData, so
// the first one also proves that it is ignored once there are digits.
TEST_F(NotifyDispatchPass, APageSendsTheDigitsElseTheCallersNumberAndText) {
    struct Row {
        const char* name;
        const char* digits;
        const char* sent;
    } const table[] = {
        {"with digits", "4321", "4321"},
        {"without digits", "", "5551234567 post-dial"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // The list outlives a row of the table, so it is emptied to let rec(0) be this row's call.
        form_->Outgoing().ToCallList()->clear();
        add([&](CMailBoxNotify& n) {
            n.Pager = true;
            n.Number = "5550000,,,,,";
            n.Digits = row.digits;
            n.PagerData = "5551234567 post-dial";
        });
        form_->Notifications().DispatchNotifications();
        ASSERT_EQ(rows(), 1);
        const TOCALL* r = rec(0);
        EXPECT_EQ(TOCALL::FieldText(r->Name), "To pager");
        EXPECT_EQ(TOCALL::FieldText(r->Number), "5550000,,,,,");
        // For a page, MessageFile holds the text to send rather than a file name.
        EXPECT_EQ(TOCALL::FieldText(r->MessageFile), row.sent);
        EXPECT_EQ(r->Paged, 1);
        EXPECT_EQ(form_->Notifies()->Count(), 0);
    }
}

// Ok is the Abort button here and Cancel is Send, so every answer but Ok lets the calls go out.
// The last two rows prepare Ok although no question is expected: if the box were shown after all,
// the pass would abort and the row counts would fail.
TEST_F(NotifyDispatchPass, OnlyAPressOfAbortAborts) {
    struct Row {
        const char* name;
        std::int64_t mouseAgo; // seconds since the mouse moved
        bool notifyNow;
        MsgBoxResult answer;
        bool asked;
        bool aborted;
    } const table[] = {
        {"present, Abort pressed", 10, false, MsgBoxResult::Ok, true, true},
        {"present, Send pressed or timed out", 10, false, MsgBoxResult::Cancel, true, false},
        {"present, another box is open", 10, false, MsgBoxResult::Busy, true, false},
        {"away for a minute", 60, false, MsgBoxResult::Ok, false, false},
        {"after Notify", 10, true, MsgBoxResult::Ok, false, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Both lists carry over between rows. A sending row leaves the notification due in an hour
        // pending, and without the clearing the next row would count two of them.
        form_->Outgoing().ToCallList()->clear();
        form_->Notifies()->Clear();
        asked_.clear();
        addPhone("5551001");
        addPhone("5551002");
        addPhone("5551003", 3600);
        // Presence is judged by the age of the last mouse move: 10 seconds ago counts as present,
        // 60 already as away.
        form_->Call().State().LastMouseMove = clock_.unixTime() - row.mouseAgo;
        form_->Notifications().SetNotifyNow(row.notifyNow);
        boxAnswer_ = row.answer;
        form_->Notifications().DispatchNotifications();

        ASSERT_EQ(asked_.size(), row.asked ? 1u : 0u) << "asked once per pass at most";
        if (row.asked) {
            EXPECT_EQ(asked_[0].TimeOutSeconds, 20);
            EXPECT_EQ(asked_[0].OkCaption, "Abort");
            EXPECT_EQ(asked_[0].CancelCaption, "Send");
            // Cancel, captioned "Send", is the default, so a box that nobody answers within its 20
            // seconds sends rather than drops the notifications.
            EXPECT_EQ(asked_[0].DefaultButton, MsgBoxDefault::Cancel);
            EXPECT_EQ(asked_[0].Text, form_->GetString(38));
        }
        // The flag from SetNotifyNow lasts for one pass; left set, it would suppress the question
        // in later passes too.
        EXPECT_FALSE(form_->Notifications().NotifyNow());
        if (row.aborted) {
            EXPECT_EQ(rows(), 0);
            EXPECT_EQ(form_->Notifies()->Count(), 0) << "also the one not yet due";
        } else {
            // The two due notifications became calls, and the one due in an hour is still waiting.
            EXPECT_EQ(rows(), 2);
            EXPECT_EQ(form_->Notifies()->Count(), 1);
        }
    }
}

TEST_F(NotifyDispatchPass, AnUnattendedRunSendsWithoutWaiting) {
    // The window's own box: unattended it answers with its default button, "Send".
    form_->SetTimedBox([](const MainBoxRequest& r) {
        return ShowMsgBox(r.Text, r.TimeOutSeconds, r.OkCaption, r.DefaultButton, r.CancelCaption);
    });
    addPhone("5551001");
    // A recent mouse move makes the pass ask, so the box set above is really reached.
    form_->Call().State().LastMouseMove = clock_.unixTime() - 10;
    form_->Notifications().DispatchNotifications();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(form_->Notifies()->Count(), 0);
}

TEST_F(NotifyDispatchPass, TheSendersGetTheirNotifications) {
    // The received fax the notification forwards.
    writeFileText(homePath("in.txt"), "page 1");
    int pages = 0;
    std::string error;
    ASSERT_TRUE(
        faximport::ImportFiles({homePath("in.txt")}, homePath("in.tif"), true, pages, error))
        << error;
    // One notification with four flags set must reach four destinations in a single pass. Digits
    // is filled as well, but with Pager unset it must not produce a page.
    CMailBoxNotify* n = add([&](CMailBoxNotify& n) {
        n.EMail = true;
        n.LAN = true;
        n.YAC = true;
        n.FaxForward = true;
        n.Number = "=5550100"; // dialled as it is
        n.FaxFiles = std::vector<std::string>{homePath("in.tif")};
        n.CallerName = "Alice";
        n.Digits = "77";
        n.SpecialText = "yac settings";
        n.MailSettings = mailSettings("1|owner@example.org");
        // LanNotify is empty until emplace creates its value, so this must come before the Id is
        // set.
        n.LanNotify.emplace();
        n.LanNotify->Id = 4711;
        n.Call.MessageId = 4711;
        n.Call.Time = 1700000000;
        RXCALL::SetField(n.Call.MessageFile, "/tmp/msg.wav");
    });
    ASSERT_NE(n, nullptr);
    form_->Notifications().DispatchNotifications();

    const std::vector<MailJobRecord> jobs = mailqueue::ReadJobs();
    ASSERT_EQ(jobs.size(), 1u);
    // The job's ID is the call's MessageId written as text, the same id by which MailResult later
    // finds the records.
    EXPECT_EQ(jobs[0].ID, "4711");
    EXPECT_EQ(jobs[0].HWND, DovrinBusName("Default"));
    EXPECT_EQ(jobs[0].Attachment, "/tmp/msg.wav");
    EXPECT_NE(jobs[0].To.find("owner@example.org"), std::string::npos);
    EXPECT_EQ(senderStarts_, 1);
    ASSERT_EQ(lan_.size(), 1u);
    EXPECT_EQ(lan_[0].Id, 4711);
    EXPECT_EQ(yac_, (std::vector<std::string>{"yac settings"}));
    // The fax forward is the one call: no phone or pager flag, no phone or pager call.
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Name), "Remote Fax");
    EXPECT_EQ(rec(0)->IsFax, 1);
    // The leading "=" of "=5550100" marks the number and is stripped before it reaches the call
    // list.
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Number), "5550100");
    EXPECT_EQ(form_->Notifies()->Count(), 0);

    // A pass without mail starts no sender.
    addPhone("5551001");
    form_->Notifications().DispatchNotifications();
    EXPECT_EQ(senderStarts_, 1);
}

// The "<reboot>0" command is consumed without scheduling anything, so RestartAt stays 0. The pass
// still lets go of the current call record, but only while no call is up.
TEST_F(NotifyDispatchPass, ARestartIsNeverMadeAndACallKeepsItsRecord) {
    RXCALL* current = &form_->Incoming().NewCallRecord()->Record;
    struct Row {
        const char* name;
        bool callUp;
        bool keepsRecord;
    } const table[] = {
        {"no call: the record is let go", false, false},
        {"a call is up: its record stays", true, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        add([](CMailBoxNotify& n) {
            n.Special = true;
            n.SpecialText = "<reboot>0";
        });
        // Set again for each row, since the first row's pass leaves the pointer null.
        form_->Call().State().CurrentCallRecord = current;
        form_->Call().State().MessengerActive = row.callUp;
        form_->Notifications().DispatchNotifications();
        EXPECT_EQ(form_->RestartAt(), 0);
        EXPECT_EQ(form_->Notifies()->Count(), 0) << "the command is dropped, not kept";
        EXPECT_EQ(form_->Call().State().CurrentCallRecord, row.keepsRecord ? current : nullptr);
        // The main timer later on restarts nothing either.
        clock_.advance(3 * 60 * 1000);
        EXPECT_EQ(form_->RestartAt(), 0);
    }
    // The last row leaves a call marked as up, so the state is put back before the fixture tears
    // the window down.
    form_->Call().State().MessengerActive = false;
}

// A message id may belong to several records: a and b share 42 and must both change, while other,
// with 43, must not. Sent and failed replace one another and leave kRxMessageTaken alone, but a
// later success keeps the earlier error text: "421 busy" remains after the mail went through.
TEST_F(NotifyDispatchPass, MailResultsMarkEveryRecordOfTheJob) {
    struct Result {
        int id;
        bool sent;
        const char* reason;
    };
    struct Row {
        const char* name;
        std::vector<Result> results;
        std::uint32_t flags;
        const char* error;
    } const table[] = {
        {"an unknown id changes nothing", {{999, true, ""}}, 0, ""},
        {"sent", {{42, true, ""}}, kRxEmailSent, ""},
        {"failed", {{42, false, "550 no such user"}}, kRxEmailFailed, "550 no such user"},
        {"failed, then sent: the last wins",
         {{42, false, "421 busy"}, {42, true, ""}},
         kRxEmailSent,
         "421 busy"},
        {"sent, then failed", {{42, true, ""}, {42, false, "552 too big"}}, kRxEmailFailed,
         "552 too big"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        form_->Incoming().ClearCallRecords();
        RXCALL* a = &form_->Incoming().NewCallRecord()->Record;
        RXCALL* b = &form_->Incoming().NewCallRecord()->Record;
        RXCALL* other = &form_->Incoming().NewCallRecord()->Record;
        a->MessageId = b->MessageId = 42;
        other->MessageId = 43;
        a->ResultFlags = b->ResultFlags = other->ResultFlags = kRxMessageTaken;
        // Writes the three unmarked records first, so the file read below has them even in the row
        // whose unknown id changes nothing.
        form_->Incoming().SaveCallHistory();
        for (const Result& r : row.results)
            form_->MailResult(r.id, r.sent, r.reason);
        for (RXCALL* r : {a, b}) {
            EXPECT_EQ(r->ResultFlags, kRxMessageTaken | row.flags);
            EXPECT_EQ(RXCALL::FieldText(r->MailErrorText), row.error);
        }
        EXPECT_EQ(other->ResultFlags, kRxMessageTaken);
        // The history file holds the change.
        std::ifstream in(form_->Incoming().CallHistoryFile(), std::ios::binary);
        // The history file is read as RXCALL structures lying back to back, and the loop ends at
        // the first read that cannot fill a whole one.
        std::vector<RXCALL> saved;
        RXCALL r{};
        while (in.read(reinterpret_cast<char*>(&r), sizeof r))
            saved.push_back(r);
        ASSERT_EQ(saved.size(), 3u);
        int marked = 0;
        for (const RXCALL& s : saved)
            if (s.MessageId == 42 && s.ResultFlags == (kRxMessageTaken | row.flags)) ++marked;
        // For the unknown id row.flags is 0, so the two records match with kRxMessageTaken alone.
        EXPECT_EQ(marked, 2);
    }
}

// The notification is due in 30 seconds, so the first pass, within one second, finds nothing to
// send. It shows the pending count in panel 3 and stretches the timer to kNotifyRetryMs; the next
// pass sends, clears the panel and stops the timer.
TEST_F(NotifyDispatchPass, TheTimerWaitsAMinuteWhileNotificationsArePending) {
    addPhone("5551001", 30);
    form_->Notifications().NotificationTimer()->setInterval(NotifyDispatch::kNotifyNowMs);
    clock_.advance(1000);
    EXPECT_EQ(form_->Notifies()->Count(), 1);
    EXPECT_EQ(form_->StatusPanelText(3), "1");
    EXPECT_EQ(form_->StatusPanelGlyph(3), 9);
    EXPECT_EQ(form_->StatusPanelHintText(3), form_->GetString(92));
    EXPECT_EQ(form_->Notifications().NotificationTimer()->interval(),
              NotifyDispatch::kNotifyRetryMs);
    EXPECT_EQ(rows(), 0);
    clock_.advance(NotifyDispatch::kNotifyRetryMs);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(form_->Notifies()->Count(), 0);
    EXPECT_EQ(form_->StatusPanelText(3), "");
    EXPECT_EQ(form_->StatusPanelGlyph(3), -1);
    EXPECT_FALSE(form_->Notifications().NotificationTimer()->running());
}

// LanNotifyFinished only stores the run. The main timer's tick then finds the record by its id,
// 77, copies the text into Note and drops the run along with its finish time.
TEST_F(NotifyDispatchPass, AFinishedLanRunReachesItsRecordAtTheNextTick) {
    RXCALL* r = &form_->Incoming().NewCallRecord()->Record;
    r->MessageId = 77;
    form_->Notifications().LanNotifyFinished(
        {77, {"HOST1"}, {"HOST2"}, "LAN: HOST1 took the message"});
    clock_.advance(TMainForm::kMainTimerMs);
    EXPECT_EQ(RXCALL::FieldText(r->Note), "LAN: HOST1 took the message");
    EXPECT_FALSE(form_->Notifications().LanRun().has_value()) << "the run is let go once shown";
    EXPECT_EQ(form_->Notifications().LanRunFinishedAt(), 0);
}

// Both runs finish before the tick, so the second must not overwrite the first while that is still
// waiting to be shown.
TEST_F(NotifyDispatchPass, TwoLanRunsFinishingInOneTickBothReachTheirRecords) {
    RXCALL* ring = &form_->Incoming().NewCallRecord()->Record;
    ring->MessageId = 81;
    RXCALL* message = &form_->Incoming().NewCallRecord()->Record;
    message->MessageId = 82;
    form_->Notifications().LanNotifyFinished({81, {"HOST1"}, {}, "LAN Notify successful"});
    form_->Notifications().LanNotifyFinished(
        {82, {"HOST1", "HOST2"}, {}, "All 2 LAN Notifies successful"});
    clock_.advance(TMainForm::kMainTimerMs);
    EXPECT_EQ(RXCALL::FieldText(ring->Note), "LAN Notify successful");
    EXPECT_EQ(RXCALL::FieldText(message->Note), "All 2 LAN Notifies successful");
}
