#include "app/wiring.h"

#include "app/appservices.h"
#include "app/filechooser.h"
#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/maintoolbar.h"
#include "app/notifydispatch.h"
#include "app/phonebookpage.h"
#include "app/setupdialog.h"
#include "app/profile.h"
#include "app/showappmessage.h"
#include "app/showcalleridform.h"
#include "app/speeddials.h"
#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/hooks.h"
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
#include "notify/hooks.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
#include "notify/rxfaxform.h"
#include "notify/wiring.h"
#include "platform/paths.h"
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

// The main window's phone book, held by the program's services; null without them.
std::shared_ptr<CContacts>* mainPhoneBook() {
    ProgramServices* services = ProgramServices::Current();
    return services ? &services->PhoneBook() : nullptr;
}

// A finished LAN run's result for the main window, handed over by a queued call.
std::function<void(CDoNetNotify&)> lanResultTo(QPointer<TMainForm> form) {
    return [form](CDoNetNotify& run) {
        NotifyDispatch::LanNotifyResult result;
        result.Id = run.Notify ? run.Notify->CallId : 0;
        result.Reached = run.Succeeded;
        result.Failed = run.Failed;
        result.ResultText = run.ResultText();
        platform::clock().post([form, result = std::move(result)]() mutable {
            if (form) form->Notifications().LanNotifyFinished(std::move(result));
        });
    };
}

} // namespace

void FillLanNotifyHooks(MainFormHooks& hooks) {
    hooks.StartLanNotify = [](TMainForm& form, const LanNotifyRequest& request) {
        if (!StartLanNotifyRequest(request, lanResultTo(&form)))
            WriteDebugLine("LAN: the notification for call " + std::to_string(request.Id) +
                           " did not start");
    };
}

PhoneBookLookup* MainPhoneBook() {
    std::shared_ptr<CContacts>* store = mainPhoneBook();
    return store ? store->get() : nullptr;
}

void FillSeams() {
    // The foundation's boxes and debug windows are this program's Qt windows.
    FoundationHooks foundation = GetFoundationHooks();
    FillFoundationGuiHooks(foundation);
    foundation.showHelp = OpenHelpTopic;
    // "FView" 5: the fax viewer server, while the services' list exists.
    foundation.faxViewer = [](const std::string& faxFile) {
        ProgramServices* services = ProgramServices::Current();
        return services && services->FaxViewers().Show(faxFile);
    };
    SetFoundationHooks(foundation);

    // The fax windows' viewer: a new client of the fax viewer server that follows a file.
    NotifyHooks notify = GetNotifyHooks();
    notify.faxViewer = [](const std::string&) -> std::unique_ptr<FaxViewerLink> {
        CFaxViewer* viewer = AddFaxViewer();
        if (!viewer || !viewer->OpenViewer()) return nullptr;
        class Link final : public FaxViewerLink {
        public:
            explicit Link(CFaxViewer* v) : viewer_(v) {}
            bool MonitorFile(const std::string& file) override { return viewer_->MonitorFile(file); }

        private:
            CFaxViewer* viewer_;
        };
        return std::make_unique<Link>(viewer);
    };
    SetNotifyHooks(std::move(notify));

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
    // The e-mail reader's objects come from mailox on the session bus.
    mailbox.mailoxServer = MailoxClientFactory();
    SetMailboxHooks(mailbox);

    // The phone book's "See Flash" shows the same pop-up as a ringing caller.
    ContactsHooks contacts = GetContactsHooks();
    if (!contacts.showCallerIdPopup)
        contacts.showCallerIdPopup = [](const std::string& name, const std::string& number,
                                        int seconds, const std::string& profile) {
            ShowCallerIdPopup(QString::fromStdString(name), QString::fromStdString(number),
                              seconds, QString::fromStdString(profile));
        };
    SetContactsHooks(std::move(contacts));

    // The phone book's address-book import window.
    ContactsHooks book = GetContactsHooks();
    book.importAddressBook = &RunWABImport;
    SetContactsHooks(std::move(book));
    FillContactsFileChooser();
    FillSetupEditors();
}

void FillMainWindowLinks(MainFormHooks& main) {
    // The phone book of the profile, loaded at start-up (again after a restore) and saved at
    // the end when a load left it modified.
    // The frame in the "Phone Book" page works on the same shared store.
    main.ReloadPhoneBook = [](TMainForm& form) {
        auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
        if (!page) {
            page = new TPhoneBookPage(form);
            form.Incoming().SetPage(page);
        }
        page->Reload();
        std::shared_ptr<CContacts>* book = mainPhoneBook();
        if (!book) return;
        if (page->Frame() && page->Frame()->SharedStore()) {
            *book = page->Frame()->SharedStore();
            return;
        }
        std::shared_ptr<CContacts> store = CContacts::ForProfile(form.Profile());
        if (store == *book) store->Reload();
        *book = std::move(store);
    };
    main.PhoneBookList = [](TMainForm& form) -> QTreeView* {
        auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
        return page && page->Frame() ? page->Frame()->LocalPhoneBookList : nullptr;
    };
    main.SavePhoneBook = [](TMainForm& form) {
        if (auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
            page && page->Frame())
            page->Frame()->SaveSettings();
        if (std::shared_ptr<CContacts>* book = mainPhoneBook(); book && *book && (*book)->Modified())
            (*book)->Save();
    };
    // The speech object for the phone book frame (the speed-dial window's part joins it here).
    main.HandSpeech = [](TMainForm& form, TSAPIX* speech) {
        if (auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
            page && page->Frame())
            page->Frame()->SetSpeech(speech);
    };
    // The speed dials, the scheduler and the dial hot key.
    FillSpeedDialHooks(main);
    // The process-wide backup manager behind the main window's backup steps. The running
    // settings start it during the start-up; once the start-up is done the main timer starts it
    // when its due time has come (and cleared), and a started manager then backs up at once.
    main.StartBackupManager = [](TMainForm& form) {
        const bool due = form.StartupDone() && form.BackupStartAt() == 0;
        // Every saved history file goes into today's archive while a manager runs.
        form.Incoming().SetHistoryFileChanged(
            [](const std::string& file) { BackupDataFile(file); });
        if (StartBackupManager(form.Profile()) && due) BackupNow();
    };
    main.EnsureFaxViewers = [](TMainForm&) {
        if (!EnsureFaxViewers()) WriteDebugLine("MAIN: the fax viewer server cannot be started");
    };
    main.StopBackupManager = [](TMainForm&) { StopBackupManager(); };
    main.CheckDailyBackup = [](TMainForm&) { CheckDailyBackup(); };
    // The notification pass's YAC broadcast.
    FillNotifyHooks(main);
    // The notification pass's LAN notifications, each a run of its own.
    FillLanNotifyHooks(main);

    // The tool bar frame and the caller's pop-up.
    main.MakeToolBar = &MakeMainToolBar;
    // The first-run wizard writes into the window's held record, which is saved before the
    // window reads its settings again.
    main.FirstRunWizard = [](TMainForm& form) {
        if (RunWelcomeWizard(form.Setup(), form.Profile(), Program().StartedByService, &form))
            form.Setup().SaveProfile();
    };
    main.ShowCallerIdPopup = [](TMainForm&, const std::string& name, const std::string& number,
                                int seconds, const std::string& profile) {
        ShowCallerIdPopup(QString::fromStdString(name), QString::fromStdString(number), seconds,
                          QString::fromStdString(profile));
    };
    // The settings dialog and its ring training with the window's line.
    FillSetupDialogHooks(main);
}
