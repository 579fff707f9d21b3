#pragma once

// The steps of the main window's life that other parts of the program carry out: the phone
// book, the call histories and lists, the speed-dial window, the tool bar frame, the first-run
// wizard, the settings dialog and the uninstall window, the running settings, the automation
// server, the backup manager, the main timer's call control and the pending notifications at
// shutdown. The window calls each hook at its place in the start-up and shutdown order; a hook
// left empty skips its step, which the debug log records once.

#include "mailbox/seams.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMailBoxNode;
class CMailBoxNotifies;
class QTreeView;
class QWidget;
class TMainForm;
class TSAPIX;

// What the window asks of its tool bar frame.
class TMainToolBar {
public:
    virtual ~TMainToolBar() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetProfile(const std::string& profile) = 0;
    virtual void SetShowCaptions(bool on) = 0;
    virtual void SetFlatButtons(bool on) = 0;
    virtual void RestoreLayoutSoon() = 0;
    virtual void SaveLayout() = 0;
    virtual void ShowSpeakerphoneBar(bool show) = 0;
    virtual void UpdateSpeakerphoneState(int state) = 0;
    // The connect button: down while connected, with its caption and hint.
    virtual void SetConnectButton(bool down, const std::string& caption,
                                  const std::string& hint) = 0;
    virtual void SetSpeech(TSAPIX* speech) = 0;
};

struct MainFormHooks {
    // --- Program start (the automation server's switches; the uninstall window) ------------
    // The automation server's start-up step over the program's arguments; an exit code ends
    // the run at once (registration only).
    std::function<std::optional<int>(const std::vector<std::string>& arguments)> AutomationStartup;
    // The uninstall window, made as the program's main window for the profile "uninstall".
    std::function<QWidget*()> MakeUninstallWindow;

    // --- Construction and start-up ---------------------------------------------------------
    // The tool bar frame, made inside its parent at construction.
    std::function<std::unique_ptr<TMainToolBar>(TMainForm& form, QWidget* parent)> MakeToolBar;
    // The speed-dial window inside GroupBox2, its schedules and speed dials loaded.
    std::function<void(TMainForm& form)> CreateSpeedDials;
    // Connects and loads the phone-book frame in the phone-book page.
    std::function<void(TMainForm& form)> ReloadPhoneBook;
    // The phone-book frame's entry list, whose column widths the window keeps.
    std::function<QTreeView*(TMainForm& form)> PhoneBookList;
    // Loads the incoming call history and shows the list of the selected mailbox.
    std::function<void(TMainForm& form)> LoadCallHistory;
    // Loads the outgoing and the dialer histories.
    std::function<void(TMainForm& form)> LoadOutgoingHistory;
    // The automation server, started when the settings ask for it.
    std::function<void(TMainForm& form)> StartAutomationServer;
    // The first-run wizard of a new profile, modal.
    std::function<void(TMainForm& form)> FirstRunWizard;
    // The running settings: notes, auto answering, list formats, TFTP, fax viewer, on-top.
    std::function<void(TMainForm& form)> InitApp;
    // The settings dialog, modal; true when it ended with OK.
    std::function<bool(TMainForm& form)> RunSetupDialog;
    // A key of the keypad in the dialer page.
    std::function<void(TMainForm& form, char key)> DialPadKey;
    // The speech object (or none) for the windows other parts made: the phone-book frame and
    // the speed-dial window.
    std::function<void(TMainForm& form, TSAPIX* speech)> HandSpeech;
    // A skin file applied to every window, "" for none.
    std::function<void(TMainForm& form, const std::string& skinFile)> ApplySkin;

    // --- Running ------------------------------------------------------------------------------
    // The main timer's call control, every 2000 ms after the window's own due actions.
    std::function<void(TMainForm& form)> MainTimer;
    // A report of the running messenger (SessionClosed is handled by the window first).
    std::function<void(TMainForm& form, MailBoxIOEvent event, const std::string& text)>
        MessengerEvent;
    // An event of the mailbox window; its answer goes back to the window.
    std::function<std::int32_t(TMainForm& form, MailBoxFormEvent event, const std::string& text,
                               CMailBoxNode* mailbox)>
        MailBoxWindowEvent;

    // The result of a mail job from the mail sender.
    std::function<void(TMainForm& form, int id, bool sent, const std::string& reason)> MailResult;
    // The clipboard timer ran: dial the number on the clipboard.
    std::function<void(TMainForm& form)> ClipboardDial;
    // Fax files dropped on the faxes-to-send list, one name per line.
    std::function<void(TMainForm& form, const std::string& files)> AddFaxFiles;

    // --- Shutdown
    // --------------------------------------------------------------------------------- Saves the
    // phone-book frame's settings and file.
    std::function<void(TMainForm& form)> SavePhoneBook;
    // Saves the incoming call history, after the messenger has closed.
    std::function<void(TMainForm& form)> SaveCallHistory;
    // Saves the outgoing history.
    std::function<void(TMainForm& form)> SaveOutgoingHistory;
    // Frees the incoming call records.
    std::function<void(TMainForm& form)> ClearCallRecords;
    // The notifications still pending when the program ends.
    std::function<void(TMainForm& form, CMailBoxNotifies& pending)> PendingNotificationsAtShutdown;
    // Releases the window's own automation object.
    std::function<void(TMainForm& form)> ReleaseAutomationObject;
    // The backup manager: started by the main timer when due, stopped at shutdown.
    std::function<void(TMainForm& form)> StartBackupManager;
    // Prepares the fax viewer server, for "FView" 5.
    std::function<void(TMainForm& form)> EnsureFaxViewers;
    std::function<void(TMainForm& form)> StopBackupManager;
};

// Puts the hooks in force for the process.
void SetMainFormHooks(MainFormHooks hooks);
const MainFormHooks& GetMainFormHooks();
