#pragma once

// The main window: the one window of the program, the owner of the timers, the speech object
// and its parts, each a class with its own state: the call on the line (Call(), maincall.h),
// the incoming history (Incoming()), the outgoing calls (Outgoing()), the notification dispatch
// (Notifications()) and the fax outbox (FaxOut()). Its methods live in files by concern:
// mainform.cpp the construction and the start-up sequence, mainform_controls.cpp the pages,
// menus and controls, mainform_layout.cpp the layout, the status display and the shutdown,
// mainform_timer.cpp the main timer.
//
// The main menu's actions are the model of the window's command states: handlers enable,
// disable, tick and caption them, and every change refreshes the status line and the tool bar.

#include "app/incominghistory.h"
#include "app/maincall.h"
#include "app/mainformhooks.h"
#include "app/outgoingcalls.h"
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
class FaxOutbox;
class NotifyDispatch;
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

    // The program hands in what the window asks of the rest of it; a window without them (a
    // test's) skips those steps.
    explicit TMainForm(MainFormHooks links = {}, QWidget* parent = nullptr);
    ~TMainForm() override;
    const MainFormHooks& Links() const { return links_; }
    // The automation clients' events (a sink that tells nobody when there is none).
    MainEventSink& Events();
    // Test seams: a set step of the window runs in place of the real one.
    struct Steps {
        std::function<void()> InitApp;
        std::function<void(bool merge)> LoadCallHistory;
        std::function<void()> SaveCallHistory;
        std::function<void()> ClearCallRecords;
    };
    void WatchSteps(Steps steps) { steps_ = std::move(steps); }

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

    // --- State shared with the call-control parts ------------------------------------------
    TSAPIX* Speech() const { return speech_.get(); }
    std::unique_ptr<CMailBoxNotifies> Notifies;
    std::unique_ptr<CNotes> Notes; // made by the running settings
    std::unique_ptr<CPlayAudio> AudioPlayer;
    std::unique_ptr<CTrayIcon> TrayIcon;
    std::unique_ptr<MainToolBarView> ToolBarFrame;
    TMailBoxForm* MailBoxForm = nullptr; // a child of MailBoxPanel
    TNumPadForm* NumPad = nullptr;       // a child of Panel4
    std::array<QIcon, 3> WindowIcons;    // disconnected, connected, connected with new calls

    // The service set-up and the timed boxes; tests put fakes in.
    std::unique_ptr<MainServiceLayer> Services;
    std::function<MsgBoxResult(const MainBoxRequest& request)> TimedBox;
    // A timed box through TimedBox (Busy when there is none).
    MsgBoxResult ask(const MainBoxRequest& request);
    // Logs once that a step whose hook is empty is skipped.
    void logSkipped(const char* step);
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
    // A timed box asked from a handler (shown after the handler returned).
    void PostBox(MainBoxRequest request);

    // --- Outgoing calls: the to-call list, placing calls, the outgoing history and the Dialer
    OutgoingCalls& Outgoing() { return *outgoing_; }

private:
    std::unique_ptr<OutgoingCalls> outgoing_;

public:

    // --- Fax files, sending and printing faxes (faxoutbox.cpp) ------------------------------
    FaxOutbox& FaxOut() { return *faxOut_; }

private:
    std::unique_ptr<FaxOutbox> faxOut_;

public:
    // The incoming side of a call's end (mainform_callend.cpp).
    void CompleteIncomingCall();
    // The incoming history saved (through the test step when one is set).
    void saveCallHistory();
    void LogAndBackupNewCalls();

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

    // --- Notification dispatch and mail results (notifydispatch.cpp) ------------------------
    NotifyDispatch& Notifications() { return *notify_; }

private:
    std::unique_ptr<NotifyDispatch> notify_;

public:
    // The settings dialog while it is open (line events reach it during ring training).
    QPointer<QDialog> SetupDialog;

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
    QStatusBar* StatusBar1 = nullptr;
    QWidget* PhoneBookTab = nullptr;
    QWidget* OCHTab = nullptr;
    QSplitter* Splitter1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QWidget* DialerTab = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QWidget* Panel4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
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

    // --- Incoming call records, their file and the incoming list (incominghistory*.cpp) -------
    IncomingHistory& Incoming() { return *incoming_; }
    const IncomingHistory& Incoming() const { return *incoming_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    MainFormHooks links_;
    Steps steps_;
    // The running settings, then the LAN listener that follows them.
    void initApp();
    // The incoming history read from its file (merged with the calls in memory, or in their
    // place) and the list of the selected mailbox shown.
    void loadCallHistory(bool merge);
    // The window's messages, keys, tray and help set up at construction.
    void buildMessagesAndHelp();
    bool appMessage(QObject* watched, QEvent* event);
    // The key press being handled, so its trip up the parents is not taken twice.
    const QEvent* lastKey_ = nullptr;
    QPointer<QObject> lastKeyReceiver_;
    std::unique_ptr<IncomingHistory> incoming_;
    void buildControls();
    void buildMenus();
    void buildTimers();
    void makeIcons();
    void makeToolBar();
    // Runs a hook, or logs once that its step is skipped.
    template <class Fn, class... Args> bool runHook(const char* step, const Fn& fn, Args&&... args);
    void handSpeech(TSAPIX* speech);
    void placeStatusPanel(bool top);
    void applyGridLines();
    void applyHints(bool on);

    bool tickBody(std::int64_t t);
    bool inTick_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool criticalSticky_ = false;
    std::array<QLabel*, 4> statusPanels_{};

    std::unique_ptr<TSAPIX> speech_;
    std::unique_ptr<MainCall> call_;
    std::unique_ptr<CLog> ownLog_;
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
