// The timed line commands (answers and hang-ups due at a later second) as the call runs them,
// answering and taking a message, and their menu commands.

#include "app/cmdque.h"
#include "app/maincall.h"
#include "app/mainform.h"

#include "foundation/core/cttime.h"
#include "foundation/core/log.h"
#include "mailbox/mailboxioform.h"
#include "platform/safeformat.h"
#include "telephony/callerid.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QTreeWidget>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

const char* const kZeroNumber = "000-000-0000";

} // namespace

// =============================================================================================
// Queue runner

void MainCall::QueueLineCommand(std::int64_t seconds, std::int32_t code) {
    state_.CommandQueue.Add(seconds, code);
    if (code == CCmdQue::kHangUp)
        window_.Log(platform::safeFormat("Qued to hangup in %d seconds", seconds));
    else if (code == CCmdQue::kAnswer)
        window_.Log(platform::safeFormat("Qued to answer in %d seconds", seconds));
}

// Handles at most one due command per call and returns true if it did, so the rest wait for the
// next call. It must not walk on after a command: AnswerCall clears the queue, and item may then
// no longer exist.
bool MainCall::RunCommandQueue() {
    const std::int64_t t = now();
    CCmdQue& queue = state_.CommandQueue;
    try {
        for (int i = 0; CCmdQueItem* item = queue.At(i); ++i) {
            // Due is an absolute second and must have passed completely: a command due at 100 is
            // still skipped at 100 and runs at 101.
            if (item->Due >= t) continue;
            if (item->Code == CCmdQue::kAnswer) {
                if (state_.Line) {
                    window_.Note(52);
                    if (state_.AutoRecOn) {
                        window_.Note(53);
                        state_.CallMode = 1;
                        state_.AutoAnswered = AnswerCall();
                    } else if (state_.AutoFaxOn) {
                        window_.Note(54);
                        state_.CallMode = 0;
                        state_.AutoAnswered = AnswerCall();
                        // This has to follow AnswerCall, which empties the queue and would take
                        // the new hang-up with it. The hang-up limits the call to Listen4FaxTime
                        // seconds, 18 by default.
                        QueueLineCommand(window_.Setup().ReadInt("Listen4FaxTime", "18"),
                                         CCmdQue::kHangUp);
                    } else {
                        AnswerCall();
                    }
                }
                if (state_.AutoAnswered) window_.Log("Auto answer");
                queue.RemoveCode(CCmdQue::kAnswer);
                return true;
            }
            if (item->Code == CCmdQue::kHangUp) {
                const int index = i;
                if (!state_.Line || state_.Line->HangUp()) {
                    queue.RemoveCode(CCmdQue::kHangUp);
                } else if (CCmdQueItem* again = queue.At(index)) {
                    // A hang-up the line refused is tried again about two seconds on. The item is
                    // looked up afresh by index because HangUp may have changed the queue.
                    again->Due = t + 2;
                }
                return true;
            }
        }
        return false;
    } catch (...) {
        window_.Log("\t!EQueFunc");
        // The whole queue is dropped after an exception, so a failing command does not come up
        // again on the next pass.
        queue.Clear();
        return false;
    }
}

// =============================================================================================
// Answering and taking a message

bool MainCall::AnswerCall() {
    state_.CommandQueue.Clear();
    // True also covers the cases where there is nothing to do: no line, a line already connected,
    // or a test call.
    if (!state_.Line || state_.Line->IsConnected() || state_.TestCall) return true;
    // The call goes on as if caller ID had come in with a zero number, so that the steps hanging
    // on OnCallerID are not skipped when the answer comes before the ID.
    if (!state_.GotCallerID) {
        std::string zero;
        CCallerID::ZeroTemplate(zero);
        OnCallerID(false, "Unknown", zero);
    }
    window_.Log(window_.SetStatus("Answering"));
    // A caller who hangs up while being answered leaves no disconnect the engine reports: the
    // call must connect within the guard's time, else the line is hung up.
    cancelAnswerGuard();
    // The timer may fire after this object is gone, so the weak pointer is tested before any
    // member is touched. Zeroing answerGuard_ then marks the guard as spent, and cancelAnswerGuard
    // will not cancel a stale handle.
    std::weak_ptr<bool> alive = alive_;
    answerGuard_ = platform::clock().schedule(kAnswerGuardMs, [this, alive] {
        if (alive.expired()) return;
        answerGuard_ = 0;
        answerGuardFired();
    });
    state_.Line->Answer();
    return true;
}

void MainCall::cancelAnswerGuard() {
    if (answerGuard_ != 0) platform::clock().cancel(answerGuard_);
    answerGuard_ = 0;
}

void MainCall::answerGuardFired() {
    if (window_.ShuttingDown() || !state_.Line) return;
    window_.Note(109);
    window_.Log("the call did not connect after the answer; hanging up");
    state_.Line->HangUp();
    ScheduleLineReset(3000);
}

// Returns true when the fax receiver takes over; false covers both a started session and a queued
// hang-up.
bool MainCall::TakeMessage() {
    if (window_.Setup().ReadInt("FaxOnly", "0") != 0) {
        rxFaxTimer_->start(1000);
        return true;
    }
    if (menu_.MainUseSpeakerphoneMenu->isEnabled() && state_.Line) {
        // Clears bit 2 alone: mode 3 becomes 1 and still takes a message below.
        state_.CallMode &= ~2;
        state_.Line->SpeakerPhone(2);
    }
    if (!state_.CurrentCallRecord) callRecordStep("Unknown", kZeroNumber);
    if (state_.CallMode & 1) {
        const std::string name = state_.CurrentCallRecord
                                     ? RXCALL::FieldText(state_.CurrentCallRecord->RawName)
                                     : std::string("Unknown");
        const std::string number = state_.CurrentCallRecord
                                       ? RXCALL::FieldText(state_.CurrentCallRecord->Number)
                                       : std::string(kZeroNumber);
        if (steps_.MailboxSession)
            steps_.MailboxSession(name, number, 0, false);
        else
            StartMailboxSession(name, number, 0, false);
    } else {
        QueueLineCommand(1, CCmdQue::kHangUp);
    }
    return false;
}

void MainCall::AnswerHangupMenuClick() {
    try {
        if (menu_.DontAnswerMenu->isChecked()) {
            const MsgBoxResult answer =
                window_.ask({window_.GetString(49), 20, "Yes", MsgBoxDefault::Cancel, "No"});
            if (answer != MsgBoxResult::Ok) return;
        }
        PlayOrSayEnable(false);
        CTAPI* line = state_.Line.get();
        if (!line) return;
        if (menu_.AnswerHangupMenu->text() == "Hangup") {
            line->HangUp();
        } else if (state_.RingCount <= 0) {
            if (line->PlaceCall("") > 0) window_.SetStatus("Answering");
        } else {
            // Mode 64, set for a conversation recording, must survive the answer; other modes
            // become 2.
            if (!(state_.CallMode & 64)) state_.CallMode = 2;
            AnswerCall();
        }
    } catch (...) {
        window_.Log("\t!EAnswer");
    }
}

void MainCall::TakeMessageMenuClick() {
    state_.RingToAnswer = 0;
    window_.ShowCriticalText(false, "");
    if (state_.CallMode != 0) {
        state_.AnswerRequested = true;
        AnswerCall();
    }
}

// =============================================================================================
// The last call before the line opens again

void MainCall::finishLastCall() {
    // The caller is gone and the line is due to open: a stopped messenger files its call now
    // rather than at its own close, and the call's end steps run before the next call.
    if (TMailBoxIOForm* m = state_.Messenger; m && m->State().Stopping) m->Close();
    // Calling the handler directly also stops the timer, so the steps do not run twice for one
    // call. The Close above comes first because its SessionClosed report is what starts this
    // timer.
    if (messengerCloseTimer_->running()) MessengerWindowCloseTimerTimer();
}
