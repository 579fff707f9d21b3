#pragma once

// The messenger: the window that conducts the whole dialogue with one caller, from the
// connected call to the goodbye. It walks the mailbox tree, greets the caller, takes touch
// tones, records the message (or forwards the call, or hands the line to the fax window),
// finishes the call record and reports to its owner through a MailBoxIOCallback.
//
// Use: the owner makes one messenger per call, hands it a MessengerSetup, calls SetNotify and
// SetCallRecord, then Start. It calls Stop when the line disconnects. The messenger reports
// MessageTaken, DropRecord, MessageCopy, Stopped, ForceFax and finally SessionClosed; the owner
// frees it with deleteLater after SessionClosed (never inside a report). Everything runs on the
// UI thread; the player callbacks arrive there too. Its running state is read through State().
//
// The window exists only where a QApplication runs; without one the messenger works the same
// and keeps the state of its controls (status texts, caption, silence controls, level graph).

#include "foundation/core/inifile.h"
#include "foundation/core/registry.h"
#include "foundation/core/rxcall.h"
#include "mailbox/seams.h"
#include "mailbox/tonematch.h"
#include "platform/clock.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

struct PhoneBookEntry;
class PhoneBookLookup;
class CMailBoxNode;
class CMailBoxNodes;
class CMailBoxNotifies;
class CNotes;
class CPlayAudio;
class CRemote;
class CTAPI;
class CTreeNode;
class TSAPIX;
class TToneQuestionForm;
class TNumPadForm;
class RemoteMessagesView;
class FaxReceiveView;
class QWidget;

// Bits of TMailBoxIOForm::RecordMode.
enum MessengerRecordMode : std::int32_t {
    kRecordAtOnce = 0x01,    // record the conversation from the start
    kRecordNoSilence = 0x02, // no silence detection, disconnects ignored
    kRecordNeverFax = 0x04,  // never switch to fax
};

// One pending touch-tone question; made on the first question and reused.
struct QUESTION {
    std::string Prompt;
    std::string Confirmation;
    bool Flag = false;       // read a complete answer back and ask for confirmation
    std::int32_t Length = 0; // digits expected
    std::int32_t Id = 0;     // which question this is ('2' 32, ..., '@' 64)
    std::int32_t Timeout = 4000;
};

// The call forwarding in progress.
struct CForwardCall {
    std::uint8_t SilenceDetection = 0; // 1: the monitored conversation is written to a file
    bool HangUp = false;               // hang up 3 s after forwarding instead of monitoring
    std::int32_t StartTime = 0;        // seconds since 1970 at which monitoring began
    std::string DialText;              // the number, with the echoed dial characters
};

// What the owner hands the messenger once, before Start (the way RXFaxSetup and
// RemoteMessagesSetup reach their windows).
struct MessengerSetup {
    void* OwnerData = nullptr;
    CTAPI* Line = nullptr;               // the call's line; none for a local call
    TSAPIX* Speech = nullptr;            // shared speech object, not owned
    bool LocalCall = false;              // microphone and speakers of the PC instead of a line
    std::string Profile = "Default";     // settings profile
    PhoneBookLookup* Contacts = nullptr; // not owned
    std::optional<PhoneBookEntry> Contact; // the caller's phone-book entry, or none
    std::string CallerNumber;
    std::string CallerName;
    MailBoxIOCallback OwnerCallback = nullptr;
    CMailBoxNotifies* Notifies = nullptr; // not owned
    CNotes* Notes = nullptr;              // not owned; dropped when a note throws
    std::int32_t PcRecordDevice = -1;
    std::int32_t PcPlayDevice = -1;
    std::int32_t LineRecordDevice = -1;   // the line's "wave/in"
    std::int32_t LinePlayDevice = -1;     // the line's "wave/out"
    CMailBoxNodes* MailboxTree = nullptr; // not owned
    std::string StartMailboxGUID;         // empty: the first active mailbox
    std::string GreetingOverride;         // replaces the start mailbox's greeting
    bool HangUpAfterGreeting = false;
    std::int32_t RecordMode = 0; // MessengerRecordMode bits
    bool FaxMode = false;
    // Placed calls.
    bool PlacedCall = false;        // the program placed this call
    bool NotificationCall = false;  // the call notifies the mailbox's owner of his messages
    std::int32_t PlayDelay = 0;     // ms before the first greeting pass
    bool ListenOnly = false;        // only play messages
    std::int32_t RecordChoice = -1; // -1 none, 1 record after the greeting, 0 never record
};

// The messenger's running state. Only the messenger changes it; its owner and tests read it
// through TMailBoxIOForm::State().
struct MessengerState {
    bool Ending = false;
    bool EchoPrompts = false;
    bool EchoRecording = false;
    bool DoneSet = false;
    bool DontReconnect = false;
    bool UseSpeech = true;
    bool TonesReceived = false;
    bool StopRequested = false;
    bool AdjustingSilence = false;
    bool HungUpAfterGreeting = false;
    bool DialingOut = false;
    bool CloseFinal = false;
    bool Stopping = false;        // Stop ran
    bool RemoteRecording = false; // a greeting or file is being recorded over the phone
    std::int32_t GreetingPasses = 0;
    std::int32_t ToneDelay = 1000;
    std::int32_t GreetingDelay = 1000;
    std::int64_t GreetingDue = 0; // tick of the pending greeting pass; 1 while a tone is handled
    std::int32_t NotifySuppressed = 0;
    int CommHandle = -1;
    std::string ToneBuffer;
    std::string ProgramFolder; // with a trailing "/"
    std::string DialedDigits;
    std::unique_ptr<CPlayAudio> PcAudio;
    std::unique_ptr<CPlayAudio> LineAudio;
    std::unique_ptr<CPlayAudio> ExtraPlayer;
    CRegistry Settings;
    CTreeNode* CurrentNode = nullptr;
    CMailBoxNode* Mailbox = nullptr;
    CMailBoxNode* StartMailbox = nullptr;
    CMailBoxNode* PreviousMailbox = nullptr;
    RXCALL Call{};
    std::unique_ptr<FaxReceiveView> FaxWindow; // the fax receive window while it exists
    TNumPadForm* Keypad = nullptr;
    CRemote* RemoteOption = nullptr;
    std::vector<std::string> EventTexts;
    std::vector<std::string> SayBackDigits;
    std::vector<std::string> Actions; // "DIAL=<number>" lines for the owner after the call
    std::unique_ptr<QUESTION> Question;
    TToneQuestionForm* QuestionWindow = nullptr;
    std::unique_ptr<CForwardCall> Forward;
    CINIFile Strings;
    std::unique_ptr<RemoteMessagesView> RemoteMessages; // while it is open
    // The access codes the caller entered in this call and the entries that matched nothing.
    CRemoteGate RemoteGate;

    // The nine timers (interval 0, off, at creation).
    platform::Timer ResetTonesTimer;
    platform::Timer StartGreetingTimer;
    platform::Timer RecordMessageTimer;
    platform::Timer CloseTimer;
    platform::Timer RXFaxTimer;
    platform::Timer ToneMatchTimer;
    platform::Timer StopTimer;
    platform::Timer QuestionTimer;
    platform::Timer SayQueTimer;
};

class TMailBoxIOForm : public QObject, private MessengerSetup, private MessengerState {
public:
    // How long a stopped messenger waits for its fax window's last report.
    static constexpr std::int64_t kFaxReportWaitMs = 30000;
    // The call's window; hidden until the owner shows it. With a QApplication the window is
    // built at once (parent: none, a stay-on-top tool window).
    TMailBoxIOForm();
    ~TMailBoxIOForm() override;
    TMailBoxIOForm(const TMailBoxIOForm&) = delete;
    TMailBoxIOForm& operator=(const TMailBoxIOForm&) = delete;

    // --- The owner's calls ------------------------------------------------------------
    // Hands the messenger its set-up; once, before Start.
    void Setup(const MessengerSetup& setup);
    // The owner goes away before the messenger: no report reaches it any more.
    void DetachOwner() { OwnerCallback = nullptr; }
    // The owner closes the line: the messenger goes on as without one.
    void DetachLine() { Line = nullptr; }
    // The set-up in use. During the call the messenger itself changes ListenOnly (the caller's
    // access code), RecordChoice, FaxMode and Notes (dropped when a note throws).
    const MessengerSetup& SetupInUse() const { return *this; }
    // The running state, for reading.
    const MessengerState& State() const { return *this; }
    // On clears NotifySuppressed; off sets it to 286.
    void SetNotify(bool on);
    // Copies the owner's record; without one a fresh record of the caller and now.
    void SetCallRecord(const RXCALL* record);
    // The messenger's copy of the call record; read it during a report.
    RXCALL* CallRecord() { return &Call; }
    void Start();
    // The call ended or the owner stops the messenger: audio off, close in 3 s. Runs once.
    void Stop();
    // Stops timers and audio (the automation method StopPlayingOrRecording).
    void StopAudio();
    // Shows the window when there is one.
    void Show();
    // The window, or none without a QApplication.
    QWidget* Window() const { return window_.get(); }
    // Expires when the messenger is destroyed; for callbacks posted to a later turn.
    std::weak_ptr<bool> Alive() const { return alive_; }
    // The window closed (SessionClosed has been reported).
    bool Closed() const { return closed_; }

    // Touch tones from the line or the keypad; characters echoed while dialling.
    void ToneReceived(char tone);
    void ShowDialedDigits(const std::string& text);
    // Records on the line into path (empty: a new message file); the automation method.
    bool RecordMessage(const std::string& path, std::int32_t maxSeconds, bool silence);

    // --- Greeting and prompts ---------------------------------------------------------
    void DoOnGreetingDone(bool skipped);
    bool PlaySayXS(const std::string& text, bool single);
    bool SpeakText(const std::string& text, bool done);
    bool PlayGreeting(const std::string& text) { return SpeakText(text, true); }
    void PlayOnPC(const std::string& text);
    void PlayAltSound(CMailBoxNode* mailbox);
    // The extra player on the PC, stopped and set up for a new sound without a done callback.
    CPlayAudio& PcExtraPlayer();
    // Enters the mailbox; returns it, or the mailbox the tree offers instead, or none.
    CMailBoxNode* GoToMailbox(const std::string& guid);
    // Among the node's siblings the first active one, else the first active one on its level.
    CTreeNode* NextActiveMailbox(CTreeNode* node);
    // Waits dispatching until ms pass, the messenger stops or StopRequested is set; false when
    // the messenger went away during the wait (the caller then returns at once).
    bool PumpMessages(std::int64_t ms);

    // --- Touch tones, remote options, questions (filled in by the tone handling) ------
    int CountToneMatches(CTreeNode* node, const std::string& buffer);
    bool ActOnTones();
    bool RunRemoteOptions(int invocation, const std::string& digits);
    bool RunRemoteOption(CRemote* option);
    bool RunProgram(CRemote* option, const std::string& digits);
    void AskQuestion(const std::string& prompt, const std::string& confirmation, int id, bool flag,
                     int length);
    void ListenToMessages(CRemote* option);
    static std::string DigitsToWords(const std::string& text);
    // The end of a greeting or file recorded over the phone.
    void OnRemoteRecordingDone();
    // Ends an open remote-message window with its report.
    void FinishRemoteMessages();
    // The question window's outcome (its done callback) and the remote-message window's reports.
    void OnQuestionDone(int id, bool answered, const std::string& answer);
    void OnRemoteMessagesDone(int event, const std::string& text);

    // --- Recording, forwarding, fax ---------------------------------------------------
    bool ForwardCall(const std::string& dialString, bool silenceDetection, bool hangUp);
    void DialOut(const std::string& dialString);
    bool StartFaxReceive();
    // Stops the fax session in progress; its later reports are ignored.
    void AbortFax();

    // --- Timers, reports, close -------------------------------------------------------
    void ReportEvent(MailBoxIOEvent event, const std::string& text);
    void SetDone(int kind, const std::string& digits);
    void CallDone(int kind, const std::string& digits);
    void StopTimers();
    // Ignored once a final close is set; 0 cancels.
    void CloseIn(std::int64_t ms, bool final = false);
    // Closes the window now (the close timer's end): FormClose, then SessionClosed.
    void Close();

    // --- Window events ----------------------------------------------------------------
    void StopButtonClick();
    void IsFaxButtonClick();
    void ViewFaxButtonClick();
    void ShowToolsButtonClick();
    void NumberLabelClick();
    void BitBtn1Click();
    void SensitivityTrackBarChange(int position);
    void SilenceTimoutComboBoxChange(int index);
    void ShowTools(bool show);

    // --- Player callbacks (also used by tests that drive a call) ----------------------
    void OnRecordDone(int reason);
    void OnPlayError(const std::string& text);
    void OnRecordLevel(int n);
    void OnRecordData(const std::uint8_t* data, std::uint32_t count);
    void OnFaxEvent(int code, const std::string& text);

    // --- State of the controls (the window mirrors them) ------------------------------
    std::string Caption() const { return caption_; }
    std::string StatusText() const { return status_; }         // StatusBar2
    std::string RecordTimeText() const { return panel1Text_; } // second panel of StatusBar1
    int SensitivityPosition() const { return sensitivity_; }   // 50 to 99
    int SilenceTimeoutIndex() const { return timeoutIndex_; }  // item "5" is 0; -1 none
    const QImage& LevelImage() const { return image1_; }       // 430 by 50
    bool LevelImageVisible() const { return image1Visible_; }
    // Texts of the prompt table section "TMailBoxIOForm"; "INIError:..." when missing.
    std::string PromptText(int n);

    // The columns of the level graph's stop rule.
    static constexpr int kLevelWidth = 430;
    // The window's height with its tools shown, as designed.
    static constexpr int kToolsHeight = 470;
    static constexpr int kLevelHeight = 50;

private:
    struct Controls;

    // Timer handlers.
    void greetingPass();
    void recordMessageTimer();
    void closeTimer();
    void stopTimer();
    void toneMatchTimer();
    void resetTonesTimer();
    void questionTimer();
    void sayQueTimer();
    void rxFaxTimer();
    static void faxEvent(int code, const std::string& text, void* owner);
    // The greeting player's error report and the question window's done callback.
    static void greetingError(void* user, int, int, const std::string& text);
    static void questionDone(int, const std::string&, void* owner);
    bool faxButtonEnabled() const;
    void setFaxButtonEnabled(bool on);
    // Creates the keypad in the "keypad" tab once.
    void DockKeypad();

    void formClose();
    void formDestroy();
    void askKeepSilenceSettings();

    // Helpers.
    std::string AddNote(int n);
    std::string AddNoteFormat(int n, const std::string& text);
    void DebugLine(const std::string& text);
    void ShowStatus(const std::string& text);
    void AddEventText(const std::string& text);
    void setCaption(const std::string& text);
    void setPanel1(const std::string& text);
    void showImage1(bool show);
    bool debugLogOn() const;
    void setupLinePlayer();
    void setupRecording(CPlayAudio& player, bool silence, bool trim, bool monitorOnly);
    void clearLineCallbacks();
    void startRecordNotes(const std::string& file, bool silence, bool trim,
                          std::int32_t maxSeconds);
    std::string newMessageFile(std::string* error);
    void fillTree();
    void selectNode(CTreeNode* node);
    CTreeNode* findNode(CTreeNode* node, const std::string& guid);
    bool mailboxOtherFlag(std::int32_t bit) const;
    // The caller hung up: the call on the line is no longer connected.
    bool callerGone() const;
    std::string typedDigits() const { return ToneBuffer; }
    std::int32_t greetingFlags() const;
    std::weak_ptr<bool> token() const { return alive_; }
    void buildWindow();
    void updateSilenceControls(bool blockSignals);
    // Touch tones and remote options.
    ToneMatchState toneState() const;
    void addToneNotes(const std::vector<ToneNote>& notes);
    void entryNotUnderstood();
    bool promptOrSound(int n, const char* sound, bool wait);
    void recordOverPhone(CRemote* option);
    void closeQuestionWindow();
    void actOnAnswer(int id, bool answered, const std::string& answer);
    CMailBoxNotifies* notifyList();
    bool listenByCode_ = false; // ListenOnly came from the caller's access code

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Controls> w_; // the window's controls (the widgets belong to window_)
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string caption_ = "Messenger";
    std::string status_;
    std::string panel1Text_ = "Record Time:";
    int sensitivity_ = 90;
    int timeoutIndex_ = 3;
    QImage image1_;
    bool image1Visible_ = false;
    bool closed_ = false;
    bool closing_ = false;
    bool started_ = false;
    bool faxDetached_ = false; // the fax session's reports are no longer wanted
    bool faxHandOff_ = false;  // the hand-off started (the fax button's state without a window)
    bool messageReported_ = false; // this call has reported a message taken
    std::vector<const CMailBoxNode*> recordChoiceApplied_; // RecordChoice 1, this call only
    std::unique_ptr<CMailBoxNotifies> ownNotifies_;        // when the owner gives no list
};
