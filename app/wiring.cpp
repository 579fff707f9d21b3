#include "app/wiring.h"

#include "app/appservices.h"
#include "app/filechooser.h"
#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/maintoolbar.h"
#include "app/phonebookpage.h"
#include "app/setupdialog.h"
#include "app/profile.h"
#include "app/showappmessage.h"
#include "app/showcalleridform.h"
#include "app/speeddials.h"
#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/hooks.h"
#include "contacts/lookupsetupform.h"
#include "contacts/wabimportform.h"
#include "foundation/core/faxviewer.h"
#include "foundation/core/hooks.h"
#include "mailbox/mailboxnotify.h"
#include "foundation/core/log.h"
#include "foundation/gui/foundationgui.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "MAPI/mailoxclient.h"
#include "mailbox/hooks.h"
#include "mailbox/remotemessageform.h"
#include "mailbox/seams.h"
#include "notify/mailhooks.h"
#include "notify/faxviewerseam.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
#include "notify/rxfaxform.h"
#include "notify/wiring.h"
#include "platform/paths.h"
#include "setup/backupform.h"
#include "setup/backupmanager.h"
#include "setup/editors.h"
#include "setup/uninstallform.h"
#include "setup/welcomewizardform.h"
#include "setup/mailboxpropertiesform.h"
#include "setup/wiring.h"
#include "telephony/hooks.h"
#include "telephony/playwaveform.h"
#include "telephony/wavedevice.h"
#include "widgets/wiring.h"

#include <QPointer>
#include <QTreeWidget>

namespace {

// The message dialog of a received call: the caller, the number and the time, played on the
// profile's wave-out device.
int playMessage(const PlayMessageRequest& request) {
    TPlayWaveForm* form = nullptr;
    if (!SafeCreateForm(form)) return 0;
    form->setAttribute(Qt::WA_DeleteOnClose, true);
    form->SetCaller(request.Caller);
    form->SetCalledFrom(request.CalledFrom);
    form->SetWhen(request.When);
    form->Profile = request.Profile;
    form->ShowQuitButton(request.QuitButton);
    form->SetOutputDevice(CWaveDevice(request.Profile).OutputDeviceId());
    form->SetWaveFile(platform::diskPath(request.MessageFile));
    ExecModal(form);
    return form->Result;
}

// The main window's phone book: the profile's shared store, which the messengers look callers
// up in.
std::shared_ptr<CContacts>& mainPhoneBook() {
    static std::shared_ptr<CContacts> store;
    return store;
}

// The backup manager of subsystem 8 as the program's services see it.
class BackupManagerLink : public CBackupManagerLink {
public:
    explicit BackupManagerLink(const std::string& profile) : manager_(profile) {}
    bool AutoBackupOn() override { return manager_.UseAutoBackup; }
    void FullBackup(bool force) override { manager_.FullBackup(force); }
    void CheckDailyBackup() override { manager_.CheckDailyBackup(); }
    void BackupFile(const std::string& path) override { manager_.BackupFile(path); }

private:
    CBackupManager manager_;
};

// A finished LAN run's result for the main window, handed over by a queued call.
std::function<void(CDoNetNotify&)> lanResultTo(QPointer<TMainForm> form) {
    return [form](CDoNetNotify& run) {
        TMainForm::LanNotifyResult result;
        result.Id = run.Notify ? run.Notify->CallId : 0;
        result.Reached = run.Succeeded;
        result.Failed = run.Failed;
        result.ResultText = run.ResultText();
        platform::clock().post([form, result = std::move(result)]() mutable {
            if (form) form->LanNotifyFinished(std::move(result));
        });
    };
}

// The LAN target editor of the settings dialogs, over the sample values they give.
bool editLanTargets(QWidget* owner, LanTargetsEdit& edit) {
    CNetNotify notify;
    notify.CallerName = edit.CallerName.toStdString();
    notify.CallerNumber = edit.CallerNumber.toStdString();
    notify.MailboxName = edit.MailboxName.toStdString();
    notify.Outcome = edit.Outcome.toStdString();
    notify.SetTargetFile(edit.TargetFile.toStdString());
    if (!EditLanNotifyTargets(owner, edit.Mode, notify, edit.WorkFile.toStdString())) return false;
    edit.TargetFile = QString::fromStdString(notify.TargetFile);
    return true;
}

} // namespace

// The main window's fax viewer list: made anew while the server could not be used, so a server
// installed later is seen by the next try; cleared when the main window closes.
std::unique_ptr<CFaxViewers>& faxViewerList() {
    static std::unique_ptr<CFaxViewers> list;
    return list;
}

void FillLanNotifyHooks(MainFormHooks& hooks) {
    hooks.StartLanNotify = [](TMainForm& form, const LanNotifyRequest& request) {
        if (!StartLanNotifyRequest(request, lanResultTo(&form)))
            WriteDebugLine("LAN: the notification for call " + std::to_string(request.Id) +
                           " did not start");
    };
}

PhoneBookLookup* MainPhoneBook() {
    return mainPhoneBook().get();
}

void FillSeams() {
    // The foundation's boxes and debug windows are this program's Qt windows.
    FoundationHooks foundation = GetFoundationHooks();
    FillFoundationGuiHooks(foundation);
    foundation.showHelp = OpenHelpTopic;
    // "FView" 5: the fax viewer server, while its list exists.
    foundation.faxViewer = [](const std::string& faxFile) {
        return FaxViewersExist() && faxViewerList() && ShowFaxInViewer(*faxViewerList(), faxFile);
    };
    SetFoundationHooks(foundation);

    // The fax windows' viewer: a new client of the fax viewer server that follows a file.
    SetFaxViewerOpener([](const std::string&) -> std::unique_ptr<FaxViewerLink> {
        if (!EnsureFaxViewers() || !faxViewerList()) return nullptr;
        CFaxViewer* viewer = faxViewerList()->AddViewer();
        if (!viewer || !viewer->OpenViewer()) return nullptr;
        class Link final : public FaxViewerLink {
        public:
            explicit Link(CFaxViewer* v) : viewer_(v) {}
            bool MonitorFile(const std::string& file) override { return viewer_->MonitorFile(file); }

        private:
            CFaxViewer* viewer_;
        };
        return std::make_unique<Link>(viewer);
    });

    // The announcement queue tells a start by the service from the run's own state; the speech
    // library, the player and the rest keep their defaults (the real ones). Remembered answers
    // come from the main program's box.
    TelephonyHooks telephony = GetTelephonyHooks();
    telephony.startedByService = [] { return Program().StartedByService; };
    telephony.appMessageOnce = &TShowAppMessage::ShowAppMessageOnce;
    // "Get Sound" of the play-or-say preset editor.
    FillWidgetsTelephonyHooks(telephony);
    SetTelephonyHooks(telephony);

    // The mailbox window, the keypad and the messenger are made by the main window itself; the
    // hooks of the parts still to come (automation events, notifications, setup dialogs) keep
    // their documented defaults. The YAC sender, the machine's address and the e-mail sender
    // are the notification senders'. Received messages play in the message dialog.
    MailboxHooks mailbox = GetMailboxHooks();
    FillNotifyMailboxHooks(mailbox);
    // A LAN notification of a remote option or a ring: a run of its own, its result into the
    // main window's call record.
    FillNetBackends();
    mailbox.startLan = [](const LanNotifyRequest& request) {
        return StartLanNotifyRequest(request,
                                     lanResultTo(qobject_cast<TMainForm*>(ApplicationMainForm())));
    };
    FillMailNotifyHooks(mailbox);
    mailbox.playMessage = &playMessage;
    // The fax receive window over the fax session on the call's audio.
    mailbox.rxFaxForm = &MakeRXFaxWindow;
    // "Auto generate mailboxes based on file".
    FillWidgetsMailboxHooks(mailbox);
    // The message backup copies and the call log ("MSGBackup", "MSGLog", the mailbox bits).
    FillSetupMailboxHooks(mailbox);
    // The mailbox window's properties dialog and the remote-option dialog.
    FillMailboxPropertiesHooks(mailbox);
    // The window that reads messages and e-mail to a caller.
    FillRemoteMessageFormHook(mailbox);
    SetMailboxHooks(mailbox);

    // The phone book of the profile, loaded at start-up (again after a restore) and saved at
    // the end when a load left it modified.
    MainFormHooks main = GetMainFormHooks();
    // The frame in the "Phone Book" page works on the same shared store.
    main.ReloadPhoneBook = [](TMainForm& form) {
        auto* page = dynamic_cast<TPhoneBookPage*>(form.PhoneBookPage);
        if (!page) {
            page = new TPhoneBookPage(form);
            form.PhoneBookPage = page;
        }
        page->Reload();
        if (page->Frame() && page->Frame()->SharedStore()) {
            mainPhoneBook() = page->Frame()->SharedStore();
            return;
        }
        std::shared_ptr<CContacts> store = CContacts::ForProfile(form.Profile);
        if (store == mainPhoneBook()) store->Reload();
        mainPhoneBook() = std::move(store);
    };
    main.PhoneBookList = [](TMainForm& form) -> QTreeView* {
        auto* page = dynamic_cast<TPhoneBookPage*>(form.PhoneBookPage);
        return page && page->Frame() ? page->Frame()->LocalPhoneBookList : nullptr;
    };
    main.SavePhoneBook = [](TMainForm& form) {
        if (auto* page = dynamic_cast<TPhoneBookPage*>(form.PhoneBookPage); page && page->Frame())
            page->Frame()->SaveSettings();
        if (const std::shared_ptr<CContacts>& store = mainPhoneBook(); store && store->Modified())
            store->Save();
    };
    // The speech object for the phone book frame (the speed-dial window's part joins it here).
    main.HandSpeech = [](TMainForm& form, TSAPIX* speech) {
        if (auto* page = dynamic_cast<TPhoneBookPage*>(form.PhoneBookPage); page && page->Frame())
            page->Frame()->SetSpeech(speech);
    };
    // The running settings are the main window's own.
    // The LAN-message listener follows them.
    main.InitApp = [](TMainForm& form) {
        form.InitApp();
        UpdateLanListener(form.Profile);
    };
    // The speed dials, the scheduler and the dial hot key.
    FillSpeedDialHooks(main);
    FillContactsFileChooser();
    // The process-wide backup manager behind the main window's backup steps. The running
    // settings start it during the start-up; once the start-up is done the main timer starts it
    // when its due time has come (and cleared), and a started manager then backs up at once.
    main.StartBackupManager = [](TMainForm& form) {
        const bool due = form.StartupDone && form.BackupStartAt == 0;
        // Every saved history file goes into today's archive while a manager runs.
        form.HistoryFileChanged = [](const std::string& file) { BackupDataFile(file); };
        if (StartBackupManager(form.Profile) && due) BackupNow();
    };
    main.EnsureFaxViewers = [](TMainForm&) {
        if (!EnsureFaxViewers()) WriteDebugLine("MAIN: the fax viewer server cannot be started");
    };
    main.StopBackupManager = [](TMainForm&) { StopBackupManager(); };
    // The faxes to send: dropped files, receiving a fax now, and the files a sent fax took.
    main.AddFaxFiles = [](TMainForm& form, const std::string& files) { form.AddFaxFiles(files); };
    main.RXFaxTimer = [](TMainForm& form) { form.RXFaxTimerTimer(); };
    // A notification's faxes to forward become a fax call of the to-call list.
    main.QueueFaxForward = [](TMainForm& form, const CMailBoxNotify& notify) {
        form.QueueFaxForward(notify.Number, notify.FaxFiles.value_or(std::vector<std::string>{}));
    };
    main.DeleteAllFaxesToSend = [](TMainForm& form) { form.DeleteSentFaxFiles(); };
    main.CheckDailyBackup = [](TMainForm&) { CheckDailyBackup(); };
    // The incoming list's refreshes are the window's own.
    main.UpdateIncomingList = [](TMainForm& form) { form.UpdateIncomingList(); };
    main.UpdateSelectionCount = [](TMainForm& form) { form.UpdateSelectionCount(); };
    main.UpdateHistoryButtons = [](TMainForm& form) { form.UpdateHistoryButtons(); };
    // The main timer's window steps: the tray is the window's own.
    main.RestoreFromTray = [](TMainForm& form) { form.RestoreFromTray(); };
    main.InTray = [](TMainForm& form) { return form.TrayIcon != nullptr; };
    // The to-call list, placing calls and the outgoing history are the window's own.
    FillOutgoingCallHooks(main);
    // The history the calls are added to, read at start-up (a history not read is never saved
    // over).
    if (!main.LoadCallHistory)
        main.LoadCallHistory = [](TMainForm& f) {
            f.LoadCallHistory(f.CallHistoryFile(), false);
            f.FillIncomingList(f.MailBoxForm ? f.MailBoxForm->SelectedGUID() : std::string());
        };
    // The notification pass's mail results, LAN result and YAC broadcast.
    FillNotifyHooks(main);
    // The notification pass's LAN notifications, each a run of its own.
    FillLanNotifyHooks(main);

    // The tool bar frame and the caller's pop-up.
    main.MakeToolBar = &MakeMainToolBar;
    // The first-run wizard writes into the window's held record, which is saved before the
    // window reads its settings again.
    main.FirstRunWizard = [](TMainForm& form) {
        if (RunWelcomeWizard(form.Setup, form.Profile, Program().StartedByService, &form))
            form.Setup.SaveProfile();
    };
    // The program's only window for the profile "uninstall".
    main.MakeUninstallWindow = []() -> QWidget* { return new TUninstallForm; };
    main.ShowCallerIdPopup = [](TMainForm&, const std::string& name, const std::string& number,
                                int seconds, const std::string& profile) {
        ShowCallerIdPopup(QString::fromStdString(name), QString::fromStdString(number), seconds,
                          QString::fromStdString(profile));
    };
    // The settings dialog and its ring training with the window's line.
    FillSetupDialogHooks(main);
    FillSetupEditors();
    SetMainFormHooks(std::move(main));

    // The phone book's "See Flash" shows the same pop-up as a ringing caller.
    ContactsHooks contacts = GetContactsHooks();
    if (!contacts.showCallerIdPopup)
        contacts.showCallerIdPopup = [](const std::string& name, const std::string& number,
                                        int seconds, const std::string& profile) {
            ShowCallerIdPopup(QString::fromStdString(name), QString::fromStdString(number),
                              seconds, QString::fromStdString(profile));
        };
    SetContactsHooks(std::move(contacts));

    // The backup manager behind the program's backup services (one put in before stays).
    AppServiceHooks services = GetAppServiceHooks();
    if (!services.MakeBackupManager)
        services.MakeBackupManager = [](const std::string& profile) {
            return std::unique_ptr<CBackupManagerLink>(std::make_unique<BackupManagerLink>(profile));
        };
    if (!services.FaxViewerServerAvailable)
        services.FaxViewerServerAvailable = [] {
            std::unique_ptr<CFaxViewers>& list = faxViewerList();
            if (!list || list->Availability() == 0) list = std::make_unique<CFaxViewers>();
            if (list->ServerAvailable()) return true;
            list.reset();
            return false;
        };
    if (!services.FreeFaxViewerList) services.FreeFaxViewerList = [] { faxViewerList().reset(); };
    // The web lookup's set-up window.
    if (!services.RunLookupSetup)
        services.RunLookupSetup = [](TMainForm& form, const std::string& profile) {
            TLookupSetupForm* dialog = nullptr;
            if (!SafeCreateForm(dialog, &form)) return;
            dialog->SetProfile(profile);
            ExecModal(dialog);
            delete dialog;
        };
    // The backup and restore window; a restore of any file makes the window read its data again.
    if (!services.RunBackupWindow)
        services.RunBackupWindow = [](TMainForm& form, const std::string& profile) {
            TBackupForm* dialog = nullptr;
            if (!SafeCreateForm(dialog, &form)) return false;
            dialog->SetProfile(profile);
            ExecModal(dialog);
            const bool restored = dialog->RestoredCount > 0;
            delete dialog;
            return restored;
        };
    // The main window's address-book import is the phone book frame's import button.
    if (!services.ImportAddressBook)
        services.ImportAddressBook = [](TMainForm& form) {
            if (auto* page = dynamic_cast<TPhoneBookPage*>(form.PhoneBookPage); page && page->Frame())
                page->Frame()->ToolButton9Click();
        };
    SetAppServiceHooks(std::move(services));

    // The phone book's address-book import window.
    ContactsHooks book = GetContactsHooks();
    book.importAddressBook = &RunWABImport;
    SetContactsHooks(std::move(book));

    // The settings dialogs' LAN target editor.
    setupEditors().EditLanTargets = &editLanTargets;

    // The e-mail reader's objects come from mailox on the session bus.
    SetMailoxServerFactory(MailoxClientFactory());
}
