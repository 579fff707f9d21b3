#pragma once

// The main window: the one window of the program, the owner of the timers, the speech object
// and its parts, each a class with its own state: the call on the line (Call(), maincall.h),
// the incoming history (Incoming()), the outgoing calls (Outgoing()), the notification dispatch
// (Notifications()), the fax outbox (FaxOut()) and the TFTP access server (Tftp()). Its controls
// and state are its own. Its methods live in files by concern: mainform.cpp the construction,
// the start-up sequence and the running settings, mainform_controls.cpp the pages,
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
class TftpAccessServer;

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
    const Steps& WatchedSteps() const { return steps_; }

    // --- Process and settings -------------------------------------------------------------------
    const std::string& Profile() const { return profile_; }
    const std::string& ProgramFolder() const { return programFolder_; } // with a trailing "/"
    bool NewProfile() const { return newProfile_; }
    bool StartupDone() const { return startupDone_; }
    bool RelocateMailBoxes() const { return relocateMailBoxes_; }
    const std::string& ExcelCommand() const { return excelCommand_; }
    CRegSetup& Setup() { return setup_; }
    CFileName& FileNames() { return fileNames_; }

    // --- Due actions (seconds since 1970; 0 = none): the main timer runs each once -----------
    void ScheduleBackupStart(std::int64_t at) { backupStartAt_ = at; }
    void ScheduleToCallRefresh(std::int64_t at) { toCallRefreshAt_ = at; }
    void ScheduleSpeechLoad(std::int64_t at) { speechLoadAt_ = at; }
    void ScheduleIncomingRefresh(std::int64_t at) { incomingRefreshAt_ = at; }
    void ScheduleSelectionCount(std::int64_t at) { selectionCountAt_ = at; }
    void ScheduleWindowRestore(std::int64_t at) { windowRestoreAt_ = at; }
    // A restart time a notification asked for; logged and cleared, never acted on.
    void ScheduleRestart(std::int64_t at) { restartAt_ = at; }
    std::int64_t BackupStartAt() const { return backupStartAt_; }
    std::int64_t SpeechLoadAt() const { return speechLoadAt_; }
    std::int64_t IncomingRefreshAt() const { return incomingRefreshAt_; }
    std::int64_t RestartAt() const { return restartAt_; }

    // --- State shared with the call-control parts ------------------------------------------
    TSAPIX* Speech() const { return speech_.get(); }
    CMailBoxNotifies* Notifies() const { return notifies_.get(); }
    CNotes* Notes() const { return notes_.get(); } // made by the running settings
    void SetNotes(std::unique_ptr<CNotes> notes);
    CPlayAudio* AudioPlayer() const { return audioPlayer_.get(); }
    void SetAudioPlayer(std::unique_ptr<CPlayAudio> player);
    CTrayIcon* TrayIcon() const { return trayIcon_.get(); }
    MainToolBarView* ToolBarFrame() const { return toolBarFrame_.get(); }
    TMailBoxForm* MailBoxForm() const { return mailBoxForm_; } // a child of MailBoxPanel
    TNumPadForm* NumPad() const { return numPad_; }            // a child of Panel4
    // Disconnected, connected, connected with new calls.
    const std::array<QIcon, 3>& WindowIcons() const { return windowIcons_; }
    // The status line's text.
    QString StatusText() const;
    // The panel the speed dials dock in, and the phone-book page's.
    QWidget* SpeedDialPanel() const;
    QWidget* PhoneBookPanel() const { return PhoneBookTab; }
    // Every action of the main menu (the model whose changes refresh the window).
    const std::vector<QAction*>& MenuActions() const { return menuActions_; }

    // The service set-up and the timed boxes; tests put fakes in.
    void SetServices(std::unique_ptr<MainServiceLayer> services) {
        services_ = std::move(services);
    }
    void SetTimedBox(std::function<MsgBoxResult(const MainBoxRequest& request)> box) {
        timedBox_ = std::move(box);
    }
    // A timed box through the timed-box seam (Busy when there is none).
    MsgBoxResult ask(const MainBoxRequest& request);
    // Logs once that a step whose hook is empty is skipped.
    void logSkipped(const char* step);
    // Set by a quit signal: the window closes without asking.
    void SetCloseWithoutQuestions(bool on) { closeWithoutQuestions_ = on; }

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

    // --- Running settings (mainform.cpp) and the TFTP access server (tftpaccess.h) ---------
    // Applies the running settings: notes, auto answering, the call lists' date format, the
    // TFTP server, the fax viewer, on-top and the backup manager.
    void InitApp();
    // The date-time format of the call lists (a Qt format).
    const std::string& CallListDateFormat() const { return callListDateFormat_; }
    static std::string DefaultCallListDateFormat();
    TftpAccessServer& Tftp() { return *tftp_; }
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
    bool Minimized() const { return minimized_; }
    // Shows the tray menu at the cursor; gives an item still to be triggered (tests answer with
    // their choice), none when the menu triggered its chosen item itself.
    void SetPopupTrayMenu(std::function<QAction*(QMenu* menu)> popup) {
        popupTrayMenu_ = std::move(popup);
    }
    // Whether the desktop session is up (tests put a fake in).
    void SetShellCheck(std::function<bool()> check) { shellCheck_ = std::move(check); }

    // --- Notification dispatch and mail results (notifydispatch.cpp) ------------------------
    NotifyDispatch& Notifications() { return *notify_; }

private:
    std::unique_ptr<NotifyDispatch> notify_;

public:
    // The settings dialog while it is open (line events reach it during ring training).
    QDialog* SetupDialog() const { return setupDialog_.data(); }
    void SetSetupDialog(QDialog* dialog) { setupDialog_ = dialog; }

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
    QAction* EnableDisable = nullptr;
    QAction* Show = nullptr;
    QAction* Exit = nullptr;
    std::vector<QAction*> menuActions_;

    TFormTimer* Timer1 = nullptr;
    TFormTimer* StartupTimer = nullptr;

    std::string profile_;
    std::string programFolder_;
    bool newProfile_ = false;
    bool startupDone_ = false;
    bool relocateMailBoxes_ = false;
    std::string excelCommand_;
    CRegSetup setup_;
    CFileName fileNames_;
    CINIValuesDVP strings_{"TMainForm"};
    std::int64_t minuteTickAt_ = 0;
    std::int64_t backupStartAt_ = 0;
    std::int64_t toCallRefreshAt_ = 0;
    std::int64_t speechLoadAt_ = 0;
    std::int64_t incomingRefreshAt_ = 0;
    std::int64_t selectionCountAt_ = 0;
    std::int64_t windowRestoreAt_ = 0;
    std::int64_t restartAt_ = 0;
    std::unique_ptr<CMailBoxNotifies> notifies_;
    std::unique_ptr<CNotes> notes_;
    std::unique_ptr<CPlayAudio> audioPlayer_;
    std::unique_ptr<CTrayIcon> trayIcon_;
    std::unique_ptr<MainToolBarView> toolBarFrame_;
    TMailBoxForm* mailBoxForm_ = nullptr;
    TNumPadForm* numPad_ = nullptr;
    std::array<QIcon, 3> windowIcons_;
    std::unique_ptr<MainServiceLayer> services_;
    std::function<MsgBoxResult(const MainBoxRequest& request)> timedBox_;
    bool closeWithoutQuestions_ = false;
    std::string callListDateFormat_;
    bool minimized_ = false;
    std::function<QAction*(QMenu* menu)> popupTrayMenu_;
    std::function<bool()> shellCheck_;
    std::unique_ptr<CProcessEvent> shellWaiter_;
    QPointer<QDialog> setupDialog_;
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
    // Declared last: it stops (joining its thread) before what its handlers use goes.
    std::unique_ptr<TftpAccessServer> tftp_;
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
