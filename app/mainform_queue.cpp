// The timed line commands (answers and hang-ups due at a later second), answering and taking a
// message, their menu commands, and the main timer that runs the queue, supervises the call,
// reopens the modem and triggers the window's due work.

#include "app/cmdque.h"
#include "app/mainform.h"
#include "app/notifydispatch.h"

#include "foundation/core/cttime.h"
#include "foundation/core/log.h"
#include "mailbox/mailboxioform.h"
#include "platform/safeformat.h"
#include "telephony/callerid.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QCursor>
#include <QTreeWidget>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

const char* const kZeroNumber = "000-000-0000";

} // namespace

// =============================================================================================
// CCmdQue

int CCmdQue::Add(std::int64_t delaySeconds, std::int32_t code) {
    auto item = std::make_unique<CCmdQueItem>();
    item->Code = code;
    item->Due = platform::clock().unixTime() + delaySeconds;
    items_.push_back(std::move(item));
    return int(items_.size()) - 1;
}

CCmdQueItem* CCmdQue::At(int index) const {
    if (index < 0 || index >= int(items_.size())) return nullptr;
    return items_[std::size_t(index)].get();
}

void CCmdQue::RemoveCode(std::int32_t code) {
    try {
        std::erase_if(items_, [code](const auto& item) { return item->Code == code; });
    } catch (...) {
        items_.clear();
    }
}

void CCmdQue::Clear() {
    items_.clear();
}

bool CCmdQue::HasCode(std::int32_t code) const {
    for (const auto& item : items_)
        if (item->Code == code) return true;
    return false;
}

// =============================================================================================
// Queue runner

void TMainForm::QueueLineCommand(std::int64_t seconds, std::int32_t code) {
    Call.CommandQueue.Add(seconds, code);
    if (code == CCmdQue::kHangUp)
        Log(platform::safeFormat("Qued to hangup in %d seconds", seconds));
    else if (code == CCmdQue::kAnswer)
        Log(platform::safeFormat("Qued to answer in %d seconds", seconds));
}

bool TMainForm::RunCommandQueue() {
    const std::int64_t t = now();
    CCmdQue& queue = Call.CommandQueue;
    try {
        for (int i = 0; CCmdQueItem* item = queue.At(i); ++i) {
            if (item->Due >= t) continue;
            if (item->Code == CCmdQue::kAnswer) {
                if (Call.Line) {
                    Note(52);
                    if (Call.AutoRecOn) {
                        Note(53);
                        Call.CallMode = 1;
                        Call.AutoAnswered = AnswerCall();
                    } else if (Call.AutoFaxOn) {
                        Note(54);
                        Call.CallMode = 0;
                        Call.AutoAnswered = AnswerCall();
                        QueueLineCommand(Setup.ReadInt("Listen4FaxTime", "18"), CCmdQue::kHangUp);
                    } else {
                        AnswerCall();
                    }
                }
                if (Call.AutoAnswered) Log("Auto answer");
                queue.RemoveCode(CCmdQue::kAnswer);
                return true;
            }
            if (item->Code == CCmdQue::kHangUp) {
                const int index = i;
                if (!Call.Line || Call.Line->HangUp()) {
                    queue.RemoveCode(CCmdQue::kHangUp);
                } else if (CCmdQueItem* again = queue.At(index)) {
                    again->Due = t + 2;
                }
                return true;
            }
        }
        return false;
    } catch (...) {
        Log("\t!EQueFunc");
        queue.Clear();
        return false;
    }
}

// =============================================================================================
// Answering and taking a message

bool TMainForm::AnswerCall() {
    Call.CommandQueue.Clear();
    if (!Call.Line || Call.Line->IsConnected() || Call.TestCall) return true;
    if (!Call.GotCallerID) {
        std::string zero;
        CCallerID::ZeroTemplate(zero);
        OnCallerID(false, "Unknown", zero);
    }
    Log(SetStatus("Answering"));
    // A caller who hangs up while being answered leaves no disconnect the engine reports: the
    // call must connect within the guard's time, else the line is hung up.
    cancelAnswerGuard();
    std::weak_ptr<bool> alive = alive_;
    answerGuard_ = platform::clock().schedule(kAnswerGuardMs, [this, alive] {
        if (alive.expired()) return;
        answerGuard_ = 0;
        answerGuardFired();
    });
    Call.Line->Answer();
    return true;
}

void TMainForm::cancelAnswerGuard() {
    if (answerGuard_ != 0) platform::clock().cancel(answerGuard_);
    answerGuard_ = 0;
}

void TMainForm::answerGuardFired() {
    if (closing_ || !Call.Line) return;
    Note(109);
    Log("the call did not connect after the answer; hanging up");
    Call.Line->HangUp();
    ScheduleLineReset(3000);
}

bool TMainForm::TakeMessage() {
    if (Setup.ReadInt("FaxOnly", "0") != 0) {
        RXFaxTimer->start(1000);
        return true;
    }
    if (MainUseSpeakerphoneMenu->isEnabled() && Call.Line) {
        Call.CallMode &= ~2;
        Call.Line->SpeakerPhone(2);
    }
    const MainFormHooks& hooks = GetMainFormHooks();
    if (!Call.CurrentCallRecord)
        runHook("the call record", hooks.StartCallRecord, std::string("Unknown"),
                std::string(kZeroNumber));
    if (Call.CallMode & 1) {
        const std::string name = Call.CurrentCallRecord
                                     ? RXCALL::FieldText(Call.CurrentCallRecord->RawName)
                                     : std::string("Unknown");
        const std::string number = Call.CurrentCallRecord
                                       ? RXCALL::FieldText(Call.CurrentCallRecord->Number)
                                       : std::string(kZeroNumber);
        runHook("the answering messenger", hooks.StartMailboxSession, name, number, 0, false);
    } else {
        QueueLineCommand(1, CCmdQue::kHangUp);
    }
    return false;
}

void TMainForm::AnswerHangupMenuClick() {
    try {
        if (DontAnswerMenu->isChecked()) {
            const MsgBoxResult answer =
                ask({GetString(49), 20, "Yes", MsgBoxDefault::Cancel, "No"});
            if (answer != MsgBoxResult::Ok) return;
        }
        PlayOrSayEnable(false);
        CTAPI* line = Call.Line.get();
        if (!line) return;
        if (AnswerHangupMenu->text() == "Hangup") {
            line->HangUp();
        } else if (Call.RingCount <= 0) {
            if (line->PlaceCall("") > 0) SetStatus("Answering");
        } else {
            if (!(Call.CallMode & 64)) Call.CallMode = 2;
            AnswerCall();
        }
    } catch (...) {
        Log("\t!EAnswer");
    }
}

void TMainForm::TakeMessageMenuClick() {
    Call.RingToAnswer = 0;
    ShowCriticalText(false, "");
    if (Call.CallMode != 0) {
        Call.AnswerRequested = true;
        AnswerCall();
    }
}

// =============================================================================================
// The main timer

void TMainForm::finishLastCall() {
    // The caller is gone and the line is due to open: a stopped messenger files its call now
    // rather than at its own close, and the call's end steps run before the next call.
    if (TMailBoxIOForm* m = Call.Messenger; m && m->State().Stopping) m->Close();
    if (MessengerWindowCloseTimer->running()) MessengerWindowCloseTimerTimer();
}

void TMainForm::Timer1Timer() {
    // A tick that comes inside a wait of a tick is skipped.
    if (closing_ || inTick_) return;
    inTick_ = true;
    std::weak_ptr<bool> alive = alive_;
    try {
        runHook("the main timer's extra work", GetMainFormHooks().MainTimer);
        if (!alive.expired()) tickBody(now());
    } catch (...) {
        WriteDebugLine("\t!ETimer1");
    }
    if (!alive.expired()) inTick_ = false;
}

bool TMainForm::tickBody(std::int64_t t) {
    const MainFormHooks& hooks = GetMainFormHooks();
    // 1. The connected call is still there.
    if (!Call.LineHandedToFax && Call.NextConnectionCheck != 0 && Call.Line &&
        t >= Call.NextConnectionCheck) {
        if (!Call.Line->IsCallAlive()) {
            Log("TAPI says call is disconnect");
            Call.NextConnectionCheck = 0;
            QueueLineCommand(1, CCmdQue::kHangUp);
            return false;
        }
        Log("Still connected");
        Call.NextConnectionCheck = t + 30;
    }
    // 2. The mouse pointer.
    const QPoint at = hooks.CursorPos ? hooks.CursorPos(*this) : QCursor::pos();
    if (at != Call.LastMousePosition) {
        Call.LastMousePosition = at;
        Call.LastMouseMove = t;
    }
    // 3. One queued command.
    if (Call.Line && Call.CommandQueue.Count() > 0 && RunCommandQueue()) return false;
    // 4. The call's time and cost.
    if (Outgoing().CallingRow())
        ShowCallCost();
    else if (Call.CallStart > 0)
        ShowCallTime();
    // 5. The to-call list.
    if (Outgoing().ToCallList()->topLevelItemCount() > 0) Outgoing().UpdateToCallList();
    // 6. The speakerphone comes on.
    if (Call.SpeakerOnAt != 0 && t >= Call.SpeakerOnAt) {
        Call.SpeakerOnAt = 0;
        if (Call.Line) Call.Line->SpeakerPhone(1);
    }
    // 7. The deferred speech load.
    if (SpeechLoadAt != 0 && t >= SpeechLoadAt) {
        SpeechLoadAt = 0;
        LoadSpeech();
        return false;
    }
    // 8. Reopen (or close) the modem.
    // The last call files its record before the line takes the next one (the next caller's
    // exchange rings on meanwhile); a messenger that never closes does not keep it shut.
    const bool lineOpen = Call.Line && Call.Line->LineHandle() != 0;
    auto lastCallFinishing = [&] {
        return !lineOpen && (Call.Messenger || MessengerWindowCloseTimer->running());
    };
    if (Call.ReopenAt != 0 && t >= Call.ReopenAt && lastCallFinishing()) finishLastCall();
    const bool reopenWaits = lastCallFinishing() && t < Call.ReopenAt + kReopenWaitSeconds;
    if (Call.ReopenAt != 0 && t >= Call.ReopenAt && !reopenWaits) {
        stopResetTimer();
        Call.ReopenAt = t + 20;
        if (lineOpen)
            CloseLine();
        else
            OpenModem(RecordText(Setup.Record().ModemName), nullptr);
        if (Call.Line && Call.Line->LineHandle() != 0)
            UpdateStatus();
        else
            Call.ReopenAt = t + 5;
    }
    // 9. Housekeeping every 60 s.
    if (t >= MinuteTickAt) {
        MinuteTickAt = t + 60;
        if (Call.RingCount == 0) SetAnswerRing(ScheduledAnswerRing(), -1);
        const bool inTray = hooks.InTray && hooks.InTray(*this);
        if (StartupDone && !inTray && !isVisible())
            runHook("restoring the window", hooks.RestoreFromTray);
        if (hooks.CheckDailyBackup) hooks.CheckDailyBackup(*this);
    }
    // 10. to 14. The other parts' due work.
    if (IncomingRefreshAt != 0 && t >= IncomingRefreshAt) {
        IncomingRefreshAt = 0;
        Incoming().UpdateIncomingList();
    }
    if (BackupStartAt != 0 && t >= BackupStartAt) {
        BackupStartAt = 0;
        runHook("the backup manager", hooks.StartBackupManager);
    }
    if (ToCallRefreshAt != 0 && t >= ToCallRefreshAt) {
        ToCallRefreshAt = 0;
        Outgoing().UpdateToCallButtons();
    }
    if (WindowRestoreAt != 0 && t >= WindowRestoreAt) {
        WindowRestoreAt = 0;
        runHook("restoring the window", hooks.RestoreFromTray);
    }
    if (SelectionCountAt != 0 && t >= SelectionCountAt) {
        SelectionCountAt = 0;
        Incoming().UpdateSelectionCount();
    }
    // 15. A line silent for too long is reset while nobody uses the computer.
    if (Call.ResetModemTime != 0 && Call.LastLineEvent != 0 &&
        Call.LastLineEvent + Call.ResetModemTime < t) {
        Call.LastLineEvent = 0;
        if (t - Call.LastMouseMove > 3600 && Call.Line) ScheduleLineReset(3000);
    }
    // 16. The reopen countdown of a closed line.
    if (Call.NotConnectedUntil != 0) {
        if (t >= Call.NotConnectedUntil) {
            Call.NotConnectedUntil = Call.SayNotConnected != 0 ? t + Call.SayNotConnected : 0;
            ScheduleLineReset(500);
            return false;
        }
        SetStatusPanel(3, CTTime().SecondsText(Call.NotConnectedUntil - t), -1);
    }
    // 17. A restart of the computer is never made for a notification.
    if (RestartAt != 0 && t >= RestartAt) {
        RestartAt = 0;
        Log("a restart of the computer was asked for; not restarting");
    }
    // 18. The LAN notification run's result.
    if (Notifications().LanRunFinishedAt() != 0 && t - Notifications().LanRunFinishedAt() < 3)
        Notifications().ShowLanNotifyResult();
    return true;
}
