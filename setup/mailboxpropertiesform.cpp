/*
 * Builds and runs the tabbed mailbox properties dialog. The constructor assembles the pages, and
 * the first show copies the mailbox into working members and widgets, so MailBox has to be set
 * before that. ScheduleUpdate starts a short timer whose run refreshes the caption sample and the
 * dependent controls. OK checks the input and then fills the mailbox through SaveToMailbox, which
 * the timer also uses on a scratch node. The last function installs the factory for the dialog and
 * the editors that can be opened from it.
 */
#include "setup/mailboxpropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/stringliststore.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxnodes.h"
#include "notify/netnotify.h"
#include "notify/sendmailform.h"
#include "notify/sendmailobj.h"
#include "notify/yacsetup.h"
#include "setup/backupmessagesform.h"
#include "setup/editors.h"
#include "setup/messagebackup.h"
#include "setup/remotepropertiesform.h"
#include "telephony/tsapix.h"
#include "widgets/greetingframe.h"
#include "widgets/picktimesframe.h"
#include "widgets/stringseditorform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

// --- Tags -----------------------------------------------------------------------------------

int MailboxTagList::Count() const {
    return tags_.Count();
}

std::string MailboxTagList::TagName(int index) const {
    const CTag* tag = tags_.Item(index);
    return tag ? tag->NAME : std::string();
}

std::string MailboxTagList::TagDescription(int index) const {
    const CTag* tag = tags_.Item(index);
    return tag ? tag->DESCRIPTION : std::string();
}

// --- The option records ---------------------------------------------------------------------

void CPostGreetingOption::FromText(const std::string& text) {
    // A missing ID reads as -1, and OptionFlag answers that with -1 too. The other fields fall
    // back to empty strings.
    const CStringListStore list(text);
    Id = list.ReadInt("ID", -1);
    Flag = TMailBoxPropertiesForm::OptionFlag(Id);
    Description = list.ReadString("DESCRIPTION", "");
    Help = list.ReadString("HELP", "");
    OText1 = list.ReadString("OTEXT1", "");
    OText2 = list.ReadString("OTEXT2", "");
    OText3 = list.ReadString("OTEXT3", "");
    OHint1 = list.ReadString("OHINT1", "");
    OHint2 = list.ReadString("OHINT2", "");
    OHint3 = list.ReadString("OHINT3", "");
}

std::int32_t TMailBoxPropertiesForm::OptionFlag(std::int32_t id) {
    // The id is the index into this table, so the order of the entries is fixed: id 4 gives
    // kGreetFaxOnDemand and id 8 gives kGreetDial. UpdateControls and OkButtonClick test the same
    // ids as plain numbers. An id outside 0 to 8 gives -1.
    static constexpr std::int32_t kFlags[] = {kGreetTakeMessage, kGreetHangUp,     kGreetWaitForInput,
                                              kGreetAskDigits,   kGreetFaxOnDemand, kGreetPreLink,
                                              kGreetForward,     kGreetReceiveFax,  kGreetDial};
    return id >= 0 && id < 9 ? kFlags[id] : -1;
}

// --- Construction ---------------------------------------------------------------------------

TMailBoxPropertiesForm::TMailBoxPropertiesForm(QWidget* parent) : QDialog(parent) {
    setObjectName("MailBoxPropertiesForm");
    setWindowTitle("Mailbox Properties");
    Strings.SetSection(kSection);
    UpdateFormTimer.setOnTimer([this] { UpdateFormTimerTimer(); });

    auto* layout = new QVBoxLayout;
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    layout->addWidget(PageControl1);

    GeneralPages = new QTabWidget;
    GeneralPages->setObjectName("GeneralPages");
    GeneralTab = buildGeneralPage();
    GreetingTab = buildGreetingPage();
    RecordingTab = buildRecordingPage();
    OptionsTab = buildOptionsPage();
    SecurityTab = buildSecurityPage();
    FaxFilesTab = buildFaxFilesPage();
    GeneralPages->addTab(GeneralTab, "General");
    GeneralPages->addTab(GreetingTab, "Greeting");
    GeneralPages->addTab(RecordingTab, "Recording Message");
    GeneralPages->addTab(OptionsTab, "Options");
    GeneralPages->addTab(SecurityTab, "Security");
    GeneralPages->addTab(FaxFilesTab, "Fax Files");
    PageControl1->addTab(GeneralPages, "General");
    RemoteMessagingTab = buildMessagingPage();
    PageControl1->addTab(RemoteMessagingTab, "Remote Messaging");
    RemoteOptionsTab = buildRemoteOptionsPage();
    PageControl1->addTab(RemoteOptionsTab, "Remote Options");
    NotificationTab = buildNotificationPage();
    PageControl1->addTab(NotificationTab, "Notification");
    ActiveTimesTab = buildActiveTimesPage();
    PageControl1->addTab(ActiveTimesTab, "Active Times");

    OKButton = new QPushButton("OK");
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel");
    CancelButton->setObjectName("CancelButton");
    HelpButton = new QPushButton("Help");
    HelpButton->setObjectName("HelpButton");
    layout->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                {CancelButton, QDialogButtonBox::RejectRole},
                                                {HelpButton, QDialogButtonBox::HelpRole}}));
    formkit::setDesignedLayout(this, layout, QSize(620, 520));

    connect(OKButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    // A cancelled dialog drops what its editors wrote aside.
    connect(this, &QDialog::rejected, this, [this] { lanFiles_.Discard(); });
    // reject() emits rejected, so Cancel, Escape and closing the window all reach the Discard call
    // above.
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] {
        // The topic of the page in front.
        QWidget* page = PageControl1->currentWidget();
        const char* topic = "400";
        if (page == GeneralPages) topic = "240";
        else if (page == RemoteMessagingTab) topic = "241";
        else if (page == RemoteOptionsTab) topic = "242";
        else if (page == NotificationTab) topic = "246";
        else if (page == ActiveTimesTab) topic = "410";
        ShowHelp(topic);
    });
    connectUpdates();
}

TMailBoxPropertiesForm::~TMailBoxPropertiesForm() {
    // The timer's callback uses this form, so it is stopped before the members it touches are
    // destroyed.
    UpdateFormTimer.stop();
}

int TMailBoxPropertiesForm::ShowModal() {
    return ExecModal(this) == QDialog::Accepted ? 1 : 2;
}

// A text with the marker "INIError:" is written to the log but still returned, so the dialog goes
// on with it.
std::string TMailBoxPropertiesForm::ReadString(int n) {
    const std::string text = Strings.ReadNumbered(n);
    if (text.find("INIError:") != std::string::npos) WriteDebugLine(text);
    return text;
}

// Loading waits for the first show because MailBox is not known to the constructor. Later shows
// keep the user's edits, since loaded_ is then true; without a MailBox it stays false and the next
// show tries again.
void TMailBoxPropertiesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!loaded_) LoadFromMailbox();
}

void TMailBoxPropertiesForm::closeEvent(QCloseEvent* event) {
    UpdateFormTimer.stop();
    // A fault while stopping speech must not keep the dialog from closing, so it is swallowed
    // here.
    try {
        if (Speech && Speech->IsSpeaking()) Speech->Stop();
    } catch (...) {
    }
    QDialog::closeEvent(event);
}

// --- Loading --------------------------------------------------------------------------------

void TMailBoxPropertiesForm::LoadFromMailbox() {
    if (!MailBox) return;
    // Set before the widgets are filled, so ScheduleUpdate already works during loading. The
    // direct call at the end stops a timer started that way and refreshes at once.
    loaded_ = true;
    LogAndBackupText = MailBox->LogAndBkup;
    AltSound.Assign(MailBox->AltSound);
    AlertMsg.Assign(MailBox->AlertMsg);
    MailObj = MailBox->MailObj;
    LANNotifyFile = MailBox->LANNotifyFile;
    NotifyYac = MailBox->NotifyYac;
    // Copying by way of text gives the dialog records of its own. Edits on the Remote Options page
    // then stay out of the mailbox until SaveToMailbox copies the text back.
    Remotes.SetText(MailBox->Remotes.GetText());
    Options.clear();
    // Reads texts 70 to 78, one per option; k = 4 reads text 74. The position in Options matters,
    // because SelectedOption uses the row of ComboBox1 as the index. The clear() above keeps a
    // second load from adding nine more.
    for (int k = 0; k < 9; ++k) {
        CPostGreetingOption option;
        option.FromText(ReadString(70 + k));
        Options.push_back(option);
    }
    // Each group on its own: a fault in one leaves the others loaded.
    const auto guarded = [](const char* what, auto&& fn) {
        try {
            fn();
        } catch (...) {
            WriteDebugLine(std::string("\t!EMBPROPS:") + what);
        }
    };
    guarded("General", [this] { loadGeneral(); });
    guarded("Greeting", [this] { loadGreeting(); });
    guarded("Recording", [this] { loadRecording(); });
    guarded("Options", [this] { loadOptions(); });
    guarded("Security", [this] { loadSecurity(); });
    guarded("Messaging", [this] { loadMessaging(); });
    guarded("Notification", [this] { loadNotification(); });
    guarded("ShowOption", [this] { ShowOption(); });
    guarded("Remotes", [this] { FillRemoteList(); });
    guarded("Tags", [this] { FillPreviewTags(PreviewTags); });
    if (MailBoxNameEdit->isEnabled()) MailBoxNameEdit->setFocus();
    UpdateFormTimerTimer();
}

// --- Saving ---------------------------------------------------------------------------------

void TMailBoxPropertiesForm::SaveToMailbox(CMailBoxNode& mailbox) {
    // Flags and lists are reset first, so that nothing from the node's earlier state survives if a
    // page does not set it again. The reset has to stay ahead of the save calls; saveMessaging,
    // for one, fills MsgGUID afterwards.
    mailbox.SecurityFlags = 0;
    mailbox.AnyOption = 0;
    mailbox.OtherFlags = 0;
    mailbox.RecordingFlags = 0;
    mailbox.NotifyFlags = 0;
    mailbox.PreLink.clear();
    mailbox.FODFiles.clear();
    mailbox.MsgGUID.clear();
    mailbox.CopyTo.clear();
    saveGeneral(mailbox);
    saveGreeting(mailbox);
    saveRecording(mailbox);
    saveOptions(mailbox);
    saveSecurity(mailbox);
    saveMessaging(mailbox);
    saveNotification(mailbox);
    mailbox.Remotes.SetText(Remotes.GetText());
}

// --- Updates --------------------------------------------------------------------------------

void TMailBoxPropertiesForm::ScheduleUpdate() {
    // A running timer is not restarted, so a burst of changes leads to one refresh, kUpdateMs
    // after the first of them. Calls before loading are ignored.
    if (loaded_ && !UpdateFormTimer.running()) UpdateFormTimer.start(kUpdateMs);
}

void TMailBoxPropertiesForm::UpdateFormTimerTimer() {
    UpdateFormTimer.stop();
    if (!MailBox) return;
    ++Updates;
    const std::string name = MailBoxNameEdit->text().toStdString();
    setWindowTitle(QString::fromStdString("Properties for \"" + name + "\""));
    TTGreetingFrame1->DefaultName = name;
    const bool notify = EnableNotificationsGroup->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{
             PagerNotifyGroup, SendMailNotifyGroup, SendMailSetupButton, NetNotifyGroup,
             NetNotifySetupButton, UseYacNotifyGroup, YacSetupButton})
        w->setVisible(notify);
    try {
        // The widgets are saved to a throwaway node, so Caption() builds its text from the current
        // edits and the mailbox itself is not written. If this throws, the label keeps its old
        // text and UpdateControls still runs.
        CMailBoxNode scratch(Profile.empty() ? "Default" : Profile);
        SaveToMailbox(scratch);
        CaptionSampleLabel->setText(QString::fromStdString(scratch.Caption()));
    } catch (...) {
        WriteDebugLine("\t!EMBPROPS:CaptionSample");
    }
    UpdateControls();
}

const CPostGreetingOption* TMailBoxPropertiesForm::SelectedOption() const {
    // With no row chosen, or a row past the end, the first option is used. Only an empty Options
    // gives null, which callers turn into id -1. The result points into the vector, so it must not
    // be kept across a reload.
    const int row = ComboBox1->currentIndex();
    if (row >= 0 && row < int(Options.size())) return &Options[std::size_t(row)];
    return Options.empty() ? nullptr : &Options.front();
}

void TMailBoxPropertiesForm::UpdateControls() {
    const bool security = UseSecurityGroup->isChecked();
    HideMailBoxButton->setEnabled(security);
    const CPostGreetingOption* option = SelectedOption();
    const int id = option ? option->Id : -1;
    GeneralPages->setTabVisible(GeneralPages->indexOf(FaxFilesTab), id == 4);
    FaxFilesButton->setVisible(id == 4);
    OptionHelpLabel->setText(option ? QString::fromStdString(option->Help) : QString());
    if (Level == 0) {
        UseParentsSecurityButton->setChecked(false);
        UseParentsSecurityButton->setEnabled(false);
    }
    const bool parents = UseParentsSecurityButton->isChecked();
    if (!parents && !SpecifyOwnButton->isChecked()) SpecifyOwnButton->setChecked(true);
    PasswordEdit->setEnabled(!parents);
    VerifyPasswordEdit->setEnabled(!parents);
    PasswordLabel->setEnabled(!parents);
    // The Recording page is needed by option 0, but also by a remote option of type RecordNow,
    // whatever the greeting option is. Changes to the remote list therefore have to call
    // ScheduleUpdate.
    bool recordNow = false;
    for (int i = 0; i < Remotes.Count(); ++i)
        recordNow = recordNow || Remotes.Items(i)->Type == RecordNow;
    GeneralPages->setTabVisible(GeneralPages->indexOf(RecordingTab), id == 0 || recordNow);
    const bool program =
        !ImageFile.empty() && !CShell::AssociatedProgram(ImageFile).empty();
    ImageEditButton->setEnabled(program);
    ImageClearButton->setEnabled(!ImageFile.empty());
    // The pager controls.
    const bool pager = PagerNotifyGroup->isChecked();
    if (!pager) {
        // Qt does not let the checked button of an auto-exclusive set be unchecked, so exclusivity
        // is lifted while both are cleared and put back afterwards. Otherwise the old choice would
        // stay marked with the pager group off.
        NumberToPagerButton->setAutoExclusive(false);
        NumberToPagerButton->setChecked(false);
        NumberToCellPhoneButton->setChecked(false);
        NumberToPagerButton->setAutoExclusive(true);
    }
    const bool toPager = pager && NumberToPagerButton->isChecked();
    PostPageNumber->setVisible(pager);
    PostPageNumber->setEnabled(toPager);
    MsgAutoPlayButton->setEnabled(pager && NumberToCellPhoneButton->isChecked());
    SetupLogButton->setEnabled(LoggingButton->isChecked() || BackupMessagesButton->isChecked());
}

void TMailBoxPropertiesForm::showPage(QWidget* page) {
    // The tabs are nested: a page of GeneralPages needs the outer tab brought forward as well as
    // the inner one. indexOf gives -1 for a page outside GeneralPages, which is then taken as an
    // outer tab.
    if (GeneralPages->indexOf(page) >= 0) {
        PageControl1->setCurrentWidget(GeneralPages);
        GeneralPages->setCurrentWidget(page);
    } else {
        PageControl1->setCurrentWidget(page);
    }
}

// --- OK ---------------------------------------------------------------------------------------

void TMailBoxPropertiesForm::OkButtonClick() {
    if (!MailBox) return;
    // This is only a notice: unlike the checks below it does not return, and saving goes on.
    if (NotifyAbortGroup->isChecked() && AbortNoFaxButton->isChecked() &&
        AbortVoiceCallButton->isChecked())
        ShowMsgBox(ReadString(57), 0, "OK", MsgBoxDefault::Ok, "");
    const CPostGreetingOption* option = SelectedOption();
    const int id = option ? option->Id : -1;
    // Options 6 and 8 need a text in OptionEdit, and one made of spaces counts as empty. The page
    // is brought forward first, so the field is in view behind the message.
    if ((id == 6 || id == 8) && OptionEdit->text().trimmed().isEmpty()) {
        showPage(GreetingTab);
        ShowMsgBox(ReadString(22), 0, "OK", MsgBoxDefault::Ok, "");
        return;
    }
    if (id == 4 && faxFiles_.empty()) {
        ShowMsgBox(ReadString(24), 0, "OK", MsgBoxDefault::Ok, "");
        showPage(FaxFilesTab);
        return;
    }
    // The two fields are compared only when they are in use. With security off or the parent's
    // password chosen, a leftover difference does not block OK.
    if (UseSecurityGroup->isChecked() && !UseParentsSecurityButton->isChecked() &&
        PasswordEdit->text() != VerifyPasswordEdit->text()) {
        showPage(SecurityTab);
        ShowMsgBox("The verify password does not match your password", 0, "OK",
                   MsgBoxDefault::Ok, "");
        VerifyPasswordEdit->setFocus();
        return;
    }
    // All checks have passed. The timer is stopped so that no refresh fires while the message box
    // below is open; a failed check above returns with the timer left alone, since the dialog
    // stays in use.
    UpdateFormTimer.stop();
    QString unsaved;
    // A failure to write the LAN targets is reported with the file name, but the mailbox is still
    // saved and the dialog closes.
    if (!lanFiles_.Commit(&unsaved))
        ShowMsgBox("The LAN targets could not be saved to \"" + unsaved.toStdString() + "\".", 0,
                   "OK", MsgBoxDefault::Ok, "");
    SaveToMailbox(*MailBox);
    accept();
}

// --- Wiring ---------------------------------------------------------------------------------

void FillMailboxPropertiesHooks(MailboxHooks& hooks) {
    hooks.mailBoxProperties = [] {
        return std::unique_ptr<MailboxPropertiesDialog>(
            std::make_unique<TMailBoxPropertiesForm>());
    };
    hooks.remoteProperties = [](void* owner, CMailBoxNodes* mailboxes, CRemote* remote,
                                CMailBoxNode* mailbox, TSAPIX* speech) {
        TRemotePropertiesForm form(static_cast<QWidget*>(nullptr));
        (void)owner;
        form.Mailboxes = mailboxes;
        form.Option = remote;
        form.Mailbox = mailbox;
        form.Speech = speech;
        return form.ShowModal() == 1;
    };
    // Each editor below is set only if none is there yet, so one installed earlier is kept. The
    // two hooks above are replaced on every call.
    SetupEditors& editors = setupEditors();
    // The LAN targets over the sample values the dialog gives.
    if (!editors.EditLanTargets)
        editors.EditLanTargets = [](QWidget* owner, LanTargetsEdit& edit) {
            // A temporary notify carries the sample values into the editor. On success only the
            // target file name is copied back; on a false result edit is left as it was.
            CNetNotify notify;
            notify.CallerName = edit.CallerName.toStdString();
            notify.CallerNumber = edit.CallerNumber.toStdString();
            notify.MailboxName = edit.MailboxName.toStdString();
            notify.Outcome = edit.Outcome.toStdString();
            notify.SetTargetFile(edit.TargetFile.toStdString());
            if (!EditLanNotifyTargets(owner, edit.Mode, notify, edit.WorkFile.toStdString()))
                return false;
            edit.TargetFile = QString::fromStdString(notify.TargetFile);
            return true;
        };
    if (!editors.EditMail)
        editors.EditMail = [](QWidget* owner, CSendMailObj& settings, const std::string& profile) {
            return EditSendMailSettings(settings, profile, owner);
        };
    if (!editors.EditYac)
        editors.EditYac = [](QWidget* owner, CYacSetup& setup, const std::string& message) {
            return setup.Edit(message, owner);
        };
    if (!editors.EditBackupMessages)
        editors.EditBackupMessages = [](QWidget* owner, const std::string& profile, int pages,
                                        CBackupLogSettings& settings) {
            // The form works on its own Settings member, and the caller's settings are overwritten
            // only when the form is accepted.
            TSetupBackupMessagesForm form(owner);
            form.Profile = profile;
            form.Pages = pages;
            form.Settings = settings;
            if (form.ShowModal() != QDialog::Accepted) return false;
            settings = form.Settings;
            return true;
        };
}
