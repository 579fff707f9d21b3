// The line and phone events of the engine, the end and the connection of a call, the fax send
// window's reports, and the user's line commands: speakerphone, flash, hold with music on hold,
// and the warning banner.
//
// The engine calls the handlers synchronously. An event that comes while a handler runs (inside
// a box, a wait or the engine's own pauses) waits and is handled, in order, once it returns;
// handlers never wait themselves.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/tocall.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/log.h"
#include "mailbox/mailboxioform.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/wavedevice.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

namespace {

// Seconds since the Unix epoch. The times kept in the call state are compared with this value, so
// the intervals below, such as the 20 after a line opens, are in seconds.
std::int64_t now() {
    return platform::clock().unixTime();
}

// The state image of a to-call row.
void setRowState(QTreeWidgetItem* row, int state) {
    if (row) row->setData(0, kToCallStateRole, state);
}

} // namespace

// =============================================================================================
// Callbacks and their order

void TMainForm::OnLineEventCallback(int code, const char* text, void* user) {
    // The user pointer is the form. A null form or one that is closing drops the event, and a null
    // text becomes an empty string because std::string cannot be built from a null pointer.
    auto* form = static_cast<TMainForm*>(user);
    if (!form || form->closing_) return;
    form->dispatchEvent({false, code, text ? text : ""});
}

// Differs from the line callback in the phone flag alone. Both kinds go into the same queue, so
// line and phone events keep the order in which they came.
void TMainForm::OnPhoneEventCallback(int code, const char* text, void* user) {
    auto* form = static_cast<TMainForm*>(user);
    if (!form || form->closing_) return;
    form->dispatchEvent({true, code, text ? text : ""});
}

// Caller ID goes straight to OnCallerID and not through dispatchEvent, so inEvent_ neither holds
// it back nor is set by it.
void TMainForm::OnCallerIDCallback(int present, const char* name, const char* number, void* user) {
    auto* form = static_cast<TMainForm*>(user);
    if (!form || form->closing_) return;
    form->OnCallerID(present != 0, name ? name : "", number ? number : "");
}

// The outermost call runs the handlers in a loop and a nested call just queues its event and
// returns. If B and C arrive while A is handled, the loop that ran A goes on with B and then C,
// and clears inEvent_ when the queue is empty.
void TMainForm::dispatchEvent(PendingEvent event) {
    if (inEvent_) {
        pendingEvents_.push_back(std::move(event));
        return;
    }
    inEvent_ = true;
    // Taken before the first handler runs, because a handler may destroy the form. Once it has
    // expired no member may be touched, not even inEvent_.
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        try {
            if (event.phone)
                handlePhoneEvent(event.code, event.text);
            else
                handleLineEvent(event.code, event.text);
        } catch (...) {
            // The exception stops here and the loop goes on. If it escaped, inEvent_ would stay
            // set and later events would be queued with nothing left to take them out.
            if (!alive.expired()) WriteDebugLine("\t!EOnLineEvent");
        }
        if (alive.expired()) return;
        if (pendingEvents_.empty()) break;
        // The event is moved out and its slot popped before the handler runs, since the handler
        // can push new events onto the same queue.
        event = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
    }
    inEvent_ = false;
}

void TMainForm::OnLineEvent(int code, const std::string& text) {
    dispatchEvent({false, code, text});
}

void TMainForm::OnPhoneEvent(int code, const std::string& text) {
    dispatchEvent({true, code, text});
}

// Shows a box after the current handler has returned: the request is copied into a task for the
// clock, and ask runs from there. This keeps a modal box out of the event loop in dispatchEvent.
// The task tests alive first, because closing_ is itself a member of the form.
void TMainForm::postBox(MainBoxRequest request) {
    std::weak_ptr<bool> alive = alive_;
    platform::clock().post([this, alive, request] {
        if (alive.expired() || closing_) return;
        ask(request);
    });
}

// =============================================================================================
// Line events

void TMainForm::handleLineEvent(int code, const std::string& text) {
    if (!text.empty()) Log(text);
    // Stamped before the fax gets its turn, so events that the fax send window takes for itself
    // count as line activity too.
    Call.LastLineEvent = now();
    // The fax send window dials through the line: the call's progress is its own.
    if (Call.LineHandedToFax && FaxOut().FaxLineEvent(code)) return;
    const MainFormHooks& hooks = GetMainFormHooks();
    try {
        switch (code) {
        case kEvCallIdle:
            OnCallEnded(kEvCallIdle);
            break;
        case kEvLineClose:
            // A line that closes within 20 seconds of opening counts as an abnormal close and gets
            // the longer pause. Opened at 1000 and closed at 1015, it raises the counter and is
            // reset after 6000 ms; closed at 1020, it clears the counter and is reset after 2000
            // ms.
            if (now() - Call.LineOpenedAt < 20) {
                ++Call.AbnormalCloses;
                Log("Abnormal line close");
                ScheduleLineReset(6000);
            } else {
                Call.AbnormalCloses = 0;
                ScheduleLineReset(2000);
            }
            break;
        case kEvDialProgress:
            if (Call.Messenger) Call.Messenger->ShowDialedDigits(text);
            break;
        case kEvDigit:
            if (hooks.FireOnTone) hooks.FireOnTone(*this, text);
            // A digit from the other side marks the placed call as satisfied. Without a calling
            // record there is nothing to mark.
            if (TOCALL* record = Outgoing().CallingRecord()) record->Satisfied = 1;
            // Digits reach the messenger unless MonitorDigits is set to 0 or the conversation is
            // being recorded. The text must not be empty, as its first character is what is passed
            // on.
            if (Setup.ReadInt("MonitorDigits", "1") != 0 && !Call.RecordingConversation &&
                Call.Messenger && !text.empty())
                Call.Messenger->ToneReceived(text[0]);
            break;
        case kEvDialing:
            AnswerHangupMenu->setText("Hangup");
            AnswerHangupMenu->setEnabled(true);
            break;
        case kEvBusy:
            // The hook hears of the failure before OnCallEnded clears up the call. Its second
            // argument tells the cases apart: 0 for a busy line here, 1 for a call that could not
            // be made.
            if (hooks.FireOnDialError) hooks.FireOnDialError(*this, 0);
            OnCallEnded(kEvBusy);
            break;
        case kEvConnected:
            if (hooks.FireOnCallConnected) hooks.FireOnCallConnected(*this);
            OnCallConnected();
            break;
        case kEvMakeCallFailed:
            if (hooks.FireOnDialError) hooks.FireOnDialError(*this, 1);
            OnCallEnded(kEvMakeCallFailed);
            break;
        case kEvOtherApplication:
            postBox({NoteText(105, text), 30, "OK", MsgBoxDefault::Ok, ""});
            break;
        case kEvLineOpen: {
            if (hooks.FireOnModemConnected) hooks.FireOnModemConnected(*this);
            NoteText(107, text);
            Call.NotConnectedUntil = 0;
            SetStatusPanel(3, "", -1);
            // The state of the earlier call is cleared before the ring training is set up, so the
            // training settings below are made on a fresh state.
            ResetCallState();
            const std::optional<int> training =
                hooks.RingTrainingBlockLength ? hooks.RingTrainingBlockLength(*this) : std::nullopt;
            // A value in the optional turns on distinctive ring and becomes the line's sample
            // length. Both are set before RingTrainingReady is called, so the hook finds the line
            // prepared.
            if (training && Call.Line) {
                Call.Line->SetDistinctiveRing(true);
                Call.Line->m_nSampleSeconds = *training;
                if (hooks.RingTrainingReady) hooks.RingTrainingReady(*this);
            }
            Log("Line Ready");
            break;
        }
        case kEvRing: {
            // The hook runs before OnRing, where the ring is counted, so the number is one ahead:
            // with RingCount still 0 the first ring is reported as 1.
            if (hooks.FireOnRing) hooks.FireOnRing(*this, Call.RingCount + 1);
            // This tests whether the optional holds a value and not the value itself, so a length
            // of 0 would still count as training and keep OnRing from running.
            const bool training =
                hooks.RingTrainingBlockLength && hooks.RingTrainingBlockLength(*this);
            if (!training) OnRing(true);
            break;
        }
        case kEvAnswered:
            NoteText(104, text);
            Call.Answered = true;
            AnswerHangupMenu->setText("Hangup");
            FlashMenu->setEnabled(true);
            break;
        case kEvHungUp:
            Call.AutoRecOn = Call.AutoFaxOn = false;
            // A queued answer command belongs to the call that has just been hung up. Left in the
            // queue, it would be carried out on a line without that call.
            Call.CommandQueue.RemoveCode(CCmdQue::kAnswer);
            // A line the user closed stays closed; otherwise it is reset after three seconds.
            if (!Call.LineClosedByUser) ScheduleLineReset(3000);
            break;
        case kEvFaxCall:
            // This just starts a timer. The receive itself begins in RXFaxTimerTimer, after this
            // handler has returned.
            RequestFaxReceive();
            break;
        case kEvOpenFailed:
            ScheduleLineReset(1000);
            break;
        case kEvAnswerFailed:
            SetStatus("Failed to answer");
            break;
        case kEvTapiError:
            NoteText(105, text);
            break;
        case kEvOwnCall:
            NoteText(104, text);
            break;
        case kEvClosing:
        case kEvDialResult:
            SetStatus(text);
            break;
        case kEvDisconnected:
            OnCallEnded(kEvDisconnected);
            break;
        case kEvNotPattern:
            NoteText(-1, text);
            break;
        default:
            break;
        }
    } catch (...) {
        WriteDebugLine("\t!EOnLineEvent");
    }
}

void TMainForm::OnRing(bool first) {
    // No ring counts while the fax owns the call or a messenger is being started or runs.
    if (Call.LineHandedToFax || Call.MessengerActive) return;
    // A hook, when set, replaces the whole default below, including the ring count, the menus and
    // the queued hang-up.
    if (const auto& hook = GetMainFormHooks().OnRing) {
        hook(*this, first);
        return;
    }
    logSkipped("the answer policy");
    ++Call.RingCount;
    AnswerHangupMenu->setText("Answer");
    TakeMessageMenu->setEnabled(true);
    BlockCallerMenu->setEnabled(true);
    // The old hang-up is taken out before a new one is queued, so a further ring restarts the
    // delay of 20 and does not leave an earlier hang-up to cut the call short.
    Call.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    QueueLineCommand(20, CCmdQue::kHangUp);
    SetStatus(platform::safeFormat("Ring %d", Call.RingCount));
}

void TMainForm::OnCallerID(bool present, const std::string& name, const std::string& number) {
    runHook("caller ID", GetMainFormHooks().OnCallerID, present, name, number);
}

// =============================================================================================
// Phone events

void TMainForm::handlePhoneEvent(int code, const std::string& text) {
    if (ToolBarFrame) {
        // -1 means the tool bar is left as it is. The event is first translated to a tool bar
        // state, and then handled a second time below for its effect on the line and the log.
        int state = -1;
        switch (code) {
        case kPhSpeakerOn:
            // The text "1" gives state 2, an empty text changes nothing, and other texts give
            // state 3.
            state = text == "1" ? 2 : text.empty() ? -1 : 3;
            break;
        case kPhVolumeSet:
            state = 4;
            break;
        case kPhVolumeRefused:
            state = 5;
            break;
        case kPhGainSet:
            state = 6;
            break;
        case kPhGainRefused:
            state = 7;
            break;
        default:
            break;
        }
        if (state >= 0) ToolBarFrame->UpdateSpeakerphoneState(state);
    }
    switch (code) {
    case kPhSpeakerOn:
        // While the speakerphone is on without a messenger, disconnect signals are ignored. The
        // matching release below needs no messenger test, because ignoreDisconnects does nothing
        // for a reason that was not set.
        if (text == "1" && !Call.Messenger) ignoreDisconnects(Call.IgnoreForSpeaker, true);
        break;
    case kPhSpeakerOff:
        if (text == "1") ignoreDisconnects(Call.IgnoreForSpeaker, false);
        break;
    case kPhVolumeSet:
        Log(text);
        // The volume is set once the speakerphone is on: the button follows the line.
        if (ToolBarFrame && Call.Line && Call.Line->SpeakerPhoneState() > 0)
            ToolBarFrame->ShowSpeakerphoneDown();
        break;
    default:
        Log(text);
        break;
    }
}

// Hold and speakerphone can both ask for disconnects to be ignored, and share one setting of the
// line. The first reason saves the line's own value and the last one to go restores it. With the
// value false: speaker on saves false and sets true, hold on saves nothing, hold off changes
// nothing as the speaker remains, and speaker off restores false.
void TMainForm::ignoreDisconnects(bool& reason, bool on) {
    CTAPI* line = Call.Line.get();
    // Must be read before the reason is set. Afterwards it would be true in each case and the
    // line's own value would not be saved.
    const bool any = Call.IgnoreForHold || Call.IgnoreForSpeaker;
    if (on) {
        if (!any && line) Call.IgnoreDisconnectsBefore = line->m_bIgnoreDisconnects;
        reason = true;
        if (line) line->IgnoreDisconnects(true);
        return;
    }
    // Releasing a reason that is not held must not reach the line, or a value saved during some
    // earlier use would overwrite its present setting.
    if (!reason) return;
    reason = false;
    if (!Call.IgnoreForHold && !Call.IgnoreForSpeaker && line)
        line->IgnoreDisconnects(Call.IgnoreDisconnectsBefore);
}

// Drops both reasons in one step when a call ends. With neither held it leaves the line alone,
// because the saved value would then be out of date.
void TMainForm::restoreDisconnects() {
    if (!Call.IgnoreForHold && !Call.IgnoreForSpeaker) return;
    Call.IgnoreForHold = Call.IgnoreForSpeaker = false;
    if (Call.Line) Call.Line->IgnoreDisconnects(Call.IgnoreDisconnectsBefore);
}

// =============================================================================================
// End and connection of a call

void TMainForm::OnCallEnded(int code) {
    try {
        // The hold goes first, which stops the music and gives up its own reason for ignoring
        // disconnects. restoreDisconnects then drops what is left, such as the speakerphone's
        // reason, or the hold's when SetHold found no line. The messenger is stopped after that,
        // before the call is closed according to its code.
        cancelAnswerGuard();
        SetHold(false);
        restoreDisconnects();
        if (Call.Messenger) {
            Log("Main stopping MBIO");
            Call.Messenger->Stop();
        }
        const MainFormHooks& hooks = GetMainFormHooks();
        switch (code) {
        case kEvDisconnected:
            PlayOrSayEnable(false);
            Note(100);
            Call.NextConnectionCheck = 0;
            QueueLineCommand(1, CCmdQue::kHangUp);
            // The caller is gone: the line is made ready for the next one at once.
            if (!Call.LineClosedByUser) ScheduleLineReset(kCallerGoneResetMs);
            Outgoing().EndCall(true);
            if (hooks.FireOnCallDisconnected) hooks.FireOnCallDisconnected(*this);
            // This case and the idle one return here. A busy line and a failed dial leave the
            // switch by break and go on to the delayed report below.
            return;
        case kEvCallIdle:
            Outgoing().EndCall(true);
            TakeMessageMenu->setEnabled(false);
            BlockCallerMenu->setEnabled(false);
            if (!Call.LineClosedByUser) ScheduleLineReset(2000);
            return;
        case kEvBusy:
            Note(101);
            SetStatus("Busy");
            break;
        case kEvMakeCallFailed:
            Note(102);
            SetStatus("No Dialtone");
            break;
        default:
            // Other codes get the common clean-up above and nothing more.
            return;
        }
        // The failed attempt is reported half a second later, if the call is still the same.
        const std::uint64_t generation = callGeneration_;
        std::weak_ptr<bool> alive = alive_;
        // The delay lets this handler finish first. If callGeneration_ changes within the 500 ms,
        // the timer finds a different number and does nothing, so an old failure is not charged to
        // a new call.
        callTimers_.push_back(platform::clock().schedule(500, [this, alive, generation, code] {
            // The alive test must come first, since the other conditions read members of the form.
            if (alive.expired() || closing_ || generation != callGeneration_ || !Call.Line) return;
            // The row is looked up again now and not captured half a second earlier, as it may
            // have been deleted since. The line code travels as text, the same form
            // faxFailureReason gives.
            Outgoing().CallAttemptFailed(Outgoing().CallingRow(), std::to_string(code));
            ScheduleLineReset(2000);
        }));
    } catch (...) {
        WriteDebugLine("\t!EEndCall");
    }
}

void TMainForm::OnCallConnected() {
    try {
        // The common steps come first. Then an offered call and a placed call take separate
        // branches, and in each the bits of CallMode are tested in a fixed order, so a higher
        // choice hides a lower one. For an offered call, mode 65 (64 + 1) records the conversation
        // and takes no message.
        cancelAnswerGuard();
        Note(103);
        TakeMessageMenu->setEnabled(false);
        BlockCallerMenu->setEnabled(false);
        Call.RingCount = 0;
        // handleLineEvent has just stamped this with the current time; a connected call sets it
        // back to 0.
        Call.LastLineEvent = 0;
        // Must be read before the flag is set on the next line. It is true for the event that
        // first marks the call as connected, so a repeated event does not show the banner again.
        const bool afterRestart = !Call.CallConnected;
        Call.CallConnected = true;
        if (ToolBarFrame) ToolBarFrame->UpdateSpeakerphoneState(8);
        if (afterRestart) ShowCriticalText(true, GetString(25));
        const std::int64_t t = now();
        // On unless the setting is 0. The first check is due 20 seconds after the connection.
        if (Setup.ReadInt("ManCheckDisconnect", "1") != 0) Call.NextConnectionCheck = t + 20;
        // A negative setting is raised to 0, so the code that uses the limit does not meet a value
        // below zero.
        Call.LineHangAfter = std::max(0, Setup.ReadInt("CheckLineHang", "1800"));
        CTAPI* line = Call.Line.get();
        // For a call owned by another application the flags and times above are kept, but no
        // message is taken, nothing is recorded and nothing is hung up.
        if (!line || !line->IsCallOwner()) return;
        const MainFormHooks& hooks = GetMainFormHooks();
        const int mode = Call.CallMode;
        const bool speakerphone = MainUseSpeakerphoneMenu->isChecked();
        const std::string zero = "000-000-0000";
        if (line->m_bOffered) {
            SetStatus("Call Connected");
            if (mode & 64) {
                // The hook is expected to fill CurrentCallRecord, but need not. The record is
                // therefore tested again below, and "Unknown" and the zero number stand in when it
                // is still null.
                if (!Call.CurrentCallRecord)
                    runHook("the call record", hooks.StartCallRecord, std::string("Unknown"), zero);
                const std::string name = Call.CurrentCallRecord
                                             ? RXCALL::FieldText(Call.CurrentCallRecord->RawName)
                                             : std::string("Unknown");
                const std::string number = Call.CurrentCallRecord
                                               ? RXCALL::FieldText(Call.CurrentCallRecord->Number)
                                               : zero;
                runHook("recording the conversation", hooks.StartRecordConversation, name, number);
            } else if (mode & 1) {
                TakeMessage();
            } else if (mode & 4) {
                Note(60);
                QueueLineCommand(1, CCmdQue::kHangUp);
            } else if ((mode & 2) && speakerphone) {
                // This just notes the time, one second ahead; the speakerphone is not switched on
                // here.
                Call.SpeakerOnAt = t + 1;
            }
            FlashMenu->setEnabled(true);
            Call.CallStart = TDateTime::Now().value;
            ShowCallTime();
            // Call.Line is read afresh and not through the pointer taken above, because hooks and
            // TakeMessage may have run in between. Bit 8 of the mode keeps digit monitoring off.
            if (Call.Line && !(mode & 8)) Call.Line->MonitorDigits(true);
            return;
        }
        SetStatus("Call Connected");
        if (mode & 4) {
            Note(60);
            // Unlike the offered call, a placed one uses the configured delay, and the steps for
            // its row and record below are still carried out.
            QueueLineCommand(Call.HangupDelay, CCmdQue::kHangUp);
        }
        if (!(mode & 8)) line->MonitorDigits(true);
        QTreeWidgetItem* row = Outgoing().CallingRow();
        TOCALL* record = Outgoing().CallingRecord();
        if (row) {
            setRowState(row, 2);
            if (record) {
                record->ConnectTime = TDateTime::Now();
                // The record can undo the monitoring that was just turned on. If its Kind is not 0
                // a messenger starts and monitoring is turned on again: with both set, the order
                // is on, off, on, and digits arrive.
                if (record->DigitsOffOnConnect) line->MonitorDigits(false);
                if (!(mode & 4) && record->Kind != 0) {
                    line->MonitorDigits(true);
                    runHook("the placed call's messenger", hooks.StartSession);
                }
            }
        }
        FlashMenu->setEnabled(true);
        if (mode & 64) {
            const std::string name = record ? RXCALL::FieldText(record->Name) : "Recorded call";
            const std::string number = record ? RXCALL::FieldText(record->Number) : zero;
            runHook("recording the conversation", hooks.StartRecordConversation, name, number);
        } else if ((mode & 1) && !Call.ForcedMailbox.empty()) {
            // For a placed call bit 1 counts only together with a forced mailbox. Mode 3 with an
            // empty ForcedMailbox therefore falls through to bit 2 and turns on the speakerphone
            // if its menu is checked.
            TakeMessage();
        } else if (mode & 32) {
            if (Call.Line) Call.Line->ResetGainVolume();
        } else if ((mode & 2) && speakerphone) {
            Call.SpeakerOnAt = t + 1;
        }
    } catch (...) {
        WriteDebugLine("\t!EOnLineConnect");
    }
}

// FaxPending makes the request count once: a second fax event neither starts the timer again nor
// pushes the start back.
void TMainForm::RequestFaxReceive() {
    if (Call.FaxPending) return;
    Call.FaxPending = true;
    RXFaxTimer->start(500);
}

void TMainForm::RXFaxTimerTimer() {
    // Stopped before anything else, because a repeating timer could fire again while the session
    // is being started.
    RXFaxTimer->stop();
    // The fax is received through a messenger. If none runs, a session is started for the current
    // caller, with a placeholder record when the caller is unknown.
    if (!Call.Messenger) {
        if (!Call.CurrentCallRecord) StartCallRecord("Unknown fax", "000-000-0000");
        if (RXCALL* r = Call.CurrentCallRecord)
            StartMailboxSession(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number), 0,
                                false);
    }
    // The flag is set only when the receive has really started. From then on OnRing counts no
    // rings, and line events are offered to the fax first.
    if (Call.Messenger && Call.Messenger->StartFaxReceive()) Call.LineHandedToFax = true;
}

namespace {

// What a failed send tells the retry: the fax session's own reason ("Error: No answer"), so a
// send that timed out is not redialled as a busy line; a line busy or without dial tone, and a
// send that names no reason, as their line codes.
std::string faxFailureReason(const std::string& text) {
    // For example, "Error: Line busy" gives "64", "Error: No dial tone" gives "4096" and "Error:
    // No answer" gives "No answer " with a blank at the end.
    static const std::string kError = "Error: ";
    // The prefix must stand at the very start. An empty or shorter text does not match either and
    // is treated as a busy line.
    if (text.compare(0, kError.size(), kError) != 0) return "64";
    const std::string reason = CTString::Trim(text.substr(kError.size()));
    const QString words = QString::fromStdString(reason);
    if (reason.empty() || words.contains("busy", Qt::CaseInsensitive)) return "64";
    if (words.contains("dial tone", Qt::CaseInsensitive) ||
        words.contains("dialtone", Qt::CaseInsensitive))
        return "4096";
    return reason + " ";
}

} // namespace

void TMainForm::OnSendFaxEvent(int code, const std::string& text, void* owner) {
    auto* form = static_cast<TMainForm*>(owner);
    // The send window can still report while the main form is closing; such a report is dropped
    // before any member is used.
    if (!form || form->closing_) return;
    TMainForm& f = *form;
    f.Log(text);
    f.Call.LastLineEvent = now();
    QTreeWidgetItem* row = f.Outgoing().CallingRow();
    TOCALL* record = f.Outgoing().CallingRecord();
    if (row && record) {
        // Stamped before the hooks run: ending the call may take the row and its record.
        if (code == 3 || code == 4 || code == 5 || code == 6) record->EndTime = TDateTime::Now();
        // Codes 3 and 5 are failed attempts, 4 is a sent fax and 6 ends the call without one.
        // These leave the switch by break and free the line below; other codes are progress and
        // return with the line still lent to the fax.
        switch (code) {
        case 3:
        case 5:
            record->FaxSent = 0;
            // The row is marked before the attempt is reported, because that report may delete the
            // row. For the same reason the row is looked up again for the call that follows.
            setRowState(row, code);
            f.Outgoing().CallAttemptFailed(f.Outgoing().CallingRow(), faxFailureReason(text));
            break;
        case 4:
            record->FaxSent = 1;
            setRowState(row, 4);
            // The files leave the send list only after a successful send; the failed cases keep
            // them for another attempt.
            f.FaxOut().DeleteSentFaxFiles();
            f.Outgoing().EndCall(true);
            break;
        case 6:
            record->FaxSent = 0;
            setRowState(row, 6);
            f.Outgoing().EndCall(false);
            break;
        default:
            RXCALL::SetField(record->StatusText, text);
            row->setText(4, QString::fromStdString(text));
            f.SetStatus(text);
            return;
        }
    } else if (code == 0) {
        // Without a calling row or record, code 0 alone is taken as mere progress. Other codes go
        // on, so that the line is given back even when the row has been deleted.
        return;
    }
    // Gives back what StartFaxSend took: the two menus and the line. The flag is cleared before
    // the reset, so later events take the normal path again.
    f.ConnectMenu->setEnabled(true);
    f.MainSettingsMenu->setEnabled(true);
    f.Call.LineHandedToFax = false;
    f.FaxOut().FaxSendEnded();
    f.ScheduleLineReset(3000);
}

// =============================================================================================
// Speakerphone, flash and hold

void TMainForm::SetHold(bool on) {
    // With music set, the hold plays it through AudioPlayer. Without music, it depends on a
    // speakerphone that can be switched off. Call.OnHold tells whether the hold took effect, and
    // the buttons are set from it at the end.
    CTAPI* line = Call.Line.get();
    if (!line) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (on) {
            ignoreDisconnects(Call.IgnoreForHold, true);
            // Remembered so that the end of the hold can bring the speakerphone back. It must be
            // read before the speakerphone is switched off below.
            Call.SpeakerWasOnBeforeHold = line->SpeakerPhoneState() == 1;
            const std::string music = ToolBarFrame ? ToolBarFrame->MusicOnHoldText() : "";
            if (!music.empty()) {
                if (Call.SpeakerWasOnBeforeHold) line->SpeakerPhone(2);
                if (!AudioPlayer) {
                    AudioPlayer = std::make_unique<CPlayAudio>();
                    AudioPlayer->m_Profile = Profile;
                }
                // On a connected call the music goes to the line's own wave devices, so the other
                // side hears it. Otherwise it plays on the output device of the profile.
                if (line->IsConnected()) {
                    AudioPlayer->m_nWaveOutId = line->GetDeviceID("wave/out");
                    AudioPlayer->m_nWaveInId = line->GetDeviceID("wave/in");
                    AudioPlayer->m_bPhoneLine = true;
                } else {
                    AudioPlayer->m_nWaveOutId = CWaveDevice(Profile).OutputDeviceId();
                    AudioPlayer->m_bPhoneLine = false;
                }
                if (ToolBarFrame) ToolBarFrame->SetHoldDown(true);
                // The hold counts as started only if the player reports a nonzero result; the
                // failure text goes to the banner.
                Call.OnHold = AudioPlayer->PlaySayWithPause(music) != 0;
                if (Call.OnHold && Setup.ReadInt("HoldEcho", "0") != 0)
                    PlayOrSayAnnounce(music, 0, 0);
                else if (!Call.OnHold)
                    ShowCriticalText(false,
                                     platform::safeFormat(GetString(30), AudioPlayer->LastError()));
            } else {
                if (ToolBarFrame) ToolBarFrame->SetHoldDown(true);
                if (Call.SpeakerphoneCapable) {
                    if (Call.SpeakerWasOnBeforeHold) line->SpeakerPhone(2);
                    Call.OnHold = true;
                } else {
                    // Posted and not asked here, so that SetHold can finish and restore the cursor
                    // before the box opens.
                    postBox({GetString(29), 0, "OK", MsgBoxDefault::Ok, ""});
                }
            }
            // A hold that did not start leaves the line as it was.
            if (!Call.OnHold) ignoreDisconnects(Call.IgnoreForHold, false);
        } else if (Call.OnHold) {
            if (ToolBarFrame) ToolBarFrame->SetHoldDown(false);
            Call.OnHold = false;
            if (AudioPlayer) AudioPlayer->Stop();
            PlayOrSayEnable(false);
            ignoreDisconnects(Call.IgnoreForHold, false);
            // The speakerphone comes back through SpeakerOnAt, due at once, and only while the
            // call is still connected.
            if (Call.SpeakerWasOnBeforeHold && line->IsConnected()) Call.SpeakerOnAt = now();
        } else {
            ignoreDisconnects(Call.IgnoreForHold, false);
        }
    } catch (...) {
    }
    // The button may have been pressed down above before the hold failed. Setting it and the menu
    // from Call.OnHold makes both show the real state, also after an exception.
    if (ToolBarFrame) ToolBarFrame->SetHoldDown(Call.OnHold);
    HoldMenu->setChecked(Call.OnHold);
    // Qt keeps override cursors on a stack, so the one pushed at the start must be popped once.
    // The catch above swallows exceptions, which lets control reach this line.
    QApplication::restoreOverrideCursor();
}

void TMainForm::MainToolBarFrameHoldButtonClick() {
    SetHold(!Call.OnHold);
}

void TMainForm::MainUseSpeakerphoneMenuClick() {
    // The check mark is toggled by hand and is then the source for the stored setting and for the
    // line, where 1 turns the speakerphone on and 2 turns it off.
    MainUseSpeakerphoneMenu->setChecked(!MainUseSpeakerphoneMenu->isChecked());
    const bool on = MainUseSpeakerphoneMenu->isChecked();
    Setup.WriteString("Speakerphone", on ? "1" : "0");
    if (Call.Line) Call.Line->SpeakerPhone(on ? 1 : 2);
    MainMenu1Change();
}

void TMainForm::MainToolBarFrameSpeakerphoneButtonClick() {
    CTAPI* line = Call.Line.get();
    if (!line) return;
    if (line->IsConnected()) {
        // During a call the position of the button decides. Without one, a call with an empty
        // number takes the line, and if that succeeds the speakerphone is due two seconds later.
        line->SpeakerPhone(ToolBarFrame && ToolBarFrame->SpeakerphoneDown() ? 1 : 2);
    } else if (line->PlaceCall("") > 0) {
        Call.SpeakerOnAt = now() + 2;
    }
}

void TMainForm::FlashMenuClick() {
    if (Call.Line) Call.Line->HookFlash();
}

void TMainForm::HoldButtonMenuClick() {
    if (ToolBarFrame) ToolBarFrame->HoldButtonSettings();
}

void TMainForm::NewMessagesLabelMenuClick() {
    if (ToolBarFrame) ToolBarFrame->NewMessagesLabelFont();
}

void TMainForm::ShowCriticalText(bool sticky, const std::string& text) {
    // A passing text does not replace a sticky one that is showing, and an empty passing text does
    // not clear it either. Clearing a sticky text takes a call with sticky set and an empty text.
    if (!sticky && !CriticalLabel->isHidden() && criticalSticky_) return;
    CriticalLabel->setText(QString::fromStdString(text));
    if (!text.empty()) {
        // Lifts the limit of 4 pixels that an empty text leaves behind; without this the new text
        // would be cut off.
        CriticalLabel->setMaximumHeight(QWIDGETSIZE_MAX);
        CriticalLabel->setStyleSheet("background-color: white;");
        CriticalLabel->show();
        criticalSticky_ = sticky;
    } else {
        CriticalLabel->setStyleSheet(QString());
        // An empty text shrinks the label to a thin strip and does not hide it. The sticky flag is
        // cleared with it, so the next passing text is let through.
        CriticalLabel->setMaximumHeight(4);
        criticalSticky_ = false;
    }
}
