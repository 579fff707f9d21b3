#pragma once

// The call on the line: the modem connection and line supervision, the line and phone events,
// the answer policy, caller identification and its actions, the messenger's control and the
// timed line commands. The main window owns it (TMainForm::Call()) and shows what it asks for;
// its running state is read through State(). Times are seconds since 1970 unless noted.

#include "app/cmdque.h"
#include "foundation/core/rxcall.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/seams.h"
#include "mailbox/timeframes.h"
#include "platform/clock.h"
#include "telephony/ctapi.h"
#include "telephony/tapievents.h"

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CContacts;
class NumLockLight;
class QAction;
class QTreeWidgetItem;
class TFormTimer;
class TMailBoxIOForm;
class TMainForm;
struct BlockKey;
struct PhoneBookEntry;
struct RingPattern;
struct TOCALL;

struct MainCallState {
    bool FaxPending = false;
    bool LineHandedToFax = false;
    bool RecordingConversation = false;
    bool NumLockWasOn = false;
    bool CallConnected = true;
    bool OnHold = false;
    bool Answered = false;
    bool LineClosedByUser = false;
    bool GotCallerID = false;
    bool AnswerRequested = false;
    bool PatternMatched = false;
    bool TollSaveOn = false;
    bool AutoAnswered = false;
    bool AutoRecOn = false;
    bool AutoFaxOn = false;
    bool MessengerIsTest = false;
    bool TestCall = false;
    bool SpeakerphoneCapable = false;
    bool AnnounceConnection = false;
    bool MessengerActive = false;
    std::int32_t RingToAnswer = 4;
    std::int32_t EntryRingSet = 0;
    std::int32_t HangupDelay = 3;
    std::int32_t AbnormalCloses = 0;
    std::int32_t OpenFailures = 0;
    std::int64_t LineOpenedAt = 0;
    std::int64_t NextConnectionCheck = 0;
    std::int32_t NewMessageCount = 0;
    std::int32_t SayNotConnected = 900;
    std::int32_t ResetModemTime = 10800;
    std::int64_t LastLineEvent = 0;
    std::int64_t NotConnectedUntil = 0;
    std::int32_t RingPriority = 0;
    std::int32_t CallMode = 3;
    std::int64_t LastMouseMove = 0;
    // Seconds of the call after which the line-hang check asks whether the line is still in
    // use (0: off), and whether that question is open.
    std::int64_t LineHangAfter = 0;
    bool LineHangAsking = false;
    QPoint LastMousePosition;
    std::string CallerNumberText;
    std::string CallerNameText;
    std::string ForcedMailbox;
    RXCALL* CurrentCallRecord = nullptr; // not owned: the record list owns it
    // The incoming list's row of the call: its record's handle, 0 for none.
    std::uint64_t CurrentCallRow = 0;
    CCmdQue CommandQueue;
    double CallStart = 0;
    // The running messenger; it frees itself after SessionClosed.
    TMailBoxIOForm* Messenger = nullptr;
    CTimeFrameItems RingScheduleTimes;
    std::int32_t RingCount = 0;
    // The ring sound of this call was found missing and said so.
    bool RingSoundMissingNoted = false;
    std::int64_t SpeakerOnAt = 0;
    struct {
        char Number[32] = {};
        char Name[64] = {};
    } CallerIdBuffer;
    std::int64_t ReopenAt = 0;
    // Hold and the speakerphone make the engine ignore disconnects; the state before the first
    // of them comes back when both are over and at every call end.
    bool IgnoreForHold = false;
    bool IgnoreForSpeaker = false;
    bool IgnoreDisconnectsBefore = false;
    // The speakerphone was on when hold began.
    bool SpeakerWasOnBeforeHold = false;
    // The engine and the callback table it was given; null while the modem is closed.
    std::unique_ptr<CTAPI> Line;
    std::unique_ptr<CTAPICallbacks> LineCallbacks;
};

// The steps a line event leads to inside the call itself. A test of the line alone watches them
// in place of the real ones; each one left empty is the call's own step.
struct MainCallSteps {
    std::function<void(bool first)> Ring;
    std::function<void(bool present, const std::string& name, const std::string& number)> CallerID;
    std::function<void(const std::string& name, const std::string& number)> CallRecord;
    std::function<void(const std::string& name, const std::string& number, int mode, bool test)>
        MailboxSession;
    std::function<void(const std::string& name, const std::string& number)> RecordConversation;
    std::function<void()> PlacedSession;
    std::function<void()> FaxReceive;
};

class MainCall {
public:
    // How long a closed line's reopen waits for the last call's messenger to file its record.
    static constexpr std::int64_t kReopenWaitSeconds = 30;
    // The line reset after the caller hung up, and the rest of a reset line before it opens.
    static constexpr std::int64_t kCallerGoneResetMs = 1000;
    static constexpr std::int64_t kResetRestSeconds = 1;
    static constexpr std::int64_t kMessengerCloseWaitMs = 2000;
    static constexpr std::int64_t kAnswerGuardMs = 10000;

    explicit MainCall(TMainForm& window);
    ~MainCall();
    MainCall(const MainCall&) = delete;
    MainCall& operator=(const MainCall&) = delete;

    const MainCallState& State() const { return state_; }
    MainCallState& State() { return state_; }
    void WatchSteps(MainCallSteps steps) { steps_ = std::move(steps); }
    // The timers of the call (found by these names like the window's own).
    TFormTimer* ResetTAPITimer() const { return resetTimer_; }
    TFormTimer* MessengerWindowCloseTimer() const { return messengerCloseTimer_; }
    TFormTimer* RXFaxTimer() const { return rxFaxTimer_; }
    // The window's shutdown begins: the call's timers stop and no line reset is armed any more.
    void BeginShutdown();

    // --- Modem connection and line supervision (maincall_line.cpp) ----------------------------
    enum class OpenResult { Opened, Failed, HandedToFax };
    // Opens the modem; with an owner window failures are also shown in a box (posted).
    OpenResult OpenModem(const std::string& modemName, QWidget* owner);
    void CloseModem(bool byRequest);
    void CloseLine();
    // Arms the reset timer unless a longer reset is armed.
    void ScheduleLineReset(std::int64_t ms);
    // The reset timer's present interval, 0 when stopped.
    std::int64_t ResetInterval() const;
    void stopResetTimer();
    void ResetTAPITimerTimer();
    void ConnectMenuClick();
    void ApplyLineSettings();
    void ResetCallState();
    int ScheduledAnswerRing();
    void SetAnswerRing(int ring, int priority);
    void ShowCallTime();
    void ShowCallCost();
    void CheckLineHang(std::int64_t seconds);
    // Both period costs of a call of the given length (first P minutes at R1, then R2).
    static void CallCost(std::int64_t seconds, int firstMinutes, double firstRate, double laterRate,
                         double& firstCost, double& secondCost);
    // Lets go of the line at the window's shutdown: every messenger's hold on it and the engine.
    void shutdownLine();

    // --- Line and phone events (maincall_events.cpp) ------------------------------------------
    static void OnLineEventCallback(int code, const char* text, void* user);
    static void OnPhoneEventCallback(int code, const char* text, void* user);
    static void OnCallerIDCallback(int present, const char* name, const char* number, void* user);
    // The fax send window's events; its owner is the window.
    static void OnSendFaxEvent(int code, const std::string& text, void* owner);
    void OnLineEvent(int code, const std::string& text);
    void OnPhoneEvent(int code, const std::string& text);
    void OnCallEnded(int code);
    void OnCallConnected();
    void RequestFaxReceive();
    // The fax receive timer fired: fax reception takes the call.
    void RXFaxTimerTimer();
    void OnRing(bool first);
    void OnCallerID(bool present, const std::string& name, const std::string& number);
    void SetHold(bool on);
    void MainUseSpeakerphoneMenuClick();
    void MainToolBarFrameSpeakerphoneButtonClick();
    void FlashMenuClick();
    void MainToolBarFrameHoldButtonClick();
    // The line is being answered and the 10 s check that it connects is armed.
    bool AnswerGuardArmed() const { return answerGuard_ != 0; }

    // --- Answer policy (maincall_answer.cpp) --------------------------------------------------
    // One ring (the answer policy behind OnRing), and the ring to answer on behind SetAnswerRing.
    void AnswerPolicyRing(bool first);
    void ApplyAnswerRing(int ring, int priority);
    void FlashNumLock(bool onlyWhenChanged);
    void DontAnswerMenuClick();
    // The "Don't Answer" item was switched (its check mark already changed).
    void DontAnswerChanged();
    // The window's call menu items, handed over and connected to these steps at construction.
    struct Controls {
        QAction *AnswerHangupMenu, *TakeMessageMenu, *BlockCallerMenu, *FlashMenu, *HoldMenu,
            *DontAnswerMenu, *RecordConversationMenu, *FamilyMessageMenu, *MainUseSpeakerphoneMenu,
            *ConnectMenu, *MainSettingsMenu;
    };
    void ConnectAnswerControls(const Controls& controls);
    const Controls& Menu() const { return menu_; }
    // Caller name (in lower case) and number put into a sound or text as plain words.
    std::string ExpandCallerTags(const std::string& text);
    // The engine's distinctive-ring stages: 98 the measured intervals, 99 each stored pattern
    // tried, below 98 the result (the matched pattern, or none).
    static void OnRingPatternCallback(int stage, RingPattern* record, void* user);
    void OnRingPattern(int stage, const RingPattern* data);
    // The pattern that matched this call: its name and mailbox (while PatternMatched).
    const std::string& PatternName() const { return patternName_; }
    const std::string& PatternMailboxGUID() const { return patternMailboxGUID_; }
    // The keyboard's Num Lock light (none: nothing flashes); tests put a fake in.
    void SetNumLock(std::unique_ptr<NumLockLight> light);
    // The hint of the tool bar's answer button.
    const std::string& AnswerButtonHint() const { return answerButtonHint_; }

    // --- Caller identification and actions (maincall_callerid.cpp) ----------------------------
    void CallerIDArrived(bool present, const std::string& name, const std::string& number);
    void CallerActions();
    void ApplyCallerID(RXCALL& record);
    // True when the caller's entry names a mailbox.
    bool ApplyPhoneBookEntry(RXCALL& record);
    void AppendCallRecord(const RXCALL& record);
    // The new row's handle (the record's), 0 when the record is not in the list.
    std::uint64_t AddIncomingRow(RXCALL& record);
    std::string IncomingRowText(std::uint64_t handle, int column) const;
    RXCALL* StartCallRecord(const std::string& name, const std::string& number);
    void IncomingCallActions(RXCALL* record, const PhoneBookEntry* entry);
    // The window's phone book, null when it is not the profile's store.
    CContacts* Contacts();
    static BlockKey BlockKeyFor(const std::string& rawName, const std::string& number);
    void BlockCallerButtonClick();
    void BlockCallerMenuClick() { BlockCallerButtonClick(); }
    void BlockCallerClick();
    // A new, exclusively created "Messages/msg<seconds>[-n].wav"; "" when none can be made.
    std::string NewFamilyMessageFile();
    void FamilyMessageMenuClick();
    // Records the family message into the file; true when kept. Empty: the recording window.
    void SetFamilyMessageRecorder(std::function<bool(const std::string& file)> record) {
        recordFamilyMessage_ = std::move(record);
    }
    void TestCall(const std::string& name, const std::string& number);
    void TestThisPersonCalling(const std::string& realName, const std::string& number);
    void TestCallerMenuClick();
    bool TestCallRunning() const { return testCall_ != nullptr; }

    // --- Messenger control (maincall_messenger.cpp) -------------------------------------------
    bool StartMailboxSession(const std::string& name, const std::string& number, int mode,
                             bool test);
    bool StartPlacedSession();
    // The mailbox of a new messenger; fills the caller name, greeting and greeting-only flag.
    std::string ChooseMailbox(const std::optional<PhoneBookEntry>& entry, std::string& callerName,
                              std::string& greeting, bool& greetingOnly);
    static void OnMessengerEvent(MailBoxIOEvent event, const std::string& text, void* owner);
    void OnSessionEvent(MailBoxIOEvent event, const std::string& text);
    void MessengerWindowCloseTimerTimer();
    std::int32_t MailBoxWindowEvent(MailBoxFormEvent event, const std::string& text,
                                    CMailBoxNode* mailbox);
    void OnContactFrameEvent(int code);
    void RecordConversationMenuClick();
    void StartRecordConversation(const std::string& name, const std::string& number);
    // The answer mode and mailbox the last messenger was started with.
    int SessionMode() const { return sessionMode_; }
    const std::string& SessionMailboxGUID() const { return sessionMailboxGUID_; }
    // Stops the running messenger at the window's shutdown, and frees the ones let go.
    void stopMessenger();
    // The caller is gone and the line is due to open: the last call's end steps run now.
    void finishLastCall();

    // --- Command queue (maincall_queue.cpp) ---------------------------------------------------
    void QueueLineCommand(std::int64_t seconds, std::int32_t code);
    bool RunCommandQueue();
    bool AnswerCall();
    bool TakeMessage();
    void AnswerHangupMenuClick();
    void TakeMessageMenuClick();

private:

    // Line and phone events that come while a handler runs wait here, in order.
    struct PendingEvent {
        bool phone = false;
        int code = 0;
        std::string text;
    };
    void dispatchEvent(PendingEvent event);
    void handleLineEvent(int code, const std::string& text);
    void handlePhoneEvent(int code, const std::string& text);
    void ignoreDisconnects(bool& reason, bool on);
    void restoreDisconnects();
    void cancelAnswerGuard();
    void answerGuardFired();
    void retireLine();
    void stopRunningMessenger();
    // The call's own steps, or what a test watches in their place.
    void callRecordStep(const std::string& name, const std::string& number);
    void recordConversationStep(const std::string& name, const std::string& number);
    // The messenger's record copied over one of the window's, which keeps its identity.
    void adoptMessengerRecord(RXCALL& record, const RXCALL& messenger);
    void testCallRing();
    void testCallEnd();
    bool recordOnPc(const std::string& file);

    TMainForm& window_;
    Controls menu_{};
    MainCallState state_;
    MainCallSteps steps_;
    TFormTimer* resetTimer_ = nullptr;
    TFormTimer* messengerCloseTimer_ = nullptr;
    TFormTimer* rxFaxTimer_ = nullptr;
    std::string patternName_;
    std::string patternMailboxGUID_;
    std::unique_ptr<NumLockLight> numLock_;
    std::string answerButtonHint_ = "Answer the phone but don't take a message";
    std::function<bool(const std::string& file)> recordFamilyMessage_;
    int sessionMode_ = 0;
    std::string sessionMailboxGUID_;
    std::deque<PendingEvent> pendingEvents_;
    bool inEvent_ = false;
    bool inResetTimer_ = false;
    bool resetWaitLogged_ = false;
    bool shutdownDone_ = false;
    std::int64_t resetInterval_ = 0;
    // callGeneration_ when the running messenger started: a line closed or opened since then
    // was already made ready after its call.
    std::uint64_t sessionGeneration_ = 0;
    // The running messenger conducts a call the window placed; whether its record is filed.
    bool placedSession_ = false;
    bool placedSessionFiled_ = false;
    // Messengers let go with deleteLater: one not freed yet at the shutdown goes then, before
    // the notes and lists it reports to.
    std::vector<QPointer<TMailBoxIOForm>> letGoMessengers_;
    platform::TimerHandle answerGuard_ = 0;
    std::vector<platform::TimerHandle> callTimers_;
    // A test call: its rings run on the clock, one every 3 s.
    struct TestCallRun {
        std::string Name, Number;
        int Rings = 0;
        int Done = 0;
        bool HangUp = false;
        bool CallerIdGiven = false;
        platform::TimerHandle Timer = 0;
    };
    std::unique_ptr<TestCallRun> testCall_;
    // Counts line resets and closes: a delayed step of a call checks the call is still there.
    std::uint64_t callGeneration_ = 0;
    std::vector<std::unique_ptr<CTAPI>> retiredLines_;
    std::vector<std::unique_ptr<CTAPICallbacks>> retiredCallbacks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

