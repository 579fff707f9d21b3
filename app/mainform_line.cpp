// The modem connection and line supervision: opening and closing the engine, the line reset and
// its timer, the line settings, the call state reset when the line becomes ready, and the time
// and cost of the call in progress.

#include "app/mainform.h"
#include "app/numlock.h"
#include "app/tocall.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/wavedevice.h"

#include <QAction>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

// "h:m:ss" of the seconds between two date-times.
std::string durationText(std::int64_t seconds) {
    // A start time later than the clock, as after the clock was set back, gives a negative count;
    // it is shown as zero.
    return CTTime().SecondsText(std::max<std::int64_t>(0, seconds));
}

// Date-times count days, so the difference times 86400 is in seconds: half a day, 0.5, gives
// 43200. Rounding to the nearest keeps a floating-point 59.9999 from showing as 59. A moment in
// the future gives a negative result.
std::int64_t secondsSince(double dateTime) {
    return std::llround((TDateTime::Now().value - dateTime) * 86400.0);
}

} // namespace

// =============================================================================================
// Open and close

TMainForm::OpenResult TMainForm::OpenModem(const std::string& modemName, QWidget* owner) {
    PlayOrSayEnable(true);
    // A hang-up still queued for the previous connection would otherwise end a call on the new
    // one.
    Call.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    Call.ReopenAt = 0;
    if (Call.LineHandedToFax) return OpenResult::HandedToFax;

    stopResetTimer();
    // CloseLine moves the old engine out of Call.Line, which is what lets the test below build a
    // new one.
    CloseLine();
    OpenResult result = OpenResult::Failed;
    if (Notes) {
        Notes->Clear();
        Notes->NotesFileName.clear();
    }
    try {
        std::string message;
        if (!Call.Line) {
            auto callbacks = std::make_unique<CTAPICallbacks>();
            callbacks->OnLineEvent = &TMainForm::OnLineEventCallback;
            callbacks->OnPhoneEvent = &TMainForm::OnPhoneEventCallback;
            callbacks->OnCallerID = &TMainForm::OnCallerIDCallback;
            auto line = std::make_unique<CTAPI>();
            line->m_pUser = this;
            // The engine gets only a raw pointer; Call.LineCallbacks owns the object. The two
            // therefore have to be kept and retired together.
            line->m_pCallbacks = callbacks.get();
            line->m_pRingPatternCallback = &TMainForm::OnRingPatternCallback;
            CLog* log = CLog::ProcessLog();
            line->m_bLog = log && log->Enabled();
            // The engine is the window's before it opens: the ready event comes inside OpenLine.
            Call.LineCallbacks = std::move(callbacks);
            Call.Line = std::move(line);
            // The reference is to the engine itself, so it does not go through Call.Line, which a
            // callback may empty while OpenLine is still running.
            CTAPI& engine = *Call.Line;
            if (engine.InitLine() < 0) {
                message =
                    platform::safeFormat("Can't initalize line.\rReason: %s", engine.m_LastError);
            } else {
                // The result is not looked at: a phone device that fails to start does not keep
                // the modem from being opened.
                engine.InitPhone();
                const int device = engine.FindModem(modemName);
                if (device < 0) {
                    message =
                        platform::safeFormat("Can't get device # for modem \"%s\".\rReason: %s",
                                             modemName, engine.m_LastError);
                } else if (engine.OpenLine(device) < 0) {
                    message = platform::safeFormat("Can't open modem \"%s\".\rReason: %s",
                                                   modemName, engine.m_LastError);
                } else {
                    result = OpenResult::Opened;
                    // Call.Line is tested again because events run inside OpenLine, and one that
                    // led to CloseLine would have emptied it.
                    if (Call.Line && !Call.Line->IsVoiceModem(device) && owner)
                        postBox({NoteText(106, Call.Line->m_LineName), 60, "OK", MsgBoxDefault::Ok,
                                 ""});
                }
            }
        }
        if (result == OpenResult::Failed) {
            ++Call.OpenFailures;
            NoteText(105, message);
            // AnnounceConnection is cleared only on success, so each failed attempt is announced
            // while it is set, but the recovery is announced once.
            if (Call.AnnounceConnection) PlayOrSayAnnounce(GetString(62), 0, 10);
            if (owner) postBox({message, 0, "OK", MsgBoxDefault::Ok, ""});
            // The engine that failed stays in Call.Line for now. When the 20 seconds are over, the
            // reset closes it and sets ReopenAt for the next attempt.
            ScheduleLineReset(20000);
        } else {
            if (Call.AnnounceConnection) {
                Call.AnnounceConnection = false;
                PlayOrSayAnnounce(GetString(63), 0, 10);
            }
            Call.OpenFailures = 0;
            RecordConversationMenu->setEnabled(true);
            AnswerHangupMenu->setEnabled(true);
            if (ToolBarFrame) ToolBarFrame->SetLine(Call.Line.get());
        }
        UpdateStatus();
        Log(StatusLabel->text().toStdString());
        return result;
    } catch (...) {
        Log("\t!EOpen Modem");
        CloseLine();
        // CloseLine has just stopped the reset timer, so the next attempt, 20 seconds from now,
        // has to be noted here.
        Call.ReopenAt = now() + 20;
        return OpenResult::Failed;
    }
}

void TMainForm::CloseModem(bool byRequest) {
    Call.LineClosedByUser = byRequest;
    CloseLine();
}

// Moves the engine and its callbacks to the retired lists, which leaves Call.Line empty at once
// while the objects live on until the posted task runs.
void TMainForm::retireLine() {
    // The engine may be inside one of its callbacks further up: it is freed after they return.
    if (Call.Line) retiredLines_.push_back(std::move(Call.Line));
    if (Call.LineCallbacks) retiredCallbacks_.push_back(std::move(Call.LineCallbacks));
    // The posted task can outlive the window. The weak pointer expires with alive_, and the task
    // then returns without touching any member.
    std::weak_ptr<bool> alive = alive_;
    platform::clock().post([this, alive] {
        if (alive.expired()) return;
        // Engines go before callbacks, since an engine may still hold a raw pointer to its
        // callbacks object.
        retiredLines_.clear();
        retiredCallbacks_.clear();
    });
}

// Takes the line away from everything that uses it, then shuts the engine down and retires it. It
// does nothing while the fax side holds the line, and it may be called with no engine present.
void TMainForm::CloseLine() {
    if (Call.LineHandedToFax) return;
    cancelAnswerGuard();
    // A new generation makes a hang-up question still open for the old call recognise that its
    // answer no longer counts.
    ++callGeneration_;
    try {
        // Every messenger still alive lets go of the line, not only the current one: one let
        // go earlier may still be called by its fax window.
        if (Call.Messenger) Call.Messenger->DetachLine();
        for (QPointer<TMailBoxIOForm>& m : letGoMessengers_)
            if (m) m->DetachLine();
        Call.CommandQueue.RemoveCode(CCmdQue::kHangUp);
        stopResetTimer();
        if (ToolBarFrame) ToolBarFrame->SetLine(nullptr);
        if (Call.Line) {
            for (QAction* a : {RecordConversationMenu, AnswerHangupMenu, FlashMenu, TakeMessageMenu,
                               BlockCallerMenu, HoldMenu})
                a->setEnabled(false);
            UpdateControls();
            Note(108);
            // Cleared before the shutdown, so that events raised by shutting down find no
            // callbacks object to call.
            Call.Line->m_pCallbacks = nullptr;
            Call.Line->ShutdownLine();
            Call.Line->ShutdownPhone();
            retireLine();
            runHook("the automation event OnModemDisconnect",
                    GetMainFormHooks().FireOnModemDisconnect);
        }
        UpdateStatus();
        if (QTreeWidgetItem* row = Outgoing().CallingRow()) Outgoing().DeleteCallingRow(row);
        if (Call.Messenger) Call.Messenger->Stop();
    } catch (...) {
    }
    // An exception above may have skipped the retirement. This makes sure Call.Line is empty on
    // return in that case too.
    if (Call.Line) retireLine();
    Call.LastLineEvent = 0;
    // SayNotConnected is in seconds and zero turns this off: 900 sets the moment 15 minutes ahead.
    Call.NotConnectedUntil = Call.SayNotConnected != 0 ? now() + Call.SayNotConnected : 0;
}

// =============================================================================================
// Reset

std::int64_t TMainForm::ResetInterval() const {
    return ResetTAPITimer->running()
               ? (resetInterval_ != 0 ? resetInterval_ : ResetTAPITimer->interval())
               : 0;
}

// The longer wait wins. With 20000 ms running, a request for 1000 is ignored; with 1000 running, a
// request for 20000 restarts the timer from now. An equal request is ignored too, so repeating it
// does not push the reset back.
void TMainForm::ScheduleLineReset(std::int64_t ms) {
    if (shutdownDone_) return;
    if (ResetInterval() >= ms && ResetInterval() != 0) return;
    resetInterval_ = ms;
    ResetTAPITimer->start(ms);
}

void TMainForm::stopResetTimer() {
    ResetTAPITimer->stop();
    resetInterval_ = 0;
}

// Closes the line and leaves the reopening to ReopenAt; it does not open anything itself. If a
// caller or a fax needs the line, it postpones itself by a second at a time.
void TMainForm::ResetTAPITimerTimer() {
    // Closing the line and announcing can let other events run, so a second entry during a reset
    // is turned away.
    if (inResetTimer_) return;
    inResetTimer_ = true;
    try {
        // Must come before any ScheduleLineReset below: with a 20000 ms interval still recorded as
        // running, the request for 1000 would be refused as shorter.
        stopResetTimer();
        // A reset never cuts off a caller: one still ringing, or one a messenger talks to. It
        // waits until the line is free again; the call a messenger finished it ends.
        // A fax still to report its pages waits too: the reset would take its line away.
        const bool faxToReport = Call.Messenger && Call.Messenger->State().FaxWindow &&
                                 !Call.Messenger->State().DoneSet;
        const bool callerOnLine =
            faxToReport ||
            (Call.Line && (Call.Line->HoldsUnansweredCall() ||
                           (Call.Messenger && !Call.Messenger->State().Stopping &&
                            Call.Line->IsConnected())));
        if (callerOnLine) {
            // The wait is checked again every second, so it is logged only the first time.
            if (!resetWaitLogged_) Log("the line reset waits for the call on the line");
            resetWaitLogged_ = true;
            ScheduleLineReset(1000);
            inResetTimer_ = false;
            return;
        }
        resetWaitLogged_ = false;
        Log(platform::safeFormat("Reset fo=%d fot=%d", Call.OpenFailures, Call.AbnormalCloses));
        CloseLine();
        // More than 20 means that the 21st failure of either kind is the first to get here, and
        // only with the Reboot setting on.
        if ((Call.AbnormalCloses > 20 || Call.OpenFailures > 20) &&
            Setup.ReadInt("Reboot", "0") != 0) {
            // The computer is never restarted for a modem: the user hears why and the line is
            // tried again.
            Log(platform::safeFormat("the line failed %d times; trying again",
                                     std::max(Call.AbnormalCloses, Call.OpenFailures)));
            // Both counts start again, so the announcement is not repeated at every following
            // reset.
            Call.AbnormalCloses = 0;
            Call.OpenFailures = 0;
            PlayOrSayAnnounce(GetString(47), 0, 5);
            Call.ReopenAt = now() + 10;
        } else {
            Call.ReopenAt = now() + kResetRestSeconds;
        }
    } catch (...) {
        Log("\t!ETAPITmr");
        // The timer was stopped at the start, so without this a failed reset would not be tried
        // again.
        ScheduleLineReset(10000);
    }
    inResetTimer_ = false;
}

void TMainForm::ConnectMenuClick() {
    // An engine whose opening failed is still in Call.Line, so a click at that moment closes it
    // instead of trying again.
    if (Call.Line) {
        Call.LineClosedByUser = true;
        CloseLine();
    } else {
        SetStatus("Connecting");
        OpenModem(RecordText(Setup.Record().ModemName), this);
    }
    Incoming().UpdateHistoryButtons();
}

// =============================================================================================
// Line settings and the call state

void TMainForm::ApplyLineSettings() {
    CWaveDevice devices(Profile);
    if (MailBoxForm) {
        MailBoxForm->WaveOutId = devices.OutputDeviceId();
        MailBoxForm->WaveInId = devices.InputDeviceId();
    }
    SETUP_RECORD& record = Setup.Record();
    // A value out of range is replaced, not clamped: 12 becomes 4, not 10.
    if (record.RingCount < 0 || record.RingCount > 10) record.RingCount = 4;

    Call.RingScheduleTimes.SetText(Setup.ReadString("AOR", ""));
    // With no schedule stored, a single entry made from AnswerOn takes its place, so
    // ScheduledAnswerRing has something to search.
    if (Call.RingScheduleTimes.Count() == 0) {
        Call.RingScheduleTimes.Template.VALUE1 = Setup.ReadInt("AnswerOn", "4");
        Call.RingScheduleTimes.Add();
    }
    SetAnswerRing(ScheduledAnswerRing(), -1);
    Call.NumLockWasOn = NumLock && NumLock->IsOn();

    Call.AutoRecOn = Setup.ReadInt("AutoRec", "0") != 0;
    Call.AutoFaxOn = Setup.ReadInt("AutoFax", "0") != 0;
    Call.TollSaveOn = Setup.ReadInt("TollSave", "0") != 0;
    Call.SayNotConnected = Setup.ReadInt("SayNotConnected", "900");
    Call.ResetModemTime = Setup.ReadInt("ResetModemTime", "10800");
    Log(platform::safeFormat("default answer=%d", Call.RingToAnswer));

    if (CTAPI* line = Call.Line.get()) {
        line->MonitorMedia(Setup.ReadInt("DFax", "1") != 0);
        line->m_bIgnoreEarlyDisconnect = Setup.ReadInt("IgnoreDisconnect2", "0") != 0;
        line->m_bUseMaxDigitDuration = Setup.ReadInt("UseMAXDTMF", "0") != 0;
        line->SetDistinctiveRing(Setup.ReadInt("DRing", "0") != 0);
        line->m_nSampleSeconds = Setup.ReadInt("DRRBLength", "4");
        line->m_nVariance = Setup.ReadInt("DRVariance", "20");
        CLog* log = CLog::ProcessLog();
        line->m_bLog = log && log->Enabled();
        line->IgnoreDisconnects(Setup.ReadInt("IgnorePlayD", "0") != 0);
    }
}

// No entries at all gives 0, which the status panel shows as "Never". Entries of which none is
// active now give 4.
int TMainForm::ScheduledAnswerRing() {
    if (Call.RingScheduleTimes.Count() == 0) return 0;
    if (CTimeFrameItem* item = Call.RingScheduleTimes.FindActive(CTTime().Moment()))
        return item->VALUE1;
    Log("\tno active ring schedule found using 4");
    return 4;
}

// An installed hook replaces the whole method, including the storing of the ring count.
void TMainForm::SetAnswerRing(int ring, int priority) {
    if (const auto& hook = GetMainFormHooks().SetAnswerRing) {
        hook(*this, ring, priority);
        return;
    }
    // A change during a connected call is dropped, not kept for later.
    if (Call.Line && Call.Line->IsConnected()) return;
    Call.RingToAnswer = ring;
    Call.RingPriority = priority;
    if (!Call.Line)
        SetStatusPanel(0, "NA", 8);
    else
        SetStatusPanel(0, ring != 0 ? std::to_string(ring) : "Never", 8);
}

// Returns every call field to its idle value. What may throw is inside the try; the plain
// assignments come after it, so they are made even when a step fails.
void TMainForm::ResetCallState() {
    Call.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    Call.LineOpenedAt = now();
    cancelAnswerGuard();
    ++callGeneration_;
    Call.LineHangAfter = 0;
    Call.LineHangAsking = false;
    try {
        if (TMailBoxIOForm* m = Call.Messenger) {
            try {
                m->DetachOwner();
                // A messenger of an earlier line must not reach that line's freed engine.
                if (m->SetupInUse().Line != Call.Line.get()) m->DetachLine();
                m->Stop();
                // Deletion waits for the event loop, since the messenger may still be running
                // further up the stack.
                m->deleteLater();
                // Entries whose messenger has been deleted are dropped first, so the list does not
                // grow with each call. Those left are the ones CloseLine still has to detach.
                std::erase_if(letGoMessengers_, [](const auto& p) { return p.isNull(); });
                letGoMessengers_.emplace_back(m);
            } catch (...) {
                WriteDebugLine("/t!Reset");
            }
            Call.Messenger = nullptr;
        }
        ApplyLineSettings();
        AnswerHangupMenu->setText("Answer");
        SetStatusPanel(1, "", -1);
        SetStatusPanel(2, "", -1);
        FlashMenu->setEnabled(false);
        AudioPlayer.reset();
        if (Call.Line) Call.SpeakerphoneCapable = Call.Line->CanBeSpeakerPhone();
        Setup.WriteString("IsSPKPhone", Call.SpeakerphoneCapable ? "1" : "0");
        SetHold(false);
        MainMenu1Change();
    } catch (...) {
    }
    restoreDisconnects();
    Call.AutoAnswered = Call.FaxPending = Call.PatternMatched = false;
    Call.NextConnectionCheck = 0;
    Call.LineClosedByUser = Call.Answered = Call.RecordingConversation = false;
    Call.RingCount = 0;
    Call.GotCallerID = false;
    Call.EntryRingSet = 0;
    Call.CallMode = 3;
    TakeMessageMenu->setEnabled(false);
    BlockCallerMenu->setEnabled(false);
    Call.TestCall = Call.MessengerActive = false;
    Call.CallStart = 0;
    Call.HangupDelay = 3;
    // Repeated from above, because an exception there may have skipped it.
    Call.Messenger = nullptr;
    AudioPlayer.reset();
    Call.ForcedMailbox.clear();
    IncomingRefreshAt = now() + 2;
    Call.CallerIdBuffer = {};
}

// =============================================================================================
// The call in progress

void TMainForm::SetStatusPanel(int index, const std::string& text, int glyph) {
    if (index < 0 || index >= int(statusPanels_.size())) return;
    QLabel* panel = statusPanels_[std::size_t(index)];
    panel->setText(QString::fromStdString(text));
    panel->setProperty("glyph", glyph);
}

std::string TMainForm::StatusPanelText(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return {};
    return statusPanels_[std::size_t(index)]->text().toStdString();
}

int TMainForm::StatusPanelGlyph(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return -1;
    return statusPanels_[std::size_t(index)]->property("glyph").toInt();
}

void TMainForm::ShowCallTime() {
    if (Call.Line && Call.Line->IsConnected()) {
        const std::int64_t seconds = secondsSince(Call.CallStart);
        SetStatusPanel(1, durationText(seconds), 4);
        CheckLineHang(seconds);
        const std::string caller = IncomingRowText(Call.CurrentCallRow, 1);
        SetStatus(platform::safeFormat("Connected to \"%s\"", caller));
    } else {
        SetStatusPanel(1, "", -1);
    }
}

// A call that goes on long after anyone could still be there (a caller who fell silent, a
// line that never reported its hang-up) must not hold the line for ever: with nobody at the
// PC the question answers itself with a hang-up.
void TMainForm::CheckLineHang(std::int64_t seconds) {
    // A limit of 0 turns the check off. At 1800, second 1800 passes quietly and 1801 asks.
    // LineHangAsking stops the repeated calls from opening a second question.
    if (Call.LineHangAfter <= 0 || Call.LineHangAsking || seconds <= Call.LineHangAfter) return;
    // A mouse moved within the last minute means that somebody is at the PC, so the question
    // waits.
    if (now() - Call.LastMouseMove <= 60) return;
    Call.LineHangAsking = true;
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t generation = callGeneration_;
    // Posted, so the wait for an answer does not hold up the call display that led here.
    platform::clock().post([this, alive, generation, seconds] {
        if (alive.expired() || closing_) return;
        const MsgBoxResult answer =
            ask({GetString(45), 60, "Hangup", MsgBoxDefault::Ok, "Stay connected"});
        // The window may have been destroyed while the question was open, so this comes before any
        // member is used.
        if (alive.expired()) return;
        Call.LineHangAsking = false;
        if (generation != callGeneration_) return; // that call is over
        if (answer == MsgBoxResult::Cancel) {
            Log("cancel hang line");
            // Counts from the call length when the question was posted, not when it was answered:
            // 1801 plus 1800 asks again after 3601 seconds.
            Call.LineHangAfter = seconds + Setup.ReadInt("CheckLineHang", "1800");
            return;
        }
        Log("hang line detected");
        Call.LineHangAfter = 0;
        QueueLineCommand(2, CCmdQue::kHangUp);
        Call.ReopenAt = now() + 6;
    });
}

// Charges by the second, without rounding up to full minutes. For 200 seconds, one first minute at
// 0.30 and a later rate of 0.12, firstCost is 60 * 0.30 / 60 = 0.30 and secondCost is 140 * 0.12 /
// 60 = 0.28. Negative seconds cost nothing; firstMinutes must not be negative, as std::clamp needs
// ordered bounds.
void TMainForm::CallCost(std::int64_t seconds, int firstMinutes, double firstRate, double laterRate,
                         double& firstCost, double& secondCost) {
    const std::int64_t first = std::int64_t(firstMinutes) * 60;
    firstCost = double(std::clamp<std::int64_t>(seconds, 0, first)) * firstRate / 60.0;
    secondCost = double(std::max<std::int64_t>(0, seconds - first)) * laterRate / 60.0;
}

void TMainForm::ShowCallCost() {
    try {
        QTreeWidgetItem* row = Outgoing().CallingRow();
        TOCALL* record = Outgoing().CallingRecord();
        // A call still being dialled has no connect time and costs nothing yet.
        if (!row || !record || record->ConnectTime.value == 0) return;
        const std::int64_t seconds = secondsSince(record->ConnectTime.value);
        // A call without charge keeps its cost fields and the cost panel as they are, but its time
        // is still shown and checked below.
        if (!record->NoCharge) {
            const SETUP_RECORD& setup = Setup.Record();
            CallCost(seconds, setup.FirstMinutes, setup.FirstRate, setup.LaterRate,
                     record->FirstPeriodCost, record->SecondPeriodCost);
            SetStatusPanel(
                2, CTString::FormatCurrency(record->FirstPeriodCost + record->SecondPeriodCost), 5);
        }
        SetStatusPanel(1, durationText(seconds), 4);
        CheckLineHang(seconds);
        SetStatus(platform::safeFormat("Connected to %s @ %s", row->text(0).toStdString(),
                                       row->text(1).toStdString()));
    } catch (...) {
        Log("T!EShowCost");
    }
}
