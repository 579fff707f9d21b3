/*
 * Edits one remote option: when it is invoked, by which code, what it does and with which values.
 * The first show copies the option into the controls, and ShowType then rebuilds the value fields
 * for the chosen type, driven by the numbered texts in Strings. Results of the sub-editors wait in
 * PendingValue, PendingPreset and lanFiles_ until OK, when SaveToOption writes the form to Option.
 * Speak, Default and Whole menu run the same SaveToOption on a scratch copy, so they reflect the
 * form and leave Option alone. Option has to be set before the dialog is shown, since nothing is
 * loaded without it.
 */
#include "setup/remotepropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/remote.h"
#include "mailbox/tags.h"
#include "mailbox/tonematch.h"
#include "notify/sendmailobj.h"
#include "notify/yacsetup.h"
#include "setup/editors.h"
#include "setup/mailboxpropertiesform.h"
#include "telephony/audiopreset.h"
#include "telephony/edittextform.h"
#include "telephony/playorsayque.h"
#include "telephony/tsapix.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// Returns the widget it was given, so that making, naming and storing one fit in a single
// statement.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Reads a stored flag as a number: "1" and "-1" are set, while "0", an empty value and text
// without leading digits are not.
bool isSet(const std::string& value) {
    return std::strtol(value.c_str(), nullptr, 10) != 0;
}

// These types share one layout: their value 0 is a mail folder, picked in MailBoxesComboBox.
bool readsMail(int type) {
    return type == ReadUnreadEMail || type == ReadTodaysEMail || type == SearchEMail;
}

// Only plain letters, digits and "-", "_", "{", "}": a GUID read from the mailboxes file names
// a file of the program folder.
bool plainNamePart(const std::string& text) {
    // An empty text is refused too, as it would leave the file name without its distinguishing
    // part. A GUID in braces has 38 characters and fits well within the 64.
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-' || c == '_' || c == '{' || c == '}';
    });
}

constexpr const char* kYacMessage =
    "<name>, called from <number>. This was a <call type> call. You have <#messages> messages";

} // namespace

TRemotePropertiesForm::TRemotePropertiesForm(QWidget* parent) : QDialog(parent) {
    setObjectName("RemotePropertiesForm");
    setWindowTitle("Remote  Properties");
    setWindowFlag(Qt::Tool);
    // The section has to be set before the first ReadString, which looks its number up in it.
    Strings.SetSection(kSection);
    try {
        // The index in TypeTexts is the type number. A throw ends the reading with a message, and
        // the dialog is still built.
        for (int t = 0; t < kTypeCount; ++t) TypeTexts.push_back(ReadString(t));
    } catch (...) {
        ShowMsgBox("Error loading window", 0, "OK", MsgBoxDefault::Ok, "");
    }

    auto* layout = new QVBoxLayout;
    auto* grid = new QGridLayout;
    ComboBox1 = named(new QComboBox, "ComboBox1");
    ComboBox1->addItems({"Enters a code I specify", "Enters this mailbox", "Leaves a message"});
    grid->addWidget(new QLabel("Invoke this option when caller:"), 0, 0);
    grid->addWidget(ComboBox1, 0, 1);
    KeyLabel = named(new QLabel("Code caller must enter"), "KeyLabel");
    KeyEdit = named(new QLineEdit, "KeyEdit");
    KeyEdit->setToolTip("The code to activate this remote option");
    grid->addWidget(KeyLabel, 1, 0);
    grid->addWidget(KeyEdit, 1, 1);
    TypeComboBox = named(new QComboBox, "TypeComboBox");
    TypeComboBox->setMaxVisibleItems(15);
    TypeComboBox->setToolTip("List of remote options");
    grid->addWidget(new QLabel("Do What:"), 2, 0);
    grid->addWidget(TypeComboBox, 2, 1);
    ValueLabel = formkit::valueLabel("ValueLabel", this);
    ValueBrowseButton = named(new QToolButton, "ValueBrowseButton");
    ValueBrowseButton->setText("...");
    ValueEdit = named(new QLineEdit, "ValueEdit");
    ValueEdit->setToolTip("To pick a file use the browse button to the left");
    auto* value = new QHBoxLayout;
    value->addWidget(ValueBrowseButton);
    value->addWidget(ValueEdit);
    grid->addWidget(ValueLabel, 3, 0);
    grid->addLayout(value, 3, 1);
    MailBoxesComboBox = named(new QComboBox, "MailBoxesComboBox");
    grid->addWidget(MailBoxesComboBox, 4, 1);
    Value2Label = formkit::valueLabel("Value2Label", this);
    Value2Edit = named(new QLineEdit, "Value2Edit");
    grid->addWidget(Value2Label, 5, 0);
    grid->addWidget(Value2Edit, 5, 1);
    Value3Label = formkit::valueLabel("Value3Label", this);
    Value3Edit = named(new QLineEdit, "Value3Edit");
    grid->addWidget(Value3Label, 6, 0);
    grid->addWidget(Value3Edit, 6, 1);
    CheckBox1 = named(new QCheckBox, "CheckBox1");
    CheckBox2 = named(new QCheckBox, "CheckBox2");
    grid->addWidget(CheckBox1, 7, 1);
    grid->addWidget(CheckBox2, 8, 1);
    GetPlayOrSayButton = formkit::button("GetPlayOrSayButton", "", this);
    SetupNetworkNotifyButton = formkit::button("SetupNetworkNotifyButton", "", this);
    SetupNetworkNotifyButton->setToolTip("Define the message to send and who to send it to.");
    grid->addWidget(GetPlayOrSayButton, 9, 1);
    grid->addWidget(SetupNetworkNotifyButton, 10, 1);
    HelpLabel = formkit::valueLabel("HelpLabel", this);
    HelpLabel->setWordWrap(true);
    grid->addWidget(HelpLabel, 11, 0, 1, 2);
    layout->addLayout(grid);

    MenuTextButton = formkit::button("MenuTextButton", "Menu text", this);
    MenuTextButton->setCheckable(true);
    layout->addWidget(MenuTextButton, 0, Qt::AlignLeft);
    MenuTextPanel = named(new QWidget, "MenuTextPanel");
    auto* menu = new QHBoxLayout(MenuTextPanel);
    menu->setContentsMargins(0, 0, 0, 0);
    menu->addWidget(new QLabel("Text for remote menu:"));
    MenuTextEdit = named(new QLineEdit, "MenuTextEdit");
    menu->addWidget(MenuTextEdit, 1);
    SpeakButton = formkit::button("SpeakButton", "Speak", this);
    SpeakButton->setToolTip("Hear this menu text spoken");
    DefaultButton = formkit::button("DefaultButton", "Default", this);
    DefaultButton->setToolTip("Use the default text");
    WholeMenuButton = formkit::button("WholeMenuButton", "Whole menu", this);
    WholeMenuButton->setToolTip("See and hear the entire remote options menu");
    menu->addWidget(SpeakButton);
    menu->addWidget(DefaultButton);
    menu->addWidget(WholeMenuButton);
    MenuTextPanel->hide();
    layout->addWidget(MenuTextPanel);

    OKButton = new QPushButton("OK");
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    // Stays off until the option is loaded; FillTypes and the code field decide from then on.
    OKButton->setEnabled(false);
    CancelButton = new QPushButton("Cancel");
    CancelButton->setObjectName("CancelButton");
    HelpButton = new QPushButton("Help");
    HelpButton->setObjectName("HelpButton");
    layout->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                {CancelButton, QDialogButtonBox::RejectRole},
                                                {HelpButton, QDialogButtonBox::HelpRole}}));
    formkit::setDesignedLayout(this, layout, QSize(420, 300));

    connect(OKButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    // A cancelled dialog drops what its editors wrote aside.
    connect(this, &QDialog::rejected, this, [this] { lanFiles_.Discard(); });
    // Cancel only rejects. The dropping hangs on the rejected signal, so that leaving with Escape
    // does it as well.
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("RemoteOptionsTab"); });
    // Only an option invoked by code needs one, so an empty code field blocks OK in that mode
    // alone.
    connect(KeyEdit, &QLineEdit::textChanged, this, [this] {
        if (ComboBox1->currentIndex() == ByKey) OKButton->setEnabled(!KeyEdit->text().isEmpty());
    });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int mode) {
        if (!loaded_) return;
        // The type is noted before FillTypes clears the list. If the new mode does not allow it,
        // SelectType falls back to the first row. Both block the signals of TypeComboBox, so
        // ShowType has to be called here by hand.
        const int type = SelectedType();
        FillTypes(mode);
        SelectType(type);
        ShowType();
    });
    connect(TypeComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (loaded_) ShowType();
    });
    connect(MenuTextButton, &QPushButton::toggled, this, [this](bool on) {
        MenuTextPanel->setVisible(on);
        ShowType();
    });
    connect(MenuTextEdit, &QLineEdit::textChanged, this, [this] { updateSpeak(); });
    connect(ValueBrowseButton, &QToolButton::clicked, this, [this] { BrowseClick(); });
    connect(GetPlayOrSayButton, &QPushButton::clicked, this, [this] { GetPlayOrSayButtonClick(); });
    connect(SetupNetworkNotifyButton, &QPushButton::clicked, this,
            [this] { SetupNetworkNotifyButtonClick(); });
    connect(SpeakButton, &QPushButton::clicked, this, [this] { SpeakButtonClick(); });
    connect(DefaultButton, &QPushButton::clicked, this, [this] { DefaultButtonClick(); });
    connect(WholeMenuButton, &QPushButton::clicked, this, [this] { WholeMenuButtonClick(); });
}

TRemotePropertiesForm::~TRemotePropertiesForm() = default;

// Gives 1 for OK and 2 for every other way out.
int TRemotePropertiesForm::ShowModal() {
    return ExecModal(this) == QDialog::Accepted ? 1 : 2;
}

// A text that carries "INIError:" is logged but still returned, so the caller shows it in place of
// the wanted one.
std::string TRemotePropertiesForm::ReadString(int n) {
    const std::string text = Strings.ReadNumbered(n);
    if (text.find("INIError:") != std::string::npos) WriteDebugLine(text);
    return text;
}

// Reads one named part of a type's text, such as "C1" for the caption of its first field. ShowType
// takes an empty part to mean that the type has no such control.
std::string TRemotePropertiesForm::TypeText(int type, const char* name) {
    return Strings.ReadNumberedValue(type, name);
}

// Falls back to "Default" both without a mailbox list and with a list whose profile is empty.
std::string TRemotePropertiesForm::profile() const {
    return Mailboxes && !Mailboxes->Profile().empty() ? Mailboxes->Profile() : "Default";
}

void TRemotePropertiesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loads once, so a later show keeps what the user has typed. Without an Option loaded_ stays
    // false and the next show tries again.
    if (!loaded_) LoadFromOption();
}

void TRemotePropertiesForm::closeEvent(QCloseEvent* event) {
    // An exception from stopping the speech is swallowed, because the mail reader must still be
    // released and the window must still close.
    try {
        if (Speech) Speech->Stop();
    } catch (...) {
    }
    MailReader.reset();
    QDialog::closeEvent(event);
}

// --- Showing ----------------------------------------------------------------------------------

void TRemotePropertiesForm::LoadFromOption() {
    if (!Option) return;
    {
        const QSignalBlocker block(ComboBox1);
        // A stored IV outside 0 to 2 has no row, so it is shown as the first one.
        ComboBox1->setCurrentIndex(Option->IV >= 0 && Option->IV <= 2 ? Option->IV : 0);
    }
    // The list has to be filled before SelectType, which searches it for the stored type.
    FillTypes(ComboBox1->currentIndex());
    KeyEdit->setText(QString::fromStdString(Option->KY));
    // Set here as well as in the textChanged handler, since setting a text equal to the present
    // one sends no signal.
    if (ComboBox1->currentIndex() == ByKey) OKButton->setEnabled(!Option->KY.empty());
    SelectType(Option->Type);
    const QString hint = QString::fromStdString(ReadString(36));
    MenuTextButton->setToolTip(hint);
    MenuTextEdit->setToolTip(hint);
    // ShowType returns at once while this is false, so it is set just before the first call. Until
    // then the handlers of both combo boxes also do nothing.
    loaded_ = true;
    ShowType();
}

// Rebuilds the type list for one way of invoking, and with it the code row and the OK button. The
// former selection is lost and no signal is sent, so the caller follows with SelectType and
// ShowType.
void TRemotePropertiesForm::FillTypes(int mode) {
    const QSignalBlocker block(TypeComboBox);
    TypeComboBox->clear();
    std::vector<std::pair<std::string, int>> rows;
    for (int t = 0; t < kTypeCount; ++t) {
        // A fresh CRemote is asked for each type number, so the rules on what is allowed when, and
        // the names, stay in that class.
        CRemote probe;
        probe.Type = t;
        if (probe.AllowedWhen(mode)) rows.emplace_back(probe.TypeName(), t);
    }
    // Sorted as the user reads the list, without regard to case; types with equal names stay in
    // the order of their numbers.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a.first).compare(QString::fromStdString(b.first),
                                                       Qt::CaseInsensitive) < 0;
    });
    // The type number travels as item data, because after the filtering and sorting a row says
    // nothing about the type.
    for (const auto& [name, type] : rows) TypeComboBox->addItem(QString::fromStdString(name), type);
    KeyLabel->setVisible(mode == ByKey);
    KeyEdit->setVisible(mode == ByKey);
    if (mode != ByKey)
        OKButton->setEnabled(true);
    else
        OKButton->setEnabled(!KeyEdit->text().isEmpty());
}

// Selects silently. A type that is not in the list gives the first row, and an empty list gives
// -1; the caller then runs ShowType for whatever was selected.
void TRemotePropertiesForm::SelectType(int type) {
    const QSignalBlocker block(TypeComboBox);
    const int row = TypeComboBox->findData(type);
    TypeComboBox->setCurrentIndex(row >= 0 ? row : (TypeComboBox->count() > 0 ? 0 : -1));
}

// Gives -1 when no row is selected; ShowType then leaves the value fields hidden and
// ValidateOption refuses to save.
int TRemotePropertiesForm::SelectedType() const {
    const int row = TypeComboBox->currentIndex();
    return row < 0 ? -1 : TypeComboBox->itemData(row).toInt();
}

void TRemotePropertiesForm::updateSpeak() {
    SpeakButton->setEnabled(Speech && !MenuTextEdit->text().isEmpty());
}

// Hides all value controls and then shows those that the selected type has texts for, filled from
// Option where the types agree. It runs after loading and after each change of mode or type.
// showing_ counts the runs under way, and every way out past the increment takes one off again.
void TRemotePropertiesForm::ShowType() {
    if (!Option || !loaded_) return;
    ++showing_;
    try {
        // A value set up for the type shown before must not be saved under the new one.
        PendingValue.clear();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ValueLabel, ValueEdit, ValueBrowseButton, Value2Label, Value2Edit, Value3Label,
                 Value3Edit, MailBoxesComboBox, CheckBox1, CheckBox2, GetPlayOrSayButton,
                 SetupNetworkNotifyButton})
            w->hide();
        const int type = SelectedType();
        if (type < 0) {
            --showing_;
            return;
        }
        const std::string cb1 = TypeText(type, "CB1");
        const std::string c1 = TypeText(type, "C1");
        const std::string c2 = TypeText(type, "C2");
        const std::string c3 = TypeText(type, "C3");
        const std::string b1 = TypeText(type, "B1");
        const std::string b2 = TypeText(type, "B2");
        const std::string ps1 = TypeText(type, "PS1");
        const std::string blan = TypeText(type, "BLAN");
        std::string help = TypeText(type, "D1");
        if (ComboBox1->currentIndex() != ByKey && IsOwnerRemoteOption(type))
            help += " Chosen this way it runs for every caller, who need not enter the access "
                    "code.";
        HelpLabel->setText(QString::fromStdString(help));
        MenuTextEdit->setText(QString::fromStdString(Option->GetMenuText()));
        // The option's values while it keeps its type; a new type starts empty.
        const bool same = type == Option->Type;
        // With an option stored as DialThis and value 0 "123", the field shows "123" for DialThis
        // and is empty for ForwardCall. Going back to DialThis brings "123" back, because Option
        // itself changes only on OK.
        const auto value = [&](int n) { return same ? Option->GetValue(n) : std::string(); };
        if (readsMail(type)) {
            ValueLabel->setText(QString::fromStdString(cb1));
            ValueLabel->show();
            // FillMailFolders fails only when there is no mail reader, and the choice then moves
            // to the first row. That row must not be a mail type itself, or the second run would
            // end up here again.
            if (!FillMailFolders() && showing_ == 1 && TypeComboBox->count() > 0 &&
                !readsMail(TypeComboBox->itemData(0).toInt())) {
                SelectType(TypeComboBox->itemData(0).toInt());
                // The count goes down first, because the run that follows counts itself and this
                // one returns without reaching the end.
                --showing_;
                ShowType();
                return;
            }
        } else if (type == GoToMailBox) {
            ValueLabel->setText(QString::fromStdString(cb1));
            ValueLabel->show();
            MailBoxesComboBox->clear();
            // targets_ is filled in step with the rows, as leaving out the own mailbox shifts them
            // against Mailboxes. With Home, Work and Fax, and Work being edited, row 1 is Fax
            // although its index in Mailboxes is 2. SaveToOption relies on this to turn a row into
            // a mailbox.
            targets_.clear();
            int selected = -1;
            if (Mailboxes)
                for (int i = 0; i < Mailboxes->Count(); ++i) {
                    CMailBoxNode* m = Mailboxes->Items(i);
                    if (m == Mailbox) continue;
                    // Taken before the push, so the size is the row this mailbox is about to get.
                    // The first match wins.
                    if (selected < 0 && m->GUID == value(0)) selected = int(targets_.size());
                    targets_.push_back(m);
                    MailBoxesComboBox->addItem(QString::fromStdString(m->Name));
                }
            MailBoxesComboBox->setCurrentIndex(selected >= 0 ? selected : (targets_.empty() ? -1 : 0));
            MailBoxesComboBox->show();
        } else if (type == LANNotify || type == SendEMail) {
            // These two have no field to type in. The stored value is held here, so that OK
            // without a visit to the editor writes the same text back.
            PendingValue = value(0);
        } else if (!c1.empty()) {
            ValueLabel->setText(QString::fromStdString(c1));
            ValueLabel->show();
            ValueEdit->setText(QString::fromStdString(value(0)));
            ValueEdit->show();
            // Only these two types hold a file in value 0, and BrowseClick handles no others.
            ValueBrowseButton->setVisible(type == RunProgram || type == RecordFile);
        }
        if (!c2.empty()) {
            Value2Label->setText(QString::fromStdString(c2));
            Value2Label->show();
            Value2Edit->setText(QString::fromStdString(value(1)));
            Value2Edit->show();
        }
        if (!c3.empty()) {
            Value3Label->setText(QString::fromStdString(c3));
            Value3Label->show();
            Value3Edit->setText(QString::fromStdString(value(2)));
            Value3Edit->show();
        }
        CheckBox1->setText(QString::fromStdString(b1));
        CheckBox1->setVisible(!b1.empty());
        CheckBox2->setText(QString::fromStdString(b2));
        CheckBox2->setVisible(!b2.empty());
        GetPlayOrSayButton->setText(QString::fromStdString(ps1));
        GetPlayOrSayButton->setVisible(!ps1.empty());
        SetupNetworkNotifyButton->setText(QString::fromStdString(blan));
        SetupNetworkNotifyButton->setVisible(!blan.empty());
        // The first box is value 1 for most of its types. SearchEMail keeps it in value 3, because
        // its values 1 and 2 are the two text fields. The default case clears the box, so that a
        // tick from the type shown before does not linger.
        switch (type) {
        case RunProgram:
        case DialThis:
        case ForwardCall:
        case RecordGreeting:
        case RecordFile:
            CheckBox1->setChecked(isSet(value(1)));
            break;
        case SearchEMail:
            CheckBox1->setChecked(isSet(value(3)));
            break;
        default:
            CheckBox1->setChecked(false);
            break;
        }
        CheckBox2->setChecked((type == ForwardCall || type == RecordFile) && isSet(value(2)));
        updateSpeak();
    } catch (...) {
        ShowMsgBox("Error updating window", 0, "OK", MsgBoxDefault::Ok, "");
    }
    // Lies after the catch, so the count is also taken back when filling the controls threw.
    --showing_;
}

// Fills the box with the folder names of the mail reader. False means that there is no reader; a
// reader without folders gives a message and true, so the type stays selected, but ValidateOption
// then refuses OK.
bool TRemotePropertiesForm::FillMailFolders() {
    MailBoxesComboBox->clear();
    MailBoxesComboBox->show();
    // Made on first need and kept for later type changes, until closeEvent releases it.
    if (!MailReader) MailReader = CreateMailoxServer();
    if (!MailReader) {
        ShowMsgBox(ReadString(117), 0, "OK", MsgBoxDefault::Ok, "");
        return false;
    }
    MailReader->set_Visible(1);
    long count = 0;
    // A failed call counts as no folders, whatever it left in count.
    if (!MailReader->GetFolders(count)) count = 0;
    // Any mail type will do here, so changing from ReadUnreadEMail to SearchEMail keeps the stored
    // folder selected, unlike the other values, which start empty.
    const std::string wanted = Option && readsMail(Option->Type) ? Option->GetValue(0) : "";
    int selected = -1;
    for (long i = 0; i < count; ++i) {
        std::string name;
        // Folders whose name cannot be read get no row, so the selection is taken from the row
        // count and not from i. If folder 0 is unreadable and folder 1 is the wanted one, it is
        // row 0.
        if (!MailReader->GetFolderName(i, name)) continue;
        if (selected < 0 && CTString::EqualsNoCase(name, wanted)) selected = MailBoxesComboBox->count();
        MailBoxesComboBox->addItem(QString::fromStdString(name));
    }
    if (MailBoxesComboBox->count() == 0) {
        ShowMsgBox(ReadString(118), 0, "OK", MsgBoxDefault::Ok, "");
        return true;
    }
    MailBoxesComboBox->setCurrentIndex(selected >= 0 ? selected : 0);
    return true;
}

// --- Saving -----------------------------------------------------------------------------------

bool TRemotePropertiesForm::ValidateOption() {
    // Covers a reader that offered no folders: the box is then empty and there is nothing to save
    // as value 0.
    if (readsMail(SelectedType()) && MailBoxesComboBox->currentText().isEmpty()) {
        ShowMsgBox(ReadString(129), 0, "OK", MsgBoxDefault::Ok, "");
        return false;
    }
    return SelectedType() >= 0;
}

// Writes the form into the option it is given, which is Option on OK and a scratch copy for the
// menu buttons. Which value number holds which control has to agree with ShowType, or a saved
// option comes back with its fields mixed up.
void TRemotePropertiesForm::SaveToOption(CRemote& option) {
    const int type = SelectedType();
    option.SetType(type);
    option.SetKey(KeyEdit->text().toStdString());
    option.SetMenuText(MenuTextEdit->text().toStdString());
    option.SetInvoke(ComboBox1->currentIndex());
    // Writes the "1" or "0" that isSet reads back.
    const auto flag = [](QCheckBox* box) { return std::string(box->isChecked() ? "1" : "0"); };
    switch (type) {
    case GoToMailBox: {
        const int row = MailBoxesComboBox->currentIndex();
        // The row is -1 when there is no other mailbox to go to, and value 0 is then not written.
        if (row >= 0 && row < int(targets_.size())) option.SetValue(0, targets_[std::size_t(row)]->GUID);
        break;
    }
    case ReadUnreadEMail:
    case ReadTodaysEMail:
        option.SetValue(0, MailBoxesComboBox->currentText().toStdString());
        break;
    case SearchEMail:
        option.SetValue(0, MailBoxesComboBox->currentText().toStdString());
        option.SetValue(1, Value2Edit->text().toStdString());
        option.SetValue(2, Value3Edit->text().toStdString());
        option.SetValue(3, flag(CheckBox1));
        break;
    case ForwardCall:
    case RecordFile:
        option.SetValue(0, ValueEdit->text().toStdString());
        option.SetValue(1, flag(CheckBox1));
        option.SetValue(2, flag(CheckBox2));
        break;
    case RunProgram:
    case DialThis:
        option.SetValue(0, ValueEdit->text().toStdString());
        option.SetValue(1, flag(CheckBox1));
        break;
    case RecordGreeting:
        option.SetValue(1, flag(CheckBox1));
        break;
    case PlayOrSayHere:
        // Empty means that no preset was confirmed in this dialog, so the stored one is left as it
        // is.
        if (!PendingPreset.empty()) option.SetValue(0, PendingPreset);
        break;
    case LANNotify:
    case SendEMail:
        option.SetValue(0, PendingValue);
        break;
    case YACMessage:
        // Not set up in this dialog: the stored settings stay.
        if (!PendingValue.empty()) option.SetValue(1, PendingValue);
        break;
    default:
        break;
    }
}

void TRemotePropertiesForm::OkButtonClick() {
    // A refused option leaves the dialog open with everything typed still in place.
    if (!Option || !ValidateOption()) return;
    QString unsaved;
    // Puts the LAN target files in place before the option that names them is saved. If that
    // fails, the user is told which file it was, and the option is saved all the same.
    if (!lanFiles_.Commit(&unsaved))
        ShowMsgBox("The LAN targets could not be saved to \"" + unsaved.toStdString() + "\".", 0,
                   "OK", MsgBoxDefault::Ok, "");
    SaveToOption(*Option);
    accept();
}

// --- Buttons ----------------------------------------------------------------------------------

void TRemotePropertiesForm::BrowseClick() {
    // In an unattended run nobody would be there to answer a file dialog.
    if (UnattendedRun()) return;
    const int type = SelectedType();
    if (type == RecordFile) {
        // A name in "Greetings"; the file is made by the recording.
        const std::string folder = CTFile().AppFolder() + "Greetings";
        QFileDialog dialog(this, "Record to", QString::fromStdString(folder));
        // The stored filter separates its entries with "|", while Qt expects ";;": "Waves
        // (*.wav)|All (*)" becomes "Waves (*.wav);;All (*)".
        dialog.setNameFilter(QString::fromStdString(ReadString(32)).replace('|', ";;"));
        // AnyFile accepts a name that does not exist yet. An existing one is taken without a
        // question about overwriting, since choosing it here writes nothing.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (ExecModal(&dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            ValueEdit->setText(dialog.selectedFiles().front());
    } else if (type == RunProgram) {
        QFileDialog dialog(this, "Program", "/");
        dialog.setFileMode(QFileDialog::ExistingFile);
        // AllDirs keeps the folders listed, so that the user can still move through them while the
        // files are filtered.
        dialog.setFilter(QDir::Files | QDir::Executable | QDir::AllDirs | QDir::NoDotAndDotDot);
        if (ExecModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        const QString file = dialog.selectedFiles().front();
        // The filter governs what is listed, so the chosen file is checked once more before it
        // becomes the value.
        if (!QFileInfo(file).isExecutable()) {
            ShowMsgBox("That file is not a program.", 0, "OK", MsgBoxDefault::Ok, "");
            return;
        }
        ValueEdit->setText(file);
    }
}

// One button with two uses: for PlayOrSayHere it edits the preset, and for other types it shows
// the remote menu as the mailbox has it stored, without the changes made in this form.
void TRemotePropertiesForm::GetPlayOrSayButtonClick() {
    if (!Option) return;
    if (SelectedType() == PlayOrSayHere) {
        // Starts from the preset confirmed earlier in this dialog, else from the stored one if the
        // option already has this type, else from an empty one.
        CAudioPreset preset(PendingPreset.empty()
                                ? (Option->Type == PlayOrSayHere ? Option->GetValue(0) : "")
                                : PendingPreset);
        CMailboxTags tags;
        if (Mailbox) Mailbox->FillTags(tags);
        tags.SampleText = ReadString(35);
        const int waveOut = Speech ? Speech->m_nWaveOutId : -1;
        MailboxTagList list(tags);
        // Only a result of 1 is kept, so leaving the editor any other way keeps the earlier
        // preset.
        if (EditPlayOrSayPreset(preset, &list, "Play or Say", this, waveOut, Speech) == 1)
            PendingPreset = preset.Format();
        return;
    }
    if (!Mailbox) return;
    CMailboxTags tags;
    Mailbox->FillTags(tags);
    MailboxTagList list(tags);
    std::string mode = "playonly";
    EditText(Mailbox->Remotes.MenuText(), &list, Speech, mode);
}

// Opens the editor that belongs to the selected type, taken from setupEditors; where that editor
// is not set the button does nothing. A confirmed result goes to PendingValue and reaches Option
// only through OK.
void TRemotePropertiesForm::SetupNetworkNotifyButtonClick() {
    if (!Option || !Mailbox) return;
    const SetupEditors& editors = setupEditors();
    switch (SelectedType()) {
    case SendEMail: {
        if (!editors.EditMail) return;
        CSendMailObj settings;
        const std::string stored = PendingValue.empty() && Option->Type == SendEMail
                                       ? Option->GetValue(0)
                                       : PendingValue;
        // With nothing stored yet, the editor starts from the mailbox's own mail settings, so the
        // user need not enter them again.
        settings.FromText(stored.empty() ? Mailbox->MailObj : stored);
        if (editors.EditMail(this, settings, profile())) PendingValue = settings.ToText();
        break;
    }
    case LANNotify: {
        if (!editors.EditLanTargets) return;
        LanTargetsEdit edit;
        edit.Mode = 2;
        std::string target = PendingValue;
        // A target file that still exists is edited again; otherwise a new name is made. For the
        // GUID "{12AB}" the name asked for is "REMOTE-LAN-NOTIFY-{12AB}.xml" in the "Messages"
        // folder.
        if (target.empty() || !CTFile::FileExists(target)) {
            // Checked before the folder is made, because the GUID becomes part of the file name.
            if (!plainNamePart(Mailbox->GUID)) {
                ShowMsgBox("This mailbox's identifier cannot name a file, so no network "
                           "notification can be set up for it.",
                           0, "OK", MsgBoxDefault::Ok, "");
                return;
            }
            CTFile files;
            const std::string folder = files.AppFolder() + "Messages";
            files.MakeFolder(folder);
            target = CTFile::UniqueFileName("REMOTE-LAN-NOTIFY-" + Mailbox->GUID + ".xml", "xml",
                                            folder);
        }
        edit.TargetFile = QString::fromStdString(target);
        edit.CallerName = "Some Caller";
        edit.CallerNumber = "409-555-1212";
        edit.MailboxName = QString::fromStdString(Mailbox->Name);
        // The work file keeps the edits apart from the target until OK commits them or a cancel
        // drops them.
        edit.WorkFile = lanFiles_.WorkFileFor(edit.TargetFile);
        // The option stores the path of the file and not the targets themselves.
        if (editors.EditLanTargets(this, edit)) PendingValue = edit.TargetFile.toStdString();
        break;
    }
    case YACMessage: {
        if (!editors.EditYac) return;
        CYacSetup setup;
        // This type keeps its settings in value 1 and not in value 0, just as SaveToOption writes
        // them.
        const std::string stored = PendingValue.empty() ? Option->GetValue(1) : PendingValue;
        setup.FromText(stored);
        if (editors.EditYac(this, setup, kYacMessage)) PendingValue = setup.ToText();
        break;
    }
    default:
        break;
    }
}

void TRemotePropertiesForm::SpeakButtonClick() {
    if (!Speech || !Option) return;
    // The copy takes the form as it stands, so the user hears the text just typed without having
    // saved it.
    CRemote scratch(*Option);
    SaveToOption(scratch);
    Speech->Speak(scratch.MenuPrompt());
}

void TRemotePropertiesForm::DefaultButtonClick() {
    if (!Option) return;
    // The form is saved into the copy first, so the default text is that of the type now selected
    // and not of the stored one. It goes only into the edit field, where it can still be changed.
    CRemote scratch(*Option);
    SaveToOption(scratch);
    MenuTextEdit->setText(QString::fromStdString(scratch.DefaultMenuText()));
}

void TRemotePropertiesForm::WholeMenuButtonClick() {
    if (!Option) return;
    CRemotes menu;
    // The stored options are copied over as text into a list of their own, so that adding the
    // edited one below does not alter the mailbox. Without a mailbox the menu consists of this
    // option alone.
    if (Mailbox) menu.SetText(Mailbox->Remotes.GetText());
    CRemote scratch(*Option);
    SaveToOption(scratch);
    menu.AddCopy(scratch);
    CMailboxTags tags;
    if (Mailbox) Mailbox->FillTags(tags);
    MailboxTagList list(tags);
    std::string mode = "playonly";
    EditText(menu.MenuText(), &list, Speech, mode);
}
