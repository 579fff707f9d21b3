#pragma once

// The steps of the main window's life that other parts of the program carry out: the phone
// book, the speed-dial window, the tool bar frame, the first-run wizard, the settings dialog,
// the automation server and its events, the backup manager, the LAN and YAC senders, ring
// training and the pending notifications at shutdown. The window calls each hook at its place in
// the start-up and shutdown order; a hook left empty skips its step, which the debug log records
// once.

#include "mailbox/seams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMailBoxNode;
class CMailBoxNotifies;
class CMailBoxNotify;
class CTAPI;
class QPoint;
class QTreeView;
class QTreeWidgetItem;
struct RingPattern;
struct TOCALL;
class QWidget;
class TMainForm;
class TSAPIX;

// What the window asks of its tool bar frame.
class MainToolBarView {
public:
    virtual ~MainToolBarView() = default;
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
    // The engine of the open line, null when the line closes.
    virtual void SetLine(CTAPI*) {}
    // The hold button's pressed state.
    virtual void SetHoldDown(bool) {}
    // The music-on-hold text, "" for none.
    virtual std::string MusicOnHoldText() { return {}; }
    // The speakerphone button is down.
    virtual bool SpeakerphoneDown() { return false; }
    // Shows the speakerphone button down, as the line reports it on.
    virtual void ShowSpeakerphoneDown() {}
    // The menu commands the frame carries out: the music-on-hold set-up and the font of the
    // new-messages label.
    virtual void HoldButtonSettings() {}
    virtual void NewMessagesLabelFont() {}
    // The new-messages label: its text and hint; active (a hand cursor, a click listens) while
    // there are new messages.
    virtual void SetNewMessagesLabel(const std::string& /*text*/, const std::string& /*hint*/,
                                     bool /*active*/) {}
};

// The events the automation clients are told, each as the line or a call makes it.
class MainEventSink {
public:
    virtual ~MainEventSink() = default;
    // A touch tone (event 9) with its text.
    virtual void OnTone(const std::string& /*tone*/) {}
    // Busy (0) or no dial tone (1).
    virtual void OnDialError(int /*error*/) {}
    // The call connected (event 256).
    virtual void OnCallConnected() {}
    // The line opened and is ready (event 5009).
    virtual void OnModemConnected() {}
    // A ring, with the ring count it makes.
    virtual void OnRing(int /*ring*/) {}
    // Caller ID was applied: the record's name, the caller's name and number.
    virtual void OnCallerID(const std::string& /*realName*/, const std::string& /*friendlyName*/,
                            const std::string& /*number*/) {}
    // The line was closed.
    virtual void OnModemDisconnect() {}
    // The far end disconnected (event 16384).
    virtual void OnCallDisconnected() {}
    // An outgoing call ended: its id and whether it succeeded.
    virtual void OnCallOutDone(std::int32_t /*id*/, bool /*success*/) {}
};

// What the window asks of the rest of the program: the program hands them to the window's
// constructor.
struct MainFormHooks {
    // --- Construction and start-up ---------------------------------------------------------
    // The tool bar frame, made inside its parent at construction.
    std::function<std::unique_ptr<MainToolBarView>(TMainForm& form, QWidget* parent)> MakeToolBar;
    // The speed-dial window inside GroupBox2, its schedules and speed dials loaded.
    std::function<void(TMainForm& form)> CreateSpeedDials;
    // Reads the speed-dial window's schedules again (after a restore of the user's data).
    std::function<void(TMainForm& form)> ReloadSchedules;
    // Reads the speed-dial window's buttons again (after a restore of the user's data).
    std::function<void(TMainForm& form)> ReloadSpeedDials;
    // Connects and loads the phone-book frame in the phone-book page.
    std::function<void(TMainForm& form)> ReloadPhoneBook;
    // The phone-book frame's entry list, whose column widths the window keeps.
    std::function<QTreeView*(TMainForm& form)> PhoneBookList;
    // The automation server, started when the settings ask for it.
    std::function<void(TMainForm& form)> StartAutomationServer;
    // The first-run wizard of a new profile, modal.
    std::function<void(TMainForm& form)> FirstRunWizard;
    // The settings dialog, modal; true when it ended with OK.
    std::function<bool(TMainForm& form)> RunSetupDialog;
    // The speech object (or none) for the windows other parts made: the phone-book frame and
    // the speed-dial window.
    std::function<void(TMainForm& form, TSAPIX* speech)> HandSpeech;
    // A skin file applied to every window, "" for none.
    std::function<void(TMainForm& form, const std::string& skinFile)> ApplySkin;

    // --- Running ------------------------------------------------------------------------------
    // Every tick of the main timer (2000 ms), before the timer's own steps; not in a nested tick.
    std::function<void(TMainForm& form)> MainTimer;

    // --- Line and calls --------------------------------------------------------------------------
    // The caller-ID pop-up of a ringing call: display name, number, seconds shown (0 until
    // closed) and profile. Empty: no pop-up.
    std::function<void(TMainForm& form, const std::string& name, const std::string& number,
                       int seconds, const std::string& profile)> ShowCallerIdPopup;

    // --- Window --------------------------------------------------------------------------------
    // Every 60 s: the backup manager's daily check.
    std::function<void(TMainForm& form)> CheckDailyBackup;
    // The mouse pointer's position, read every tick (default QCursor::pos).
    std::function<QPoint(TMainForm& form)> CursorPos;

    // --- Notification senders of the dispatch pass ------------------------------------------
    // Starts a LAN notification run for the prepared request; the run hands its result to
    // NotifyDispatch::LanNotifyFinished on the UI thread. Empty: no LAN message is sent.
    std::function<void(TMainForm& form, const LanNotifyRequest& request)> StartLanNotify;
    // The YAC broadcast of a stored settings text. Empty: nothing is broadcast.
    std::function<void(TMainForm& form, const std::string& yacText)> YacBroadcast;

    // --- Ring training of the settings dialog --------------------------------------------------
    // While the dialog trains a ring pattern: its ring block length in seconds; else none.
    std::function<std::optional<int>(TMainForm& form)> RingTrainingBlockLength;
    // The line became ready while training: the dialog is told training is ready.
    std::function<void(TMainForm& form)> RingTrainingReady;
    // The engine's ring sample of a call while training: the dialog takes it.
    std::function<void(TMainForm& form, const RingPattern& sample)> RingTrainingSample;


    // --- The automation clients ------------------------------------------------------------------
    // The line's and the calls' events; none: no event is told.
    std::shared_ptr<MainEventSink> Events;

    // --- Shutdown ----------------------------------------------------------------------------------
    // Saves the phone-book frame's settings and file.
    std::function<void(TMainForm& form)> SavePhoneBook;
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

