#pragma once

// The main window: the one window of the program and the owner of the call on the line
// (MainCall, maincall.h), the lists, the timers and the speech object. Its methods live in files
// by concern: mainform.cpp the construction and the start-up sequence, mainform_controls.cpp the
// pages, menus and controls, mainform_layout.cpp the layout, the status display and the
// shutdown, mainform_timer.cpp the main timer.
//
// The main menu's actions are the model of the window's command states: handlers enable,
// disable, tick and caption them, and every change refreshes the status line and the tool bar.

#include "app/maincall.h"
#include "app/mainformhooks.h"
#include "app/tocall.h"
#include "contacts/tocallitem.h"
#include "foundation/core/filename.h"
#include "foundation/core/inifile.h"
#include "foundation/core/regsetup.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/callrecords.h"
#include "platform/clock.h"
#include "platform/tftpserver.h"

#include <QIcon>
#include <QMainWindow>
#include <QDialog>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CLog;
class CToDialItem;
class QFileSystemWatcher;
class QMenu;
class QTemporaryDir;
class TGetFaxNumbersForm;
class CContacts;
class NumLockLight;
struct RingPattern;
struct PhoneBookEntry;
struct CallRecordNode;
class PhoneBookLookup;
class CMailBoxNode;
class CMailBoxNotifies;
class CMailBoxNotify;
class TNotificationQueForm;
class CNotes;
class CPlayAudio;
class CServiceParams;
class CProcessEvent;
class CTrayIcon;
class QKeyEvent;
class QMimeData;
class QAction;
class QColor;
class QGroupBox;
class QLabel;
class QComboBox;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class MainPhoneBookTab;
class TIncomingCallModel;
class TIncomingSortProxy;
class CListRows;
class TMailBoxForm;
class TNumPadForm;
class TSAPIX;

// A timer of the window, found by its name like the controls.
class TFormTimer : public QObject {
    Q_OBJECT
public:
    TFormTimer(const char* name, QObject* parent);
    void setOnTimer(std::function<void()> fn) { timer_.setOnTimer(std::move(fn)); }
    void setInterval(std::int64_t ms) { timer_.setInterval(ms); }
    std::int64_t interval() const { return timer_.interval(); }
    void setEnabled(bool on) { timer_.setEnabled(on); }
    bool enabled() const { return timer_.enabled(); }
    bool running() const { return timer_.running(); }
    void start(std::int64_t ms) { timer_.start(ms); }
    void stop() { timer_.stop(); }

private:
    platform::Timer timer_;
};

// What the window asks of the service set-up (the real one unless a test puts in another).
class MainServiceLayer {
public:
    virtual ~MainServiceLayer() = default;
    virtual bool IsInstalled() = 0;
    virtual bool Install(bool interactive) = 0;
    virtual bool WriteRunFile(const CServiceParams& params) = 0;
    virtual bool DeleteRunFile(const std::string& profile) = 0;
    virtual std::string ErrorText() = 0;
};
std::unique_ptr<MainServiceLayer> MakeServiceLayer();

// One timed box the window asks.
struct MainBoxRequest {
    std::string Text;
    int TimeOutSeconds = 0;
    std::string OkCaption = "OK";
    MsgBoxDefault DefaultButton = MsgBoxDefault::Ok;
    std::string CancelCaption;
};

// How blocking a caller keys the new phone-book entry: by name (Key 1) or by number (Key 0); no
// entry when neither tells this caller apart.
struct BlockKey {
    bool Block = false;
    int Key = 0;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // The window's periodic and start-up timings.
    static constexpr std::int64_t kMainTimerMs = 2000;
    static constexpr std::int64_t kStartupMs = 1000;
    static constexpr int kDesignClientWidth = 605;
    static constexpr int kDesignClientHeight = 360;
    static constexpr int kSplitDesign = 180;
    static constexpr int kSplitFallback = 150;
    static constexpr int kSplitMinimum = 20;
    static constexpr int kMaxIncomingColumnWidth = 600;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- Process and settings -------------------------------------------------------------------
    std::string Profile;
    std::string ProgramFolder; // with a trailing "/"
    bool NewProfile = false;
    bool StartupDone = false;
    bool RelocateMailBoxes = false;
    std::string ExcelCommand;
    CRegSetup Setup;
    CFileName FileNames;
    CINIValuesDVP Strings{"TMainForm"};

    // --- Due actions (seconds since 1970; 0 = none) ----------------------------------------
    std::int64_t MinuteTickAt = 0;
    std::int64_t BackupStartAt = 0;
    std::int64_t ToCallRefreshAt = 0;
    std::int64_t SpeechLoadAt = 0;
    std::int64_t IncomingRefreshAt = 0;
    std::int64_t SelectionCountAt = 0;
    std::int64_t WindowRestoreAt = 0;
    // A restart time a notification asked for; logged and cleared, never acted on.
    std::int64_t RestartAt = 0;
    // When the LAN notification run recorded its finish.
    std::int64_t LanRunFinishedAt = 0;

    // --- State shared with the call-control parts ------------------------------------------
    TSAPIX* Speech() const { return speech_.get(); }
    std::unique_ptr<CMailBoxNotifies> Notifies;
    std::unique_ptr<CNotes> Notes; // made by the running settings
    std::unique_ptr<CPlayAudio> AudioPlayer;
    std::unique_ptr<CTrayIcon> TrayIcon;
    std::unique_ptr<TMainToolBar> ToolBarFrame;
    TMailBoxForm* MailBoxForm = nullptr; // a child of MailBoxPanel
    TNumPadForm* NumPad = nullptr;       // a child of Panel4
    std::array<QIcon, 3> WindowIcons;    // disconnected, connected, connected with new calls

    // The service set-up and the timed boxes; tests put fakes in.
    std::unique_ptr<MainServiceLayer> Services;
    std::function<MsgBoxResult(const MainBoxRequest& request)> TimedBox;
    // Set by a quit signal: the window closes without asking.
    bool CloseWithoutQuestions = false;

    // --- Construction and start-up (mainform.cpp)
    // -------------------------------------------------
    void SetProfile(const std::string& profile);
    void StartupTimerTimer();
    void CreateChildWindows();
    void FirstRun();
    void UpdateCaption();
    bool LoadSpeech();
    void UnloadSpeech();
    bool ApplyServiceMode(bool ask);
    void MainSettingsMenuClick();
    void ReStartasServiceMenuClick() { ApplyServiceMode(true); }
    // The main timer (mainform_timer.cpp).
    void Timer1Timer();
    // The first voice line of the line provider, "" when there is none.
    static std::string FirstVoiceLine();
    static std::int32_t OnMailBoxFormEvent(MailBoxFormEvent event, const std::string& text,
                                           CMailBoxNode* mailbox, void* owner);
    static void DialPadKeyCallback(int code, char key, void* owner);

    // --- Layout, status and shutdown (mainform_layout.cpp) ----------------------------------
    void RestoreLayout();
    void SaveLayout();
    std::string SetStatus(const std::string& text);
    void UpdateStatus();
    void UpdateControls();
    void MainMenu1Change();
    std::string GetString(int number);
    std::string Note(int id);
    std::string NoteText(int id, const std::string& text);
    void Log(const std::string& text);
    void ApplyStatusBarPosition();
    void ApplySkin();
    void Shutdown();
    bool ShuttingDown() const { return closing_; }
    // How many times the status display ran (each change of the menu runs it once).
    std::uint64_t StatusUpdates() const { return statusUpdates_; }
    bool HintsOn() const { return hintsOn_; }

    void MainShowCaptionsMenuClick();
    void MainFlatButtonsMenuClick();
    void MainStatusBarTopMenuClick();
    void MainStatusBarBottomMenuClick();
    void MainStatusBarFontMenuClick();
    void UseSkins1Click();
    void SkinFile1Click();
    void StatusLabelClick();
    void StatusLabelDblClick();
    void DebugMenuClick();
    void CriticalLabelClick();
    void ExitMenuClick();
    void Splitter3Moved();
    // True when the window may close.
    bool FormClose();

    // Widths of the phone-book list's columns 0, 1 and 2 are kept under these names.
    static std::string PhoneBookColumnValue(int column);

    // --- TFTP access server and running settings (mainform_tftp.cpp) -----------------------
    // Applies the running settings: notes, auto answering, the call lists' date format, the
    // TFTP server, the fax viewer, on-top and the backup manager.
    void InitApp();
    // The server's handlers: they run on its listener thread, once per request, and use only
    // the data folder fixed at start, their own settings store and the debug log.
    void IdTrivialFTPServer1ReadFile(std::string& fileName, bool& grant, platform::UniqueFd& file);
    void IdTrivialFTPServer1WriteFile(std::string& fileName, bool& grant,
                                      platform::TftpWriteTarget& target);
    void IdTrivialFTPServer1Status(const std::string& text);
    void IdTrivialFTPServer1UDPRead();
    void IdTrivialFTPServer1TransferComplete();
    // The date-time format of the call lists (a Qt format).
    std::string CallListDateFormat;
    static std::string DefaultCallListDateFormat();
    // The address the server listens on (tests use 127.0.0.1) and its time-outs.
    QHostAddress TftpAddress{QHostAddress::Any};
    platform::TftpTiming TftpTiming;
    // The debug log's switch as the server's handlers see it.
    void RefreshTftpLogging();
    // --- The call on the line (maincall.h) -----------------------------------------------------
    MainCall& Call() { return *call_; }
    const MainCall& Call() const { return *call_; }
    // Status panels 0 to 3 of the status bar: text and glyph (-1 none), and hint.
    void SetStatusPanel(int index, const std::string& text, int glyph);
    std::string StatusPanelText(int index) const;
    int StatusPanelGlyph(int index) const;
    void StatusPanelHint(int index, const std::string& hint);
    std::string StatusPanelHintText(int index) const;
    void ShowCriticalText(bool sticky, const std::string& text);
    void HoldButtonMenuClick();
    void NewMessagesLabelMenuClick();
    // A timed box asked now, and one asked from a handler (shown after the handler returned).
    MsgBoxResult Ask(const MainBoxRequest& request) { return ask(request); }
    void PostBox(MainBoxRequest request);
    // Logs once that a step is skipped.
    void LogSkipped(const char* step) { logSkipped(step); }
    // The phone book callers are looked up in.
    PhoneBookLookup* CallerPhoneBook() const { return phoneBook(); }
    void RefreshIncomingRow(const RXCALL& record);
    // --- Outgoing calls: the to-call list and placing calls (mainform_calls.cpp) -----------
    // What a schedule gives its calls (filled by the speed-dial window from its schedule).
    struct ScheduleCall {
        std::string Name;
        std::vector<std::string> ToNumber;
        std::vector<std::string> ToName;
        std::string File;
        std::string GUID;
        std::int32_t Delay = 0;
        std::int32_t Flags = 0; // bit 1 a response is required, bit 4 record the call
        std::int32_t CallBackMinutes = 0;
        std::int32_t MaxTry = 0;
        TDateTime DNDFrom, DNDTo;
        std::int32_t Called = 0; // counted up by each run
    };
    // What a speed-dial button gives.
    struct SpeedDialCall {
        std::string Label;
        std::string Number;
    };
    // The item of a scheduled call with its do-not-call window (set by the speed-dial window;
    // empty: scheduled calls carry no item and are never moved).
    std::function<std::shared_ptr<ToCallItem>(const ScheduleCall& schedule)> MakeScheduleItem;
    // Sends the fax of a fax row; false when it cannot start.
    std::function<bool(QTreeWidgetItem* row, ToCallItemHandle item)> StartSendFax;

    // --- Fax files, sending and printing faxes (mainform_fax.cpp) ---------------------------
    // Queues a fax of the item (its file converted first); the new call's id, 0 when the file
    // neither converts nor is a fax file.
    std::int32_t QueueFax(const CToDialItem* item);
    // Fills the record's number and DialAsIs from the number; the value for NoCharge.
    std::uint8_t ApplyFaxDialRules(const std::string& number, TOCALL& record);
    // The fax recipients dialog for the send list.
    void SendFaxes();
    bool StartFaxSend(QTreeWidgetItem* row, ToCallItemHandle item);
    // The received fax files forwarded to the number as one fax, due in 10 s; 0.
    std::int32_t QueueFaxForward(const std::string& number, const std::vector<std::string>& faxFiles);
    // Files, one per line, converted into the send folder; true.
    bool AddFaxFiles(const std::string& files);
    void PrintIncomingFax(const RXCALL* record);
    void RXFaxTimerTimer();
    void FmPrint1PrintStart(std::string& fileName);
    void FmPrint1PrintComplete(const std::string& fileName, int pages, int status);
    void MoveFaxToSendListMenuClick();
    void PrintFaxMenuClick();
    void ViewAllFaxesMenuClick();
    void SendFaxesSpeedButtonClick();
    void RestoreFaxesButtonClick();
    void FaxFilesMenuPopup();
    void ViewFaxMenuClick();
    void DeleteFaxMenuClick();
    void DeleteAllFaxesClick();
    void AddFaxFileMenuClick();
    void CopyFaxMenuClick();
    void ConnectFaxControls();
    // A fax was sent: the send-list files that the send took leave the list (no others).
    void DeleteSentFaxFiles();
    // The fax printer's spool folder ("Fax Printer" in the data folder) and its watch.
    std::string FaxPrinterFolder() const;
    void StartFaxPrinter();
    void ScanFaxPrinterSpool();
    // The pages of a printed PDF into a fax file; the page count, 0 with the reason.
    static int ConvertPrintedPdf(const std::string& pdf, const std::string& target,
                                 std::string& error);
    bool PrintFaxPages(const std::string& file);
    QMenu* FaxFilesMenu = nullptr;
    QFileSystemWatcher* FaxPrinterWatcher = nullptr;
    // The send-list files of the last send from the recipients dialog.
    std::vector<std::string> FaxFilesOfSend;
    // Tests: printed faxes go to this PDF file instead of the default printer.
    std::string FaxPrintFile;
    // Tests: answers the recipients dialog (empty: modal); true for "Send".
    std::function<bool(TGetFaxNumbersForm* dialog)> RunRecipientsDialog;
    // While the fax send window owns the call: the line events it takes (true: taken).
    std::function<bool(int code)> FaxLineEvent;
    QPointer<QWidget> sendFaxWindow_;

    void CompleteIncomingCall();
    // The incoming history saved through its hook, else by the window itself.
    void saveCallHistory();
    void ConnectOutgoingControls();
    std::unique_ptr<TOCALL> NewToCall();
    std::int32_t AddToCallList(const TOCALL* record, std::shared_ptr<ToCallItem> item = nullptr);
    std::int32_t QueueCall(const std::string& name, const std::string& number, TDateTime due,
                           bool dialAsIs);
    void QueueSessionDials(const std::vector<std::string>& entries);
    void ContactTreeFrame1CallContactMenuClick(const std::string& name, const std::string& number);
    void UpdateToCallButtons();
    void ToCallListViewSelectItem() { UpdateToCallButtons(); }
    void OCListPopup() { UpdateToCallButtons(); }
    void DeleteToCallButtonClick();
    void CallOutgoingButtonClick();
    void OCHCallNowMenuClick() { CallOutgoingButtonClick(); }
    void OCHDeleteMenuClick() { DeleteToCallButtonClick(); }
    int ToCallListViewCompare(QTreeWidgetItem* row1, QTreeWidgetItem* row2, int column);
    static TOCALL* ToCallRecordOf(QTreeWidgetItem* row);
    static std::shared_ptr<ToCallItem> ToCallItemOf(QTreeWidgetItem* row);
    static int ToCallRowState(QTreeWidgetItem* row);
    void UpdateToCallList();
    bool PlaceCall(QTreeWidgetItem* row);
    bool ApplyDialRules(const std::string& number, std::string& dial);
    bool CallAttemptFailed(QTreeWidgetItem* row, const std::string& reason);
    void EndCall(bool success);
    int RunScheduleCall(ScheduleCall& schedule);
    void DialSpeedDialButton(const SpeedDialCall& button);
    void ClipboardTimerTimer();
    void DialClipboard();
    void LogAndBackupNewCalls();
    // Only the characters of dial strings: digits, letters, blanks and "*#,!@.-()".
    static std::string DialAlphabetOnly(const std::string& text);
    int ClipboardErrors = 0;
    QAction* DeleteToCallButton = nullptr;
    QAction* CallOutgoingButton = nullptr;
    QAction* PauseCallsButton = nullptr;
    QMenu* OCList = nullptr;
    QAction* OCHCallNowMenu = nullptr;
    QAction* OCHDeleteMenu = nullptr;

    // --- Outgoing history and the Dialer (mainform_outgoing.cpp) ---------------------------
    int LoadOutgoingHistory();
    void SaveOutgoingHistory();
    void AddOutgoingHistory(const TOCALL& record);
    void AddOutgoingRow(const TOCALL* record);
    void AddOutgoingRows(QTreeWidgetItem* node);
    void TreeView1Change();
    void DeleteOutgoingRecord(const TOCALL* record);
    void DeleteHistoryNode(QTreeWidgetItem* node);
    void OCHMenuDeleteClick();
    void TreeViewDeleteMenuItemClick();
    void OCHCallMenuClick();
    void OCHForwardFaxMenuClick();
    void PlaceCallHistoryListColumnClick(int column);
    static TOCALL* HistoryRecordOf(QTreeWidgetItem* nodeOrRow);
    std::string ToCallDateText(TDateTime when) const;
    // "[%d days ]%02d:%02d:%02d" of a duration in days; the whole seconds.
    static std::int64_t DurationText(std::string& text, double days);
    static std::int64_t DurationBetween(std::string& text, TDateTime end, TDateTime start);
    void LoadDialerHistory();
    void SaveDialerHistory();
    void DialDigitsButtonClick();
    void DialerKey(const std::string& key);
    void NumberToDialChange();
    // Showing the Dialer tab: "Dial" follows the number's text.
    void DialerTabShow();
    void ClearButtonClick();
    QLabel* TotalCostLabel = nullptr;
    QLabel* TotalLengthLabel = nullptr;
    QLabel* MeanCostLabel = nullptr;
    QLabel* MeanLengthLabel = nullptr;
    QTreeWidgetItem* HistoryRoot = nullptr;

    // --- Window messages, keys, drops and the tray (mainform_messages.cpp) -----------------
    // The messages other programs send (org.pellix.Dovrin.MainWindow); each runs queued.
    void MailResult(int id, bool sent, const std::string& reason);
    void BringToTop();
    void ShowNumber(int number);
    void HotKeyDial();
    // The session ends (the computer shuts down): the shutdown, then exit code 0.
    void EndSession();
    // The program-wide key commands; true when the key is taken.
    bool OnAppKey(QObject* watched, QKeyEvent* key);
    bool OnDropFiles(QWidget* target, const QMimeData* drop);
    void CreateTrayIcon();
    void RestoreFromTray();
    void MinimizeWindow();
    void AppMinimize();
    void AppRestore();
    // A click on the tray icon, as its mouse message.
    void WMTrayIcon(unsigned mouseMessage);
    void EnableDisableClick();
    void ShowClick();
    void ExitClick();
    static void ShellReadyCallback(const std::string& text1, const std::string& text2, void* user);
    bool Minimized = false;
    QAction* EnableDisable = nullptr;
    QAction* Show = nullptr;
    QAction* Exit = nullptr;
    // Shows the tray menu at the cursor; gives an item still to be triggered (tests answer with
    // their choice), none when the menu triggered its chosen item itself.
    std::function<QAction*(QMenu* menu)> PopupTrayMenu;
    // Whether the desktop session is up (tests put a fake in).
    std::function<bool()> ShellCheck;
    std::unique_ptr<CProcessEvent> ShellWaiter;

    // --- Notification dispatch and mail results (mainform_notify.cpp) -----------------------
    // The finished LAN notification run as the UI thread reads it.
    struct LanNotifyResult {
        std::int32_t Id = 0; // the notification's mail job id
        std::vector<std::string> Reached;
        std::vector<std::string> Failed;
        std::string ResultText;
    };
    static constexpr std::int64_t kNotifyAfterCallMs = 4000;
    static constexpr std::int64_t kNotifyNowMs = 1000;
    static constexpr std::int64_t kNotifyRetryMs = 60000;
    void ConnectNotifyControls();
    void NotificationTimerTimer();
    void DispatchNotifications();
    bool AskAbortNotifications();
    void QueueNotifyCalls(const RXCALL* call, const CMailBoxNotify* notify, std::int64_t delay);
    void ShowLanNotifyResult();
    // A LAN run finished (queued onto the UI thread by the run); the main timer shows it.
    void LanNotifyFinished(LanNotifyResult result);
    // The mail sender's result of one job (the mail-result hook).
    void ApplyMailResult(std::int32_t id, bool sent, const std::string& reason);
    void DoNotifyMenuClick();
    void PendingNotificationsMenuClick();
    // The next pass sends without asking ("Notify").
    bool NotifyNow = false;
    // The open pending-notification window, null when there is none.
    QPointer<TNotificationQueForm> NotificationQueForm;
    // The settings dialog while it is open (line events reach it during ring training).
    QPointer<QDialog> SetupDialog;
    std::optional<LanNotifyResult> LanRun;

    // --- Help, web, backup and lookup commands (mainform_help.cpp) -------------------------
    void MainHelpMenuClick();
    void TroubleshootingMenuClick();
    void FaxHelpMenuClick();
    void DovrinProWeb1Click();
    void GetProVoices1Click();
    void SetupLookupMenuClick();
    void MainBackupRestoreMenuClick();
    void ToolBar4DblClick();
    void ContactTreeFrame1ToolButton9Click();
    // F1: the help page of the focused control's help context; false when it has none.
    bool ContextHelp(QWidget* focus);
    // The help topic of a help context ("" for an unknown one).
    static std::string HelpTopicOfContext(int context);
    // The help context of a control: its own or its nearest parent's; 0 for none.
    static int HelpContextOf(const QWidget* widget);

    // --- Skins (mainform_skins.cpp) ---------------------------------------------------------
    // The file a stored "SkinFile" name reads (".sui" as ".qss"), found in the program folder or
    // the shipped resources.
    std::string SkinFilePath(const std::string& stored) const;

    // --- Controls (named as objectName; mainform_controls.cpp) ----------------------------
    QLabel* CriticalLabel = nullptr;
    QWidget* MainToolBarFrame = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* HistoryTab = nullptr;
    QSplitter* Splitter3 = nullptr;
    QWidget* MailBoxPanel = nullptr;
    QToolBar* ToolBar3 = nullptr;
    QTreeView* ListView1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QWidget* PhoneBookTab = nullptr;
    QWidget* OCHTab = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QTreeWidget* ToCallListView = nullptr;
    QTreeWidget* PlaceCallHistoryList = nullptr;
    QWidget* DialerTab = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QComboBox* NumberToDial = nullptr;
    QPushButton* DialButton = nullptr;
    QPushButton* EraseButton = nullptr;
    QWidget* Panel4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QWidget* ToSendFaxPage = nullptr;
    QToolBar* ToolBar4 = nullptr;
    QAction* RestoreFaxesButton = nullptr;
    QTreeWidget* SendFaxListView = nullptr;
    QWidget* Panel7 = nullptr;
    QLabel* ServiceImage = nullptr;
    QLabel* StatusLabel = nullptr;
    QStatusBar* StatusBar4 = nullptr;
    QMenu* StatusBarMenu = nullptr;
    QMenu* TrayMenu = nullptr;

    // The main menu and its actions.
    QAction* MainBackupRestoreMenu = nullptr;
    QAction* ExitMenu = nullptr;
    QAction* MainShowCaptionsMenu = nullptr;
    QAction* MainFlatButtonsMenu = nullptr;
    QAction* UseSkins1 = nullptr;
    QAction* SkinFile1 = nullptr;
    QAction* NewMessagesLabelMenu = nullptr;
    QAction* MainStatusBarTopMenu = nullptr;
    QAction* MainStatusBarBottomMenu = nullptr;
    QAction* MainStatusBarFontMenu = nullptr;
    QAction* PendingNotificationsMenu = nullptr;
    QAction* DebugMenu = nullptr;
    QAction* ConnectMenu = nullptr;
    QAction* MainUseSpeakerphoneMenu = nullptr;
    QAction* AnswerHangupMenu = nullptr;
    QAction* TakeMessageMenu = nullptr;
    QAction* BlockCallerMenu = nullptr;
    QAction* FlashMenu = nullptr;
    QAction* HoldMenu = nullptr;
    QAction* MainSettingsMenu = nullptr;
    QAction* HoldButtonSettingsMenu = nullptr;
    QAction* ListenToNewMessagesMenu = nullptr;
    QAction* DontAnswerMenu = nullptr;
    QAction* RecordConversationMenu = nullptr;
    QAction* FamilyMessageMenu = nullptr;
    QAction* ReStartasServiceMenu = nullptr;
    QAction* MainHelpMenu = nullptr;
    QAction* TroubleshootingMenu = nullptr;
    QAction* DovrinProWeb1 = nullptr;
    QAction* GetProVoices1 = nullptr;
    // Every action of the main menu (the model whose changes refresh the window).
    std::vector<QAction*> MenuActions;

    TFormTimer* Timer1 = nullptr;
    TFormTimer* StartupTimer = nullptr;
    TFormTimer* RXFaxTimer = nullptr;
    TFormTimer* ClipboardTimer = nullptr;
    TFormTimer* NotificationTimer = nullptr;

    // The incoming list's design column widths.
    static const std::vector<int>& IncomingDesignWidths();

    // --- Incoming call records and their file (mainform_history.cpp) ----------------------
    // Records taken in by one load at most (the count is compared after each record).
    static constexpr int kMaxLoadedCalls = 2000;
    // The window's one list of received calls (the process's list while the window lives).
    CCallRecordList CallRecords;
    // Records taken in by the last load.
    int LoadedCalls = 0;
    // Raised while the window itself removes rows: the row-deletion handler leaves them.
    bool Deleting = false;
    // Told of every saved history file (the backup manager). Empty: nobody is told.
    std::function<void(const std::string& file)> HistoryFileChanged;

    CallRecordNode* NewCallRecord();
    int LoadCallHistory(const std::string& fileName, bool merge);
    bool SaveCallHistory();
    CallRecordNode* RemoveCallRecord(CallRecordNode* node);
    void ClearCallRecords();
    void DeleteIncomingCall(CallRecordNode* node);
    // The history file of the profile.
    std::string CallHistoryFile() const { return FileNames.RXCallHistory; }

    // --- Incoming call list (mainform_incoming.cpp) ------------------------------------------
    TIncomingCallModel* IncomingModel = nullptr;
    TIncomingSortProxy* IncomingProxy = nullptr;
    QMenu* ListView1PopupMenu = nullptr;
    QAction* AddToPhoneBookButton = nullptr;
    QAction* EditCallerPhoneBookButton = nullptr;
    QAction* DeleteCallerButton = nullptr;
    QAction* CallCallerButton = nullptr;
    QAction* NewMessagesButton = nullptr;
    QAction* RemoveMessagesButton = nullptr;
    QAction* SaveWaveButton = nullptr;
    QAction* ViewAllFaxesButton = nullptr;
    QAction* BackupButton = nullptr;
    QLabel* InListPanel = nullptr;
    QLabel* SelectedPanel = nullptr;
    QLabel* NewPanel = nullptr;
    QLabel* FourthPanel = nullptr;
    // Pop-up menu items.
    QMenu* LookupMenu = nullptr;
    QAction* LookupLink = nullptr;
    QAction* SetupLookupMenu = nullptr;
    QAction* ListenMenu = nullptr;
    QAction* SaveAsWaveMenu = nullptr;
    QAction* SaveAsMP3Menu = nullptr;
    QAction* PrintMenu = nullptr;
    QAction* ForwardFaxMenu = nullptr;
    QAction* NoteMenu = nullptr;
    QAction* RestoreToNewMenu = nullptr;
    QAction* CallMenu = nullptr;
    QAction* PropertiesMenu = nullptr;
    QAction* BlockMenu = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* DeleteMenu = nullptr;
    QAction* DeleteAllMenu = nullptr;
    QAction* NotifyMenu = nullptr;
    QMenu* ViewSelectedMenu = nullptr;
    QAction* IncomingViewNotepadMenu = nullptr;
    QAction* IncomingViewExcelMenu = nullptr;
    QAction* CallDetailsMenu = nullptr;
    QAction* SelectAllMenu = nullptr;
    QAction* PrintHistoryListMenu = nullptr;
    QAction* ShowMailboxNamesMenu = nullptr;
    QAction* ShowMailboxImagesMenu = nullptr;
    QAction* HighlightPhoneBookMenu = nullptr;

    // New messages shown in the list, and in all mailboxes (the toll saver and the tray).
    std::int32_t NewMessagesShown = 0;
    std::int32_t NewMessagesAll = 0;
    // Rows with a message file at the last refresh (enables "Remove Messages").
    std::int32_t MessagesPresent = 0;
    // The caller lookup in the phone book (not owned; none: the window's phone book, see
    // MainPhoneBook).
    PhoneBookLookup* PhoneBook = nullptr;
    // The phone-book page (not owned; none: its commands do nothing).
    MainPhoneBookTab* PhoneBookPage = nullptr;
    // Places a call to the caller (the list of calls to make). Empty: nothing is placed.
    std::function<void(const std::string& name, const std::string& number)> QueueCallBack;
    // Edits a note; true after OK with the text changed. Empty: the text dialog.
    std::function<bool(std::string& text)> NoteEditor;
    // The alternate row colour (invalid = none), set from the mailbox pane's look.
    void SetAlternateRowColor(const QColor& color);

    void FillIncomingList(const std::string& mailboxGuid);
    void UpdateIncomingList();
    void UpdateHistoryButtons();
    void UpdateSelectionCount();
    bool PhoneBookNameOf(const RXCALL* record, std::string* name);
    // Order of two rows for the column (negative: left first), by the column's direction flag.
    int ListView1Compare(std::uint64_t left, std::uint64_t right, int column);
    void ListView1ColumnClick(int column);
    void ListView1ColumnDragged();
    void ListView1PopupMenuPopup();
    void ListView1Deletion(std::uint64_t handle);
    void ListView1DblClick();
    void ListenToMessageMenuClick() { ListView1DblClick(); }
    void ListenToNewMessagesMenuClick();
    void SaveWaveButtonClick();
    void SaveAsMP3MenuClick();
    void NoteMenuClick();
    void RestoreToNewClick();
    void DeleteCallerButtonClick();
    void DeleteAllClick();
    void RemoveMessagesButtonClick();
    void CallCallerButtonClick();
    void EditCallerPhoneBookButtonClick();
    void CopyToClipboardClick();
    void SelectAllMenuClick();
    void IncomingViewNotepadClick();
    void IncomingViewExcelMenuClick();
    void CallDetailsMenuClick();
    void PrintHistoryListClick();
    void LookupLinkClick();
    void ViewListInProgram(QTreeView* view, bool spreadsheet);
    // The rows in view order, and those selected; the focused row (0 = none).
    std::vector<std::uint64_t> IncomingRowsInViewOrder() const;
    std::vector<std::uint64_t> SelectedIncomingRows() const;
    std::uint64_t FocusedIncomingRow() const;
    // A safe file name made of outside text (caller ID).
    static std::string SafeFileNamePart(const std::string& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The window's messages, keys, tray and help set up at construction.
    void buildMessagesAndHelp();
    bool appMessage(QObject* watched, QEvent* event);
    // The key press being handled, so its trip up the parents is not taken twice.
    const QEvent* lastKey_ = nullptr;
    QPointer<QObject> lastKeyReceiver_;
    void buildIncomingList(QWidget* parent);
    void applyIncomingRow(int row, const RXCALL& record, const CMailBoxNode* mailbox, bool names,
                          bool images);
    int stateImageOf(const RXCALL& record) const;
    bool findCaller(const RXCALL& record, std::string* displayName);
    PhoneBookLookup* phoneBook() const;
    void markMailboxCounts();
    int listenDepth_ = 0;
    // False until the history file was read (or found missing): the list then replaces it.
    bool historyReadable_ = false;
    std::string incomingDateFormat_;
    void buildControls();
    void buildMenus();
    void buildTimers();
    void makeIcons();
    void makeToolBar();
    void readIncomingColumnWidths();
    // Runs a hook, or logs once that its step is skipped.
    template <class Fn, class... Args> bool runHook(const char* step, const Fn& fn, Args&&... args);
    void logSkipped(const char* step);
    void handSpeech(TSAPIX* speech);
    MsgBoxResult ask(const MainBoxRequest& request);
    void placeStatusPanel(bool top);
    void applyGridLines();
    void applyHints(bool on);

    bool tickBody(std::int64_t t);
    bool inTick_ = false;
    bool inDispatch_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool criticalSticky_ = false;
    std::array<QLabel*, 4> statusPanels_{};

    std::unique_ptr<TSAPIX> speech_;
    std::unique_ptr<MainCall> call_;
    std::unique_ptr<CLog> ownLog_;
    // Fax files: one queued copy of an item; the private folder of converted files (for the
    // window's life); the send-list rows' files deleted; PDF files of the spool being converted.
    std::int32_t queueFaxItem(const CToDialItem& source, const std::string& name, TDateTime due);
    std::string faxWorkFolder();
    void deleteFaxRows(const QList<QTreeWidgetItem*>& rows);
    std::shared_ptr<QTemporaryDir> faxWorkDir_;
    std::set<std::string> spoolSeen_;
    QVBoxLayout* centralLayout_ = nullptr;
    QIcon currentIcon_;
    int currentIconIndex_ = -1;
    bool closing_ = false;
    bool shutdownDone_ = false;
    bool inMenuChange_ = false;
    bool inUpdateStatus_ = false;
    bool hintsOn_ = true;
    bool serviceNoticePending_ = false;
    // The size the window was last fitted to its content (none before the start-up shows it).
    QSize fitted_;
    // The first pane's width of a splitter whose page has not been laid out yet: applied on its
    // first resize, and saved as it is while that has not come.
    struct SplitWidth {
        QSplitter* splitter = nullptr;
        int first = 0;
        bool applied = false;
    };
    SplitWidth mailboxSplit_, treeSplit_;
    void setSplit(SplitWidth& split, QSplitter* splitter, int first);
    int splitWidth(const SplitWidth& split) const;
    std::uint64_t statusUpdates_ = 0;
    std::vector<std::string> skippedLogged_;
    // What the TFTP handlers use, fixed while the server runs.
    struct TftpAccess {
        std::string Folder; // the data folder, with a trailing "/"
        CRegSetup Setup;    // read on the listener thread only
        std::atomic<bool> Logging{false};
    };
    void applyTftpServer();
    void tftpLog(const std::string& text);
    std::unique_ptr<TftpAccess> tftpAccess_;
    std::string tftpFailureShown_;

public:
    // Declared last: it stops (joining its thread) before what its handlers use goes.
    std::unique_ptr<platform::TftpServer> IdTrivialFTPServer1;
};

template <class Fn, class... Args>
bool TMainForm::runHook(const char* step, const Fn& fn, Args&&... args) {
    if (!fn) {
        logSkipped(step);
        return false;
    }
    fn(*this, std::forward<Args>(args)...);
    return true;
}

// The outgoing-call steps of the main window, as the window's hooks.
void FillOutgoingCallHooks(MainFormHooks& hooks);
// The mail results, the LAN run's result and the YAC broadcast of the notification pass.
void FillNotifyHooks(MainFormHooks& hooks);
