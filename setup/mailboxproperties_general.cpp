// The General page of the mailbox properties dialog and its sub-pages: the mailbox, greeting,
// recording, options, security and fax-files pages.

#include "setup/mailboxpropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxnodes.h"
#include "platform/text.h"
#include "setup/editors.h"
#include "setup/messagebackup.h"
#include "telephony/playorsayque.h"
#include "widgets/greetingframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <random>

namespace {

// Returns the widget with its own type, so creating, naming and storing it fit in one expression.
// Object names are what Qt's findChild looks widgets up by.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Reads leading digits and ignores what follows: "30 sec" gives 30, while "" and "abc" give 0. A
// minus sign is kept, so "-5" gives -5, and a caller that can't take negatives has to clamp the
// result.
int numberOf(const QString& text) {
    return int(std::strtol(text.trimmed().toStdString().c_str(), nullptr, 10));
}

// The box is editable, so its items are suggestions and not limits. A stored 12 that isn't in the
// list can still be shown through setCurrentText, and the save methods read the text, not the row.
QComboBox* numberCombo(const char* name, std::initializer_list<int> items) {
    auto* box = named(new QComboBox, name);
    box->setEditable(true);
    for (int i : items) box->addItem(QString::number(i));
    return box;
}

// Registry access and the editors opened from here use the profile "Default" when the dialog has
// no profile name.
std::string profileOf(const std::string& profile) {
    return profile.empty() ? "Default" : profile;
}

} // namespace

// Blank parts are dropped and the rest keep their order, their duplicates and their own spaces:
// "a;;b; " gives "a" and "b". An empty text gives an empty list.
std::vector<std::string> SplitMailboxList(const std::string& text) {
    std::vector<std::string> parts;
    for (std::string& part : platform::text::split(text, ';'))
        if (!CTString::IsBlank(part)) parts.push_back(std::move(part));
    return parts;
}

// The reverse of SplitMailboxList: "a" and "b" give "a;b", and an empty list gives an empty text.
// Parts must not hold a ";" themselves, or they would come apart when split again.
std::string JoinMailboxList(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ";";
        text += part;
    }
    return text;
}

// --- Building -------------------------------------------------------------------------------

QWidget* TMailBoxPropertiesForm::buildGeneralPage() {
    // Builds the controls without values; loadGeneral fills them. Widgets created without a parent
    // here get the page as their parent once the form layout takes them in, and the page then owns
    // them.
    auto* page = named(new QWidget, "GeneralTab");
    auto* form = new QFormLayout(page);
    MailBoxNameEdit = named(new QLineEdit, "MailBoxNameEdit");
    MailBoxActivateEdit = named(new QLineEdit, "MailBoxActivateEdit");
    PreviousMailboxEdit = named(new QLineEdit, "PreviousMailboxEdit");
    GlobalButton = named(new QCheckBox("Is Global"), "GlobalButton");
    CaptionTemplateEdit = named(new QLineEdit, "CaptionTemplateEdit");
    CaptionTemplateEdit->setToolTip("Tags: <name> <messages> <2activate> <2previous>");
    CaptionSampleLabel = formkit::valueLabel("CaptionSampleLabel", page);
    form->addRow("Name:", MailBoxNameEdit);
    auto* activate = new QHBoxLayout;
    activate->addWidget(MailBoxActivateEdit);
    activate->addWidget(GlobalButton);
    form->addRow("To activate this mailbox the caller must enter ", activate);
    form->addRow("To go to previous mailbox the caller can enter ", PreviousMailboxEdit);
    form->addRow("Caption:", CaptionTemplateEdit);
    form->addRow("Sample:", CaptionSampleLabel);
    Image1 = named(new QLabel, "Image1");
    // The fixed size matches the 32 by 32 box that showImage scales the picture into.
    Image1->setFixedSize(32, 32);
    Image1->setFrameShape(QFrame::Box);
    ImageBrowseButton = formkit::button("ImageBrowseButton", "Browse", page);
    ImageEditButton = formkit::button("ImageEditButton", "Edit", page);
    ImageClearButton = formkit::button("ImageClearButton", "Clear", page);
    auto* image = new QHBoxLayout;
    image->addWidget(Image1);
    image->addWidget(ImageBrowseButton);
    image->addWidget(ImageEditButton);
    image->addWidget(ImageClearButton);
    image->addStretch();
    form->addRow("Picture (32 by 32):", image);
    connect(ImageBrowseButton, &QPushButton::clicked, this, [this] { ImageBrowseClick(); });
    connect(ImageEditButton, &QPushButton::clicked, this, [this] { ImageEditClick(); });
    connect(ImageClearButton, &QPushButton::clicked, this, [this] { ImageClearClick(); });
    return page;
}

// Builds one set of general-purpose option controls (label, edit, mailbox list, two check boxes,
// fax button) that the actions in ComboBox1 share. ShowOption gives them their texts and decides
// which are visible for the chosen action, so their meaning depends on the selected row.
QWidget* TMailBoxPropertiesForm::buildGreetingPage() {
    auto* page = named(new QWidget, "GreetingTab");
    auto* v = new QVBoxLayout(page);
    TTGreetingFrame1 = named(new TTGreetingFrame(page), "TTGreetingFrame1");
    v->addWidget(TTGreetingFrame1);
    auto* wait = new QHBoxLayout;
    WaitSecondsComboBox = numberCombo("WaitSecondsComboBox", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30});
    wait->addWidget(new QLabel("After playing greeting wait"));
    wait->addWidget(WaitSecondsComboBox);
    wait->addWidget(new QLabel("seconds then:"));
    ComboBox1 = named(new QComboBox, "ComboBox1");
    wait->addWidget(ComboBox1, 1);
    v->addLayout(wait);
    OptionHelpLabel = formkit::valueLabel("OptionHelpLabel", page);
    OptionHelpLabel->setWordWrap(true);
    v->addWidget(OptionHelpLabel);
    auto* grid = new QGridLayout;
    OptionLabel = formkit::valueLabel("OptionLabel", page);
    OptionEdit = named(new QLineEdit, "OptionEdit");
    MailBoxesComboBox = named(new QComboBox, "MailBoxesComboBox");
    OptionButton1 = named(new QCheckBox, "OptionButton1");
    OptionButton2 = named(new QCheckBox, "OptionButton2");
    FaxFilesButton = formkit::button("FaxFilesButton", "Set fax files to send", page);
    grid->addWidget(OptionLabel, 0, 0);
    grid->addWidget(OptionEdit, 0, 1);
    grid->addWidget(MailBoxesComboBox, 0, 2);
    grid->addWidget(OptionButton1, 1, 1, 1, 2);
    grid->addWidget(OptionButton2, 2, 1, 1, 2);
    grid->addWidget(FaxFilesButton, 3, 1);
    v->addLayout(grid);
    v->addStretch();
    // A new action needs its own texts and values in the shared controls. loadGreeting blocks this
    // signal while it rebuilds the rows.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        ShowOption();
        ScheduleUpdate();
    });
    // The lambda reads FaxFilesTab at the click, not now, so that page may be created after this
    // one.
    connect(FaxFilesButton, &QPushButton::clicked, this, [this] { showPage(FaxFilesTab); });
    return page;
}

QWidget* TMailBoxPropertiesForm::buildRecordingPage() {
    auto* page = named(new QWidget, "RecordingTab");
    auto* v = new QVBoxLayout(page);
    SilenceDetectionGroup = named(new QGroupBox("Use silence detection "), "SilenceDetectionGroup");
    // Qt disables the children of an unchecked checkable group, so the two boxes inside can be
    // changed only while silence detection is on. saveRecording reads them under the same
    // condition.
    SilenceDetectionGroup->setCheckable(true);
    auto* g = new QVBoxLayout(SilenceDetectionGroup);
    RemoveSilenceButton =
        named(new QCheckBox("Remove trailing silence from message"), "RemoveSilenceButton");
    SolelySilenceDetectionButton = named(new QCheckBox("Solely depend on silence detection"),
                                         "SolelySilenceDetectionButton");
    g->addWidget(RemoveSilenceButton);
    g->addWidget(SolelySilenceDetectionButton);
    v->addWidget(SilenceDetectionGroup);
    auto* form = new QFormLayout;
    MaximumRecordTimeComboBox =
        numberCombo("MaximumRecordTimeComboBox", {10, 15, 30, 45, 60, 90, 120, 240, 480});
    form->addRow("Maximum record time (seconds):", MaximumRecordTimeComboBox);
    RemoveIfSecondsEdit = named(new QLineEdit, "RemoveIfSecondsEdit");
    auto* remove = new QHBoxLayout;
    remove->addWidget(RemoveIfSecondsEdit);
    remove->addWidget(new QLabel("Seconds"));
    form->addRow("Remove message if less than", remove);
    v->addLayout(form);
    NoBeepAfterGreetingButton =
        named(new QCheckBox("Don't play beep after greeting"), "NoBeepAfterGreetingButton");
    NoBeepAfterRecordingButton = named(new QCheckBox("Don't play beep after recording message"),
                                       "NoBeepAfterRecordingButton");
    v->addWidget(NoBeepAfterGreetingButton);
    v->addWidget(NoBeepAfterRecordingButton);
    v->addStretch();
    return page;
}

// The three "After recording" radio buttons exclude one another because the layout gives them the
// same parent group box. A further choice belongs in that box too, and needs its own branch in
// loadOptions and saveOptions.
QWidget* TMailBoxPropertiesForm::buildOptionsPage() {
    auto* page = named(new QWidget, "OptionsTab");
    auto* grid = new QGridLayout(page);
    auto* after = new QGroupBox("After recording");
    auto* a = new QGridLayout(after);
    PostHangupButton = named(new QRadioButton("Hangup"), "PostHangupButton");
    PostWaitForCallerInputButton =
        named(new QRadioButton("Wait for caller input"), "PostWaitForCallerInputButton");
    PostWaitForCallerInputButton->setToolTip("Wait 15 seconds for caller to go to another "
                                             "mailbox if they don't respond then hang up");
    PostGoToMailBoxButton = named(new QRadioButton("Go to this mailbox"), "PostGoToMailBoxButton");
    PostMailBoxesComboBox = named(new QComboBox, "PostMailBoxesComboBox");
    a->addWidget(PostHangupButton, 0, 0);
    a->addWidget(PostWaitForCallerInputButton, 1, 0);
    a->addWidget(PostGoToMailBoxButton, 2, 0);
    a->addWidget(PostMailBoxesComboBox, 2, 1);
    grid->addWidget(after, 0, 0);
    auto* boxes = new QVBoxLayout;
    AcceptFaxButton = named(new QCheckBox("This mailbox can accept faxes."), "AcceptFaxButton");
    HearGreetingButton =
        named(new QCheckBox("I want to hear the greeting being played  OR -->"), "HearGreetingButton");
    AltSoundButton = formkit::button("AltSoundButton", "Other", page);
    auto* hear = new QHBoxLayout;
    hear->addWidget(HearGreetingButton);
    hear->addWidget(AltSoundButton);
    HearMessageButton =
        named(new QCheckBox("I want to hear the caller leaving a message."), "HearMessageButton");
    LogCallersWithMessageButton = named(new QCheckBox("Only log callers if they leave a message."),
                                        "LogCallersWithMessageButton");
    DenyTonesButton = named(new QCheckBox("Reject all tones."), "DenyTonesButton");
    EchoTonesButton = named(new QCheckBox("Echo Tones."), "EchoTonesButton");
    DeferDisconnectsPlayButton = named(new QCheckBox("Ignore disconnects during greeting."),
                                       "DeferDisconnectsPlayButton");
    boxes->addWidget(AcceptFaxButton);
    boxes->addLayout(hear);
    boxes->addWidget(HearMessageButton);
    boxes->addWidget(LogCallersWithMessageButton);
    boxes->addWidget(DenyTonesButton);
    boxes->addWidget(EchoTonesButton);
    boxes->addWidget(DeferDisconnectsPlayButton);
    ToneDelayEdit = named(new QLineEdit, "ToneDelayEdit");
    ToneDelayHelpButton = formkit::button("ToneDelayHelpButton", "What is this about?", page);
    auto* delay = new QHBoxLayout;
    delay->addWidget(new QLabel("Process tones delay"));
    delay->addWidget(ToneDelayEdit);
    delay->addWidget(ToneDelayHelpButton);
    boxes->addLayout(delay);
    grid->addLayout(boxes, 1, 0);
    auto* copy = new QVBoxLayout;
    copy->addWidget(new QLabel("Copy messages to:"));
    CopyToListBox = named(new QListWidget, "CopyToListBox");
    // In this mode a click toggles one row and leaves the others alone, so several mailboxes can
    // be picked without holding a key.
    CopyToListBox->setSelectionMode(QAbstractItemView::MultiSelection);
    copy->addWidget(CopyToListBox);
    LoggingButton = named(new QCheckBox("Log calls"), "LoggingButton");
    BackupMessagesButton = named(new QCheckBox("Backup messages"), "BackupMessagesButton");
    SetupLogButton = formkit::button("SetupLogButton", "Setup", page);
    copy->addWidget(LoggingButton);
    copy->addWidget(BackupMessagesButton);
    copy->addWidget(SetupLogButton);
    grid->addLayout(copy, 0, 1, 2, 1);
    connect(AltSoundButton, &QPushButton::clicked, this, [this] { AltSoundButtonClick(); });
    connect(SetupLogButton, &QPushButton::clicked, this, [this] { SetupLogButtonClick(); });
    // Both boxes share one handler because the Setup button serves both features. Unchecking one
    // leaves the button enabled while the other is still checked.
    for (QCheckBox* box : {LoggingButton, BackupMessagesButton})
        connect(box, &QCheckBox::toggled, this, [this] {
            SetupLogButton->setEnabled(LoggingButton->isChecked() ||
                                       BackupMessagesButton->isChecked());
        });
    connect(ToneDelayHelpButton, &QPushButton::clicked, this, [] { ShowHelp("ProcessTonesDelay"); });
    return page;
}

// The group's check box is the switch for the mailbox's security: saveSecurity reads the other
// controls only while it is checked. The two radio buttons exclude each other through their common
// parent, the group.
QWidget* TMailBoxPropertiesForm::buildSecurityPage() {
    auto* page = named(new QWidget, "SecurityTab");
    auto* v = new QVBoxLayout(page);
    UseSecurityGroup =
        named(new QGroupBox("Yes enable security for this mailbox "), "UseSecurityGroup");
    UseSecurityGroup->setCheckable(true);
    auto* form = new QFormLayout(UseSecurityGroup);
    UseParentsSecurityButton =
        named(new QRadioButton("Use parent's security"), "UseParentsSecurityButton");
    SpecifyOwnButton = named(new QRadioButton("Specify my own"), "SpecifyOwnButton");
    form->addRow(UseParentsSecurityButton);
    form->addRow(SpecifyOwnButton);
    PasswordEdit = named(new QLineEdit, "PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    VerifyPasswordEdit = named(new QLineEdit, "VerifyPasswordEdit");
    VerifyPasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordLabel = named(new QLabel("Password:"), "PasswordLabel");
    form->addRow(PasswordLabel, PasswordEdit);
    form->addRow("Verify password:", VerifyPasswordEdit);
    HideMailBoxButton =
        named(new QCheckBox("Don't let others include this mailbox in their remote access list."),
              "HideMailBoxButton");
    form->addRow(HideMailBoxButton);
    v->addWidget(UseSecurityGroup);
    v->addStretch();
    return page;
}

// The list widget is a view of faxFiles_, which is what gets saved. ShowOption fills it when the
// fax action is chosen, and adding or deleting here has to change both, or the list shown and the
// list stored would differ.
QWidget* TMailBoxPropertiesForm::buildFaxFilesPage() {
    auto* page = named(new QWidget, "FaxFilesTab");
    auto* v = new QVBoxLayout(page);
    FaxOnDemandListView = named(new QListWidget, "FaxOnDemandListView");
    FaxOnDemandListView->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(FaxOnDemandListView);
    FaxPopupMenu = new QMenu(this);
    QAction* add = FaxPopupMenu->addAction("Add", this, [this] { FaxAddClick(); });
    add->setObjectName("FaxAdd");
    QAction* view = FaxPopupMenu->addAction("View", this, [this] { FaxViewClick(); });
    view->setObjectName("FaxView");
    QAction* del = FaxPopupMenu->addAction("Delete", this, [this] { FaxDeleteClick(); });
    del->setObjectName("FaxDelete");
    // The button shares the menu's Add action, so it runs the same handler and files can be added
    // without opening the context menu.
    auto* addButton = named(new QToolButton, "FaxAddButton");
    addButton->setDefaultAction(add);
    addButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* row = new QHBoxLayout;
    row->addWidget(addButton);
    row->addStretch(1);
    v->addLayout(row);
    connect(FaxOnDemandListView, &QWidget::customContextMenuRequested, this,
            [this, view, del](const QPoint& at) {
                const bool selected = FaxOnDemandListView->currentItem() != nullptr;
                view->setEnabled(selected);
                del->setEnabled(selected);
                // The position comes in the coordinates of the list's viewport, as for other Qt
                // scroll areas, so the viewport has to do the mapping.
                FaxPopupMenu->popup(FaxOnDemandListView->viewport()->mapToGlobal(at));
            });
    return page;
}

// --- Loading and saving ---------------------------------------------------------------------

void TMailBoxPropertiesForm::fillMailboxCombo(QComboBox* box, const std::string& wantedGuid) {
    // Without a mailbox list the box stays empty with no selection. Otherwise FillComboBox
    // supplies the texts and the row to select for the wanted GUID. The rows must stay in the
    // order of MailBoxes, because comboMailbox turns a row number straight into a mailbox.
    box->clear();
    if (!MailBoxes) return;
    std::vector<std::string> items;
    const int found = MailBoxes->FillComboBox(MailBox ? MailBox->GUID : "", items, wantedGuid);
    for (const std::string& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(found);
}

// Uses the selected row as an index into MailBoxes, so the box must have been filled by
// fillMailboxCombo and the list must not have changed since. Callers test for null before they
// take the GUID.
CMailBoxNode* TMailBoxPropertiesForm::comboMailbox(QComboBox* box) const {
    if (!MailBoxes) return nullptr;
    return MailBoxes->Items(box->currentIndex());
}

void TMailBoxPropertiesForm::showImage() {
    // Cleared first, so an empty name or a failed load doesn't leave the previous picture on show.
    Image1->clear();
    if (ImageFile.empty()) return;
    const QImage image(QString::fromStdString(ImageFile));
    // A missing file and one Qt can't decode both give a null image.
    if (image.isNull()) {
        ShowMsgBox("The picture " + ImageFile + " could not be loaded.", 0, "OK",
                   MsgBoxDefault::Ok, "");
        // The stored name goes at OK, with the rest of the edits.
        ImageFile.clear();
        return;
    }
    // The aspect ratio is kept, so a picture of 64 by 32 is shown as 32 by 16 and not stretched.
    Image1->setPixmap(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio)));
}

// Needs a non-null MailBox, like the other load methods of the pages. The picture's name goes into
// ImageFile, which the picture buttons work on, so the mailbox itself stays untouched until
// saving.
void TMailBoxPropertiesForm::loadGeneral() {
    MailBoxNameEdit->setText(QString::fromStdString(MailBox->Name));
    MailBoxActivateEdit->setText(QString::fromStdString(MailBox->ToActivate));
    PreviousMailboxEdit->setText(QString::fromStdString(MailBox->ToPrevious));
    GlobalButton->setChecked(MailBox->OtherFlags & kMbGlobalKey);
    CaptionTemplateEdit->setText(QString::fromStdString(MailBox->CapTemplate));
    ImageFile = MailBox->Image;
    showImage();
}

// Writes the edits into the mailbox passed in, which need not be the MailBox the page was loaded
// from.
void TMailBoxPropertiesForm::saveGeneral(CMailBoxNode& mailbox) {
    mailbox.Name = MailBoxNameEdit->text().toStdString();
    mailbox.ToActivate = MailBoxActivateEdit->text().toStdString();
    mailbox.ToPrevious = PreviousMailboxEdit->text().toStdString();
    // The bit is set here but not cleared. For an unchecked box to count, the caller has to pass a
    // mailbox whose bit is already clear; the same holds for the flag bits in the other save
    // methods.
    if (GlobalButton->isChecked()) mailbox.OtherFlags |= kMbGlobalKey;
    mailbox.CapTemplate = CaptionTemplateEdit->text().toStdString();
    mailbox.Image = ImageFile;
}

// Hands the speech setting, the wave devices and the greeting file to the greeting frame, then
// rebuilds the action list and the copies this page edits. It doesn't call ShowOption itself, so
// the option controls still have to be dressed after it.
void TMailBoxPropertiesForm::loadGreeting() {
    TTGreetingFrame1->Speech = Speech;
    TTGreetingFrame1->WaveInDevice = WaveInId;
    TTGreetingFrame1->WaveOutDevice = WaveOutId;
    TTGreetingFrame1->SetGreetingFile(MailBox->Greeting);
    WaitSecondsComboBox->setCurrentText(QString::number(MailBox->RecordWait));
    {
        // Clearing the box and adding its first row both change the current index. Unblocked, that
        // would run ShowOption and ScheduleUpdate on a half-filled list, before the mailbox box
        // and faxFiles_ are loaded.
        const QSignalBlocker block(ComboBox1);
        ComboBox1->clear();
        // The whole flag value has to match, and the first match wins if two options share one.
        // With no match the box shows no selection, and saveGreeting then keeps the stored action.
        int selected = -1;
        for (std::size_t k = 0; k < Options.size(); ++k) {
            ComboBox1->addItem(QString::fromStdString(Options[k].Description));
            if (selected < 0 && Options[k].Flag == MailBox->GreetingFlags) selected = int(k);
        }
        ComboBox1->setCurrentIndex(selected);
    }
    // The stored link is asked for only when linking is the current action. Otherwise an empty
    // GUID is passed, so an old link is not offered as the choice.
    fillMailboxCombo(MailBoxesComboBox,
                     MailBox->GreetingFlags == kGreetPreLink ? MailBox->PreLink : std::string());
    faxFiles_.clear();
    // The loop takes a copy because it may shorten it: a path of 300 bytes is cut to its first
    // 260.
    for (std::string file : SplitMailboxList(MailBox->FODFiles)) {
        if (file.size() > 260) file.resize(260);
        faxFiles_.push_back(file);
    }
}

// Dresses the shared controls for the selected action in three steps: texts and visibility from
// the option, a reset of the values, then the values of this action from MailBox. Because the
// values come from MailBox, text typed for one action is gone after switching away and back; the
// fax list survives, as it lives in faxFiles_. With no option selected nothing changes.
void TMailBoxPropertiesForm::ShowOption() {
    const CPostGreetingOption* option = SelectedOption();
    if (!option) return;
    // In spite of its name this sets visibility and tool tip, not the text: an option that leaves
    // a text empty doesn't use that control, so the control is hidden.
    const auto setText = [](QWidget* w, const std::string& text, const std::string& hint) {
        w->setVisible(!text.empty());
        w->setToolTip(QString::fromStdString(hint));
    };
    OptionLabel->setText(QString::fromStdString(option->OText1));
    OptionLabel->setVisible(!option->OText1.empty());
    setText(OptionEdit, option->OText1, option->OHint1);
    OptionButton1->setText(QString::fromStdString(option->OText2));
    setText(OptionButton1, option->OText2, option->OHint2);
    OptionButton2->setText(QString::fromStdString(option->OText3));
    setText(OptionButton2, option->OText3, option->OHint3);
    // Start from a clean state, so the cases below show and fill just what their action needs and
    // nothing stays from the previous one.
    MailBoxesComboBox->hide();
    FaxFilesButton->hide();
    OptionEdit->clear();
    OptionButton1->setChecked(false);
    OptionButton2->setChecked(false);
    switch (option->Id) {
    case 4:
        // Rebuilt from faxFiles_, not from the mailbox, so files added or deleted since loading
        // are still there.
        FaxOnDemandListView->clear();
        for (const std::string& file : faxFiles_)
            FaxOnDemandListView->addItem(QString::fromStdString(file));
        FaxFilesButton->show();
        // The edit was made visible along with its label's text above. Here the text serves as a
        // caption for the fax button, so the edit goes again.
        OptionEdit->hide();
        break;
    case 5:
        MailBoxesComboBox->show();
        // When no mailbox is selected the first one is taken, so this action starts with a target
        // unless the list is empty.
        if (MailBoxesComboBox->currentIndex() < 0 && MailBoxesComboBox->count() > 0)
            MailBoxesComboBox->setCurrentIndex(0);
        OptionEdit->hide();
        break;
    case 8:
        OptionEdit->setText(QString::fromStdString(MailBox->DialStr));
        OptionButton1->setChecked(MailBox->AnyOption & kAnyWatchForwarding);
        OptionButton2->setChecked(MailBox->AnyOption & kAnyHangUpAfterForward);
        break;
    case 6:
        OptionEdit->setText(QString::fromStdString(MailBox->DialStr));
        OptionButton1->setChecked(MailBox->AnyOption & kAnyWatchForwarding);
        OptionButton2->setChecked(MailBox->AnyOption & kAnyHangUpAfterForward);
        break;
    // DialStr is shared with actions 6 and 8, which can leave any text in it. It is shown here
    // only if it is one or two digits with a value up to 20: "15" is shown, "25" fails on its
    // value, "100" on its length and "555-1234" on its dash. Otherwise the field stays empty.
    case 3: {
        OptionButton1->setChecked(MailBox->AnyOption & kAnyConfirmDigits);
        const std::string& digits = MailBox->DialStr;
        const bool number = !digits.empty() &&
                            digits.find_first_not_of("0123456789") == std::string::npos &&
                            digits.size() <= 2 && std::atoi(digits.c_str()) <= 20;
        if (number) OptionEdit->setText(QString::fromStdString(digits));
        break;
    }
    default:
        break;
    }
}

void TMailBoxPropertiesForm::saveGreeting(CMailBoxNode& mailbox) {
    mailbox.Greeting = TTGreetingFrame1->GetGreetingFile();
    mailbox.RecordWait = numberOf(WaitSecondsComboBox->currentText());
    // Without a selected row the option is null, and the switch below gets -1, which matches no
    // case. The fields that belong to an action then keep what the passed mailbox already holds.
    const CPostGreetingOption* option =
        ComboBox1->currentIndex() >= 0 ? SelectedOption() : nullptr;
    // No row chosen: the stored action stays.
    mailbox.GreetingFlags = option ? option->Flag : MailBox->GreetingFlags;
    switch (option ? option->Id : -1) {
    // Each case writes just the fields of its own action. Cases 3, 6 and 8 share DialStr, so
    // saving one of them replaces the text stored for another.
    case 3:
        mailbox.DialStr = OptionEdit->text().toStdString();
        if (OptionButton1->isChecked()) mailbox.AnyOption |= kAnyConfirmDigits;
        break;
    case 4:
        mailbox.FODFiles = JoinMailboxList(faxFiles_);
        break;
    case 5:
        // PreLink is left as it is when the box yields no mailbox.
        if (CMailBoxNode* target = comboMailbox(MailBoxesComboBox)) mailbox.PreLink = target->GUID;
        break;
    case 6:
    case 8:
        mailbox.DialStr = OptionEdit->text().toStdString();
        if (OptionButton1->isChecked()) mailbox.AnyOption |= kAnyWatchForwarding;
        if (OptionButton2->isChecked()) mailbox.AnyOption |= kAnyHangUpAfterForward;
        break;
    default:
        break;
    }
}

// Trimming and sole dependence on silence are shown as checked only together with silence
// detection itself. Flags that hold the trim bit without the detection bit therefore show both the
// group and the box unchecked.
void TMailBoxPropertiesForm::loadRecording() {
    const std::int32_t flags = MailBox->RecordingFlags;
    const bool silence = flags & kRecSilenceDetection;
    SilenceDetectionGroup->setChecked(silence);
    RemoveSilenceButton->setChecked(silence && (flags & kRecTrimSilence));
    SolelySilenceDetectionButton->setChecked(silence && (flags & kRecSilenceOnly));
    MaximumRecordTimeComboBox->setCurrentText(QString::number(MailBox->MaxRecord));
    RemoveIfSecondsEdit->setText(QString::number(MailBox->MinRecord));
    NoBeepAfterGreetingButton->setChecked(MailBox->OtherFlags & kMbNoBeepAfterGreeting);
    NoBeepAfterRecordingButton->setChecked(MailBox->OtherFlags & kMbNoBeepAfterRecording);
}

// The two dependent bits are set inside the group's condition, the counterpart of loadRecording,
// so a box left checked in a switched-off group has no effect.
void TMailBoxPropertiesForm::saveRecording(CMailBoxNode& mailbox) {
    if (SilenceDetectionGroup->isChecked()) {
        mailbox.RecordingFlags |= kRecSilenceDetection;
        if (RemoveSilenceButton->isChecked()) mailbox.RecordingFlags |= kRecTrimSilence;
        if (SolelySilenceDetectionButton->isChecked()) mailbox.RecordingFlags |= kRecSilenceOnly;
    }
    mailbox.MaxRecord = numberOf(MaximumRecordTimeComboBox->currentText());
    // An empty field gives 0 and "-5" is raised to 0, so the stored minimum can't be negative.
    mailbox.MinRecord = std::max(0, numberOf(RemoveIfSecondsEdit->text()));
    if (NoBeepAfterGreetingButton->isChecked()) mailbox.OtherFlags |= kMbNoBeepAfterGreeting;
    if (NoBeepAfterRecordingButton->isChecked()) mailbox.OtherFlags |= kMbNoBeepAfterRecording;
}

void TMailBoxPropertiesForm::loadOptions() {
    const std::int32_t flags = MailBox->RecordingFlags;
    // PostLink may name a mailbox that is no longer in the list. Such a link is neither
    // preselected nor shown as "Go to this mailbox"; unless the wait bit is set, the page then
    // shows "Hangup".
    const bool known = MailBoxes && MailBoxes->FindByGUID(MailBox->PostLink);
    fillMailboxCombo(PostMailBoxesComboBox, known ? MailBox->PostLink : std::string());
    if ((flags & kRecDonePostLink) && known)
        PostGoToMailBoxButton->setChecked(true);
    else if (flags & kRecDoneWait)
        PostWaitForCallerInputButton->setChecked(true);
    else
        PostHangupButton->setChecked(true);
    const std::int32_t other = MailBox->OtherFlags;
    AcceptFaxButton->setChecked(other & kMbAcceptsFax);
    HearGreetingButton->setChecked(other & kMbEchoGreeting);
    HearMessageButton->setChecked(other & kMbEchoRecording);
    LogCallersWithMessageButton->setChecked(other & kMbKeepOnlyWithMessage);
    DenyTonesButton->setChecked(other & kMbRejectTones);
    EchoTonesButton->setChecked(other & kMbEchoTones);
    DeferDisconnectsPlayButton->setChecked(other & kMbIgnoreDisconnectInGreeting);
    // Shown normalised; the mailbox keeps its stored value until OK.
    std::int32_t delay = MailBox->StoredToneDelay == 0 ? 500 : MailBox->StoredToneDelay;
    // The field shows 500 for a stored 0, 50 for a stored 20 and 3000 for a stored 5000. Since
    // saveOptions reads the field, pressing OK stores the value shown.
    delay = std::clamp(delay, 50, 3000);
    ToneDelayEdit->setText(QString::number(delay));
    CopyToListBox->clear();
    if (MailBoxes)
        for (int i = 0; i < MailBoxes->Count(); ++i) {
            CMailBoxNode* m = MailBoxes->Items(i);
            // Passing the list to the constructor appends the row and makes the list its owner.
            // The row has to be in the list before setSelected below can work.
            auto* row = new QListWidgetItem(
                QString::fromStdString(m == MailBox ? "This mailbox" : m->Name), CopyToListBox);
            // The GUID travels with the row, because the text can't identify the mailbox: names
            // may repeat, and the mailbox's own row reads "This mailbox". saveOptions builds
            // CopyTo from this value.
            row->setData(Qt::UserRole, QString::fromStdString(m->GUID));
            row->setSelected(MailBox->HasCopyTo(m->GUID));
        }
    LoggingButton->setChecked(MailBox->AnyOption & kAnyCallLog);
    BackupMessagesButton->setChecked(MailBox->AnyOption & kAnyBackupCopy);
}

void TMailBoxPropertiesForm::saveOptions(CMailBoxNode& mailbox) {
    // The three outcomes treat PostLink differently: going to a mailbox replaces it if a target is
    // selected, waiting leaves it alone, and hanging up clears it.
    if (PostGoToMailBoxButton->isChecked()) {
        mailbox.RecordingFlags |= kRecDonePostLink;
        if (CMailBoxNode* target = comboMailbox(PostMailBoxesComboBox))
            mailbox.PostLink = target->GUID;
    } else if (PostWaitForCallerInputButton->isChecked()) {
        mailbox.RecordingFlags |= kRecDoneWait;
    } else {
        mailbox.RecordingFlags |= kRecDoneHangUp;
        mailbox.PostLink.clear();
    }
    // Pairs boxes with their bits in OtherFlags. A new box of this kind needs a line here and a
    // matching setChecked in loadOptions.
    const std::pair<QCheckBox*, std::int32_t> bits[] = {
        {AcceptFaxButton, kMbAcceptsFax},
        {HearGreetingButton, kMbEchoGreeting},
        {HearMessageButton, kMbEchoRecording},
        {LogCallersWithMessageButton, kMbKeepOnlyWithMessage},
        {DenyTonesButton, kMbRejectTones},
        {EchoTonesButton, kMbEchoTones},
        {DeferDisconnectsPlayButton, kMbIgnoreDisconnectInGreeting}};
    for (const auto& [box, bit] : bits)
        if (box->isChecked()) mailbox.OtherFlags |= bit;
    // An empty field is stored as 0, which loadOptions shows as 500 the next time.
    mailbox.StoredToneDelay = numberOf(ToneDelayEdit->text());
    mailbox.AltSound.Assign(AltSound);
    // Collects the GUIDs of the selected rows in list order; with none selected CopyTo becomes
    // empty.
    std::vector<std::string> copies;
    for (int i = 0; i < CopyToListBox->count(); ++i)
        if (CopyToListBox->item(i)->isSelected())
            copies.push_back(CopyToListBox->item(i)->data(Qt::UserRole).toString().toStdString());
    mailbox.CopyTo = JoinMailboxList(copies);
    const bool logging = LoggingButton->isChecked();
    const bool backup = BackupMessagesButton->isChecked();
    if (logging) mailbox.AnyOption |= kAnyCallLog;
    if (backup) mailbox.AnyOption |= kAnyBackupCopy;
    // The settings text is kept while at least one of the two features is on. With both off it is
    // dropped from the mailbox, though LogAndBackupText still holds it while the dialog is open.
    mailbox.LogAndBkup = logging || backup ? LogAndBackupText : std::string();
}

void TMailBoxPropertiesForm::loadSecurity() {
    const std::int32_t flags = MailBox->SecurityFlags;
    UseSecurityGroup->setChecked(flags & kSecPassword);
    // The parent's security is offered as the state only below the top level. At Level 0 a stored
    // parent bit shows as "Specify my own", and saveSecurity doesn't set it there either.
    if ((flags & kSecThroughParent) && Level > 0)
        UseParentsSecurityButton->setChecked(true);
    else
        SpecifyOwnButton->setChecked(true);
    const QString password = QString::fromStdString(MailBox->GetPassword());
    // Both fields get the stored password, so they agree when the user leaves them alone.
    PasswordEdit->setText(password);
    VerifyPasswordEdit->setText(password);
    HideMailBoxButton->setChecked(flags & kSecNotListable);
}

void TMailBoxPropertiesForm::saveSecurity(CMailBoxNode& mailbox) {
    // Switching security off assigns 0 and doesn't just drop one bit, so the parent and
    // not-listable settings go with it, and the password is emptied.
    if (!UseSecurityGroup->isChecked()) {
        mailbox.SecurityFlags = 0;
        mailbox.SetPassword("");
        return;
    }
    mailbox.SecurityFlags |= kSecPassword;
    if (Level > 0 && UseParentsSecurityButton->isChecked())
        mailbox.SecurityFlags |= kSecThroughParent;
    if (HideMailBoxButton->isChecked()) mailbox.SecurityFlags |= kSecNotListable;
    // The password is stored with the parent's security too, so it is still there if the user
    // later goes back to specifying their own.
    mailbox.SetPassword(PasswordEdit->text().toStdString());
}

// --- Buttons --------------------------------------------------------------------------------

void TMailBoxPropertiesForm::AltSoundButtonClick() {
    CMailboxTags tags;
    tags.MailboxName = MailBoxNameEdit->text().toStdString();
    tags.SampleText = ReadString(28);
    // The editor works on a copy. AltSound changes only on the result 1, and the mailbox itself
    // not before saveOptions.
    CAudioPreset sound;
    sound.Assign(AltSound);
    MailboxTagList list(tags);
    if (EditPlayOrSayPreset(sound, &list, ReadString(29), this, WaveOutId, Speech) != 1) return;
    AltSound.Assign(sound);
    // The question comes up only if the other sound is now in use while the greeting is also set
    // to be heard. "Yes" is the box's Ok button and unchecks the greeting; "No" leaves both on.
    if (AltSound.USE && HearGreetingButton->isChecked() &&
        ShowMsgBox(ReadString(26), 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok)
        HearGreetingButton->setChecked(false);
}

void TMailBoxPropertiesForm::SetupLogButtonClick() {
    const SetupEditors& editors = setupEditors();
    if (!editors.EditBackupMessages) return;
    // Builds a bit mask for the editor: 2 for the call log, 1 for message backup, so both checked
    // gives 3.
    const int pages = (LoggingButton->isChecked() ? 2 : 0) | (BackupMessagesButton->isChecked() ? 1 : 0);
    CBackupLogSettings settings;
    // A mailbox without stored settings starts from the defaults plus a log file of its own. The
    // name is taken from the field as typed, so "Sales" gives a file named "Call Log Sales.txt"
    // even before the new name is saved.
    if (!LogAndBackupText.empty())
        settings.FromText(LogAndBackupText);
    else
        settings.LogFile = CBackupLogSettings::NormalFolder(settings.BackupFolder) + "Call Log " +
                           MailBoxNameEdit->text().toStdString() + ".txt";
    // The result waits in LogAndBackupText until saveOptions copies it; a cancelled editor leaves
    // the earlier text in place.
    if (editors.EditBackupMessages(this, profileOf(Profile), pages, settings))
        LogAndBackupText = settings.ToText();
}

// Starts in the folder remembered for the profile under "LFDir", or in the user's documents folder
// if there is none yet. The picked file is added to faxFiles_ and to the visible list together, at
// the end of both, so their order stays the same.
void TMailBoxPropertiesForm::FaxAddClick() {
    CRegSetup registry;
    registry.SetProfile(profileOf(Profile));
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string folder = registry.ReadString("LFDir", documents);
    MailBoxFileRequest request;
    request.Title = "Fax Files";
    request.Filter = "All Fax Files|*.tif;*.tiff;*.txt|Tagged Image File(*.tiff)|*.tif;*.tiff|"
                     "Text files(*.txt)|*.txt";
    request.StartFolder = folder;
    // An installed chooser takes the place of the file dialog. In an unattended run without one no
    // dialog opens, since nobody could close it; the name stays empty and the method ends as if
    // cancelled.
    const MailBoxFileChooser chooser = GetMailboxHooks().fileChooser;
    std::string file;
    if (chooser) {
        file = chooser(this, request);
    } else if (!UnattendedRun()) {
        file = QFileDialog::getOpenFileName(this, "Fax Files", QString::fromStdString(folder),
                                            "All Fax Files (*.tif *.tiff *.txt);;"
                                            "Tagged Image File (*.tif *.tiff);;Text files (*.txt)")
                   .toStdString();
    }
    if (file.empty()) return;
    faxFiles_.push_back(file);
    FaxOnDemandListView->addItem(QString::fromStdString(file));
    // Reached only after a file was picked, so cancelling doesn't change the remembered folder.
    registry.WriteString("LFDir", CTFile::FolderOf(file));
}

void TMailBoxPropertiesForm::FaxViewClick() {
    QListWidgetItem* row = FaxOnDemandListView->currentItem();
    if (row) ViewFaxFile(profileOf(Profile), row->text().toStdString());
}

void TMailBoxPropertiesForm::FaxDeleteClick() {
    // selectedItems returns a list of its own, so deleting rows inside the loop doesn't disturb
    // it.
    for (QListWidgetItem* row : FaxOnDemandListView->selectedItems()) {
        const std::string file = row->text().toStdString();
        // Only the first equal entry goes, so a file that was added twice loses one entry for one
        // deleted row and the counts stay equal.
        const auto it = std::find(faxFiles_.begin(), faxFiles_.end(), file);
        if (it != faxFiles_.end()) faxFiles_.erase(it);
        // Deleting a QListWidgetItem also takes it out of its list widget.
        delete row;
    }
}

void TMailBoxPropertiesForm::ImageBrowseClick() {
    CRegSetup registry;
    registry.SetProfile(profileOf(Profile));
    // The folder is chosen in three steps: that of the current picture if the file exists, else
    // the one last used in this profile, else "Images" under the program's folder.
    std::string folder = CTFile::FileExists(ImageFile)
                             ? CTFile::FolderOf(ImageFile)
                             : registry.ReadString("LImages", CTFile().AppFolder() + "Images");
    MailBoxFileRequest request;
    request.Title = "Images";
    request.Filter = "All (*.bmp)|*.bmp|Bitmaps (*.bmp)|*.bmp";
    request.StartFolder = folder;
    const MailBoxFileChooser chooser = GetMailboxHooks().fileChooser;
    std::string file;
    if (chooser)
        file = chooser(this, request);
    else if (!UnattendedRun())
        file = QFileDialog::getOpenFileName(this, "Images", QString::fromStdString(folder),
                                            "All (*.bmp);;Bitmaps (*.bmp)")
                   .toStdString();
    if (file.empty()) return;
    ImageFile = file;
    // Uses the local file name and runs before showImage, which empties ImageFile if the picture
    // can't be loaded. The folder is remembered in that case too.
    registry.WriteString("LImages", CTFile::FolderOf(file));
    showImage();
    ScheduleUpdate();
}

void TMailBoxPropertiesForm::ImageEditClick() {
    // Hands the picture's file to the shell to open. If that fails, the shell's own error text is
    // shown as the reason.
    CShell shell(false);
    if (!shell.OpenFile(ImageFile, {}))
        ShowMsgBox("Can't open image reason: " + shell.ErrorText(), 0, "OK", MsgBoxDefault::Ok, "");
}

void TMailBoxPropertiesForm::ImageClearClick() {
    // Clears the dialog's copy and the preview; the mailbox loses its picture when saveGeneral
    // stores the empty name.
    ImageFile.clear();
    Image1->clear();
    ScheduleUpdate();
}

// Fills the tags from the fields as they stand, so a greeting preview reflects edits that haven't
// been saved. The remote menu is the exception: it comes from MailBox and is empty when there is
// none.
void TMailBoxPropertiesForm::FillPreviewTags(CMailboxTags& tags) {
    tags.MailboxName = MailBoxNameEdit->text().toStdString();
    tags.PreviousMailboxKey = PreviousMailboxEdit->text().toStdString();
    tags.RewindKey = CurrentMessageComboBox->currentText().toStdString();
    tags.ForwardKey = ForwardMessageComboBox->currentText().toStdString();
    tags.PreviousMessageKey = PreviousMessageComboBox->currentText().toStdString();
    tags.NextKey = NextMessageComboBox->currentText().toStdString();
    tags.DeleteKey = DeleteMessageComboBox->currentText().toStdString();
    tags.ClearKey = RemoveMessageComboBox->currentText().toStdString();
    tags.AccessCode = MessagePasswordEdit->text().toStdString();
    tags.Type = "voice";
    // Static, so the generator is seeded once and goes on from there. The remainder gives a sample
    // message count from 0 to 9, which may differ from one preview to the next.
    static std::minstd_rand random{std::random_device{}()};
    tags.MessageCount = std::to_string(random() % 10);
    tags.RemoteMenu = MailBox ? MailBox->Remotes.MenuText() : std::string();
    tags.SampleText = Speech ? ReadString(27) : std::string("Default Greeting.wav");
    // The frame gets a pointer, not a copy, so PreviewTagList has to live as long as the frame
    // uses it.
    TTGreetingFrame1->Tags = &PreviewTagList;
}
