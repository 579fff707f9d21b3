// The notification timer and its dispatch pass: phone and pager calls into the to-call list,
// e-mail jobs for the mail sender, LAN, YAC and fax-forward through their senders; the mail
// sender's results; the LAN run's result; the "Notify" command and the pending-notification
// window.

#include "app/notifydispatch.h"

#include "app/busname.h"
#include "app/faxoutbox.h"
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
#include "platform/text.h"

#include <QAction>

#include <algorithm>
#include <cstdlib>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

// The cast keeps bytes of 0x80 and above, such as those of UTF-8 letters, from turning negative
// where char is signed and counting as blank. A text of spaces and tabs gives false.
bool hasVisible(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// The break stands before each line, so a list starts below its label in the log, and an empty
// list adds nothing.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\r\n" + line;
    return out;
}

} // namespace

NotifyDispatch::NotifyDispatch(TMainForm& window) : window_(window) {}

NotifyDispatch::~NotifyDispatch() = default;

TNotificationQueForm* NotifyDispatch::NotificationQueForm() const {
    return queForm_;
}

// Must run before the timer handler or the Notify command, since both use timer_ without a check.
// A menu item that is not found by its object name is left unconnected without an error.
void NotifyDispatch::ConnectNotifyControls() {
    timer_ = new TFormTimer("NotificationTimer", &window_);
    timer_->setOnTimer([this] { NotificationTimerTimer(); });
    // Enabled and stopped (interval 0): setting an interval starts it, as its starters expect.
    timer_->setInterval(0);
    timer_->setEnabled(true);
    if (QAction* pending = window_.findChild<QAction*>("PendingNotificationsMenu"))
        QObject::connect(pending, &QAction::triggered, &window_,
                         [this] { PendingNotificationsMenuClick(); });
    if (QAction* notify = window_.findChild<QAction*>("NotifyMenu"))
        QObject::connect(notify, &QAction::triggered, &window_, [this] { DoNotifyMenuClick(); });
}

// =============================================================================================
// The timer and the pass

void NotifyDispatch::NotificationTimerTimer() {
    if (!window_.Notifies()) {
        timer_->setInterval(0);
        return;
    }
    // A pass that waits inside a sender is still running: this run comes again.
    if (inDispatch_) return;
    // The interval is left running here, so a later tick can clear the status panel and the call
    // record once the messenger is gone.
    if (window_.Notifies()->Count() == 0 && window_.Call().State().Messenger) return;
    // Stopped for the length of the pass; it is started again below only if notifications remain.
    timer_->setInterval(0);
    DispatchNotifications();
    // The pass may let other work run, so the list is checked again before it is counted.
    if (!window_.Notifies()) return;
    // What is left was not due yet, was added during the pass, or was not reached because a sender
    // threw.
    if (window_.Notifies()->Count() > 0) {
        window_.SetStatusPanel(3, std::to_string(window_.Notifies()->Count()), 9);
        window_.StatusPanelHint(3, window_.GetString(92));
        timer_->setInterval(kNotifyRetryMs);
    } else {
        window_.SetStatusPanel(3, "", -1);
        window_.StatusPanelHint(3, "");
    }
    if (queForm_) {
        // The window only displays the list; a failure there must not escape from the timer or
        // stop later passes.
        try {
            queForm_->ShowNotifications(window_.Notifies());
        } catch (...) {
        }
    }
}

// Works in two walks: the first collects the keys of the due notifications, the second sends them
// one by one. Between them the user may abort everything. inDispatch_ spans both, because the
// question and the senders may let the timer fire again.
void NotifyDispatch::DispatchNotifications() {
    if (!window_.Notifies() || inDispatch_) return;
    inDispatch_ = true;
    const MainFormHooks& hooks = window_.Links();
    CMailNotify mail;
    // HWND holds a bus name made from the profile here, not a window handle.
    mail.HWND = DovrinBusName(window_.Profile());
    // Seconds until a queued call is due. It grows by 60 with each notification handled, of
    // whatever kind, so three in one pass get 3, 63 and 123 and their calls do not all fall due
    // together.
    std::int64_t delay = 3;
    bool queuedMail = false;
    try {
        // Decided before the walk: which notifications are due, and whether the user is asked.
        const TDateTime dueBy = TDateTime::Now();
        std::vector<std::uint64_t> due;
        bool acts = false;
        for (int i = 0; i < window_.Notifies()->Count(); ++i) {
            const CMailBoxNotify* n = window_.Notifies()->Items(i);
            if (n->Deleted || n->DueTime > dueBy) continue;
            // Keys are kept, not pointers or indexes, because the list can change before the
            // second walk reaches the item.
            due.push_back(n->Key);
            // A pass whose due items carry only LAN, YAC or fax-forward work does not ask the
            // user.
            acts = acts || n->Pager || n->Phone || n->Special || n->EMail;
        }
        const bool aborted = acts && AskAbortNotifications();
        if (!aborted) {
            for (const std::uint64_t key : due) {
                // The senders may wait and let other work run: each item is found again.
                CMailBoxNotify* found =
                    window_.Notifies() ? window_.Notifies()->FindByKey(key) : nullptr;
                if (!found || found->Deleted) continue;
                // Marked before anything is sent: if a sender throws, the item is purged below and
                // not sent a second time. Items not yet reached keep their turn for the next pass.
                found->Deleted = true;
                // A copy, since a sender that waits may let the list change and leave found
                // dangling.
                const CMailBoxNotify n = *found;
                const std::string type = n.Call.Kind == kRxFax ? "Fax" : "Voice";
                if (n.Pager || n.Phone) QueueNotifyCalls(&n.Call, &n, delay);
                if (n.Special && n.SpecialText.find("<reboot>") != std::string::npos)
                    window_.Log("a notification asks to restart the computer (" + n.SpecialText +
                                "); not restarting");
                if (n.EMail) {
                    window_.Log("Posting Email");
                    // One mail object serves the whole pass. Its fields are filled anew for each
                    // item and queued at once, while the sender is started a single time after the
                    // walk.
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
                    // No jobs and no error text passes without a log line.
                    if (mail.QueueMails() == 0 && !mail.ErrorText.empty())
                        window_.Log(mail.ErrorText);
                    queuedMail = true;
                }
                // The senders behind hooks are optional. With none installed the skip is logged,
                // and the notification still counts as handled and is not tried again.
                if (n.LAN && n.LanNotify) {
                    if (hooks.StartLanNotify)
                        hooks.StartLanNotify(window_, *n.LanNotify);
                    else
                        window_.logSkipped("the LAN notification");
                }
                if (n.YAC) {
                    if (hooks.YacBroadcast)
                        hooks.YacBroadcast(window_, n.SpecialText);
                    else
                        window_.logSkipped("the YAC broadcast");
                }
                // A notification's faxes to forward become a fax call of the to-call list.
                if (n.FaxForward)
                    window_.FaxOut().QueueFaxForward(
                        n.Number, n.FaxFiles.value_or(std::vector<std::string>{}));
                delay += 60;
            }
            window_.Log("Done notifications");
            // The record of a call still up stays: its end needs it. A call is up from its
            // offering on: the record of a caller still ringing is the one he is answered with.
            const bool callUp =
                window_.Call().State().Messenger || window_.Call().State().MessengerActive ||
                (window_.Call().State().Line && (window_.Call().State().Line->CallHandle() != 0 ||
                                                 window_.Call().State().Line->IsCallAlive()));
            // Reached even when nothing was due, so a pass over an empty list also lets go of the
            // finished call's record.
            if (!callUp) window_.Call().State().CurrentCallRecord = nullptr;
            if (queuedMail && !mail.StartMailSender()) window_.Log(mail.ErrorText);
        }
    } catch (...) {
        // An exception ends the walk for this pass, and a mail sender not yet started stays
        // unstarted. The clean-up below still runs, so inDispatch_ does not stay set and block
        // later passes.
        window_.Log("\t!EDispatchNotifications");
    }
    // Handled items leave the list only after the walk. The list is checked once more because a
    // sender's wait may have seen it go.
    if (window_.Notifies()) window_.Notifies()->PurgeDeleted();
    inDispatch_ = false;
}

// Returns true only when the user chose to abort, and the list is then already cleared. The checks
// run from cheapest to the question box, which can hold the pass for up to 20 seconds.
bool NotifyDispatch::AskAbortNotifications() {
    // Set by the Notify command, whose user has just asked for the sending. It is used up here, so
    // the next pass may ask again.
    if (notifyNow_) {
        notifyNow_ = false;
        return false;
    }
    // Asks only if the mouse moved within the last 60 seconds, a sign that somebody is there to
    // answer. With the last move at 1000, a pass at 1059 asks and one at 1060 sends unasked.
    if (now() >= window_.Call().State().LastMouseMove + 60) return false;
    MainBoxRequest question;
    question.Text = window_.GetString(38);
    question.TimeOutSeconds = 20;
    question.OkCaption = "Abort";
    question.CancelCaption = "Send";
    question.DefaultButton = MsgBoxDefault::Cancel;
    // Only a press of "Abort" aborts: another box being open, the time-out and an unattended
    // run all send.
    if (window_.ask(question) != MsgBoxResult::Ok) return false;
    window_.Log("the user aborted the pending notifications");
    // Drops the whole list, including notifications that are not due yet.
    if (window_.Notifies()) window_.Notifies()->Clear();
    return true;
}

// Turns one notification into a to-call entry for each number in its list, parted by semicolons.
// "12; ;34" gives two entries, the blank piece being skipped, and both get the same due time.
void NotifyDispatch::QueueNotifyCalls(const RXCALL* call, const CMailBoxNotify* n,
                                      std::int64_t delay) {
    if (!n) return;
    window_.Log("PostPage " + n->Number);
    for (std::string piece : platform::text::split(n->Number, ';')) {
        try {
            piece = CTString::CutText(piece, 63);
            if (!hasVisible(piece)) continue;
            std::unique_ptr<TOCALL> r = window_.Outgoing().NewToCall();
            r->PlayFile = 0;
            TOCALL::SetField(r->Number, piece);
            // Pager wins when both flags are set: the number then gets a pager call and no phone
            // notification.
            if (n->Pager) {
                TOCALL::SetField(r->Name, "To pager");
                // MessageFile carries the digits to send here, not a file name. The notification's
                // own digits come first, and PagerData fills in when there are none.
                TOCALL::SetField(r->MessageFile, !n->Digits.empty() ? n->Digits : n->PagerData);
                r->Paged = 1;
            } else {
                // The call may be null; the entry then goes without a mailbox.
                if (call) TOCALL::SetField(r->MailBoxGUID, RXCALL::FieldText(call->MailBoxGUID));
                TOCALL::SetField(r->Name, "Phone Notify");
                TOCALL::SetField(r->MessageFile, n->Digits);
                r->Kind = 4;
                r->SessionDelay = 10000;
                r->Paged = 0;
            }
            // TDateTime counts in days, so the seconds are divided by those in a day: 63 becomes
            // about 0.00073. The conversion to double matters, as whole-number division would give
            // 0.
            r->DueTime = TDateTime::Now() + double(delay) / 86400.0;
            r->NoCharge = 1;
            r->DialAsIs = 0;
            r->DigitsOffOnConnect = 0;
            // Only a plain pointer is lent; r still owns the entry and frees it at the end of this
            // turn.
            if (window_.Outgoing().AddToCallList(r.get()) == 0)
                window_.Log("PostPage: " + piece + " was not queued");
        } catch (...) {
            // One number that fails does not cost the others.
            window_.Log("\t!EPostPage");
        }
    }
}

// =============================================================================================
// Results

void NotifyDispatch::LanNotifyFinished(LanNotifyResult result) {
    // Runs are one per notification: one still waiting for the timer goes into its record now.
    if (lanRun_) ShowLanNotifyResult();
    // Kept until ShowLanNotifyResult writes it out, with the finish time beside it.
    lanRun_ = std::move(result);
    lanRunFinishedAt_ = now();
}

void NotifyDispatch::ShowLanNotifyResult() {
    try {
        if (lanRun_) {
            window_.Log("LAN Notify OK: " + joinLines(lanRun_->Reached));
            window_.Log("LAN Notify Failed: " + joinLines(lanRun_->Failed));
            // Looked up by id because the record may have been deleted while the run was going;
            // the result then stays in the log only.
            if (RXCALL* r = CCaller::FindRecordById(&window_.Incoming().Records(), lanRun_->Id)) {
                RXCALL::SetField(r->Note, lanRun_->ResultText);
                if (window_.MailBoxForm() &&
                    CTString::EqualsNoCase(RXCALL::FieldText(r->MailBoxGUID),
                                           window_.MailBoxForm()->SelectedGUID()))
                    window_.Incoming().UpdateIncomingList();
                // Saved whichever mailbox is selected; only the redraw above depends on the
                // selection.
                window_.Incoming().saveCallHistory();
            }
        }
    } catch (...) {
        window_.Log("\t!EShowLanNotifyResult");
    }
    // Outside the try, so a result that failed to be written is dropped too and not taken up again
    // with the next run.
    lanRun_.reset();
    lanRunFinishedAt_ = 0;
}

// Goes through all records without stopping at the first match, so each one with this message id
// gets the result.
void NotifyDispatch::ApplyMailResult(std::int32_t id, bool sent, const std::string& reason) {
    bool changed = false;
    for (CallRecordNode& node : window_.Incoming().Records()) {
        RXCALL& r = node.Record;
        if (r.MessageId != id) continue;
        // Both flags are cleared first, so a message that failed and was sent on a later try shows
        // as sent only, and the reverse.
        r.ResultFlags &= ~std::uint32_t(kRxEmailSent | kRxEmailFailed);
        if (sent) {
            r.ResultFlags |= kRxEmailSent;
        } else {
            RXCALL::SetField(r.MailErrorText, reason);
            r.ResultFlags |= kRxEmailFailed;
        }
        changed = true;
    }
    // The list is redrawn even when no record matched, but the history is written only after a
    // change.
    window_.Incoming().UpdateIncomingList();
    if (changed) window_.Incoming().saveCallHistory();
}

// =============================================================================================
// Commands

void NotifyDispatch::DoNotifyMenuClick() {
    if (!window_.Notifies()) return;
    for (const std::uint64_t h : window_.Incoming().SelectedIncomingRows()) {
        // Rows are resolved one at a time: a box opened for an earlier row may have let records
        // go, and a handle without a record is skipped.
        RXCALL* r = window_.Incoming().Model() ? window_.Incoming().Model()->RecordOf(h) : nullptr;
        if (!r) continue;
        CMailBoxNode* mailbox = FindMailboxByGUID(RXCALL::FieldText(r->MailBoxGUID));
        if (!mailbox) continue;
        // Name and number are copied now because the question below may wait, and r is not used
        // after it.
        const std::string rawName = RXCALL::FieldText(r->RawName);
        const std::string number = RXCALL::FieldText(r->Number);
        std::optional<PhoneBookEntry> entry;
        if (PhoneBookLookup* book = window_.Incoming().phoneBook()) entry = book->CallerEntry(rawName, number);
        // With this bit set in the phone book entry nothing is sent for the row. The user is
        // offered the caller's entry to edit instead, and the loop goes on to the next row.
        if (entry && (entry->Flags & 8)) {
            MainBoxRequest question;
            question.Text = platform::safeFormat(window_.GetString(12), entry->DisplayName);
            question.OkCaption = "Yes";
            question.CancelCaption = "No";
            question.DefaultButton = MsgBoxDefault::Cancel;
            // The page is looked up after the answer, since it may have changed while the box was
            // open. The list is redrawn only if EditCaller reports success.
            if (window_.ask(question) == MsgBoxResult::Ok && window_.Incoming().Page() &&
                window_.Incoming().Page()->EditCaller(rawName, number))
                window_.Incoming().UpdateIncomingList();
            continue;
        }
        const std::string shownName = window_.Call().IncomingRowText(h, 1);
        if (window_.Notifies()->AddForMessage(mailbox, r, true, shownName, "")) {
            // Lets the coming pass skip the abort question. The sending is left to the timer, so
            // this command returns without waiting for the senders.
            notifyNow_ = true;
            timer_->setInterval(kNotifyNowMs);
        } else {
            // A refused notification is reported with the list's Reason, read right after the
            // failed call. The name shown is the phone book's if there is an entry, else the raw
            // one from the call.
            ShowPlainBox(platform::safeFormat(window_.GetString(13),
                                              entry ? entry->DisplayName : rawName, mailbox->Name,
                                              window_.Notifies()->Reason),
                         "", kBoxOk);
        }
    }
}

void NotifyDispatch::PendingNotificationsMenuClick() {
    // One window serves all requests while it is open. Closing it deletes it, so the next request
    // builds a new one.
    if (!queForm_) {
        auto* form = new TNotificationQueForm(&window_);
        form->setAttribute(Qt::WA_DeleteOnClose, true);
        queForm_ = form;
    }
    // Filled on every request, so a window already open shows the current list as well.
    queForm_->ShowNotifications(window_.Notifies());
    queForm_->show();
    queForm_->raise();
}

// =============================================================================================
// The hooks

void FillNotifyHooks(MainFormHooks& hooks) {
    // The text that arrives is the notification's SpecialText, which DispatchNotifications passes
    // on. Capturing nothing, the hook can outlive whoever installed it.
    hooks.YacBroadcast = [](TMainForm&, const std::string& yacText) {
        CYacSetup setup(yacText);
        setup.Broadcast();
    };
}
