// The main timer: every 2 s it runs the call's queue and supervision, reopens the modem and
// triggers the window's due work.

#include "app/mainform.h"
#include "app/notifydispatch.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/log.h"

#include <QCursor>
#include <QTreeWidget>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

} // namespace

void TMainForm::Timer1Timer() {
    // A tick that comes inside a wait of a tick is skipped.
    if (closing_ || inTick_) return;
    inTick_ = true;
    std::weak_ptr<bool> alive = alive_;
    try {
        runHook("the main timer's extra work", links_.MainTimer);
        if (!alive.expired()) tickBody(now());
    } catch (...) {
        WriteDebugLine("\t!ETimer1");
    }
    if (!alive.expired()) inTick_ = false;
}

bool TMainForm::tickBody(std::int64_t t) {
    const MainFormHooks& hooks = links_;
    MainCall& call = Call();
    MainCallState& state = call.State();
    // 1. The connected call is still there.
    if (!state.LineHandedToFax && state.NextConnectionCheck != 0 && state.Line &&
        t >= state.NextConnectionCheck) {
        if (!state.Line->IsCallAlive()) {
            Log("TAPI says call is disconnect");
            state.NextConnectionCheck = 0;
            call.QueueLineCommand(1, CCmdQue::kHangUp);
            return false;
        }
        Log("Still connected");
        state.NextConnectionCheck = t + 30;
    }
    // 2. The mouse pointer.
    const QPoint at = hooks.CursorPos ? hooks.CursorPos(*this) : QCursor::pos();
    if (at != state.LastMousePosition) {
        state.LastMousePosition = at;
        state.LastMouseMove = t;
    }
    // 3. One queued command.
    if (state.Line && state.CommandQueue.Count() > 0 && call.RunCommandQueue()) return false;
    // 4. The call's time and cost.
    if (Outgoing().CallingRow())
        call.ShowCallCost();
    else if (state.CallStart > 0)
        call.ShowCallTime();
    // 5. The to-call list.
    if (Outgoing().ToCallList()->topLevelItemCount() > 0) Outgoing().UpdateToCallList();
    // 6. The speakerphone comes on.
    if (state.SpeakerOnAt != 0 && t >= state.SpeakerOnAt) {
        state.SpeakerOnAt = 0;
        if (state.Line) state.Line->SpeakerPhone(1);
    }
    // 7. The deferred speech load.
    if (speechLoadAt_ != 0 && t >= speechLoadAt_) {
        speechLoadAt_ = 0;
        LoadSpeech();
        return false;
    }
    // 8. Reopen (or close) the modem.
    // The last call files its record before the line takes the next one (the next caller's
    // exchange rings on meanwhile); a messenger that never closes does not keep it shut.
    const bool lineOpen = state.Line && state.Line->LineHandle() != 0;
    auto lastCallFinishing = [&] {
        return !lineOpen && (state.Messenger || call.MessengerWindowCloseTimer()->running());
    };
    if (state.ReopenAt != 0 && t >= state.ReopenAt && lastCallFinishing()) call.finishLastCall();
    const bool reopenWaits =
        lastCallFinishing() && t < state.ReopenAt + MainCall::kReopenWaitSeconds;
    if (state.ReopenAt != 0 && t >= state.ReopenAt && !reopenWaits) {
        call.stopResetTimer();
        state.ReopenAt = t + 20;
        if (lineOpen)
            call.CloseLine();
        else
            call.OpenModem(RecordText(setup_.Record().ModemName), nullptr);
        if (state.Line && state.Line->LineHandle() != 0)
            UpdateStatus();
        else
            state.ReopenAt = t + 5;
    }
    // 9. Housekeeping every 60 s.
    if (t >= minuteTickAt_) {
        minuteTickAt_ = t + 60;
        if (state.RingCount == 0) call.SetAnswerRing(call.ScheduledAnswerRing(), -1);
        if (startupDone_ && !trayIcon_ && !isVisible()) RestoreFromTray();
        if (hooks.CheckDailyBackup) hooks.CheckDailyBackup(*this);
    }
    // 10. to 14. The other parts' due work.
    if (incomingRefreshAt_ != 0 && t >= incomingRefreshAt_) {
        incomingRefreshAt_ = 0;
        Incoming().UpdateIncomingList();
    }
    if (backupStartAt_ != 0 && t >= backupStartAt_) {
        backupStartAt_ = 0;
        runHook("the backup manager", hooks.StartBackupManager);
    }
    if (toCallRefreshAt_ != 0 && t >= toCallRefreshAt_) {
        toCallRefreshAt_ = 0;
        Outgoing().UpdateToCallButtons();
    }
    if (windowRestoreAt_ != 0 && t >= windowRestoreAt_) {
        windowRestoreAt_ = 0;
        RestoreFromTray();
    }
    if (selectionCountAt_ != 0 && t >= selectionCountAt_) {
        selectionCountAt_ = 0;
        Incoming().UpdateSelectionCount();
    }
    // 15. A line silent for too long is reset while nobody uses the computer.
    if (state.ResetModemTime != 0 && state.LastLineEvent != 0 &&
        state.LastLineEvent + state.ResetModemTime < t) {
        state.LastLineEvent = 0;
        if (t - state.LastMouseMove > 3600 && state.Line) call.ScheduleLineReset(3000);
    }
    // 16. The reopen countdown of a closed line.
    if (state.NotConnectedUntil != 0) {
        if (t >= state.NotConnectedUntil) {
            state.NotConnectedUntil = state.SayNotConnected != 0 ? t + state.SayNotConnected : 0;
            call.ScheduleLineReset(500);
            return false;
        }
        SetStatusPanel(3, CTTime().SecondsText(state.NotConnectedUntil - t), -1);
    }
    // 17. A restart of the computer is never made for a notification.
    if (restartAt_ != 0 && t >= restartAt_) {
        restartAt_ = 0;
        Log("a restart of the computer was asked for; not restarting");
    }
    // 18. The LAN notification run's result.
    if (Notifications().LanRunFinishedAt() != 0 && t - Notifications().LanRunFinishedAt() < 3)
        Notifications().ShowLanNotifyResult();
    return true;
}
