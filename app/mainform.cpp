// The main window's construction and start-up sequence: the profile, the installation values,
// the start-up timer with its steps, the child windows, the first run, the caption, the speech
// engine, the settings dialog and the switch to running as a service.

#include "app/mainform.h"

#include "app/appservices.h"
#include "app/faxoutbox.h"
#include "app/incominglist.h"
#include "app/notifydispatch.h"
#include "app/numlock.h"
#include "app/profile.h"
#include "app/tftpaccess.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/process.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/service.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faxlist.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/listcolumns.h"
#include "foundation/gui/trayicon.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/numpadform.h"
#include "platform/audio.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"
#include "telephony/wavedevice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unistd.h>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

std::string versionText() {
    return CFileInfo("thisapp").VersionText();
}

// The service set-up of this computer.
class RealServiceLayer : public MainServiceLayer {
public:
    bool IsInstalled() override { return setup_.IsInstalled(); }
    bool Install(bool interactive) override { return setup_.Install(interactive); }
    bool WriteRunFile(const CServiceParams& params) override { return setup_.WriteRunFile(params); }
    bool DeleteRunFile(const std::string& profile) override {
        return setup_.DeleteRunFile(profile);
    }
    std::string ErrorText() override { return setup_.ErrorText(); }

private:
    CServiceSetup setup_;
};

} // namespace

// RealServiceLayer sits in an unnamed namespace, so other files get one through this function and
// see just the MainServiceLayer interface.
std::unique_ptr<MainServiceLayer> MakeServiceLayer() {
    return std::make_unique<RealServiceLayer>();
}

// =============================================================================================
// Construction

TMainForm::TMainForm(MainFormHooks links, QWidget* parent)
    : QMainWindow(parent), links_(std::move(links)) {
    setObjectName("MainForm");
    setWindowTitle("Dovrin Pro");
    // 1. State, data-file names, the debug log, the settings store.
    profile_ = Program().Profile;
    incoming_ = std::make_unique<IncomingHistory>(*this);
    if (!CLog::ProcessLog()) ownLog_ = std::make_unique<CLog>();
    services_ = MakeServiceLayer();
    call_ = std::make_unique<MainCall>(*this);
    timedBox_ = [](const MainBoxRequest& r) {
        return ShowMsgBox(r.Text, r.TimeOutSeconds, r.OkCaption, r.DefaultButton, r.CancelCaption);
    };
    // The parts first: the controls they take are made and connected next.
    outgoing_ = std::make_unique<OutgoingCalls>(*this);
    notify_ = std::make_unique<NotifyDispatch>(*this);
    faxOut_ = std::make_unique<FaxOutbox>(*this);
    tftp_ = std::make_unique<TftpAccessServer>(*this);
    buildControls();
    buildMenus();
    buildTimers();
    makeIcons();
    makeToolBar();
    buildMessagesAndHelp();
    // Installed on the application, the filter sees events of the program's other objects as well
    // as this window's, so eventFilter has to test which object an event is for.
    qApp->installEventFilter(this);

    // 3. and 4.
    WriteDebugLine(":MainForm()");
    if (!strings_.IsComplete())
        ShowPlainBox("The string file dovrinpro.ini is missing or corrupt", "", kBoxOk);

    // 6. and 7.
    minuteTickAt_ = now() + 60;
    programFolder_ = CTFile().AppFolder();
    // From here relative file names resolve against the program folder. A failure is logged and
    // start-up goes on.
    if (::chdir(programFolder_.c_str()) != 0) Log("cannot make the program folder current");

    // 8. and 9.
    SetProfile(profile_);
    // The window's native handle is stored under the profile's name, so two profiles running side
    // by side do not overwrite each other's value.
    CRegistry mutexKey;
    mutexKey.SetSubKey("Mutex");
    mutexKey.WriteString(profile_, std::to_string(winId()));

    // 10. The data folders.
    CTFile folders;
    folders.ShowErrors = 1;
    for (const char* name : {"Messages", "Greetings", "Personal Sounds", "System Sounds",
                             "Sent Faxes", "Faxes To Send"})
        folders.MakeFolder(programFolder_ + name);

    // 11. to 18.
    RestoreLayout();
    notifies_ = std::make_unique<CMailBoxNotifies>();
    notifies_->SetProfile(profile_);
    incoming_->readIncomingColumnWidths();
    excelCommand_ = CShell::AssociatedProgram("*.xls");
    // The child windows are not made here but in StartupTimerTimer, once this constructor has
    // finished and the event loop runs.
    StartupTimer->start(kStartupMs);
    Call().ResetCallState();
}

// The filter goes first, so that no event reaches a half-destroyed window. Shutdown may already
// have run from closeEvent and has to stand a second call.
TMainForm::~TMainForm() {
    qApp->removeEventFilter(this);
    Shutdown();
    // The rows go before the records they name.
    incoming_->DropRows();
    // The mailbox window points at the model that belongs to incoming_, which is destroyed with
    // this form's members; the pointer is cleared so the window cannot use it afterwards.
    if (mailBoxForm_) mailBoxForm_->IncomingList = nullptr;
}

// Loads a profile, creating it first if it is unknown; newProfile_ then makes FirstRun choose a
// modem and offer the wizard. The constructor calls this after the tool bar is built, so the bar
// gets the name too.
void TMainForm::SetProfile(const std::string& profile) {
    profile_ = profile;
    if (!setup_.ProfileExists(profile)) {
        newProfile_ = true;
        setup_.CreateProfile(profile);
    }
    setup_.LoadProfile(profile);

    CRegistry product;
    product.SetBasePath(CRegistry::kProductKey);
    if (product.ReadInt("NewInstall", "0") != 0) {
        // PVersion must be saved before Version is overwritten further down, or the previous
        // version would be lost. Clearing NewInstall limits this to the first start, where the
        // backup is due at once instead of 60 seconds later.
        product.WriteString("PVersion", product.ReadString("Version"));
        product.WriteString("NewInstall", "0");
        backupStartAt_ = now();
    } else {
        backupStartAt_ = now() + 60;
    }
    product.WriteString("Version", versionText());
    product.WriteString("EXE", CProcess::ProgramFile());

    fileNames_.SetProfile(profile);
    if (toolBarFrame_) toolBarFrame_->SetProfile(profile);
}

// =============================================================================================
// Start-up

void TMainForm::StartupTimerTimer() {
    StartupTimer->setInterval(0);
    CreateChildWindows();
    runHook("the automation server", links_.StartAutomationServer);
    FirstRun();
    if (setup_.ReadInt("Minimize on Startup", "0") != 0) {
        showMinimized();
    } else {
        show();
        formkit::fitToContent(this);
        // Remembers the size the program chose. event() goes on growing the window only while its
        // size still equals this one.
        fitted_ = size();
    }
    CFaxList().Fill(FaxOut().SendFaxListView());
    FaxOut().StartFaxPrinter();
    // From here a mailbox selection refills the incoming list; OnMailBoxFormEvent holds that back
    // while the windows are still being filled.
    startupDone_ = true;
    speechLoadAt_ = now() + 2;
    if (setup_.Record().Flags4 & SETUP_RECORD::kConnectAtStart) {
        Call().State().ReopenAt = now() + 5;
        // The line is due to open in five seconds; the menu is disabled meanwhile so that it is
        // not opened by hand as well.
        ConnectMenu->setEnabled(false);
        SetStatus(GetString(58));
        if (Program().StartedByService) Call().State().AnnounceConnection = true;
    } else {
        // The announcement queue exists once the speech is loaded: the notice waits for it
        // rather than being dropped for want of a queue.
        if (Program().StartedByService) serviceNoticePending_ = true;
        UpdateStatus();
    }
    if (mailBoxForm_ && mailBoxForm_->MailBoxes()) mailBoxForm_->MailBoxes()->RecountFlag = true;
}

void TMainForm::CreateChildWindows() {
    // Without the mailbox window nothing further is made: the speed dials, dial pad, phone book
    // and call histories are skipped too.
    if (!SafeCreateForm(mailBoxForm_, MailBoxPanel)) {
        ShowPlainBox("Can't create mailboxes form", "", kBoxOk);
        return;
    }
    formkit::dock(MailBoxPanel, mailBoxForm_);
    // Owner, profile, devices, callback and model are set before Open, so that they are in place
    // for anything it reports; OnMailBoxFormEvent casts its owner argument back to TMainForm.
    mailBoxForm_->OwnerValue = this;
    mailBoxForm_->Profile = profile_;
    CWaveDevice devices(profile_);
    mailBoxForm_->WaveOutId = devices.OutputDeviceId();
    mailBoxForm_->WaveInId = devices.InputDeviceId();
    mailBoxForm_->Callback = &TMainForm::OnMailBoxFormEvent;
    mailBoxForm_->IncomingList = incoming_->Model();
    mailBoxForm_->RelocateOnLoad = relocateMailBoxes_;
    mailBoxForm_->Open(fileNames_.MailBoxes);
    mailBoxForm_->show();

    SetStatus("Creating speed dials");
    runHook("the speed-dial window", links_.CreateSpeedDials);

    if (SafeCreateForm(numPad_, Panel4)) {
        formkit::dock(Panel4, numPad_);
        numPad_->OwnerValue = this;
        numPad_->OnKey = &TMainForm::DialPadKeyCallback;
        numPad_->show();
    }

    runHook("the phone book", links_.ReloadPhoneBook);
    loadCallHistory(false);
    if (mailBoxForm_->MailBoxes()) mailBoxForm_->MailBoxes()->RecountFlag = false;
    Outgoing().LoadOutgoingHistory();
    Outgoing().LoadDialerHistory();
    // Every page lays out its new children, and the window takes at least the room they need.
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
}

// Returns the name of the first voice-capable modem, or an empty string if the line interface does
// not start or no modem qualifies. Of three names where the first is not found (negative index),
// the second has no voice and the third has, the third is returned.
std::string TMainForm::FirstVoiceLine() {
    CTAPI probe;
    if (probe.InitLine() < 0) return {};
    for (const std::string& name : probe.ModemNames()) {
        const int device = probe.FindModem(name);
        if (device >= 0 && probe.IsVoiceModem(device)) return name;
    }
    return {};
}

void TMainForm::FirstRun() {
    if (newProfile_) {
        try {
            // A new profile names no modem: it takes the first voice line and connects at
            // start-up, so a first run answers calls without a trip to the settings.
            SETUP_RECORD& record = setup_.Record();
            if (RecordText(record.ModemName).empty()) {
                const std::string line = FirstVoiceLine();
                if (!line.empty()) {
                    SetRecordText(record.ModemName, line);
                    record.Flags4 |= SETUP_RECORD::kConnectAtStart;
                    // Saved before the wizard runs, because the LoadProfile after it reads the
                    // settings back from the store and would lose unsaved changes.
                    setup_.SaveProfile();
                    Log("new profile: modem " + line);
                }
            }
            if (runHook("the first-run wizard", links_.FirstRunWizard)) {
                setup_.LoadProfile(profile_);
                if (mailBoxForm_) mailBoxForm_->RefreshTree();
            }
        } catch (...) {
            WriteDebugLine("\t!EFirstRun");
        }
    }
    // The mailboxes load a moment after they open: that load already finds their files here.
    relocateMailBoxes_ = true;
    if (mailBoxForm_) mailBoxForm_->RelocateOnLoad = true;
    try {
        UpdateCaption();
        // With false the question about switching over is not put: the run file is brought up to
        // date and the service installed if needed, but this program keeps running.
        ApplyServiceMode(false);
    } catch (...) {
        WriteDebugLine("\t!E2Run");
    }
    initApp();
}

void TMainForm::UpdateCaption() {
    const std::string version = versionText();
    std::string caption = platform::safeFormat("Dovrin Pro V%s", version);
    // A profile named office gives a caption ending in (office); default, in any letter case, adds
    // nothing.
    if (!CTString::EqualsNoCase(profile_, "default")) caption += " (" + profile_ + ") ";
    setWindowTitle(QString::fromStdString(caption));
    setup_.WriteString("Version", version);
}

// =============================================================================================
// Speech

void TMainForm::handSpeech(TSAPIX* speech) {
    // The mailbox window and the tool bar get the bare pointer while speech_ owns the engine, so
    // this must be called with null before the engine is freed.
    if (mailBoxForm_) mailBoxForm_->Speech = speech;
    if (toolBarFrame_) toolBarFrame_->SetSpeech(speech);
    runHook("speech for the phone book and the speed dials", links_.HandSpeech, speech);
}

bool TMainForm::LoadSpeech() {
    bool ready = false;
    // The windows must not use the engine while it is being reloaded; the pointer is handed out
    // again near the end.
    handSpeech(nullptr);
    bool isNew = false;
    if (setup_.ReadInt("UseSpeech", "1") != 0) {
        try {
            // The engine is made once and later calls only reload its settings. isNew remembers
            // the making, so that the loaded announcement does not come after each visit to the
            // settings.
            if (!speech_) {
                WriteDebugLine("MAIN: " + SetStatus("Loading speech"));
                speech_ = std::make_unique<TSAPIX>(&platform::host(), this);
                isNew = true;
            }
            speech_->LoadSettings(profile_);
            speech_->m_nWaveOutId = CWaveDevice(profile_).OutputDeviceId();
            speech_->m_bShowErrors = false;
            if (speech_->Load()) {
                ready = true;
            } else {
                const std::string text = platform::safeFormat(GetString(15), speech_->m_LastError);
                Log(text);
                // The box appears only if the mouse moved within the last 60 seconds, a sign that
                // someone is at the computer; otherwise the log line has to do.
                if (now() - Call().State().LastMouseMove < 60)
                    ask({text, 20, "OK", MsgBoxDefault::Ok, ""});
            }
            UpdateStatus();
        } catch (...) {
            // The engine is dropped after an exception, so null is handed out below and the
            // program goes on without speech.
            speech_.reset();
            isNew = false;
            ask({GetString(16), 20, "OK", MsgBoxDefault::Ok, ""});
        }
    } else {
        Log("Not loading speech option is off");
        UnloadSpeech();
    }
    handSpeech(speech_.get());
    UpdateControls();
    // Called with a null engine as well, when speech is off or has failed. The pending service
    // notice and the announcements below depend on this set-up, so it has to come before them.
    PlayOrSayInit(profile_, CWaveDevice(profile_).OutputDeviceId(), speech_.get());
    if (serviceNoticePending_) {
        serviceNoticePending_ = false;
        PlayOrSayAnnounce(GetString(57), 0, 5);
    }
    if (isNew && ready) {
        PlayOrSayAnnounce("Speech loaded", 0, 20);
        PlayOrSayServiceNotes();
    }
    return ready;
}

// Order matters: the windows and the announcement queue lose the pointer before the engine is
// stopped and freed. The queue may not exist yet, for instance when the option is off at start-up.
void TMainForm::UnloadSpeech() {
    handSpeech(nullptr);
    if (CPlayOrSayQue* queue = PlayOrSayQue()) queue->SetSpeech(nullptr);
    if (speech_) {
        speech_->Stop();
        speech_.reset();
    }
}

// =============================================================================================
// Settings and service mode

void TMainForm::SetNotes(std::unique_ptr<CNotes> notes) {
    notes_ = std::move(notes);
}

void TMainForm::SetAudioPlayer(std::unique_ptr<CPlayAudio> player) {
    audioPlayer_ = std::move(player);
}

MsgBoxResult TMainForm::ask(const MainBoxRequest& request) {
    // Without a box function the answer is Busy. Callers that need consent compare with Ok, so
    // Busy counts as no.
    return timedBox_ ? timedBox_(request) : MsgBoxResult::Busy;
}

void TMainForm::MainSettingsMenuClick() {
    PlayOrSayEnable(false);
    const auto& run = links_.RunSetupDialog;
    if (!run) {
        logSkipped("the settings dialog");
        PlayOrSayEnable(true);
        return;
    }
    // The running settings are stored before the dialog opens and read back after OK, so both
    // sides work from the same stored profile.
    setup_.SaveProfile();
    bool ok = false;
    try {
        ok = run(*this);
    } catch (...) {
        WriteDebugLine("\t!ESetup");
    }
    if (ok) {
        setup_.LoadProfile(profile_);
        // True means the program is closing for the switch or already runs as a service; the line
        // and the speech are then left as they are.
        if (ApplyServiceMode(true)) {
            PlayOrSayEnable(true);
            return;
        }
        runHook("the automation server", links_.StartAutomationServer);
        if (Call().State().Line) {
            const std::string chosen = RecordText(setup_.Record().ModemName);
            const bool ring = setup_.ReadInt("DRing", "0") != 0;
            // The open line is rebuilt only if the modem or the distinctive-ring setting changed;
            // other settings do not interrupt it. A line shut down here is due to reopen one
            // second later.
            if (chosen != Call().State().Line->m_LineName ||
                ring != Call().State().Line->m_bDistinctiveRing) {
                Call().shutdownLine();
                Call().State().ReopenAt = now() + 1;
            }
        } else if (ConnectMenu->isEnabled()) {
            ConnectMenu->trigger();
        }
        LoadSpeech();
        initApp();
    }
    incomingRefreshAt_ = now() + 2;
    UpdateStatus();
    PlayOrSayEnable(true);
}

// Brings the service set-up in line with RunAsService. False means the program carries on as a
// normal one: the option is off, the installation failed or the switch was not agreed to. True
// means it already runs as a service, is asked to close for the switch, or, with ask_ false, that
// the service is merely installed.
bool TMainForm::ApplyServiceMode(bool ask_) {
    if (setup_.ReadInt("RunAsService", "0") == 0) {
        services_->DeleteRunFile(profile_);
        return false;
    }
    CServiceParams defaults;
    CServiceParams params;
    params.FromText(setup_.ReadString("Service", defaults.ToText()));
    params.UserName = profile_;
    if (!services_->WriteRunFile(params))
        ask({"Failed to create service run file.", 30, "OK", MsgBoxDefault::Ok, ""});
    if (Program().StartedByService) return true;
    if (services_->IsInstalled() || services_->Install(true)) {
        if (!ask_) return true;
        // The safe answer is "No": a box that was not shown (another is open) changes nothing.
        const MsgBoxResult answer = ask({GetString(52), 30, "Yes", MsgBoxDefault::Ok, "No"});
        if (answer != MsgBoxResult::Ok) return false;
        // Set before close(), which runs closeEvent, and with it Shutdown, before returning.
        Program().SwitchToServiceAtExit = true;
        close();
        return true;
    }
    ask({platform::safeFormat(GetString(53), services_->ErrorText()), 30, "OK", MsgBoxDefault::Ok,
         ""});
    return false;
}

// Returns a Qt format pattern, not a date: it is the fallback for CHDateFmt and follows the user's
// locale.
std::string TMainForm::DefaultCallListDateFormat() {
    const QLocale locale;
    return (locale.dateFormat(QLocale::ShortFormat) + " " + locale.timeFormat(QLocale::LongFormat))
        .toStdString();
}

void TMainForm::InitApp() {
    // Runs at start-up and again after the settings dialog, so the steps have to stand repetition.
    // One try covers them in order: a step that throws also skips the ones after it.
    try {
        // 1. The call-details notes.
        if (!notes_) notes_ = std::make_unique<CNotes>();
        notes_->SaveEnabled = setup_.ReadInt("WhatHap", "1") != 0;
        if (notifies_) notifies_->Notes = notes_.get();
        // 2. Automatic answering.
        Call().State().AutoRecOn = setup_.ReadInt("AutoRec", "0") != 0;
        Call().State().AutoFaxOn = setup_.ReadInt("AutoFax", "0") != 0;
        // 3. The call lists' date format.
        callListDateFormat_ = setup_.ReadString("CHDateFmt", DefaultCallListDateFormat());
        // 4. The TFTP server.
        tftp_->applyTftpServer();
        // 5. The fax viewer server.
        if (setup_.ReadInt("FView", "1") == 5)
            runHook("the fax viewer server", links_.EnsureFaxViewers);
        // 6. On top.
        // Only a change is applied: a new flag re-creates the native window, and shows it,
        // while the start-up has not shown it yet.
        const bool onTop = !isMinimized() && setup_.ReadInt("OnTop", "0") != 0;
        if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != onTop) {
            const bool shown = isVisible();
            CTWindow window;
            if (onTop)
                window.SetTopMost(this);
            else
                window.SetNotTopMost(this);
            if (!shown) hide();
        }
        // 7. The backup manager.
        runHook("the backup manager", links_.StartBackupManager);
    } catch (...) {
        WriteDebugLine("\t!EInitApp");
    }
}

// =============================================================================================
// Callbacks of the child windows

std::int32_t TMainForm::OnMailBoxFormEvent(MailBoxFormEvent event, const std::string& text,
                                           CMailBoxNode* mailbox, void* owner) {
    auto* form = static_cast<TMainForm*>(owner);
    if (!form) return 0;
    if (event == MailBoxFormEvent::MailBoxSelected && form->StartupDone())
        form->Incoming().FillIncomingList(text);
    return form->Call().MailBoxWindowEvent(event, text, mailbox);
}

void TMainForm::DialPadKeyCallback(int, char key, void* owner) {
    auto* form = static_cast<TMainForm*>(owner);
    if (form) form->Outgoing().DialerKey(std::string(1, key));
}

MainEventSink& TMainForm::Events() {
    // Callers get a sink in any case and need no null test: without a hook it is this shared
    // default one.
    static MainEventSink nobody;
    if (links_.Events) return *links_.Events;
    logSkipped("the automation events");
    return nobody;
}

// A replacement step stands in for InitApp and the listener update together. Otherwise the
// listener is updated after InitApp, provided there is a ProgramServices object.
void TMainForm::initApp() {
    if (steps_.InitApp) {
        steps_.InitApp();
        return;
    }
    InitApp();
    // The LAN-message listener follows the running settings.
    if (ProgramServices* services = ProgramServices::Current())
        services->UpdateLanListener(profile_);
}

void TMainForm::loadCallHistory(bool merge) {
    if (steps_.LoadCallHistory) {
        steps_.LoadCallHistory(merge);
        return;
    }
    Incoming().LoadCallHistory(Incoming().CallHistoryFile(), merge);
    Incoming().FillIncomingList(mailBoxForm_ ? mailBoxForm_->SelectedGUID() : std::string());
}

void TMainForm::logSkipped(const char* step) {
    // A step already logged stays silent, since callers such as Events() may come by here over and
    // over.
    if (std::find(skippedLogged_.begin(), skippedLogged_.end(), step) != skippedLogged_.end())
        return;
    skippedLogged_.emplace_back(step);
    WriteDebugLine(std::string("MAIN: skipped: ") + step);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    toCallRefreshAt_ = now() + 2;
    // StartMailboxSession and StartPlacedSession show the messenger only while this window is
    // visible; one started before that appears here.
    if (Call().State().Messenger) Call().State().Messenger->Show();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (appMessage(watched, event)) return true;
    if (event->type() == QEvent::ToolTip && !hintsOn_) {
        // Hints off: no tool tips in this window and the windows it holds.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) return true;
    }
    if (event->type() == QEvent::MouseMove) {
        const QPoint at = QCursor::pos();
        // A move event can arrive without the pointer having moved, for instance when a window
        // opens under it; only a new position counts as the activity that LoadSpeech looks at.
        if (at != Call().State().LastMousePosition) {
            Call().State().LastMousePosition = at;
            Call().State().LastMouseMove = now();
        }
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        // The widths can be applied only once the splitter is visible and wider than its first
        // pane, so the loop tries again on later events until applied is set. With first 250, a
        // width of 200 waits and a width of 900 gives 250 and 650.
        for (SplitWidth* split : {&mailboxSplit_, &treeSplit_}) {
            if (watched != split->splitter || split->applied || !split->splitter->isVisible())
                continue;
            const int total = split->splitter->width();
            if (total <= split->first) continue;
            split->splitter->setSizes({split->first, total - split->first});
            split->applied = true;
        }
    }
    if (watched == CriticalLabel && event->type() == QEvent::MouseButtonPress) {
        CriticalLabelClick();
        return true;
    }
    if (watched == StatusLabel && event->type() == QEvent::MouseButtonDblClick) {
        StatusLabelDblClick();
        return true;
    }
    if (watched == StatusLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        StatusLabelClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent* e) {
    const bool handled = QMainWindow::event(e);
    // Child windows that fill in later (the mailbox tree) may need more room than at the show.
    // The window follows them while it has the size it was last fitted to: a size the user gave
    // it stands. The window system reports sizes in its own time, an older one after a newer one
    // on a busy desktop, so a size that differs for a while does not end the following.
    if ((e->type() == QEvent::LayoutRequest || (e->type() == QEvent::Resize && e->spontaneous())) &&
        fitted_.isValid() && size() == fitted_ && !isMaximized() && !isMinimized()) {
        // Against what the screen can give: a content larger than the screen would otherwise
        // refit on every layout request the refit itself makes.
        const QSize want = formkit::contentFitSize(this);
        // The window only grows here. Fitted to 900 by 600, a wanted width of 950 refits it and
        // stores the new size in fitted_; a wanted 850 by 600 changes nothing.
        if (width() < want.width() || height() < want.height()) {
            formkit::fitToContent(this);
            fitted_ = size();
        }
    }
    return handled;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // FormClose can refuse, and then nothing is shut down and the window stays. Otherwise Shutdown
    // runs before the event is accepted, while the window still exists.
    if (FormClose()) {
        Shutdown();
        event->accept();
    } else {
        event->ignore();
    }
}
