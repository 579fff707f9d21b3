// The modem connection and line supervision: opening and closing the engine, the line reset and
// its timer, the line settings, the call state reset when the line becomes ready, and the time
// and cost of the call in progress.

#include "app/maincall.h"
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

// Deadlines such as ReopenAt and NotConnectedUntil are sums on this clock in whole seconds, so
// they may be compared only with values from the same source.
std::int64_t now() {
    return platform::clock().unixTime();
}

// "h:m:ss" of the seconds between two date-times.
std::string durationText(std::int64_t seconds) {
    // A negative span, as after the PC clock is set back during a call, is shown as zero.
    return CTTime().SecondsText(std::max<std::int64_t>(0, seconds));
}

// A TDateTime value counts days, hence the factor 86400. Rounding matters: 90 seconds is about
// 0.00104167 of a day, and the product may land just under 90, which truncation would turn into
// 89.
std::int64_t secondsSince(double dateTime) {
    return std::llround((TDateTime::Now().value - dateTime) * 86400.0);
}

} // namespace

MainCall::MainCall(TMainForm& window) : window_(window) {
    messengerCloseTimer_ = new TFormTimer("MessengerWindowCloseTimer", &window);
    messengerCloseTimer_->setOnTimer([this] { MessengerWindowCloseTimerTimer(); });
    resetTimer_ = new TFormTimer("ResetTAPITimer", &window);
    resetTimer_->setOnTimer([this] { ResetTAPITimerTimer(); });
    rxFaxTimer_ = new TFormTimer("RXFaxTimer", &window);
    rxFaxTimer_->setOnTimer([this] { RXFaxTimerTimer(); });
}

// Clock timers still pending would call into a destroyed object, so each handle is cancelled here.
// Work handed to post() has no handle kept and checks alive_ instead.
MainCall::~MainCall() {
    if (testCall_ && testCall_->Timer) platform::clock().cancel(testCall_->Timer);
    cancelAnswerGuard();
    for (platform::TimerHandle h : callTimers_)
        platform::clock().cancel(h);
}

void MainCall::BeginShutdown() {
    // Set before the timers stop: from here on ScheduleLineReset refuses to start the reset timer
    // again.
    shutdownDone_ = true;
    messengerCloseTimer_->stop();
    resetTimer_->stop();
    rxFaxTimer_->stop();
    cancelAnswerGuard();
    for (platform::TimerHandle h : callTimers_)
        platform::clock().cancel(h);
    // Emptied so that the destructor does not cancel the same handles a second time.
    callTimers_.clear();
}

// =============================================================================================
// Open and close

MainCall::OpenResult MainCall::OpenModem(const std::string& modemName, QWidget* owner) {
    PlayOrSayEnable(true);
    // A hang-up still queued for the previous line must not end a call on the new one.
    state_.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    // This attempt takes the place of any reopening that was still planned. A failure below plans
    // the next one.
    state_.ReopenAt = 0;
    if (state_.LineHandedToFax) return OpenResult::HandedToFax;

    stopResetTimer();
    // Leaves state_.Line null whatever state the old engine was in, so the attempt starts with a
    // new engine.
    CloseLine();
    OpenResult result = OpenResult::Failed;
    if (window_.Notes()) {
        window_.Notes()->Clear();
        window_.Notes()->NotesFileName.clear();
    }
    try {
        std::string message;
        if (!state_.Line) {
            auto callbacks = std::make_unique<CTAPICallbacks>();
            callbacks->OnLineEvent = &MainCall::OnLineEventCallback;
            callbacks->OnPhoneEvent = &MainCall::OnPhoneEventCallback;
            callbacks->OnCallerID = &MainCall::OnCallerIDCallback;
            auto line = std::make_unique<CTAPI>();
            line->m_pUser = this;
            // The engine holds a plain pointer to the callbacks, which state_.LineCallbacks owns.
            // The two must therefore be kept and retired together.
            line->m_pCallbacks = callbacks.get();
            line->m_pRingPatternCallback = &MainCall::OnRingPatternCallback;
            CLog* log = CLog::ProcessLog();
            line->m_bLog = log && log->Enabled();
            // The engine is the window's before it opens: the ready event comes inside OpenLine.
            state_.LineCallbacks = std::move(callbacks);
            state_.Line = std::move(line);
            CTAPI& engine = *state_.Line;
            if (engine.InitLine() < 0) {
                message =
                    platform::safeFormat("Can't initalize line.\rReason: %s", engine.m_LastError);
            } else {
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
                    // state_.Line is tested again because events arriving inside OpenLine may
                    // already have closed the line. A modem without voice still counts as opened;
                    // the message box about it appears only when the caller passed an owner.
                    if (state_.Line && !state_.Line->IsVoiceModem(device) && owner)
                        window_.PostBox({window_.NoteText(106, state_.Line->m_LineName), 60, "OK",
                                         MsgBoxDefault::Ok, ""});
                }
            }
        }
        // The engine that failed stays in state_.Line for now. The reset 20 seconds later closes
        // it and sets ReopenAt for the next try.
        if (result == OpenResult::Failed) {
            ++state_.OpenFailures;
            window_.NoteText(105, message);
            // AnnounceConnection is left set here, so each failed attempt is spoken until one
            // succeeds. The success branch speaks once and clears it.
            if (state_.AnnounceConnection) PlayOrSayAnnounce(window_.GetString(62), 0, 10);
            if (owner) window_.PostBox({message, 0, "OK", MsgBoxDefault::Ok, ""});
            ScheduleLineReset(20000);
        } else {
            if (state_.AnnounceConnection) {
                state_.AnnounceConnection = false;
                PlayOrSayAnnounce(window_.GetString(63), 0, 10);
            }
            state_.OpenFailures = 0;
            menu_.RecordConversationMenu->setEnabled(true);
            menu_.AnswerHangupMenu->setEnabled(true);
            if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetLine(state_.Line.get());
        }
        window_.UpdateStatus();
        window_.Log(window_.StatusText().toStdString());
        return result;
    } catch (...) {
        // An exception goes round the reset timer: the line is closed at once and the next try is
        // set for 20 seconds from now.
        window_.Log("\t!EOpen Modem");
        CloseLine();
        state_.ReopenAt = now() + 20;
        return OpenResult::Failed;
    }
}

void MainCall::CloseModem(bool byRequest) {
    // Stored before the close, so that the status updates and events running inside CloseLine
    // already see who asked for it.
    state_.LineClosedByUser = byRequest;
    CloseLine();
}

void MainCall::retireLine() {
    // The engine may be inside one of its callbacks further up: it is freed after they return.
    if (state_.Line) retiredLines_.push_back(std::move(state_.Line));
    // Retired along with the engine, since a callback still running further up may be using this
    // object too.
    if (state_.LineCallbacks) retiredCallbacks_.push_back(std::move(state_.LineCallbacks));
    // The posted work may run after this object is gone. The weak pointer tells it so without
    // touching any member. If several lines were retired before it runs, one pass frees them all.
    std::weak_ptr<bool> alive = alive_;
    platform::clock().post([this, alive] {
        if (alive.expired()) return;
        retiredLines_.clear();
        retiredCallbacks_.clear();
    });
}

// Can be called with no line open: the counters, timers and status are still brought up to date.
// Unless the line is handed to the fax, state_.Line is null on return, even when a step inside
// throws.
void MainCall::CloseLine() {
    if (state_.LineHandedToFax) return;
    cancelAnswerGuard();
    // Marks the current call as over for work posted earlier. The hang-up question in
    // CheckLineHang compares this number before acting on its answer.
    ++callGeneration_;
    try {
        // Every messenger still alive lets go of the line, not only the current one: one let
        // go earlier may still be called by its fax window.
        if (state_.Messenger) state_.Messenger->DetachLine();
        for (QPointer<TMailBoxIOForm>& m : letGoMessengers_)
            if (m) m->DetachLine();
        state_.CommandQueue.RemoveCode(CCmdQue::kHangUp);
        stopResetTimer();
        if (window_.ToolBarFrame()) window_.ToolBarFrame()->SetLine(nullptr);
        if (state_.Line) {
            for (QAction* a :
                 {menu_.RecordConversationMenu, menu_.AnswerHangupMenu, menu_.FlashMenu,
                  menu_.TakeMessageMenu, menu_.BlockCallerMenu, menu_.HoldMenu})
                a->setEnabled(false);
            window_.UpdateControls();
            window_.Note(108);
            // Cut before the shutdown, so that events the engine raises while closing do not come
            // back into this object.
            state_.Line->m_pCallbacks = nullptr;
            state_.Line->ShutdownLine();
            state_.Line->ShutdownPhone();
            retireLine();
            window_.Events().OnModemDisconnect();
        }
        window_.UpdateStatus();
        if (QTreeWidgetItem* row = window_.Outgoing().CallingRow())
            window_.Outgoing().DeleteCallingRow(row);
        if (state_.Messenger) state_.Messenger->Stop();
    } catch (...) {
    }
    // Reached with a line only if something above threw before retireLine. The engine must still
    // leave state_.Line, or the next OpenModem would not create a new one.
    if (state_.Line) retireLine();
    state_.LastLineEvent = 0;
    // With the default of 900 seconds, a line closed at 1000 gives 1900. A setting of 0 gives 0,
    // meaning no such time.
    state_.NotConnectedUntil = state_.SayNotConnected != 0 ? now() + state_.SayNotConnected : 0;
}

// =============================================================================================
// Reset

std::int64_t MainCall::ResetInterval() const {
    // Zero means that no reset is pending. A running timer reports the interval that was asked
    // for, or its own if none was noted.
    return resetTimer_->running() ? (resetInterval_ != 0 ? resetInterval_ : resetTimer_->interval())
                                  : 0;
}

void MainCall::ScheduleLineReset(std::int64_t ms) {
    if (shutdownDone_) return;
    // The longer interval wins. With 20000 ms running, a request for 1000 is ignored; with 1000
    // running, a request for 20000 restarts the timer. An equal request is ignored too, so
    // repeated requests cannot keep pushing the reset away. Whole intervals are compared, not the
    // time remaining.
    if (ResetInterval() >= ms && ResetInterval() != 0) return;
    resetInterval_ = ms;
    resetTimer_->start(ms);
}

void MainCall::stopResetTimer() {
    resetTimer_->stop();
    resetInterval_ = 0;
}

void MainCall::ResetTAPITimerTimer() {
    // A tick that arrives while an earlier one is still being handled is dropped.
    if (inResetTimer_) return;
    inResetTimer_ = true;
    try {
        // Must come before the wait below: with a 20000 ms interval still noted as running,
        // ScheduleLineReset(1000) would be refused.
        stopResetTimer();
        // A reset never cuts off a caller: one still ringing, or one a messenger talks to. It
        // waits until the line is free again; the call a messenger finished it ends.
        // A fax still to report its pages waits too: the reset would take its line away.
        const bool faxToReport = state_.Messenger && state_.Messenger->State().FaxWindow &&
                                 !state_.Messenger->State().DoneSet;
        const bool callerOnLine =
            faxToReport ||
            (state_.Line && (state_.Line->HoldsUnansweredCall() ||
                             (state_.Messenger && !state_.Messenger->State().Stopping &&
                              state_.Line->IsConnected())));
        if (callerOnLine) {
            // The wait checks again every second but is logged once. The flag is cleared when the
            // reset goes ahead.
            if (!resetWaitLogged_) window_.Log("the line reset waits for the call on the line");
            resetWaitLogged_ = true;
            ScheduleLineReset(1000);
            inResetTimer_ = false;
            return;
        }
        resetWaitLogged_ = false;
        window_.Log(
            platform::safeFormat("Reset fo=%d fot=%d", state_.OpenFailures, state_.AbnormalCloses));
        CloseLine();
        // Either counter must pass 20, so the 21st failure triggers this. Both then return to
        // zero, and the announcement is not repeated on the next reset. With the Reboot setting at
        // 0 the counters are left alone and the usual rest applies.
        if ((state_.AbnormalCloses > 20 || state_.OpenFailures > 20) &&
            window_.Setup().ReadInt("Reboot", "0") != 0) {
            // The computer is never restarted for a modem: the user hears why and the line is
            // tried again.
            window_.Log(platform::safeFormat("the line failed %d times; trying again",
                                             std::max(state_.AbnormalCloses, state_.OpenFailures)));
            state_.AbnormalCloses = 0;
            state_.OpenFailures = 0;
            PlayOrSayAnnounce(window_.GetString(47), 0, 5);
            state_.ReopenAt = now() + 10;
        } else {
            // The reset does not open the line itself; it only leaves the time from which
            // reopening is due.
            state_.ReopenAt = now() + kResetRestSeconds;
        }
    } catch (...) {
        // The reset may have stopped halfway, so it is tried again after 10 seconds.
        window_.Log("\t!ETAPITmr");
        ScheduleLineReset(10000);
    }
    inResetTimer_ = false;
}

// One menu item works as a switch, decided by whether an engine exists. Passing the window as
// owner lets OpenModem show its message boxes, as the user is present.
void MainCall::ConnectMenuClick() {
    if (state_.Line) {
        state_.LineClosedByUser = true;
        CloseLine();
    } else {
        window_.SetStatus("Connecting");
        OpenModem(RecordText(window_.Setup().Record().ModemName), &window_);
    }
    window_.Incoming().UpdateHistoryButtons();
}

// =============================================================================================
// Line settings and the call state

void MainCall::ApplyLineSettings() {
    // Works with or without an open line. The settings kept in state_ are always loaded, while
    // those belonging to the engine need one, which is why ResetCallState calls this again for a
    // new line.
    CWaveDevice devices(window_.Profile());
    if (window_.MailBoxForm()) {
        window_.MailBoxForm()->WaveOutId = devices.OutputDeviceId();
        window_.MailBoxForm()->WaveInId = devices.InputDeviceId();
    }
    SETUP_RECORD& record = window_.Setup().Record();
    // The record is a reference, so the correction is written into the shared setup. Values from 0
    // to 10 are kept; 11 or -1 becomes 4.
    if (record.RingCount < 0 || record.RingCount > 10) record.RingCount = 4;

    state_.RingScheduleTimes.SetText(window_.Setup().ReadString("AOR", ""));
    // Without a stored schedule a single entry is made from the AnswerOn setting, so that the
    // lookup below has something to work on.
    if (state_.RingScheduleTimes.Count() == 0) {
        state_.RingScheduleTimes.Template.VALUE1 = window_.Setup().ReadInt("AnswerOn", "4");
        state_.RingScheduleTimes.Add();
    }
    SetAnswerRing(ScheduledAnswerRing(), -1);
    state_.NumLockWasOn = numLock_ && numLock_->IsOn();

    state_.AutoRecOn = window_.Setup().ReadInt("AutoRec", "0") != 0;
    state_.AutoFaxOn = window_.Setup().ReadInt("AutoFax", "0") != 0;
    state_.TollSaveOn = window_.Setup().ReadInt("TollSave", "0") != 0;
    state_.SayNotConnected = window_.Setup().ReadInt("SayNotConnected", "900");
    state_.ResetModemTime = window_.Setup().ReadInt("ResetModemTime", "10800");
    window_.Log(platform::safeFormat("default answer=%d", state_.RingToAnswer));

    if (CTAPI* line = state_.Line.get()) {
        line->MonitorMedia(window_.Setup().ReadInt("DFax", "1") != 0);
        line->m_bIgnoreEarlyDisconnect = window_.Setup().ReadInt("IgnoreDisconnect2", "0") != 0;
        line->m_bUseMaxDigitDuration = window_.Setup().ReadInt("UseMAXDTMF", "0") != 0;
        line->SetDistinctiveRing(window_.Setup().ReadInt("DRing", "0") != 0);
        line->m_nSampleSeconds = window_.Setup().ReadInt("DRRBLength", "4");
        line->m_nVariance = window_.Setup().ReadInt("DRVariance", "20");
        CLog* log = CLog::ProcessLog();
        // Worked out again as in OpenModem, so that switching the log on or off reaches an engine
        // that is already open.
        line->m_bLog = log && log->Enabled();
        line->IgnoreDisconnects(window_.Setup().ReadInt("IgnorePlayD", "0") != 0);
    }
}

int MainCall::ScheduledAnswerRing() {
    // An empty schedule gives 0, whereas a schedule with no entry for this moment gives 4.
    if (state_.RingScheduleTimes.Count() == 0) return 0;
    if (CTimeFrameItem* item = state_.RingScheduleTimes.FindActive(CTTime().Moment()))
        return item->VALUE1;
    window_.Log("\tno active ring schedule found using 4");
    return 4;
}

void MainCall::SetAnswerRing(int ring, int priority) {
    ApplyAnswerRing(ring, priority);
}

void MainCall::ResetCallState() {
    // Returns everything belonging to one call to its idle state. The hang-up is dropped and the
    // call number raised first, so nothing queued or posted for the old call can act on the new
    // one.
    state_.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    state_.LineOpenedAt = now();
    cancelAnswerGuard();
    ++callGeneration_;
    state_.LineHangAfter = 0;
    state_.LineHangAsking = false;
    // The steps that call into other objects are enclosed, so that a failure in one of them does
    // not keep the plain fields below from being reset.
    try {
        if (TMailBoxIOForm* m = state_.Messenger) {
            try {
                m->DetachOwner();
                // A messenger of an earlier line must not reach that line's freed engine.
                if (m->SetupInUse().Line != state_.Line.get()) m->DetachLine();
                m->Stop();
                // Deletion waits for the event loop, so the messenger outlives this method for a
                // while. It goes into letGoMessengers_ so that CloseLine can still detach it from
                // the line.
                m->deleteLater();
                // Entries whose messenger has since been deleted read as null and are removed
                // here, which keeps the list from growing with every call.
                std::erase_if(letGoMessengers_, [](const auto& p) { return p.isNull(); });
                letGoMessengers_.emplace_back(m);
            } catch (...) {
                WriteDebugLine("/t!Reset");
            }
            state_.Messenger = nullptr;
        }
        ApplyLineSettings();
        menu_.AnswerHangupMenu->setText("Answer");
        window_.SetStatusPanel(1, "", -1);
        window_.SetStatusPanel(2, "", -1);
        menu_.FlashMenu->setEnabled(false);
        window_.SetAudioPlayer(nullptr);
        // Without a line the last known answer is kept, and that is what gets stored.
        if (state_.Line) state_.SpeakerphoneCapable = state_.Line->CanBeSpeakerPhone();
        window_.Setup().WriteString("IsSPKPhone", state_.SpeakerphoneCapable ? "1" : "0");
        SetHold(false);
        window_.MainMenu1Change();
    } catch (...) {
    }
    restoreDisconnects();
    state_.AutoAnswered = state_.FaxPending = state_.PatternMatched = false;
    state_.NextConnectionCheck = 0;
    state_.LineClosedByUser = state_.Answered = state_.RecordingConversation = false;
    state_.RingCount = 0;
    state_.GotCallerID = false;
    state_.EntryRingSet = 0;
    state_.CallMode = 3;
    menu_.TakeMessageMenu->setEnabled(false);
    menu_.BlockCallerMenu->setEnabled(false);
    state_.TestCall = state_.MessengerActive = false;
    state_.CallStart = 0;
    state_.HangupDelay = 3;
    state_.Messenger = nullptr;
    // Repeated because the block above may have ended before it got this far.
    window_.SetAudioPlayer(nullptr);
    state_.ForcedMailbox.clear();
    window_.ScheduleIncomingRefresh(now() + 2);
    state_.CallerIdBuffer = {};
}

// =============================================================================================
// The call in progress

void MainCall::ShowCallTime() {
    if (state_.Line && state_.Line->IsConnected()) {
        const std::int64_t seconds = secondsSince(state_.CallStart);
        window_.SetStatusPanel(1, durationText(seconds), 4);
        // The hang check has no timer of its own; it runs whenever the time of a call is shown,
        // here and in ShowCallCost.
        CheckLineHang(seconds);
        const std::string caller = IncomingRowText(state_.CurrentCallRow, 1);
        window_.SetStatus(platform::safeFormat("Connected to \"%s\"", caller));
    } else {
        window_.SetStatusPanel(1, "", -1);
    }
}

// A call that goes on long after anyone could still be there (a caller who fell silent, a
// line that never reported its hang-up) must not hold the line for ever: with nobody at the
// PC the question answers itself with a hang-up.
void MainCall::CheckLineHang(std::int64_t seconds) {
    // LineHangAfter is a length of call in seconds, and zero or less turns the check off. While a
    // question is open no second one is started.
    if (state_.LineHangAfter <= 0 || state_.LineHangAsking || seconds <= state_.LineHangAfter)
        return;
    // Mouse movement within the last minute means someone is at the PC. Nothing is changed, so the
    // next display of the call time checks again.
    if (now() - state_.LastMouseMove <= 60) return;
    state_.LineHangAsking = true;
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t generation = callGeneration_;
    // Posted so that the message box does not hold up the display of the call time that led here.
    platform::clock().post([this, alive, generation, seconds] {
        if (alive.expired() || window_.ShuttingDown()) return;
        const MsgBoxResult answer =
            window_.ask({window_.GetString(45), 60, "Hangup", MsgBoxDefault::Ok, "Stay connected"});
        // The object may have been destroyed while the box was open, so this is checked again
        // before any member is touched.
        if (alive.expired()) return;
        state_.LineHangAsking = false;
        if (generation != callGeneration_) return; // that call is over
        if (answer == MsgBoxResult::Cancel) {
            window_.Log("cancel hang line");
            // The new limit counts from the length of the call when the question was raised. Asked
            // at 3700 seconds with the default of 1800, the next question comes once the call
            // passes 5500.
            state_.LineHangAfter = seconds + window_.Setup().ReadInt("CheckLineHang", "1800");
            return;
        }
        window_.Log("hang line detected");
        state_.LineHangAfter = 0;
        // The hang-up goes through the command queue, and reopening is planned for 6 seconds from
        // now.
        QueueLineCommand(2, CCmdQue::kHangUp);
        state_.ReopenAt = now() + 6;
    });
}

void MainCall::CallCost(std::int64_t seconds, int firstMinutes, double firstRate, double laterRate,
                        double& firstCost, double& secondCost) {
    // Seconds are charged in proportion, not by started minute. With 2 first minutes at 0.30 and
    // 0.12 afterwards, 200 seconds cost 120 * 0.30 / 60 = 0.60 plus 80 * 0.12 / 60 = 0.16. At 90
    // seconds the first part is 0.45 and the second 0. firstMinutes must not be negative, as
    // std::clamp needs its upper bound at or above the lower.
    const std::int64_t first = std::int64_t(firstMinutes) * 60;
    firstCost = double(std::clamp<std::int64_t>(seconds, 0, first)) * firstRate / 60.0;
    secondCost = double(std::max<std::int64_t>(0, seconds - first)) * laterRate / 60.0;
}

void MainCall::ShowCallCost() {
    try {
        QTreeWidgetItem* row = window_.Outgoing().CallingRow();
        TOCALL* record = window_.Outgoing().CallingRecord();
        // A call still being dialled has no connect time and costs nothing yet.
        if (!row || !record || record->ConnectTime.value == 0) return;
        const std::int64_t seconds = secondsSince(record->ConnectTime.value);
        // For a call marked NoCharge the costs in the record stay as they are; its time is still
        // shown and checked.
        if (!record->NoCharge) {
            const SETUP_RECORD& setup = window_.Setup().Record();
            CallCost(seconds, setup.FirstMinutes, setup.FirstRate, setup.LaterRate,
                     record->FirstPeriodCost, record->SecondPeriodCost);
            window_.SetStatusPanel(
                2, CTString::FormatCurrency(record->FirstPeriodCost + record->SecondPeriodCost), 5);
        }
        window_.SetStatusPanel(1, durationText(seconds), 4);
        CheckLineHang(seconds);
        window_.SetStatus(platform::safeFormat("Connected to %s @ %s", row->text(0).toStdString(),
                                               row->text(1).toStdString()));
    } catch (...) {
        window_.Log("T!EShowCost");
    }
}

void MainCall::shutdownLine() {
    // Frees the engine at once, where CloseLine puts that off through retireLine. It must
    // therefore not be called from inside one of the engine's own callbacks.
    if (!state_.Line) return;
    try {
        state_.Line->m_pCallbacks = nullptr;
        state_.Line->ShutdownLine();
        state_.Line->ShutdownPhone();
        // The callbacks may go before the engine only because its pointer to them was cleared
        // above.
        state_.LineCallbacks.reset();
        state_.Line.reset();
    } catch (...) {
        // A failing engine is only forgotten.
        (void)state_.Line.release();
        (void)state_.LineCallbacks.release();
    }
}
