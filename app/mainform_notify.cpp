// The notification timer and its dispatch pass: phone and pager calls into the to-call list,
// e-mail jobs for the mail sender, LAN, YAC and fax-forward through their senders; the mail
// sender's results; the LAN run's result; the "Notify" command and the pending-notification
// window.

#include "app/busname.h"
#include "app/incominglist.h"
#include "app/mainform.h"
#include "app/phonebooktab.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "notify/mailnotify.h"
#include "notify/notificationqueform.h"
#include "notify/sendmailobj.h"
#include "notify/yacsetup.h"
#include "platform/safeformat.h"

#include <QAction>

#include <algorithm>
#include <cstdlib>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers have to drop the blanks themselves, as QueueNotifyCalls does.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        // A separator at the very end leaves start equal to the text's size, which find and substr
        // still accept, so the last piece comes out empty.
        start = end + 1;
    }
    return out;
}

bool hasVisible(const std::string& text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative and accented text would count as blank.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// The break goes before each line rather than between lines, so a list logged after a label starts
// on its own line. An empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\r\n" + line;
    return out;
}

} // namespace

void TMainForm::ConnectNotifyControls() {
    NotificationTimer->setOnTimer([this] { NotificationTimerTimer(); });
    // Enabled and stopped (interval 0): setting an interval starts it, as its starters expect.
    NotificationTimer->setInterval(0);
    NotificationTimer->setEnabled(true);
    connect(PendingNotificationsMenu, &QAction::triggered, this,
            &TMainForm::PendingNotificationsMenuClick);
    if (NotifyMenu) connect(NotifyMenu, &QAction::triggered, this, &TMainForm::DoNotifyMenuClick);
}

// =============================================================================================
// The timer and the pass

void TMainForm::NotificationTimerTimer() {
    if (!Notifies) {
        NotificationTimer->setInterval(0);
        return;
    }
    // A pass that waits inside a sender is still running: this run comes again.
    if (inDispatch_) return;
    // With nothing queued but a messenger still up, the interval is left running, so a later tick
    // makes the pass that can release the current call's record.
    if (Notifies->Count() == 0 && Call().State().Messenger) return;
    // Stopped before the pass and started again below if something is still queued. An empty queue
    // leaves the timer idle until an interval is set again.
    NotificationTimer->setInterval(0);
    DispatchNotifications();
    // Tested a second time because other work can run while a sender waits, and the queue may be
    // gone by then.
    if (!Notifies) return;
    // What remains was not yet due, was added during the pass, or was not reached because the pass
    // failed.
    if (Notifies->Count() > 0) {
        SetStatusPanel(3, std::to_string(Notifies->Count()), 9);
        StatusPanelHint(3, GetString(92));
        NotificationTimer->setInterval(kNotifyRetryMs);
    } else {
        SetStatusPanel(3, "", -1);
        StatusPanelHint(3, "");
    }
    if (NotificationQueForm) {
        try {
            NotificationQueForm->ShowNotifications(Notifies.get());
        } catch (...) {
        }
    }
}

// Works in three steps: collect the keys of the due notifications, ask the user if needed, then
// walk the keys and hand each notification to its senders. inDispatch_ guards the whole run, since
// a sender that waits can let the timer fire again.
void TMainForm::DispatchNotifications() {
    if (!Notifies || inDispatch_) return;
    inDispatch_ = true;
    const MainFormHooks& hooks = GetMainFormHooks();
    // One mail object serves the whole pass. Its fields are filled again for each e-mail
    // notification, and the mail sender is started once, after the walk.
    CMailNotify mail;
    mail.HWND = DovrinBusName(Profile);
    // Seconds from now until the first notification's calls are due; it grows by 60 per
    // notification handled.
    std::int64_t delay = 3;
    bool queuedMail = false;
    try {
        // Decided before the walk: which notifications are due, and whether the user is asked.
        const TDateTime dueBy = TDateTime::Now();
        std::vector<std::uint64_t> due;
        bool acts = false;
        for (int i = 0; i < Notifies->Count(); ++i) {
            const CMailBoxNotify* n = Notifies->Items(i);
            if (n->Deleted || n->DueTime > dueBy) continue;
            due.push_back(n->Key);
            // LAN, YAC and fax-forward do not count here: a pass with nothing else due goes out
            // without asking.
            acts = acts || n->Pager || n->Phone || n->Special || n->EMail;
        }
        const bool aborted = acts && AskAbortNotifications();
        if (!aborted) {
            for (const std::uint64_t key : due) {
                // The senders may wait and let other work run: each item is found again.
                CMailBoxNotify* found = Notifies ? Notifies->FindByKey(key) : nullptr;
                if (!found || found->Deleted) continue;
                // Marked before anything is sent, so a sender that throws or waits cannot cause
                // the same notification to go out twice. The entry itself is removed by the purge
                // at the end.
                found->Deleted = true;
                // A copy, because the queue's own item may disappear while a sender waits.
                const CMailBoxNotify n = *found;
                const std::string type = n.Call.Kind == kRxFax ? "Fax" : "Voice";
                if (n.Pager || n.Phone) QueueNotifyCalls(&n.Call, &n, delay);
                if (n.Special && n.SpecialText.find("<reboot>") != std::string::npos)
                    Log("a notification asks to restart the computer (" + n.SpecialText +
                        "); not restarting");
                if (n.EMail) {
                    Log("Posting Email");
                    // ApplyMailResult finds the call records by this same MessageId when it is
                    // given a mail's result.
                    mail.ID = n.Call.MessageId;
                    mail.Name = n.CallerName;
                    mail.Number = RXCALL::FieldText(n.Call.Number);
                    mail.Attachment = RXCALL::FieldText(n.Call.MessageFile);
                    mail.Digits = n.Digits;
                    mail.Length = n.Call.Length;
                    if (auto when = TDateTime::FromUnixSeconds(n.Call.Time)) mail.Time = *when;
                    mail.Type = type;
                    CSendMailObj settings(n.MailSettings);
                    mail.SetMailSettings(settings);
                    if (mail.QueueMails() == 0 && !mail.ErrorText.empty()) Log(mail.ErrorText);
                    queuedMail = true;
                }
                if (n.LAN && n.LanNotify) {
                    if (hooks.StartLanNotify)
                        hooks.StartLanNotify(*this, *n.LanNotify);
                    else
                        logSkipped("the LAN notification");
                }
                if (n.YAC) {
                    if (hooks.YacBroadcast)
                        hooks.YacBroadcast(*this, n.SpecialText);
                    else
                        logSkipped("the YAC broadcast");
                }
                if (n.FaxForward) {
                    if (hooks.QueueFaxForward)
                        hooks.QueueFaxForward(*this, n);
                    else
                        logSkipped("the fax forward");
                }
                // The first notification's calls are due after 3 seconds, the second's after 63,
                // the third's after 123. The step is added even when a notification queued no
                // call.
                delay += 60;
            }
            Log("Done notifications");
            // The record of a call still up stays: its end needs it. A call is up from its
            // offering on: the record of a caller still ringing is the one he is answered with.
            const bool callUp = Call().State().Messenger || Call().State().MessengerActive ||
                                (Call().State().Line && (Call().State().Line->CallHandle() != 0 ||
                                                         Call().State().Line->IsCallAlive()));
            if (!callUp) Call().State().CurrentCallRecord = nullptr;
            if (queuedMail && !mail.StartMailSender()) Log(mail.ErrorText);
        }
    } catch (...) {
        // A failure ends the walk. If the second of three due notifications throws, the first two
        // are already marked and get purged, while the third stays queued for the retry.
        Log("\t!EDispatchNotifications");
    }
    // Purging waits until the walk is over, and is also reached after an abort or an exception.
    if (Notifies) Notifies->PurgeDeleted();
    inDispatch_ = false;
}

// True means the user aborted and the queue was cleared; false means send.
bool TMainForm::AskAbortNotifications() {
    if (NotifyNow) {
        // The flag is used up here: it spares one pass the question after the user has asked for a
        // notification himself.
        NotifyNow = false;
        return false;
    }
    // The question is put only if the mouse moved within the last minute. With a last move at
    // 1000, it is asked up to 1059; from 1060 on the pass sends at once. The main timer's tick
    // keeps LastMouseMove current.
    if (now() >= Call().State().LastMouseMove + 60) return false;
    MainBoxRequest question;
    question.Text = GetString(38);
    question.TimeOutSeconds = 20;
    question.OkCaption = "Abort";
    question.CancelCaption = "Send";
    question.DefaultButton = MsgBoxDefault::Cancel;
    // Only a press of "Abort" aborts: another box being open, the time-out and an unattended
    // run all send.
    if (ask(question) != MsgBoxResult::Ok) return false;
    Log("the user aborted the pending notifications");
    // Clears the queue as a whole, so notifications that were not yet due go too.
    if (Notifies) Notifies->Clear();
    return true;
}

// Makes one to-call entry for each number in n->Number, which may hold several separated by
// semicolons. call may be null, in which case a phone entry gets no mailbox GUID.
void TMainForm::QueueNotifyCalls(const RXCALL* call, const CMailBoxNotify* n, std::int64_t delay) {
    if (!n) return;
    Log("PostPage " + n->Number);
    for (std::string piece : splitAt(n->Number, ';')) {
        try {
            piece = CTString::CutText(piece, 63);
            // Skips blanks such as the middle piece of "101;;102".
            if (!hasVisible(piece)) continue;
            std::unique_ptr<TOCALL> r = NewToCall();
            r->PlayFile = 0;
            TOCALL::SetField(r->Number, piece);
            // Pager is tested first: a notification with both flags set queues pager entries and
            // no phone entries.
            if (n->Pager) {
                TOCALL::SetField(r->Name, "To pager");
                // MessageFile carries the digits to send here, not a file name; PagerData stands
                // in when there are no digits.
                TOCALL::SetField(r->MessageFile, !n->Digits.empty() ? n->Digits : n->PagerData);
                r->Paged = 1;
            } else {
                if (call) TOCALL::SetField(r->MailBoxGUID, RXCALL::FieldText(call->MailBoxGUID));
                TOCALL::SetField(r->Name, "Phone Notify");
                TOCALL::SetField(r->MessageFile, n->Digits);
                r->Kind = 4;
                r->SessionDelay = 10000;
                r->Paged = 0;
            }
            // TDateTime counts in days, hence the division: a delay of 63 seconds adds about
            // 0.00073. All numbers of one notification share the same delay.
            r->DueTime = TDateTime::Now() + double(delay) / 86400.0;
            r->NoCharge = 1;
            r->DialAsIs = 0;
            r->DigitsOffOnConnect = 0;
            if (AddToCallList(r.get()) == 0) Log("PostPage: " + piece + " was not queued");
        } catch (...) {
            // One number that fails does not cost the others.
            Log("\t!EPostPage");
        }
    }
}

// =============================================================================================
// Results

void TMainForm::LanNotifyFinished(LanNotifyResult result) {
    // Runs are one per notification: one still waiting for the timer goes into its record now.
    if (LanRun) ShowLanNotifyResult();
    LanRun = std::move(result);
    // The main timer's tick looks at this time to find a result to show; zero means none is
    // waiting.
    LanRunFinishedAt = now();
}

void TMainForm::ShowLanNotifyResult() {
    try {
        if (LanRun) {
            Log("LAN Notify OK: " + joinLines(LanRun->Reached));
            Log("LAN Notify Failed: " + joinLines(LanRun->Failed));
            // The record may have been deleted since the run began; the result is then logged and
            // nothing is saved.
            if (RXCALL* r = CCaller::FindRecordById(&CallRecords, LanRun->Id)) {
                RXCALL::SetField(r->Note, LanRun->ResultText);
                // The list is redrawn only when it shows the mailbox this record belongs to.
                if (MailBoxForm && CTString::EqualsNoCase(RXCALL::FieldText(r->MailBoxGUID),
                                                          MailBoxForm->SelectedGUID()))
                    UpdateIncomingList();
                saveCallHistory();
            }
        }
    } catch (...) {
        Log("\t!EShowLanNotifyResult");
    }
    // Cleared outside the try block, so a result that failed to show is dropped rather than tried
    // again on the next tick.
    LanRun.reset();
    LanRunFinishedAt = 0;
}

void TMainForm::ApplyMailResult(std::int32_t id, bool sent, const std::string& reason) {
    bool changed = false;
    // The loop does not stop at the first match, so all records sharing the id get the result.
    for (CallRecordNode& node : CallRecords) {
        RXCALL& r = node.Record;
        if (r.MessageId != id) continue;
        // Both bits are cleared first, so a resend that turns out differently cannot leave a
        // record marked as sent and failed at once.
        r.ResultFlags &= ~std::uint32_t(kRxEmailSent | kRxEmailFailed);
        if (sent) {
            r.ResultFlags |= kRxEmailSent;
        } else {
            RXCALL::SetField(r.MailErrorText, reason);
            r.ResultFlags |= kRxEmailFailed;
        }
        changed = true;
    }
    UpdateIncomingList();
    if (changed) saveCallHistory();
}

// =============================================================================================
// Commands

void TMainForm::DoNotifyMenuClick() {
    // Queues a notification for each selected row. Rows without a record or a known mailbox are
    // passed over, and the remaining rows are still handled.
    if (!Notifies) return;
    for (const std::uint64_t h : SelectedIncomingRows()) {
        RXCALL* r = IncomingModel ? IncomingModel->RecordOf(h) : nullptr;
        if (!r) continue;
        CMailBoxNode* mailbox = FindMailboxByGUID(RXCALL::FieldText(r->MailBoxGUID));
        if (!mailbox) continue;
        const std::string rawName = RXCALL::FieldText(r->RawName);
        const std::string number = RXCALL::FieldText(r->Number);
        std::optional<PhoneBookEntry> entry;
        if (PhoneBookLookup* book = phoneBook()) entry = book->CallerEntry(rawName, number);
        // An entry with this bit set gets no notification: the user is offered the caller's entry
        // to edit instead, and the loop moves on whatever he answers.
        if (entry && (entry->Flags & 8)) {
            MainBoxRequest question;
            question.Text = platform::safeFormat(GetString(12), entry->DisplayName);
            question.OkCaption = "Yes";
            question.CancelCaption = "No";
            question.DefaultButton = MsgBoxDefault::Cancel;
            if (ask(question) == MsgBoxResult::Ok && PhoneBookPage &&
                PhoneBookPage->EditCaller(rawName, number))
                UpdateIncomingList();
            continue;
        }
        const std::string shownName = Call().IncomingRowText(h, 1);
        if (Notifies->AddForMessage(mailbox, r, true, shownName, "")) {
            // Makes the next asking pass skip the abort question, and the short interval brings
            // that pass on soon.
            NotifyNow = true;
            NotificationTimer->setInterval(kNotifyNowMs);
        } else {
            ShowPlainBox(platform::safeFormat(GetString(13), entry ? entry->DisplayName : rawName,
                                              mailbox->Name, Notifies->Reason),
                         "", kBoxOk);
        }
    }
}

void TMainForm::PendingNotificationsMenuClick() {
    if (!NotificationQueForm) {
        auto* form = new TNotificationQueForm(this);
        // The window is destroyed when closed, so NotificationQueForm has to read as null
        // afterwards for the next click to build a new one. While it is open,
        // NotificationTimerTimer refreshes it after each pass.
        form->setAttribute(Qt::WA_DeleteOnClose, true);
        NotificationQueForm = form;
    }
    NotificationQueForm->ShowNotifications(Notifies.get());
    NotificationQueForm->show();
    NotificationQueForm->raise();
}

// =============================================================================================
// The hooks

void FillNotifyHooks(MainFormHooks& hooks) {
    // StartLanNotify and QueueFaxForward are not set here; the dispatch pass tests each sender
    // hook and logs a skip where one is empty.
    hooks.MailResult = [](TMainForm& form, int id, bool sent, const std::string& reason) {
        form.ApplyMailResult(id, sent, reason);
    };
    hooks.ShowLanResult = [](TMainForm& form) { form.ShowLanNotifyResult(); };
    // The text is the notification's SpecialText, which holds the YAC setup in this case.
    hooks.YacBroadcast = [](TMainForm&, const std::string& yacText) {
        CYacSetup setup(yacText);
        setup.Broadcast();
    };
}
