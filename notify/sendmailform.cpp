/*
 * Builds the modal setup dialog for one CSendMailObj and carries values between its controls and
 * that object. The constructor only makes and wires widgets. The first show loads the settings
 * through FormShow, and OK gathers the controls into a scratch object before anything reaches the
 * caller's, so a refused number or a Cancel leaves that one unchanged. Recipients live twice, in
 * rows_ and as items of ListView1; both share the row index and must grow and shrink together. The
 * mail reader is created on demand, shared by the MAPI test and the contacts chooser, and let go
 * when the dialog closes.
 */
#include "notify/sendmailform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/datetime.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/rxcall.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailoxserver.h"
#include "notify/hooks.h"
#include "notify/mailnotify.h"
#include "notify/ras.h"
#include "notify/rasform.h"
#include "platform/clock.h"
#include "platform/safeformat.h"
#include "platform/text.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>

#include <cstring>
#include <sstream>

namespace {

// Only suggestions for the combo box: takeControls takes whatever number stands in its edit field,
// and no check ties the setting to this list.
constexpr int kBitRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256};

// True for an empty text and for one of blanks and control characters, such as "\r\n ". The
// unsigned char matters: with a signed char the bytes of a non-ASCII letter in UTF-8 would be
// negative and count as blank.
bool blank(const std::string& text) {
    for (unsigned char c : text)
        if (c > ' ') return false;
    return true;
}

std::string fieldText(const QLineEdit* edit) { return edit->text().toStdString(); }

// A text of the strings file, or the program's own when the file lacks it.
std::string miscText(const char* number, const char* fallback) {
    // An entry that is present but empty counts as lacking too, so a box built from this text is
    // not left without words.
    const std::string text = IniMiscString(number);
    return text.empty() ? std::string(fallback) : text;
}

// The validator keeps letters out while typing but lets unfinished input stand, such as an empty
// field. That is why takeControls asks hasAcceptableInput again before it uses the number. The
// edit is the validator's parent and deletes it.
QLineEdit* numberEdit(const char* name, int low, int high, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setValidator(new QIntValidator(low, high, edit));
    return edit;
}

} // namespace

// Keeps a reference to settings, not a copy, so the caller's object must outlive the dialog. No
// setting is read here; until FormShow has run, the controls hold nothing of the caller's.
TSendMailForm::TSendMailForm(CSendMailObj& settings, const std::string& profile, QWidget* parent)
    : QDialog(parent), Profile(profile), settings_(settings) {
    setObjectName("TSendMailForm");
    setWindowTitle("Send Mail Setup");

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    EmailTab = new QWidget;
    EmailTab->setObjectName("EmailTab");
    AttachmentsTab = new QWidget;
    AttachmentsTab->setObjectName("AttachmentsTab");
    DialUpTab = new QWidget;
    DialUpTab->setObjectName("DialUpTab");
    PageControl1->addTab(EmailTab, "Email");
    PageControl1->addTab(AttachmentsTab, "Attachments");
    PageControl1->addTab(DialUpTab, "Dial up connection");

    // Email: the two ways.
    auto* ways = new QTabWidget(EmailTab);
    auto* smtpPage = new QWidget;
    auto* mapiPage = new QWidget;
    ways->addTab(smtpPage, "SMTP ");
    ways->addTab(mapiPage, "MAPI ");
    SMTPGroup = new QGroupBox("Yes Use SMTP to send mail ", smtpPage);
    SMTPGroup->setObjectName("SMTPGroup");
    SMTPGroup->setCheckable(true);
    ServerEdit = new QLineEdit(SMTPGroup);
    ServerEdit->setObjectName("ServerEdit");
    PortEdit = numberEdit("PortEdit", 1, 65535, SMTPGroup);
    AuthenticateCheck = new QCheckBox("This server requires authentication", SMTPGroup);
    AuthenticateCheck->setObjectName("AuthenticateCheck");
    UserNameEdit = new QLineEdit(SMTPGroup);
    UserNameEdit->setObjectName("UserNameEdit");
    PasswordEdit = new QLineEdit(SMTPGroup);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    MaxTryEdit = numberEdit("MaxTryEdit", 1, 99, SMTPGroup);
    FromEdit = new QLineEdit(SMTPGroup);
    FromEdit->setObjectName("FromEdit");
    auto* smtpForm = new QFormLayout(SMTPGroup);
    smtpForm->addRow("Outgoing mail server:", ServerEdit);
    smtpForm->addRow("Port:", PortEdit);
    smtpForm->addRow(AuthenticateCheck);
    smtpForm->addRow("User name:", UserNameEdit);
    smtpForm->addRow("Password:", PasswordEdit);
    smtpForm->addRow("Max try:", MaxTryEdit);
    smtpForm->addRow("Your Email Address:", FromEdit);
    (new QVBoxLayout(smtpPage))->addWidget(SMTPGroup);

    MAPIGroup = new QGroupBox("Use MAPI ", mapiPage);
    MAPIGroup->setObjectName("MAPIGroup");
    MAPIGroup->setCheckable(true);
    ExtendedMAPICheck = new QCheckBox("Use Extended MAPI (recommended)", MAPIGroup);
    ExtendedMAPICheck->setObjectName("ExtendedMAPICheck");
    BitBtn1 = formkit::button("BitBtn1", "MAPI Test", MAPIGroup);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    auto* mapiBox = new QVBoxLayout(MAPIGroup);
    mapiBox->addWidget(ExtendedMAPICheck);
    mapiBox->addWidget(BitBtn1, 0, Qt::AlignLeft);
    (new QVBoxLayout(mapiPage))->addWidget(MAPIGroup);

    auto* format = new QGroupBox("Mail Format ", EmailTab);
    SubjectEdit = new QLineEdit(format);
    SubjectEdit->setObjectName("SubjectEdit");
    BodyEdit = new QPlainTextEdit(format);
    BodyEdit->setObjectName("BodyEdit");
    connect(BodyEdit, &QPlainTextEdit::textChanged, this, [this] { BodyEditChange(); });
    DefaultBodyButton = formkit::button("DefaultBodyButton", "Use Default", format);
    connect(DefaultBodyButton, &QPushButton::clicked, this, [this] { DefaultBodyButtonClick(); });
    SampleLabel = new QLabel("Sample ", format);
    SampleLabel->setObjectName("SampleLabel");
    SampleLabel->setWordWrap(true);
    auto* formatForm = new QFormLayout(format);
    formatForm->addRow("Subject Line:", SubjectEdit);
    formatForm->addRow("Body:", BodyEdit);
    formatForm->addRow(DefaultBodyButton, SampleLabel);

    auto* listLabel = new QLabel("E-Mail Address(s) To Send To (right click for menu) ", EmailTab);
    ListView1 = new QListWidget(EmailTab);
    ListView1->setObjectName("ListView1");
    // Makes Qt send customContextMenuRequested on a right click instead of a menu of its own,
    // which gives the handler below the chance to bring the actions up to date first.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    NewAddressMenu = PopupMenu1->addAction("New");
    NewAddressMenu->setShortcut(QKeySequence(Qt::Key_Insert));
    DeleteAddressMenu = PopupMenu1->addAction("Delete");
    ModifyAddressMenu = PopupMenu1->addAction("Rename");
    ModifyAddressMenu->setShortcut(QKeySequence(Qt::Key_F2));
    IncludeVoiceMailMenu = PopupMenu1->addAction("Send voice mail or fax as attachment");
    IncludeVoiceMailMenu->setShortcut(QKeySequence(Qt::Key_F3));
    IncludeVoiceMailMenu->setCheckable(true);
    // The actions are added to the list as well as to the menu, so Insert, F2 and F3 work without
    // opening the menu. The narrowed context limits them to the time the list or a child of it has
    // the focus; Insert pressed in the body text adds no recipient.
    for (QAction* action : PopupMenu1->actions()) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        ListView1->addAction(action);
    }
    connect(NewAddressMenu, &QAction::triggered, this, [this] { NewAddressMenuClick(); });
    connect(DeleteAddressMenu, &QAction::triggered, this, [this] { DeleteAddressMenuClick(); });
    connect(ModifyAddressMenu, &QAction::triggered, this, [this] { ModifyAddressMenuClick(); });
    connect(IncludeVoiceMailMenu, &QAction::triggered, this, [this] { IncludeVoiceMailMenuClick(); });
    // The states are refreshed before the menu opens. For a scroll area such as this list Qt gives
    // the position in viewport coordinates, hence the mapping through viewport() and not through
    // the list itself.
    connect(ListView1, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1Popup();
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    // Carries an in-place edit back into rows_, which is what takeControls saves; without this the
    // new text would show in the list and be lost on OK. Qt emits itemChanged for a change of icon
    // or tool tip too, so redrawStates blocks it.
    connect(ListView1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = ListView1->row(item);
        if (CToAddress* address = RowAddress(row)) address->Address = item->text().toStdString();
    });
    // Keeps the actions' enabled state right between menu openings, since their shortcuts work
    // without the menu and a disabled action ignores its key.
    connect(ListView1, &QListWidget::currentRowChanged, this, [this] { PopupMenu1Popup(); });
    TestEmailButton = formkit::button("TestEmailButton", "Test", EmailTab);
    connect(TestEmailButton, &QPushButton::clicked, this, [this] { TestEmailButtonClick(); });
    GetContactsButton = formkit::button("GetContactsButton", "+ Contacts", EmailTab);
    connect(GetContactsButton, &QPushButton::clicked, this, [this] { GetContactsButtonClick(); });

    auto* email = new QVBoxLayout(EmailTab);
    email->addWidget(ways);
    email->addWidget(format);
    email->addWidget(listLabel);
    email->addWidget(ListView1, 1);
    auto* emailButtons = new QHBoxLayout;
    emailButtons->addWidget(TestEmailButton);
    emailButtons->addWidget(GetContactsButton);
    emailButtons->addStretch(1);
    email->addLayout(emailButtons);

    // Attachments.
    auto* voice = new QGroupBox("Voice Calls ", AttachmentsTab);
    MP3Radio = new QRadioButton("Convert the wave file to MP3 to save space.", voice);
    MP3Radio->setObjectName("MP3Radio");
    WaveRadio = new QRadioButton("Leave the message in wave (.wav) format.", voice);
    WaveRadio->setObjectName("WaveRadio");
    MaxSizeEdit = new QLineEdit(voice);
    MaxSizeEdit->setObjectName("MaxSizeEdit");
    BitRateCombo = new QComboBox(voice);
    BitRateCombo->setObjectName("BitRateCombo");
    for (int rate : kBitRates) BitRateCombo->addItem(QString::number(rate));
    // Editable so that a stored rate missing from the list, say 100, can still be shown: on a
    // fixed list setCurrentText ignores a text that is not among the items.
    BitRateCombo->setEditable(true);
    MP3ExtEdit = new QLineEdit(voice);
    MP3ExtEdit->setObjectName("MP3ExtEdit");
    auto* voiceForm = new QFormLayout(voice);
    voiceForm->addRow(MP3Radio);
    voiceForm->addRow(WaveRadio);
    voiceForm->addRow("MP3 size limit:", MaxSizeEdit);
    voiceForm->addRow("Bit rate:", BitRateCombo);
    voiceForm->addRow("MP3 extension:", MP3ExtEdit);
    auto* fax = new QGroupBox("Fax Calls ", AttachmentsTab);
    AttachFaxCheck = new QCheckBox("Yes when a fax is received send it as an attachment.", fax);
    AttachFaxCheck->setObjectName("AttachFaxCheck");
    (new QVBoxLayout(fax))->addWidget(AttachFaxCheck);
    auto* attachments = new QVBoxLayout(AttachmentsTab);
    attachments->addWidget(voice);
    attachments->addWidget(fax);
    attachments->addStretch(1);

    DialUpGroup = new QGroupBox("Dial-up connection to use ", DialUpTab);
    DialUpGroup->setObjectName("DialUpGroup");
    // Installs itself as the group's layout. FormShow reaches it through DialUpGroup->layout() to
    // place the dial-up panel, so it must exist even though it starts empty.
    new QVBoxLayout(DialUpGroup);
    auto* dialUp = new QVBoxLayout(DialUpTab);
    dialUp->addWidget(DialUpGroup);
    dialUp->addStretch(1);

    OKButton = formkit::button("OKButton", "OK", this);
    connect(OKButton, &QPushButton::clicked, this, [this] { Button1Click(); });
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    HelpButton = formkit::button("HelpButton", "Help", this);
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpButton);
    auto* top = new QVBoxLayout(this);
    top->addWidget(PageControl1, 1);
    top->addLayout(buttons);
}

// Repeats the release of the reader for a dialog destroyed without passing through done, for
// instance by its parent. The handler goes first, so that no event reaches a half-destroyed form.
TSendMailForm::~TSendMailForm() {
    if (reader_) reader_->SetContactsFormEvent({});
    reader_.reset();
    // The panel holds a raw pointer to the object in ras_. Left to Qt, it would be deleted by the
    // base class destructor, after the members and so after ras_; deleting it here keeps that
    // pointer valid for the panel's whole life.
    delete RASForm;
    RASForm = nullptr;
}

int TSendMailForm::ShowModal() { return ExecModal(this); }

// A dialog can get more than one show event, but FormShow appends the recipients and creates the
// dial-up panel, so a second run would double the list. shownOnce_ lets it through once. It is set
// before the call, so a show event raised inside FormShow cannot start it again.
void TSendMailForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

// accept() and reject() both end here, so the reader is released whichever way the dialog is
// closed.
void TSendMailForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

// Gives null for a row outside the list, including the -1 that Qt reports when no row is current;
// callers use that as their test for a selection. The pointer belongs to rows_ and dies when the
// row is deleted.
CToAddress* TSendMailForm::RowAddress(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)].get();
}

// Takes ownership of the address. The item's text is read before the move, and the entry is in
// rows_ before the item is in the list, so a signal raised by the insertion already finds its
// address, and redrawStates can rely on one entry per item.
void TSendMailForm::addRow(std::unique_ptr<CToAddress> address) {
    auto* item = new QListWidgetItem(QString::fromStdString(address->Address));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    rows_.push_back(std::move(address));
    ListView1->addItem(item);
    redrawStates();
}

void TSendMailForm::redrawStates() {
    // Changing an item's data emits itemChanged, whose handler writes the item's text into rows_.
    // With the signals blocked, a redraw cannot pass for an edit by the user.
    const QSignalBlocker block(ListView1);
    for (int row = 0; row < ListView1->count(); ++row) {
        // The state image: checked when the recipient gets the attachment.
        const CToAddress* address = RowAddress(row);
        // The stored state runs opposite to the flag: bit 1 of Flags set gives 0, clear gives 1.
        ListView1->item(row)->setData(Qt::UserRole, (address->Flags & 1) ? 0 : 1);
        ListView1->item(row)->setToolTip((address->Flags & 1) ? "Gets the attachment" : "No attachment");
        ListView1->item(row)->setIcon(formkit::themeIcon((address->Flags & 1) ? "mail-attachment" : "mail-message"));
    }
}

void TSendMailForm::FormShow() {
    // A factory set in the hooks takes the place of the real CRas. It may return null, which is
    // handled like a machine with no dial-up entries: the tab is hidden and RASForm stays null,
    // which takeControls checks for.
    const SendMailRasFactory makeRas = GetNotifyHooks().sendMailRas;
    ras_ = makeRas ? makeRas() : std::unique_ptr<IRas>(std::make_unique<CRas>());
    if (ras_ && ras_->EnumEntries() > 0) {
        PageControl1->setTabVisible(PageControl1->indexOf(DialUpTab), true);
        RASForm = new TRASForm(DialUpGroup, ras_.get());
        RASForm->Use = settings_.RASUseConnection ? 1 : 0;
        RASForm->EntryName = settings_.RASConnectionName;
        RASForm->UserName = settings_.RASUserName;
        RASForm->Password = settings_.GetRASPassword();
        DialUpGroup->layout()->addWidget(RASForm);
        RASForm->show();
        // Its tab is not the current one: the panel fills itself now, not when first seen.
        RASForm->FormShow();
    } else {
        PageControl1->setTabVisible(PageControl1->indexOf(DialUpTab), false);
    }
    // SendType is a set of bits: 1 for SMTP, 2 for MAPI, 4 for Extended MAPI. The last counts only
    // together with 2, so a value of 5 checks SMTP alone and 6 checks MAPI with its extended box.
    // takeControls puts the number together again by the same rule.
    SMTPGroup->setChecked(settings_.SendType & 1);
    MAPIGroup->setChecked(settings_.SendType & 2);
    ExtendedMAPICheck->setChecked((settings_.SendType & 2) && (settings_.SendType & 4));
    AttachFaxCheck->setChecked(settings_.AttachFax);
    AuthenticateCheck->setChecked(settings_.Authenticate);
    MP3Radio->setChecked(settings_.MakeMP3);
    WaveRadio->setChecked(!settings_.MakeMP3);
    // The rows work on copies, so renaming, deleting or toggling a recipient does not touch the
    // caller's list before OK.
    for (std::size_t i = 0; i < settings_.Recipients.Count(); ++i) {
        auto copy = std::make_unique<CToAddress>();
        *copy = *settings_.Recipients.Item(i);
        addRow(std::move(copy));
    }
    // setText is not held back by the validator. A stored number outside 1 to 99 therefore appears
    // as it is, and OK refuses it until the user corrects it.
    MaxTryEdit->setText(QString::number(settings_.MaxTry));
    ServerEdit->setText(QString::fromStdString(settings_.Server));
    UserNameEdit->setText(QString::fromStdString(settings_.UserName));
    PasswordEdit->setText(QString::fromStdString(settings_.GetPassword()));
    MP3ExtEdit->setText(QString::fromStdString(settings_.MP3Ext));
    {
        // Without the block, setPlainText would rebuild the sample at once through textChanged;
        // the explicit BodyEditChange below does it when all texts are in place.
        const QSignalBlocker block(BodyEdit);
        SubjectEdit->setText(QString::fromStdString(settings_.Subject));
        BodyEdit->setPlainText(QString::fromStdString(settings_.Body));
    }
    BitRateCombo->setCurrentText(QString::number(settings_.BitRate));
    PortEdit->setText(QString::number(settings_.Port));
    FromEdit->setText(QString::fromStdString(settings_.From));
    MaxSizeEdit->setText(QString::number(settings_.MaxSize));
    // Either one missing brings back both defaults, since the button's handler sets subject and
    // body together. A body of nothing but line ends counts as missing; a subject must be truly
    // empty.
    if (blank(settings_.Body) || settings_.Subject.empty()) DefaultBodyButtonClick();
    BodyEditChange();
    PageControl1->setCurrentWidget(EmailTab);
    PopupMenu1Popup();
}

// The unqualified name is this class's own subject constant, while the body comes from the
// settings class. Replacing the body fires textChanged, so the sample follows without a further
// call.
void TSendMailForm::DefaultBodyButtonClick() {
    SubjectEdit->setText(kDefaultSubject);
    BodyEdit->setPlainText(CSendMailObj::kDefaultBody);
}

// Redraws the sample from a made-up voice call on each change of the body. The record is zeroed
// first so that fields not set here hold no leftover bytes when the tags are expanded. A form
// opened without a profile name uses the mailbox "Default".
void TSendMailForm::BodyEditChange() {
    CMailBoxNode mailbox(Profile.empty() ? std::string("Default") : Profile);
    RXCALL record;
    std::memset(&record, 0, sizeof record);
    RXCALL::SetField(record.Name, kTestName);
    RXCALL::SetField(record.Number, kTestNumber);
    record.Time = static_cast<std::int32_t>(platform::clock().unixTime());
    record.Kind = kRxVoice;
    // The notifier's own tags as the mail gets them, then the mailbox's.
    MailTagValues values;
    values.name = kTestName;
    values.number = kTestNumber;
    values.time = TDateTime::Now().ToQDateTime().time().toString(Qt::TextDate).toStdString();
    values.type = "Voice";
    values.digits = "0123456789";
    values.length = "0";
    const std::string text = ExpandMailTags(BodyEdit->toPlainText().toStdString(), values);
    SampleLabel->setText(
        QString::fromStdString(ExpandMailboxTags(&mailbox, &record, kTestName, false, text)));
}

// Both number checks come before the first write, so a refusal leaves the settings passed in as
// they were. OK and the e-mail test share this method, and the test thus runs with what the user
// sees, saved or not.
bool TSendMailForm::takeControls(CSendMailObj& settings) {
    if (!PortEdit->hasAcceptableInput()) {
        ShowPlainBox("The port must be a number from 1 to 65535.", "", 0);
        PortEdit->setFocus();
        return false;
    }
    if (!MaxTryEdit->hasAcceptableInput()) {
        ShowPlainBox("Max try must be a number from 1 to 99.", "", 0);
        MaxTryEdit->setFocus();
        return false;
    }
    settings.Recipients.Clear();
    // Goes through the text form, which turns a ";" or tab inside an address into a blank. What is
    // stored can therefore differ from what the row shows.
    for (const auto& row : rows_) settings.Recipients.Add(row->ToText());
    // TakeControls must run first: it moves the panel's edits into the fields that are read next.
    // With no panel there was nothing to choose, so dial-up is switched off and its names and
    // password are emptied.
    if (RASForm) {
        RASForm->TakeControls();
        settings.RASUseConnection = RASForm->Use == 1;
        settings.RASConnectionName = RASForm->EntryName;
        settings.RASUserName = RASForm->UserName;
        settings.SetRASPassword(RASForm->Password);
    } else {
        settings.RASUseConnection = false;
        settings.RASConnectionName.clear();
        settings.RASUserName.clear();
        settings.SetRASPassword("");
    }
    // SMTP and MAPI with the extended box give 1 + 2 + 4 = 7. The extended box is read only inside
    // the MAPI branch, so a tick left in a switched-off group adds nothing; neither group checked
    // gives 0.
    int type = 0;
    if (SMTPGroup->isChecked()) type += 1;
    if (MAPIGroup->isChecked()) {
        type += 2;
        if (ExtendedMAPICheck->isChecked()) type += 4;
    }
    settings.SendType = type;
    // These two fields have no validator. LeadingNumber takes the digits at the start, so "128 k"
    // gives 128, and an empty field gives 0.
    settings.MaxSize = LeadingNumber(fieldText(MaxSizeEdit));
    settings.BitRate = LeadingNumber(BitRateCombo->currentText().toStdString());
    settings.MaxTry = MaxTryEdit->text().toInt();
    settings.Port = PortEdit->text().toInt();
    settings.Authenticate = AuthenticateCheck->isChecked();
    settings.MakeMP3 = MP3Radio->isChecked();
    settings.AttachFax = AttachFaxCheck->isChecked();
    settings.Server =
        platform::text::trimEnd(fieldText(ServerEdit), platform::text::kControlsAndSpace);
    settings.UserName =
        platform::text::trimEnd(fieldText(UserNameEdit), platform::text::kControlsAndSpace);
    settings.Subject =
        platform::text::trimEnd(fieldText(SubjectEdit), platform::text::kControlsAndSpace);
    settings.Body = platform::text::trimEnd(BodyEdit->toPlainText().toStdString(),
                                            platform::text::kControlsAndSpace);
    settings.MP3Ext =
        platform::text::trimEnd(fieldText(MP3ExtEdit), platform::text::kControlsAndSpace);
    settings.From = platform::text::trimEnd(fieldText(FromEdit), platform::text::kControlsAndSpace);
    // Unlike the texts above, the password is not trimmed, because a blank at its end may belong
    // to it.
    settings.SetPassword(fieldText(PasswordEdit));
    return true;
}

// Starts from a copy made through the text form, so anything the controls do not cover keeps its
// value. takeControls has shown its own box when it refuses, and the dialog then stays open. The
// caller's object is written once, just before accept().
void TSendMailForm::Button1Click() {
    CSendMailObj edited(settings_.ToText());
    if (!takeControls(edited)) return;
    settings_.FromText(edited.ToText());
    accept();
}

void TSendMailForm::HelpButtonClick() { ShowHelp("EMail_Setup"); }

void TSendMailForm::TestEmailButtonClick() {
    if (rows_.empty()) {
        ShowPlainBox("Don't know who to send Email to.", "", 0);
        return;
    }
    if (platform::text::trimEnd(fieldText(ServerEdit), platform::text::kControlsAndSpace).empty()) {
        ShowPlainBox("Specify a mail server.", "", 0);
        return;
    }
    // The test uses a settings object of its own: Cancel afterwards leaves the caller's as it was.
    CSendMailObj test(settings_.ToText());
    if (!takeControls(test)) return;
    CMailNotify notify;
    notify.HWND = "0";
    notify.ID = 0;
    notify.SetMailSettings(test);
    notify.Name = kTestName;
    notify.Number = kTestNumber;
    notify.Type = "voice";
    notify.Attachment.clear();
    notify.Digits = "0123456789";
    notify.Time = TDateTime::Now();
    // Queueing comes after the settings and the call's data are set and before the sender starts,
    // so that the sender finds complete mails waiting.
    notify.QueueMails();
    if (!notify.StartMailSender()) ShowPlainBox(notify.ErrorText, "", 0);
}

// Reuses the reader while one is held. A failed creation leaves reader_ null, so the next click
// tries again.
bool TSendMailForm::connectReader() {
    if (!reader_) reader_ = CreateMailoxServer();
    return reader_ != nullptr;
}

void TSendMailForm::BitBtn1Click() {
    // The test goes to the user's own address, never to a fixed one.
    const std::string to =
        platform::text::trimEnd(fieldText(FromEdit), platform::text::kControlsAndSpace);
    if (to.empty()) {
        ShowPlainBox("Enter your e-mail address in \"Your Email Address:\" to receive the MAPI test.", "", 0);
        return;
    }
    if (!connectReader()) {
        ShowPlainBox("Can't connect to Dovrin's MAPI interface", "", 0);
        return;
    }
    reader_->set_Visible(1);
    // A nonzero result means the mail was sent. On 0 the reason is read from the reader, which is
    // why it is released only after the box.
    const long sent = reader_->SendMailE(to, "", "Testing MAPI", "Just testing MAPI notification.", "");
    if (sent != 0)
        ShowPlainBox(miscText("31", "MAPI test mail sent."), "", 0);
    else
        ShowPlainBox(platform::safeFormat(miscText("32", "MAPI test failed: %s"), reader_->get_LastError()), "", 0);
    reader_->SetContactsFormEvent({});
    reader_.reset();
}

void TSendMailForm::GetContactsButtonClick() {
    if (!connectReader()) {
        ShowPlainBox(miscText("30", "Can't connect to Dovrin's MAPI interface"), "", 0);
        return;
    }
    reader_->set_Visible(1);
    // The handler captures this, so it also carries a weak handle to alive_, a member that dies
    // with the form. An event that arrives later finds the handle expired and returns before it
    // touches the form.
    const std::weak_ptr<int> alive = alive_;
    // Set before the chooser opens, so that an OK in it cannot come before there is a handler to
    // take it.
    reader_->SetContactsFormEvent([this, alive](long event, long p1, long p2, const std::string& p3) {
        if (alive.expired()) return;
        DVMAPIContactsFormEvent(event, p1, p2, p3);
    });
    const long window = reader_->ShowContactsForm(0);
    if (window == 0) WriteDebugLine("Send Mail Setup: the contacts chooser did not open: " + reader_->get_LastError());
}

// Takes the chosen contacts into the list when the chooser reports OK with a positive first
// parameter; other events are ignored. A contact that cannot be read is skipped and the rest still
// come in. An address already in the list gets a second row.
void TSendMailForm::DVMAPIContactsFormEvent(long event, long param1, long, const std::string&) {
    if (event != eOKClick || param1 <= 0 || !reader_) return;
    long count = 0;
    if (!reader_->GetContactsFormContacts(count)) return;
    for (long i = 0; i < count; ++i) {
        MAPIContact contact;
        if (!reader_->GetContactsFormContact(i, contact)) continue;
        // One contact can hold several addresses, one to a line. "one\r\n\r\ntwo " gives two rows,
        // "one" and "two": the carriage return and the end blanks are cut, and the empty line is
        // passed over.
        std::istringstream lines(contact.EMailAddress);
        std::string line;
        while (std::getline(lines, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            // The whole line is the address, whatever it holds.
            auto address = std::make_unique<CToAddress>();
            address->Address = line;
            address->Flags = 1;
            addRow(std::move(address));
        }
    }
}

// The new row starts with the placeholder text of a default CToAddress and opens for editing at
// once. The typed text reaches rows_ through itemChanged; leaving the editor with Escape keeps the
// row with its placeholder.
void TSendMailForm::NewAddressMenuClick() {
    addRow(std::make_unique<CToAddress>());
    ListView1->setCurrentRow(ListView1->count() - 1);
    ListView1->editItem(ListView1->currentItem());
}

void TSendMailForm::DeleteAddressMenuClick() {
    const int row = ListView1->currentRow();
    if (!RowAddress(row)) return;
    // takeItem hands the item over, so it must be deleted here. It can also move the current row
    // and fire currentRowChanged while rows_ still holds the old entry; the actions are therefore
    // worked out again after the erase.
    delete ListView1->takeItem(row);
    rows_.erase(rows_.begin() + row);
    PopupMenu1Popup();
}

void TSendMailForm::ModifyAddressMenuClick() {
    if (QListWidgetItem* item = ListView1->currentItem()) ListView1->editItem(item);
}

// Works from the stored flag, not from the check mark, which Qt has already flipped when the
// action fires. PopupMenu1Popup then sets the mark to match the flag.
void TSendMailForm::IncludeVoiceMailMenuClick() {
    CToAddress* address = RowAddress(ListView1->currentRow());
    if (!address) return;
    address->Flags = (address->Flags & 1) ? 0 : 1;
    redrawStates();
    PopupMenu1Popup();
}

void TSendMailForm::PopupMenu1Popup() {
    const CToAddress* address = RowAddress(ListView1->currentRow());
    DeleteAddressMenu->setEnabled(address != nullptr);
    ModifyAddressMenu->setEnabled(address != nullptr);
    IncludeVoiceMailMenu->setEnabled(address != nullptr);
    IncludeVoiceMailMenu->setChecked(address && (address->Flags & 1));
}

void TSendMailForm::FormClose() {
    if (reader_) reader_->SetContactsFormEvent({});
    reader_.reset();
}

// The form lives on the heap because WA_DeleteOnClose lets Qt delete it on closing. The answer is
// the value ShowModal returns; the form must not be touched after that call.
bool EditSendMailSettings(CSendMailObj& settings, const std::string& profile, QWidget* parent) {
    auto* form = new TSendMailForm(settings, profile, parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    return form->ShowModal() == QDialog::Accepted;
}
