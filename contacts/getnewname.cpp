/*
 * Moves one caller record into a dialog's controls and back. The constructor builds the controls
 * without needing a record; the owner then sets Entry, Profile and Speech and calls Prepare, which
 * loads the controls, and OKClick later checks them and writes the record. A list of share rows,
 * one for each part in kParts, decides through ApplyShareRule which control groups are enabled,
 * and OKClick reads the enabled state of the identity group to know whether a key must be entered.
 * mailboxGuids_ runs parallel to the mailbox list, so the chosen row can be turned back into a
 * GUID.
 */
#include "contacts/getnewname.h"

#include "contacts/contact.h"
#include "contacts/hooks.h"
#include "foundation/core/inifile.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/tags.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/edittags.h"
#include "telephony/wavedevice.h"
#include "widgets/greetingframe.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <cctype>

namespace {

// The record holds std::string and the widgets QString; this and its counterpart below convert as
// UTF-8, so accented names survive the round trip.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}

// One part of a record that a common folder can impose on its entries: its bit in Group.GRPS and
// the caption used for both the group box and the share row.
struct Part {
    int bit;
    const char* caption;
};
// The order matters: buildControls takes the captions by index (0 for identity up to 6 for
// notification), and the share rows appear in this order. A new part also needs a case in
// PartGroup, or its row would switch nothing.
constexpr std::array<Part, 7> kParts = {{
    {kImposeIdentity, "How to identify this caller using the raw caller ID "},
    {kImposeName, "Enter the name you want to appear in the history and flash window  "},
    {kImposeMailbox, "Yes when this person calls assign them to this mailbox "},
    {kImposeHandling, "Message "},
    {kImposeGreeting, "Personal greeting "},
    {kImposeSound, "Sound to play or say through your computers speakers when this person calls "},
    {kImposeNotify, "Notification "},
}};
constexpr int kBitRole = Qt::UserRole;

// Control characters count as blank too, so a tab or a line break alone is no entry. The unsigned
// char keeps UTF-8 bytes above 127 from turning negative and being taken for blanks.
bool blank(const std::string& text) {
    for (unsigned char c : text)
        if (c > ' ') return false;
    return true;
}

// The caller tags as the text editor lists them, with the frame's default text.
class CallerTagList : public CTagList {
public:
    // Keeps a reference to the tags, not a copy, so the CCallerTags object must outlive the list.
    // Values that RefreshTags sets later are therefore seen by ExpandTags at once.
    CallerTagList(CCallerTags& tags, std::string defaultText)
        : tags_(tags), default_(std::move(defaultText)) {}
    int Count() const override { return tags_.Count(); }
    std::string TagName(int index) const override {
        const CTag* tag = tags_.Item(index);
        return tag ? tag->NAME : std::string();
    }
    std::string TagDescription(int index) const override {
        const CTag* tag = tags_.Item(index);
        return tag ? tag->DESCRIPTION : std::string();
    }
    std::string DefaultText() const override { return default_; }
    std::string ExpandTags(const std::string& text) override { return tags_.ExpandTags(text); }
    void SetDefaultText(std::string text) { default_ = std::move(text); }

private:
    CCallerTags& tags_;
    std::string default_;
};

} // namespace

// Each tag list refers to its CCallerTags object, so the tags are made first. The numbered strings
// are read after SetSection has chosen their section, and SoundFrame exists only once
// buildControls has run, which is why its folder is set last.
TGetNewName::TGetNewName(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetNewName");
    setWindowTitle("Add/Modify caller");
    strings_ = std::make_unique<CINIFile>();
    strings_->SetSection("TGetNewName");
    greetingTags_ = std::make_unique<CCallerTags>();
    soundTags_ = std::make_unique<CCallerTags>();
    greetingTagList_ = std::make_unique<CallerTagList>(*greetingTags_, std::string());
    soundTagList_ = std::make_unique<CallerTagList>(*soundTags_, strings_->ReadNumbered(7));
    buildControls();
    SoundFrame->GreetingsFolder = platform::joinPath(platform::programFolder(), "Personal Sounds/");
}

// Defined here because the header only forward-declares the types held by the unique_ptr members;
// deleting them needs the complete types.
TGetNewName::~TGetNewName() = default;

// Builds every control once and connects it; no record is read here, so it can run before Entry is
// set. The group boxes also matter for behaviour: radio buttons exclude each other only within one
// parent, so the identity, message and notification choices stay independent.
void TGetNewName::buildControls() {
    auto* layout = new QVBoxLayout(this);

    ShareBox = new QGroupBox(" What do you want to share? ", this);
    ShareBox->setObjectName("ShareBox");
    auto* shareLayout = new QVBoxLayout(ShareBox);
    ShareList = new QTreeWidget(ShareBox);
    ShareList->setObjectName("ShareList");
    ShareList->setHeaderHidden(true);
    ShareList->setRootIsDecorated(false);
    ShareList->setContextMenuPolicy(Qt::CustomContextMenu);
    shareLayout->addWidget(ShareList);
    // Stays hidden unless Prepare finds a common folder. For a member entry the rows are filled as
    // well but remain out of sight and only drive the enabling.
    ShareBox->hide();
    layout->addWidget(ShareBox);
    ShareMenu = new QMenu(this);
    ShareMenu->setObjectName("ShareMenu");
    SelectMenu = ShareMenu->addAction("Select");
    SelectMenu->setObjectName("SelectMenu");
    connect(SelectMenu, &QAction::triggered, this, [this] { ToggleShareRow(); });
    // The menu works on the current row, the same one ToggleShareRow changes, and its wording is
    // set anew at each opening from that row's check state.
    connect(ShareList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* row = ShareList->currentItem();
        SelectMenu->setEnabled(row != nullptr);
        SelectMenu->setText(row && row->checkState(0) == Qt::Checked ? "UnSelect" : "Select");
        ShareMenu->popup(ShareList->viewport()->mapToGlobal(at));
    });
    // A click on a row's check box arrives here, so the control groups follow at once.
    // buildShareRows blocks this signal while it fills the list.
    connect(ShareList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
        ApplyShareRule();
    });

    IdentifyGroup = new QGroupBox(kParts[0].caption, this);
    IdentifyGroup->setObjectName("IdentifyGroup");
    auto* idLayout = new QVBoxLayout(IdentifyGroup);
    UseNumberRadio = new QRadioButton("Use this NUMBER to identify this caller.", IdentifyGroup);
    UseNumberRadio->setObjectName("UseNumberRadio");
    UseNameRadio = new QRadioButton("Use this NAME to identify this caller.", IdentifyGroup);
    UseNameRadio->setObjectName("UseNameRadio");
    NumberEdit = new QLineEdit(IdentifyGroup);
    NumberEdit->setObjectName("NumberEdit");
    NumberEdit->setPlaceholderText(kBlankNumber);
    RealNameEdit = new QLineEdit(IdentifyGroup);
    RealNameEdit->setObjectName("RealNameEdit");
    idLayout->addWidget(UseNumberRadio);
    idLayout->addWidget(UseNameRadio);
    // The labels are made without a parent; the group's layout hands them to the group box, which
    // then deletes them.
    idLayout->addWidget(new QLabel("The caller's number exacly as it appears on caller ID."));
    idLayout->addWidget(NumberEdit);
    idLayout->addWidget(new QLabel("The caller's name exacly as it appears on caller ID. You "
                                   "typically want to key off the number."));
    idLayout->addWidget(RealNameEdit);
    // One connection is enough once a choice is made, because the two radios exclude each other
    // and a change of either toggles this one. Checking the name radio while neither is checked
    // does not toggle it, so Prepare calls KeyChoiceClick itself.
    connect(UseNumberRadio, &QRadioButton::toggled, this, [this] { KeyChoiceClick(); });
    layout->addWidget(IdentifyGroup);

    NameGroup = new QGroupBox(kParts[1].caption, this);
    NameGroup->setObjectName("NameGroup");
    auto* nameLayout = new QVBoxLayout(NameGroup);
    CNameEdit = new QLineEdit(NameGroup);
    CNameEdit->setObjectName("CNameEdit");
    nameLayout->addWidget(CNameEdit);
    nameLayout->addWidget(new QLabel("Leave this blank to use the raw caller ID name"));
    layout->addWidget(NameGroup);

    MailboxGroup = new QGroupBox(this);
    MailboxGroup->setObjectName("MailboxGroup");
    auto* mbLayout = new QHBoxLayout(MailboxGroup);
    MailboxCheck = new QCheckBox(kParts[2].caption, MailboxGroup);
    MailboxCheck->setObjectName("MailboxCheck");
    MailboxCombo = new QComboBox(MailboxGroup);
    MailboxCombo->setObjectName("MailboxCombo");
    mbLayout->addWidget(MailboxCheck);
    mbLayout->addWidget(MailboxCombo, 1);
    layout->addWidget(MailboxGroup);

    MessageGroup = new QGroupBox(kParts[3].caption, this);
    MessageGroup->setObjectName("MessageGroup");
    auto* msgLayout = new QHBoxLayout(MessageGroup);
    TakeMessageRadio = new QRadioButton("Take a message", MessageGroup);
    TakeMessageRadio->setObjectName("TakeMessageRadio");
    GreetingOnlyRadio = new QRadioButton("Just play greeting and hangup", MessageGroup);
    GreetingOnlyRadio->setObjectName("GreetingOnlyRadio");
    HangUpRadio = new QRadioButton("Hang up", MessageGroup);
    HangUpRadio->setObjectName("HangUpRadio");
    RingLabel = new QLabel("Ring to answer on", MessageGroup);
    RingLabel->setObjectName("RingLabel");
    RingCombo = new QComboBox(MessageGroup);
    RingCombo->setObjectName("RingCombo");
    // The index of an item is the value stored in Entry->Ring, so the order must not change: 0 is
    // the default, 1 is on caller ID, 2 to 13 are that many rings, 14 is \"Never\" and 15 is the
    // empty item.
    RingCombo->addItem("Use default");
    RingCombo->addItem("On getting caller id");
    RingCombo->addItem("Ring 2 ");
    for (int r = 3; r <= 13; ++r)
        RingCombo->addItem(q("Ring " + std::to_string(r)));
    RingCombo->addItem("Never");
    RingCombo->addItem("");
    // A change of choice toggles two buttons and so runs MessageChoiceClick twice. That does no
    // harm, as it works from the current state and not from the button that sent the signal.
    for (QRadioButton* b : {TakeMessageRadio, GreetingOnlyRadio, HangUpRadio}) {
        msgLayout->addWidget(b);
        connect(b, &QRadioButton::toggled, this, [this] { MessageChoiceClick(); });
    }
    msgLayout->addWidget(RingLabel);
    msgLayout->addWidget(RingCombo);
    layout->addWidget(MessageGroup);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    auto* greetingPage = new QWidget;
    auto* gpLayout = new QVBoxLayout(greetingPage);
    GreetingGroup = new QGroupBox(kParts[4].caption, greetingPage);
    GreetingGroup->setObjectName("GreetingGroup");
    auto* ggLayout = new QVBoxLayout(GreetingGroup);
    GreetingFrame = new TTGreetingFrame(GreetingGroup);
    GreetingFrame->setObjectName("GreetingFrame");
    ggLayout->addWidget(GreetingFrame);
    gpLayout->addWidget(GreetingGroup);
    PageControl1->addTab(greetingPage, "Greeting");

    auto* notifyPage = new QWidget;
    auto* npLayout = new QVBoxLayout(notifyPage);
    SoundGroup = new QGroupBox(kParts[5].caption, notifyPage);
    SoundGroup->setObjectName("SoundGroup");
    auto* sgLayout = new QVBoxLayout(SoundGroup);
    SoundFrame = new TTGreetingFrame(SoundGroup);
    SoundFrame->setObjectName("SoundFrame");
    SoundFrame->UseGreetingsFolder = false;
    sgLayout->addWidget(SoundFrame);
    npLayout->addWidget(SoundGroup);
    NotifyGroup = new QGroupBox(kParts[6].caption, notifyPage);
    NotifyGroup->setObjectName("NotifyGroup");
    auto* ngLayout = new QHBoxLayout(NotifyGroup);
    NotifyMeRadio = new QRadioButton("Notify me", NotifyGroup);
    NotifyMeRadio->setObjectName("NotifyMeRadio");
    NeverNotifyRadio = new QRadioButton("Never notify me if this person calls", NotifyGroup);
    NeverNotifyRadio->setObjectName("NeverNotifyRadio");
    ngLayout->addWidget(NotifyMeRadio);
    ngLayout->addWidget(NeverNotifyRadio);
    npLayout->addWidget(NotifyGroup);
    PageControl1->addTab(notifyPage, "Notification");
    layout->addWidget(PageControl1, 1);

    // The frames' own Edit first takes the tag lists and names of the moment.
    for (TTGreetingFrame* frame : {GreetingFrame, SoundFrame}) {
        // Drops the connections from the button to the frame, so that a click runs only the
        // handler below. Otherwise the frame's own handler could open the editor as well, without
        // the refreshed tags.
        disconnect(frame->EditButton, nullptr, frame, nullptr);
        connect(frame->EditButton, &QPushButton::clicked, this, [this, frame] {
            RefreshTags();
            frame->EditButtonClick();
        });
    }

    SeeFlashButton = formkit::button("SeeFlashButton", "See Flash", this);
    HelpButton = formkit::button("HelpButton", "Help", this);
    OKButton = formkit::button("OKButton", "OK", this);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    layout->addWidget(formkit::buttonRow(this, {{SeeFlashButton, QDialogButtonBox::ActionRole},
                                                {HelpButton, QDialogButtonBox::HelpRole},
                                                {OKButton, QDialogButtonBox::AcceptRole},
                                                {CancelButton, QDialogButtonBox::RejectRole}}));
    connect(SeeFlashButton, &QPushButton::clicked, this, [this] { SeeFlashClick(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Maps one single bit, not a combination, to its controls; anything else gives null, which
// ApplyShareRule skips.
QGroupBox* TGetNewName::PartGroup(int bit) const {
    switch (bit) {
    case kImposeIdentity: return IdentifyGroup;
    case kImposeName: return NameGroup;
    case kImposeMailbox: return MailboxGroup;
    case kImposeHandling: return MessageGroup;
    case kImposeGreeting: return GreetingGroup;
    case kImposeSound: return SoundGroup;
    case kImposeNotify: return NotifyGroup;
    default: return nullptr;
    }
}

// Gives null until buildShareRows has run, which for an entry outside a common folder is never.
QTreeWidgetItem* TGetNewName::ShareRow(int bit) const {
    for (int i = 0; i < ShareList->topLevelItemCount(); ++i)
        if (ShareList->topLevelItem(i)->data(0, kBitRole).toInt() == bit)
            return ShareList->topLevelItem(i);
    return nullptr;
}

// An index of -1, as the list reports when nothing is chosen, or one past the end gives an empty
// GUID.
std::string TGetNewName::MailboxGuidAt(int index) const {
    return index >= 0 && index < int(mailboxGuids_.size()) ? mailboxGuids_[std::size_t(index)]
                                                            : std::string();
}

// Fills the rows from Group.GRPS, with opposite meanings for the two callers. With the kImposeName
// bit set, a common folder (true) gets the name row checked, because it shares the name, while a
// member (false) gets it unchecked, because the folder dictates the name and the group must be
// disabled. Entry must not be null.
void TGetNewName::buildShareRows(bool checkedWhenSet) {
    // Without this, each setCheckState would run ApplyShareRule on a half-filled list. As the
    // signal is blocked, the caller has to run ApplyShareRule afterwards.
    const QSignalBlocker block(ShareList);
    ShareList->clear();
    for (const Part& part : kParts) {
        auto* row = new QTreeWidgetItem(ShareList);
        row->setText(0, QString::fromLatin1(part.caption).trimmed());
        row->setData(0, kBitRole, part.bit);
        const bool set = (Entry->Group.GRPS & part.bit) != 0;
        row->setCheckState(0, set == checkedWhenSet ? Qt::Checked : Qt::Unchecked);
    }
}

// Enables each control group whose row is checked and disables the rest. With no rows, as for an
// entry outside a common folder, everything is left as it is.
void TGetNewName::ApplyShareRule() {
    if (ShareList->topLevelItemCount() == 0) return;
    for (int i = 0; i < ShareList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ShareList->topLevelItem(i);
        if (QGroupBox* group = PartGroup(row->data(0, kBitRole).toInt()))
            group->setEnabled(row->checkState(0) == Qt::Checked);
    }
    // The two edits follow the key choice inside an enabled identity group.
    KeyChoiceClick();
    // Run again so that the ring choice stays disabled for \"Hang up\" when the message group has
    // just been enabled.
    MessageChoiceClick();
}

void TGetNewName::ToggleShareRow() {
    QTreeWidgetItem* row = ShareList->currentItem();
    if (!row) return;
    row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    ApplyShareRule();
}

// Fills the mailbox list and mailboxGuids_ together and selects the entry's mailbox. Both must
// keep the same length and order, because OKClick finds the GUID by row number.
void TGetNewName::fillMailboxes() {
    MailboxCombo->clear();
    mailboxGuids_.clear();
    std::vector<std::string> items;
    int found = -1;
    // The process's own tree: a second load of the mailbox file could write start mailboxes.
    if (const CMailBoxNodes* tree = CMailBoxNodes::ProcessTree()) {
        // The result is used as the row of the entry's mailbox, negative when there is none.
        // Without a tree it stays -1 and the list stays empty.
        found = tree->FillComboBox("", items, Entry->GUID);
        for (int i = 0; i < int(items.size()); ++i) {
            const CMailBoxNode* mailbox = tree->Items(i);
            // A missing node still adds an empty GUID, so that the rows after it keep their
            // numbers.
            mailboxGuids_.push_back(mailbox ? mailbox->GUID : std::string());
        }
    }
    for (const std::string& item : items)
        MailboxCombo->addItem(q(item));
    // Either the mailbox was found or none is assigned. With found at 2, the box is checked on row
    // 2; with no GUID and three mailboxes, the box is unchecked and row 0 is merely preselected;
    // with no mailboxes nothing is selected.
    if (Entry->GUID.empty() || found >= 0) {
        MailboxCheck->setChecked(found >= 0);
        MailboxCombo->setCurrentIndex(found >= 0 ? found : (items.empty() ? -1 : 0));
        return;
    }
    // A mailbox that is gone stays visible as itself, so OK cannot quietly move the caller
    // to another one.
    const std::string question = platform::safeFormat(strings_->ReadNumbered(8), Entry->GUID);
    if (AskContactsQuestion(question)) {
        MailboxCheck->setChecked(false);
        // The GUID is cleared in the record at once, while Prepare is still running, not when OK
        // is pressed.
        Entry->GUID.clear();
        MailboxCombo->setCurrentIndex(items.empty() ? -1 : 0);
        return;
    }
    // The text and the GUID both go in at row 0, so the other rows shift by one in both lists. If
    // the user leaves this row chosen, OKClick writes the old GUID back unchanged.
    MailboxCombo->insertItem(0, q(std::string(kMissingMailbox)));
    mailboxGuids_.insert(mailboxGuids_.begin(), Entry->GUID);
    MailboxCombo->setCurrentIndex(0);
    MailboxCheck->setChecked(true);
}

// Turns the typed name into one made of letters, spaces and hyphens, for use as the frames'
// default name. \"J. Smith-Jones 2\" becomes \"J  Smith-Jones\": the dot and the digit turn into
// spaces and the ends are trimmed, but inner double spaces stay. \"123\" gives an empty string.
std::string TGetNewName::displayBaseName() const {
    std::string name = s(CNameEdit->text());
    for (char& c : name)
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != ' ' && c != '-') c = ' ';
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Takes the default name from the edit as it stands now, which is why it runs before each opening
// of the editor as well as in Prepare. The tags get a fixed sample caller, so expanded text shows
// example values and not those of the entry.
void TGetNewName::RefreshTags() {
    const std::string base = displayBaseName();
    GreetingFrame->DefaultName = base.empty() ? "New" : base;
    SoundFrame->DefaultName = GreetingFrame->DefaultName;
    for (CCallerTags* tags : {greetingTags_.get(), soundTags_.get()}) {
        tags->CallerName = "Sam Taylor";
        tags->Number = "123-555-1212";
        tags->Type = "voice";
    }
    GreetingFrame->Tags = greetingTagList_.get();
    SoundFrame->Tags = soundTagList_.get();
}

// Loads the controls from Entry; Profile and Speech must be set before it, as they are read here.
// Setting the radios already fires their handlers, so the steps at the end settle the final state.
void TGetNewName::Prepare() {
    if (!Entry) return;
    CWaveDevice devices(Profile);
    for (TTGreetingFrame* frame : {GreetingFrame, SoundFrame})
        frame->Speech = Speech;
    GreetingFrame->WaveOutDevice = devices.OutputDeviceId();
    GreetingFrame->WaveInDevice = devices.InputDeviceId();

    (Entry->Key == 1 ? UseNameRadio : UseNumberRadio)->setChecked(true);
    // The template's number is a hint, never a number of its own.
    NumberEdit->setText(blank(Entry->Number) || Entry->Number == kBlankNumber ? QString()
                                                                               : q(Entry->Number));
    CNameEdit->setText(q(Entry->CName));
    RealNameEdit->setText(q(Entry->RealName));

    GreetingFrame->ShowVolume(false);
    GreetingFrame->SetGreetingFile(Entry->Greeting);
    SoundFrame->SetPreset(Entry->Sound);

    // \"Never\" needs its bit set and the notify bit clear; with both bits or neither, the dialog
    // shows \"Notify me\".
    const bool never = (Entry->Action & kActionNeverNotify) && !(Entry->Action & kActionNotifyMe);
    (never ? NeverNotifyRadio : NotifyMeRadio)->setChecked(true);
    // Hang up wins if both bits are set; with neither, a message is taken.
    if (Entry->Action & kActionHangUp)
        HangUpRadio->setChecked(true);
    else if (Entry->Action & kActionGreetingOnly)
        GreetingOnlyRadio->setChecked(true);
    else
        TakeMessageRadio->setChecked(true);
    // A value outside the list falls back to 0, the default: 14 selects \"Never\", but 20 selects
    // \"Use default\". For a caller to hang up on, MessageChoiceClick at the end puts it back to
    // 0.
    RingCombo->setCurrentIndex(Entry->Ring >= 0 && Entry->Ring < RingCombo->count() ? Entry->Ring
                                                                                     : 0);
    fillMailboxes();

    if (Entry->IsCommonFolder()) {
        setWindowTitle("Editing Common Group");
        ShareBox->show();
        buildShareRows(true);
        ApplyShareRule();
        ShareList->setFocus();
    } else {
        setWindowTitle(q("Editing " + Entry->CName));
        if (Entry->IsMember()) {
            // The rows are inverted here: parts the folder imposes end up disabled, the others can
            // be edited.
            buildShareRows(false);
            ApplyShareRule();
        }
        CNameEdit->setFocus();
    }
    RefreshTags();
    KeyChoiceClick();
    MessageChoiceClick();
}

// Leaves only the edit of the chosen key enabled. In a disabled group it does nothing;
// ApplyShareRule calls it again once the group is enabled.
void TGetNewName::KeyChoiceClick() {
    if (!IdentifyGroup->isEnabled()) return;
    const bool byNumber = UseNumberRadio->isChecked();
    NumberEdit->setEnabled(byNumber);
    RealNameEdit->setEnabled(!byNumber);
}

// Hanging up makes the ring count meaningless, so it is reset to the default and locked. The
// earlier ring choice is not restored when the user picks another option.
void TGetNewName::MessageChoiceClick() {
    const bool hangUp = HangUpRadio->isChecked();
    if (hangUp) RingCombo->setCurrentIndex(0);
    RingCombo->setEnabled(!hangUp);
    RingLabel->setEnabled(!hangUp);
}

void TGetNewName::SeeFlashClick() {
    // GetContactsHooks returns a copy, and binding the reference to its member keeps that copy
    // alive for the whole if statement. The popup gets the texts as typed, before any OK; with no
    // hook nothing happens.
    if (const auto& popup = GetContactsHooks().showCallerIdPopup)
        popup(s(CNameEdit->text()), s(NumberEdit->text()), 10, Profile);
}

void TGetNewName::HelpClick() {
    ShowHelp("Phone_book_entry");
}

// Checks first and writes afterwards, so a refused OK leaves the record untouched and the dialog
// open.
void TGetNewName::OKClick() {
    if (!Entry) return;
    // A disabled identity group belongs to a folder that does not share it or a member whose
    // folder imposes it. Then no key is demanded and Entry->Key keeps its value.
    const bool identity = IdentifyGroup->isEnabled();
    if (identity) {
        if (UseNumberRadio->isChecked() && blank(s(NumberEdit->text()))) {
            ShowMsgBox("You must enter a NUMBER to identify this caller", 0, "OK",
                       MsgBoxDefault::Ok, "");
            NumberEdit->setFocus();
            return;
        }
        if (UseNameRadio->isChecked() && blank(s(RealNameEdit->text()))) {
            ShowMsgBox("You must enter the NAME to identify this caller", 0, "OK",
                       MsgBoxDefault::Ok, "");
            RealNameEdit->setFocus();
            return;
        }
    }
    Entry->CName = s(CNameEdit->text());
    Entry->Number = s(NumberEdit->text());
    Entry->RealName = s(RealNameEdit->text());
    // Without a preset from the frame, the record keeps the sound it had.
    if (CAudioPreset* preset = SoundFrame->UpdatePreset()) Entry->Sound.Assign(*preset);
    Entry->Greeting = GreetingFrame->GetGreetingFile();
    if (identity) Entry->Key = UseNumberRadio->isChecked() ? 0 : 1;

    // Built anew from the radios, so other bits do not survive. \"Hang up\" with \"Never notify
    // me\" gives kActionHangUp | kActionNeverNotify; taking a message has no bit of its own.
    Entry->Action = 0;
    if (HangUpRadio->isChecked())
        Entry->Action |= kActionHangUp;
    else if (GreetingOnlyRadio->isChecked())
        Entry->Action |= kActionGreetingOnly;
    Entry->Action |= NotifyMeRadio->isChecked() ? kActionNotifyMe : kActionNeverNotify;
    Entry->Ring = RingCombo->currentIndex() < 0 ? 0 : RingCombo->currentIndex();
    // An unchecked box clears the assignment even though a row may still be selected in the list.
    Entry->GUID = MailboxCheck->isChecked() && MailboxCombo->currentIndex() >= 0
                      ? MailboxGuidAt(MailboxCombo->currentIndex())
                      : std::string();
    // Only a common folder records shared parts: with the name and sound rows checked, the result
    // is kImposeName | kImposeSound. For a member the rows mean the reverse, so they are not read
    // and the value stays 0.
    Entry->Group.GRPS = 0;
    if (Entry->IsCommonFolder())
        for (int i = 0; i < ShareList->topLevelItemCount(); ++i)
            if (ShareList->topLevelItem(i)->checkState(0) == Qt::Checked)
                Entry->Group.GRPS |= ShareList->topLevelItem(i)->data(0, kBitRole).toInt();
    accept();
}
