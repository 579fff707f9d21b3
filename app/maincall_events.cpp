// The line and phone events of the engine, the end and the connection of a call, the fax send
// window's reports, and the user's line commands: speakerphone, flash, hold with music on hold,
// and the warning banner.
//
// The engine calls the handlers synchronously. An event that comes while a handler runs (inside
// a box, a wait or the engine's own pauses) waits and is handled, in order, once it returns;
// handlers never wait themselves.

#include "app/faxoutbox.h"
#include "app/maincall.h"
#include "app/mainform.h"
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

std::int64_t now() {
    return platform::clock().unixTime();
}

// The state image of a to-call row.
void setRowState(QTreeWidgetItem* row, int state) {
    // A null row is ignored, so callers need not test for one.
    if (row) row->setData(0, kToCallStateRole, state);
}

} // namespace

// =============================================================================================
// Callbacks and their order

void MainCall::OnLineEventCallback(int code, const char* text, void* user) {
    // The user pointer must be the MainCall given to the engine. Events that come during shutdown
    // are dropped, and a null text becomes an empty one.
    auto* form = static_cast<MainCall*>(user);
    if (!form || form->window_.ShuttingDown()) return;
    // The text is copied into the event, so a queued event does not depend on the engine's buffer
    // after the callback returns.
    form->dispatchEvent({false, code, text ? text : ""});
}

void MainCall::OnPhoneEventCallback(int code, const char* text, void* user) {
    auto* form = static_cast<MainCall*>(user);
    if (!form || form->window_.ShuttingDown()) return;
    form->dispatchEvent({true, code, text ? text : ""});
}

void MainCall::OnCallerIDCallback(int present, const char* name, const char* number, void* user) {
    auto* form = static_cast<MainCall*>(user);
    if (!form || form->window_.ShuttingDown()) return;
    // Caller ID does not pass through dispatchEvent: it is handled at once, even while a line or
    // phone event is being handled.
    form->OnCallerID(present != 0, name ? name : "", number ? number : "");
}

// Line and phone events share one queue. If B and C arrive while A is being handled, their nested
// calls store them and return; the outer loop then handles B and C in that order after A. An
// exception in a handler does not stop the events that follow.
void MainCall::dispatchEvent(PendingEvent event) {
    if (inEvent_) {
        pendingEvents_.push_back(std::move(event));
        return;
    }
    inEvent_ = true;
    // A handler may lead to this object being destroyed. The weak pointer shows it, and the loop
    // then leaves without touching any member, inEvent_ included.
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        try {
            if (event.phone)
                handlePhoneEvent(event.code, event.text);
            else
                handleLineEvent(event.code, event.text);
        } catch (...) {
            if (!alive.expired()) WriteDebugLine("\t!EOnLineEvent");
        }
        if (alive.expired()) return;
        if (pendingEvents_.empty()) break;
        event = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
    }
    inEvent_ = false;
}

void MainCall::OnLineEvent(int code, const std::string& text) {
    dispatchEvent({false, code, text});
}

void MainCall::OnPhoneEvent(int code, const std::string& text) {
    dispatchEvent({true, code, text});
}

// =============================================================================================
// Line events

void MainCall::handleLineEvent(int code, const std::string& text) {
    if (!text.empty()) window_.Log(text);
    // Stamped before the fax window gets its chance to take the event, so the progress of a fax
    // also counts as activity on the line.
    state_.LastLineEvent = now();
    // The fax send window dials through the line: the call's progress is its own.
    if (state_.LineHandedToFax && window_.FaxOut().FaxLineEvent(code)) return;
    const MainFormHooks& hooks = window_.Links();
    try {
        switch (code) {
        case kEvCallIdle:
            OnCallEnded(kEvCallIdle);
            break;
        case kEvLineClose:
            // A line opened at 100 and closed at 115 lasted under 20 seconds: it is counted as
            // abnormal and gets the longer wait of 6000 ms. Closed at 120 it clears the count and
            // waits 2000 ms.
            if (now() - state_.LineOpenedAt < 20) {
                ++state_.AbnormalCloses;
                window_.Log("Abnormal line close");
                ScheduleLineReset(6000);
            } else {
                state_.AbnormalCloses = 0;
                ScheduleLineReset(2000);
            }
            break;
        case kEvDialProgress:
            if (state_.Messenger) state_.Messenger->ShowDialedDigits(text);
            break;
        case kEvDigit:
            window_.Events().OnTone(text);
            // A digit during a placed call marks its record as satisfied, whether or not a
            // messenger takes the digit below.
            if (TOCALL* record = window_.Outgoing().CallingRecord()) record->Satisfied = 1;
            // The messenger gets the first character alone, so empty text has to be ruled out.
            // While a conversation is being recorded, digits are not passed to it.
            if (window_.Setup().ReadInt("MonitorDigits", "1") != 0 &&
                !state_.RecordingConversation && state_.Messenger && !text.empty())
                state_.Messenger->ToneReceived(text[0]);
            break;
        case kEvDialing:
            menu_.AnswerHangupMenu->setText("Hangup");
            menu_.AnswerHangupMenu->setEnabled(true);
            break;
        case kEvBusy:
            window_.Events().OnDialError(0);
            OnCallEnded(kEvBusy);
            break;
        case kEvConnected:
            window_.Events().OnCallConnected();
            OnCallConnected();
            break;
        case kEvMakeCallFailed:
            window_.Events().OnDialError(1);
            OnCallEnded(kEvMakeCallFailed);
            break;
        case kEvOtherApplication:
            window_.PostBox({window_.NoteText(105, text), 30, "OK", MsgBoxDefault::Ok, ""});
            break;
        case kEvLineOpen: {
            window_.Events().OnModemConnected();
            window_.NoteText(107, text);
            state_.NotConnectedUntil = 0;
            window_.SetStatusPanel(3, "", -1);
            ResetCallState();
            // An empty result, or no hook at all, means that no ring training is going on and the
            // line opens in the ordinary way. Otherwise the value is the sampling length to be set
            // on the line before the trainer is told that it is ready.
            const std::optional<int> training = hooks.RingTrainingBlockLength
                                                    ? hooks.RingTrainingBlockLength(window_)
                                                    : std::nullopt;
            if (training && state_.Line) {
                state_.Line->SetDistinctiveRing(true);
                state_.Line->m_nSampleSeconds = *training;
                if (hooks.RingTrainingReady) hooks.RingTrainingReady(window_);
            }
            window_.Log("Line Ready");
            break;
        }
        case kEvRing: {
            // The ring has not gone through OnRing yet, so the count is raised by one for the
            // event: the first ring is reported as 1.
            window_.Events().OnRing(state_.RingCount + 1);
            const bool training =
                hooks.RingTrainingBlockLength && hooks.RingTrainingBlockLength(window_);
            // Rings made for training are kept from OnRing, so they don't lead to the call being
            // answered.
            if (!training) OnRing(true);
            break;
        }
        case kEvAnswered:
            window_.NoteText(104, text);
            state_.Answered = true;
            menu_.AnswerHangupMenu->setText("Hangup");
            menu_.FlashMenu->setEnabled(true);
            break;
        case kEvHungUp:
            state_.AutoRecOn = state_.AutoFaxOn = false;
            // An answer still waiting in the queue belongs to the call that has just gone and must
            // not be carried out later.
            state_.CommandQueue.RemoveCode(CCmdQue::kAnswer);
            // A line that the user closed stays closed; without this test the reset would be
            // scheduled against that choice.
            if (!state_.LineClosedByUser) ScheduleLineReset(3000);
            break;
        case kEvFaxCall:
            RequestFaxReceive();
            break;
        case kEvOpenFailed:
            ScheduleLineReset(1000);
            break;
        case kEvAnswerFailed:
            window_.SetStatus("Failed to answer");
            break;
        case kEvTapiError:
            window_.NoteText(105, text);
            break;
        case kEvOwnCall:
            window_.NoteText(104, text);
            break;
        case kEvClosing:
        case kEvDialResult:
            window_.SetStatus(text);
            break;
        case kEvDisconnected:
            OnCallEnded(kEvDisconnected);
            break;
        case kEvNotPattern:
            window_.NoteText(-1, text);
            break;
        default:
            break;
        }
    } catch (...) {
        WriteDebugLine("\t!EOnLineEvent");
    }
}

void MainCall::OnRing(bool first) {
    // No ring counts while the fax owns the call or a messenger is being started or runs.
    if (state_.LineHandedToFax || state_.MessengerActive) return;
    // A function set in steps_ takes the place of the built-in step. The guard above applies to
    // both, so a replacement is not called while the fax or a messenger has the call.
    if (steps_.Ring)
        steps_.Ring(first);
    else
        AnswerPolicyRing(first);
}

// Each caller ID, from the engine or from a test call, comes through here; CallerIDArrived is the
// default when steps_ has no replacement.
void MainCall::OnCallerID(bool present, const std::string& name, const std::string& number) {
    if (steps_.CallerID)
        steps_.CallerID(present, name, number);
    else
        CallerIDArrived(present, name, number);
}

void MainCall::callRecordStep(const std::string& name, const std::string& number) {
    if (steps_.CallRecord)
        steps_.CallRecord(name, number);
    else
        StartCallRecord(name, number);
}

void MainCall::recordConversationStep(const std::string& name, const std::string& number) {
    if (steps_.RecordConversation)
        steps_.RecordConversation(name, number);
    else
        StartRecordConversation(name, number);
}

// =============================================================================================
// Phone events

void MainCall::handlePhoneEvent(int code, const std::string& text) {
    if (window_.ToolBarFrame()) {
        // -1 leaves the button alone. It is the result for codes with no picture of their own and
        // for a speaker-on event with empty text.
        int state = -1;
        switch (code) {
        case kPhSpeakerOn:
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
        if (state >= 0) window_.ToolBarFrame()->UpdateSpeakerphoneState(state);
    }
    switch (code) {
    case kPhSpeakerOn:
        // The speaker becomes a reason to ignore disconnects when the event confirms it with "1"
        // and no messenger is running; the matching speaker-off event takes the reason back.
        if (text == "1" && !state_.Messenger) ignoreDisconnects(state_.IgnoreForSpeaker, true);
        break;
    case kPhSpeakerOff:
        if (text == "1") ignoreDisconnects(state_.IgnoreForSpeaker, false);
        break;
    case kPhVolumeSet:
        window_.Log(text);
        // The volume is set once the speakerphone is on: the button follows the line.
        if (window_.ToolBarFrame() && state_.Line && state_.Line->SpeakerPhoneState() > 0)
            window_.ToolBarFrame()->ShowSpeakerphoneDown();
        break;
    default:
        window_.Log(text);
        break;
    }
}

// Hold and speakerphone are two reasons that share one switch on the line. The first to come saves
// the line's setting and the last to go restores it. If the speaker goes on with the setting
// false, then hold on and off, the switch stays on; speaker off brings back false. The reason
// passed must be one of the two state flags.
void MainCall::ignoreDisconnects(bool& reason, bool on) {
    CTAPI* line = state_.Line.get();
    // Read before the reason is set. Afterwards it would be true each time, and the earlier
    // setting would not be saved.
    const bool any = state_.IgnoreForHold || state_.IgnoreForSpeaker;
    if (on) {
        if (!any && line) state_.IgnoreDisconnectsBefore = line->m_bIgnoreDisconnects;
        reason = true;
        if (line) line->IgnoreDisconnects(true);
        return;
    }
    // Taking back a reason that was not given does nothing, so callers may do it without testing
    // first.
    if (!reason) return;
    reason = false;
    if (!state_.IgnoreForHold && !state_.IgnoreForSpeaker && line)
        line->IgnoreDisconnects(state_.IgnoreDisconnectsBefore);
}

// Drops both reasons at once at the end of a call and puts the saved setting back once. With
// neither set there is no saved value to use, so the line is left alone.
void MainCall::restoreDisconnects() {
    if (!state_.IgnoreForHold && !state_.IgnoreForSpeaker) return;
    state_.IgnoreForHold = state_.IgnoreForSpeaker = false;
    if (state_.Line) state_.Line->IgnoreDisconnects(state_.IgnoreDisconnectsBefore);
}

// =============================================================================================
// End and connection of a call

void MainCall::OnCallEnded(int code) {
    try {
        // These steps come before the switch because they apply to every way a call can end: no
        // guard, hold or messenger may carry over to the next call.
        cancelAnswerGuard();
        SetHold(false);
        restoreDisconnects();
        if (state_.Messenger) {
            window_.Log("Main stopping MBIO");
            state_.Messenger->Stop();
        }
        switch (code) {
        case kEvDisconnected:
            PlayOrSayEnable(false);
            window_.Note(100);
            state_.NextConnectionCheck = 0;
            // The far end is gone, but this side still has to release the line.
            QueueLineCommand(1, CCmdQue::kHangUp);
            // The caller is gone: the line is made ready for the next one at once.
            if (!state_.LineClosedByUser) ScheduleLineReset(kCallerGoneResetMs);
            window_.Outgoing().EndCall(true);
            window_.Events().OnCallDisconnected();
            // Disconnected and idle calls are finished here. Busy and failed ones go on below the
            // switch, where the attempt is reported for a retry.
            return;
        case kEvCallIdle:
            window_.Outgoing().EndCall(true);
            menu_.TakeMessageMenu->setEnabled(false);
            menu_.BlockCallerMenu->setEnabled(false);
            if (!state_.LineClosedByUser) ScheduleLineReset(2000);
            return;
        case kEvBusy:
            window_.Note(101);
            window_.SetStatus("Busy");
            break;
        case kEvMakeCallFailed:
            window_.Note(102);
            window_.SetStatus("No Dialtone");
            break;
        default:
            return;
        }
        // The failed attempt is reported half a second later, if the call is still the same.
        const std::uint64_t generation = callGeneration_;
        std::weak_ptr<bool> alive = alive_;
        callTimers_.push_back(platform::clock().schedule(500, [this, alive, generation, code] {
            // The alive test must come first, since the other conditions read members. A new call
            // within the half second changes callGeneration_, so the old failure is not charged to
            // it.
            if (alive.expired() || window_.ShuttingDown() || generation != callGeneration_ ||
                !state_.Line)
                return;
            // The row is looked up when the timer fires, not captured, because the list may have
            // changed since.
            window_.Outgoing().CallAttemptFailed(window_.Outgoing().CallingRow(),
                                                 std::to_string(code));
            ScheduleLineReset(2000);
        }));
    } catch (...) {
        WriteDebugLine("\t!EEndCall");
    }
}

void MainCall::OnCallConnected() {
    try {
        cancelAnswerGuard();
        window_.Note(103);
        menu_.TakeMessageMenu->setEnabled(false);
        menu_.BlockCallerMenu->setEnabled(false);
        state_.RingCount = 0;
        state_.LastLineEvent = 0;
        // True for the first connection while CallConnected is clear; the critical text is shown
        // once, and later connections find the flag set.
        const bool afterRestart = !state_.CallConnected;
        state_.CallConnected = true;
        if (window_.ToolBarFrame()) window_.ToolBarFrame()->UpdateSpeakerphoneState(8);
        if (afterRestart) window_.ShowCriticalText(true, window_.GetString(25));
        const std::int64_t t = now();
        // The first check for a lost connection is due 20 seconds after connecting;
        // kEvDisconnected sets the time back to 0.
        if (window_.Setup().ReadInt("ManCheckDisconnect", "1") != 0)
            state_.NextConnectionCheck = t + 20;
        // A negative setting becomes 0, so the code that reads the limit has no negative value to
        // handle.
        state_.LineHangAfter = std::max(0, window_.Setup().ReadInt("CheckLineHang", "1800"));
        CTAPI* line = state_.Line.get();
        // Another program may own the call. It then gets none of the modes below and no digit
        // monitoring.
        if (!line || !line->IsCallOwner()) return;
        const int mode = state_.CallMode;
        const bool speakerphone = menu_.MainUseSpeakerphoneMenu->isChecked();
        const std::string zero = "000-000-0000";
        if (line->m_bOffered) {
            window_.SetStatus("Call Connected");
            // CallMode is a bit mask and the first match wins: recording the conversation (64),
            // taking a message (1), hanging up (4), speakerphone (2). A mode of 65 records and
            // does not take a message.
            if (mode & 64) {
                if (!state_.CurrentCallRecord) callRecordStep("Unknown", zero);
                // Making the record can fail, so both texts still have a fallback when there is
                // none.
                const std::string name = state_.CurrentCallRecord
                                             ? RXCALL::FieldText(state_.CurrentCallRecord->RawName)
                                             : std::string("Unknown");
                const std::string number = state_.CurrentCallRecord
                                               ? RXCALL::FieldText(state_.CurrentCallRecord->Number)
                                               : zero;
                recordConversationStep(name, number);
            } else if (mode & 1) {
                TakeMessage();
            } else if (mode & 4) {
                window_.Note(60);
                QueueLineCommand(1, CCmdQue::kHangUp);
            } else if ((mode & 2) && speakerphone) {
                state_.SpeakerOnAt = t + 1;
            }
            menu_.FlashMenu->setEnabled(true);
            state_.CallStart = TDateTime::Now().value;
            ShowCallTime();
            // The line is read from the state again, because the steps above may have closed it.
            // Bit 8 keeps digit monitoring off.
            if (state_.Line && !(mode & 8)) state_.Line->MonitorDigits(true);
            return;
        }
        window_.SetStatus("Call Connected");
        if (mode & 4) {
            window_.Note(60);
            // A placed call in hang-up mode waits for HangupDelay, where an incoming one above
            // uses 1.
            QueueLineCommand(state_.HangupDelay, CCmdQue::kHangUp);
        }
        if (!(mode & 8)) line->MonitorDigits(true);
        QTreeWidgetItem* row = window_.Outgoing().CallingRow();
        TOCALL* record = window_.Outgoing().CallingRecord();
        if (row) {
            setRowState(row, 2);
            if (record) {
                record->ConnectTime = TDateTime::Now();
                // Order decides here. Monitoring was switched on above, DigitsOffOnConnect
                // switches it off, and a record with a Kind other than 0 switches it on again for
                // its session. The off setting therefore lasts for Kind 0, or when mode 4 is
                // hanging up.
                if (record->DigitsOffOnConnect) line->MonitorDigits(false);
                if (!(mode & 4) && record->Kind != 0) {
                    line->MonitorDigits(true);
                    if (steps_.PlacedSession)
                        steps_.PlacedSession();
                    else
                        StartPlacedSession();
                }
            }
        }
        menu_.FlashMenu->setEnabled(true);
        // The chain differs from the one for incoming calls: taking a message also needs a forced
        // mailbox, and bit 32 resets gain and volume. Bit 4 has been dealt with above.
        if (mode & 64) {
            const std::string name = record ? RXCALL::FieldText(record->Name) : "Recorded call";
            const std::string number = record ? RXCALL::FieldText(record->Number) : zero;
            recordConversationStep(name, number);
        } else if ((mode & 1) && !state_.ForcedMailbox.empty()) {
            TakeMessage();
        } else if (mode & 32) {
            if (state_.Line) state_.Line->ResetGainVolume();
        } else if ((mode & 2) && speakerphone) {
            state_.SpeakerOnAt = t + 1;
        }
    } catch (...) {
        WriteDebugLine("\t!EOnLineConnect");
    }
}

// Repeated fax events while one is pending are dropped. The work is put off by 500 ms, so the
// event handler returns before a session is started.
void MainCall::RequestFaxReceive() {
    if (state_.FaxPending) return;
    state_.FaxPending = true;
    rxFaxTimer_->start(500);
}

void MainCall::RXFaxTimerTimer() {
    // Stopped first, so that one request leads to one receive even if the timer repeats.
    rxFaxTimer_->stop();
    if (steps_.FaxReceive) {
        steps_.FaxReceive();
        return;
    }
    // A fax that comes before any messenger needs a session to receive it, and a session needs a
    // record for its name and number; what is missing is made here.
    if (!state_.Messenger) {
        if (!state_.CurrentCallRecord) StartCallRecord("Unknown fax", "000-000-0000");
        if (RXCALL* r = state_.CurrentCallRecord)
            StartMailboxSession(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number), 0,
                                false);
    }
    // Tested again, as the session may not have started. The line is handed over just when
    // receiving has begun; from then on OnRing ignores rings and the fax window is offered the
    // line events first.
    if (state_.Messenger && state_.Messenger->StartFaxReceive()) state_.LineHandedToFax = true;
}

namespace {

// What a failed send tells the retry: the fax session's own reason ("Error: No answer"), so a
// send that timed out is not redialled as a busy line; a line busy or without dial tone, and a
// send that names no reason, as their line codes.
std::string faxFailureReason(const std::string& text) {
    static const std::string kError = "Error: ";
    // Examples: "Error: Line busy" and "Sending stopped" give "64", "Error: No dial tone" gives
    // "4096", and "Error: No answer" gives "No answer ".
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

// The owner here is the main window, not the MainCall that the line callbacks get. A result that
// ends the send gives the line back below; progress returns early and leaves it with the fax.
void MainCall::OnSendFaxEvent(int code, const std::string& text, void* owner) {
    auto* window = static_cast<TMainForm*>(owner);
    if (!window || window->ShuttingDown()) return;
    MainCall& f = window->Call();
    TMainForm& w = *window;
    w.Log(text);
    f.state_.LastLineEvent = now();
    QTreeWidgetItem* row = w.Outgoing().CallingRow();
    TOCALL* record = w.Outgoing().CallingRecord();
    if (row && record) {
        // Stamped before the hooks run: ending the call may take the row and its record.
        if (code == 3 || code == 4 || code == 5 || code == 6) record->EndTime = TDateTime::Now();
        switch (code) {
        case 3:
        case 5:
            record->FaxSent = 0;
            // The row is marked before the attempt is reported, since that call may remove it.
            // After it neither row nor record may be used.
            setRowState(row, code);
            w.Outgoing().CallAttemptFailed(w.Outgoing().CallingRow(), faxFailureReason(text));
            break;
        case 4:
            record->FaxSent = 1;
            setRowState(row, 4);
            // The files are deleted after a successful send alone; a failed one may be tried again
            // and still needs them.
            w.FaxOut().DeleteSentFaxFiles();
            w.Outgoing().EndCall(true);
            break;
        case 6:
            record->FaxSent = 0;
            setRowState(row, 6);
            w.Outgoing().EndCall(false);
            break;
        default:
            RXCALL::SetField(record->StatusText, text);
            row->setText(4, QString::fromStdString(text));
            w.SetStatus(text);
            return;
        }
    } else if (code == 0) {
        // Without a row, code 0 is ignored. Other codes go on, so the line is taken back from the
        // fax even if the call has left the list.
        return;
    }
    f.menu_.ConnectMenu->setEnabled(true);
    f.menu_.MainSettingsMenu->setEnabled(true);
    // Cleared before the reset is scheduled, so that the line events it brings go to the ordinary
    // handlers again.
    f.state_.LineHandedToFax = false;
    w.FaxOut().FaxSendEnded();
    f.ScheduleLineReset(3000);
}

// =============================================================================================
// Speakerphone, flash and hold

void MainCall::SetHold(bool on) {
    // OnHold is what counts: the button may be pressed early for the music, but button and menu
    // are set from OnHold at the end, after a failure too. Without a line nothing changes.
    CTAPI* line = state_.Line.get();
    if (!line) return;
    // Qt keeps override cursors on a stack, so this needs its matching restore. The catch below
    // makes sure that it is reached.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (on) {
            ignoreDisconnects(state_.IgnoreForHold, true);
            // Remembered so that the end of the hold can bring the speaker back; in the calls here
            // 1 turns it on and 2 turns it off.
            state_.SpeakerWasOnBeforeHold = line->SpeakerPhoneState() == 1;
            const std::string music =
                window_.ToolBarFrame() ? window_.ToolBarFrame()->MusicOnHoldText() : "";
            if (!music.empty()) {
                if (state_.SpeakerWasOnBeforeHold) line->SpeakerPhone(2);
                if (!window_.AudioPlayer()) {
                    window_.SetAudioPlayer(std::make_unique<CPlayAudio>());
                    window_.AudioPlayer()->m_Profile = window_.Profile();
                }
                // With a call up, the music goes through the line's own wave devices to the
                // caller. Otherwise it plays on the PC's output device.
                if (line->IsConnected()) {
                    window_.AudioPlayer()->m_nWaveOutId = line->GetDeviceID("wave/out");
                    window_.AudioPlayer()->m_nWaveInId = line->GetDeviceID("wave/in");
                    window_.AudioPlayer()->m_bPhoneLine = true;
                } else {
                    window_.AudioPlayer()->m_nWaveOutId =
                        CWaveDevice(window_.Profile()).OutputDeviceId();
                    window_.AudioPlayer()->m_bPhoneLine = false;
                }
                if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetHoldDown(true);
                // The hold counts as started if the player returns something other than 0.
                // HoldEcho then announces the same music as well; a failure shows the player's
                // error.
                state_.OnHold = window_.AudioPlayer()->PlaySayWithPause(music) != 0;
                if (state_.OnHold && window_.Setup().ReadInt("HoldEcho", "0") != 0)
                    PlayOrSayAnnounce(music, 0, 0);
                else if (!state_.OnHold)
                    window_.ShowCriticalText(
                        false, platform::safeFormat(window_.GetString(30),
                                                    window_.AudioPlayer()->LastError()));
            } else {
                if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetHoldDown(true);
                // Without music, holding consists of switching the speaker off, which needs a line
                // with a speakerphone. Without one the user gets a box and OnHold stays false.
                if (state_.SpeakerphoneCapable) {
                    if (state_.SpeakerWasOnBeforeHold) line->SpeakerPhone(2);
                    state_.OnHold = true;
                } else {
                    window_.PostBox({window_.GetString(29), 0, "OK", MsgBoxDefault::Ok, ""});
                }
            }
            // A hold that did not start leaves the line as it was.
            if (!state_.OnHold) ignoreDisconnects(state_.IgnoreForHold, false);
        } else if (state_.OnHold) {
            if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetHoldDown(false);
            state_.OnHold = false;
            if (window_.AudioPlayer()) window_.AudioPlayer()->Stop();
            PlayOrSayEnable(false);
            ignoreDisconnects(state_.IgnoreForHold, false);
            // The speaker is due back at once, but not if the call ended during the hold.
            if (state_.SpeakerWasOnBeforeHold && line->IsConnected()) state_.SpeakerOnAt = now();
        } else {
            // No hold was on, as for most calls that OnCallEnded finishes; just the reason is
            // taken back, if there is one.
            ignoreDisconnects(state_.IgnoreForHold, false);
        }
    } catch (...) {
    }
    if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetHoldDown(state_.OnHold);
    menu_.HoldMenu->setChecked(state_.OnHold);
    QApplication::restoreOverrideCursor();
}

void MainCall::MainToolBarFrameHoldButtonClick() {
    SetHold(!state_.OnHold);
}

void MainCall::MainUseSpeakerphoneMenuClick() {
    // The menu's check mark is turned by hand and then serves as the setting: it is stored even
    // without a line, and OnCallConnected reads it to decide on the speaker.
    menu_.MainUseSpeakerphoneMenu->setChecked(!menu_.MainUseSpeakerphoneMenu->isChecked());
    const bool on = menu_.MainUseSpeakerphoneMenu->isChecked();
    window_.Setup().WriteString("Speakerphone", on ? "1" : "0");
    if (state_.Line) state_.Line->SpeakerPhone(on ? 1 : 2);
    window_.MainMenu1Change();
}

void MainCall::MainToolBarFrameSpeakerphoneButtonClick() {
    CTAPI* line = state_.Line.get();
    if (!line) return;
    if (line->IsConnected()) {
        // During a call the button's own position decides: down switches the speaker on, up or no
        // tool bar switches it off.
        line->SpeakerPhone(
            window_.ToolBarFrame() && window_.ToolBarFrame()->SpeakerphoneDown() ? 1 : 2);
    } else if (line->PlaceCall("") > 0) {
        // With no call up, one is placed first and the speaker is due two seconds later; if
        // placing it fails, nothing is scheduled.
        state_.SpeakerOnAt = now() + 2;
    }
}

void MainCall::FlashMenuClick() {
    if (state_.Line) state_.Line->HookFlash();
}
