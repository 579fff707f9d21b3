/*
 * Edits one ring pattern in a modal dialog with a page for the three intervals and a page for what
 * to do with the call. The constructor only builds the widgets; the first show copies the pattern
 * into them through FormShow, and OK copies them back through OKButtonClick. Between those two
 * steps the caller's pattern is untouched, so leaving the dialog any other way needs no undo.
 * EditRingPattern runs the whole cycle and tells the caller whether the pattern was written.
 */
#include "app/ringpatternproperitesform.h"

#include "foundation/core/inifile.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "telephony/ringpattern.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <string>
#include <vector>

namespace {

constexpr int kNameLength = 23;

// A decimal number; text that is no number gives 0.
std::int32_t decimal(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    std::int32_t value = 0;
    const char* end = s.data() + s.size();
    // The whole trimmed text has to be a number that fits 32 bits: " 12 " gives 12 and "-5" gives
    // -5, while "12a", "+5", an empty field and an overflowing number give 0.
    auto [ptr, ec] = std::from_chars(s.data(), end, value);
    return ec == std::errc() && ptr == end ? value : 0;
}

} // namespace

// The pattern and the mailbox list are held by reference, so both have to outlive the dialog.
TRingPatternProperitesForm::TRingPatternProperitesForm(RingPattern& pattern,
                                                       CMailBoxNodes& mailboxes, QWidget* parent)
    : QDialog(parent, Qt::Tool), pattern_(pattern), mailboxes_(mailboxes) {
    setObjectName("RingPatternProperitesForm");
    setWindowTitle("Ring Pattern Properites");
    auto* layout = new QVBoxLayout(this);

    auto* nameRow = new QFormLayout;
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName("NameEdit");
    NameEdit->setToolTip("Just a friendly name you want to use to identify this ring pattern");
    nameRow->addRow("Name of this ring pattern", NameEdit);
    layout->addLayout(nameRow);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    auto* patterns = new QWidget(PageControl1);
    patterns->setObjectName("PatternsTab");
    auto* patternsLayout = new QFormLayout(patterns);
    auto edit = [patterns](const char* name) {
        auto* e = new QLineEdit(patterns);
        e->setObjectName(name);
        return e;
    };
    Pattern1Edit = edit("Pattern1Edit");
    Pattern2Edit = edit("Pattern2Edit");
    Pattern3Edit = edit("Pattern3Edit");
    patternsLayout->addRow("1", Pattern1Edit);
    patternsLayout->addRow("2", Pattern2Edit);
    patternsLayout->addRow("3", Pattern3Edit);
    auto* note = new QLabel("You should acquire these numbers via training. Only modify these if "
                            "you know what your doing.",
                            patterns);
    note->setWordWrap(true);
    patternsLayout->addRow(note);
    PageControl1->addTab(patterns, "Patterns");

    auto* options = new QWidget(PageControl1);
    options->setObjectName("OptionsTab");
    auto* optionsLayout = new QVBoxLayout(options);
    MailboxButton = new QRadioButton("Answer then go to this mailbox.", options);
    MailboxButton->setObjectName("MailboxButton");
    // The three radio buttons share one parent, which makes them exclusive: checking one clears
    // the others. FormShow and OKButtonClick rely on this.
    MailboxButton->setChecked(true);
    MailBoxesComboBox = new QComboBox(options);
    MailBoxesComboBox->setObjectName("MailBoxesComboBox");
    NeverAnswerButton = new QRadioButton("Never answer.", options);
    NeverAnswerButton->setObjectName("NeverAnswerButton");
    FaxLineButton = new QRadioButton("Is my fax line.", options);
    FaxLineButton->setObjectName("FaxLineButton");
    optionsLayout->addWidget(MailboxButton);
    optionsLayout->addWidget(MailBoxesComboBox);
    optionsLayout->addWidget(NeverAnswerButton);
    optionsLayout->addWidget(FaxLineButton);
    auto* answerRow = new QHBoxLayout;
    answerRow->addWidget(new QLabel("Answer on ring", options));
    AnswerOnComboBox = new QComboBox(options);
    AnswerOnComboBox->setObjectName("AnswerOnComboBox");
    // This entry takes index 0, so each later index equals its ring number: index 3 is "3".
    // Loading and saving use the index as the ring without conversion, so an entry put in between
    // would shift the stored values.
    AnswerOnComboBox->addItem("Use Default (leave alone)");
    for (int i = 1; i <= 10; ++i)
        AnswerOnComboBox->addItem(QString::number(i));
    answerRow->addWidget(AnswerOnComboBox, 1);
    SpeedButton1 = new QToolButton(options);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setIcon(formkit::themeIcon("dialog-information"));
    SpeedButton1->setText("?");
    SpeedButton1->setToolTip("Important information about setting the ring to answer on");
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    answerRow->addWidget(SpeedButton1);
    optionsLayout->addLayout(answerRow);
    EnabledButton = new QCheckBox("Is Enabled", options);
    EnabledButton->setObjectName("EnabledButton");
    optionsLayout->addWidget(EnabledButton);
    optionsLayout->addStretch(1);
    PageControl1->addTab(options, "Options");
    layout->addWidget(PageControl1, 1);

    auto* buttons = new QDialogButtonBox(this);
    OKButton = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    CancelButton->setObjectName("CancelButton");
    // The pattern is written before done(1) ends the modal loop, so it is complete when the caller
    // sees the result. Cancel ends with 2 and writes nothing.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        OKButtonClick();
        done(1);
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(2); });
    layout->addWidget(buttons);
}

void TRingPatternProperitesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for instance when it is hidden and shown again.
    // Only the first loads the pattern; a later load would overwrite what the user has typed.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TRingPatternProperitesForm::FormShow() {
    // Set here too, so that a direct call before the first show is not followed by a second load.
    shown_ = true;
    NameEdit->setMaxLength(kNameLength);
    NameEdit->setText(QString::fromStdString(RingPatternName(pattern_)));
    EnabledButton->setChecked(pattern_.Enabled != 0);
    // A stored ring outside the list selects nothing; OK then keeps it.
    AnswerOnComboBox->setCurrentIndex(pattern_.AnswerOnRing >= 0 &&
                                              pattern_.AnswerOnRing < AnswerOnComboBox->count()
                                          ? pattern_.AnswerOnRing
                                          : -1);
    // Never answer wins when both flags are set, and OK then stores that flag alone.
    if (pattern_.Flags & RingPattern::kNeverAnswer)
        NeverAnswerButton->setChecked(true);
    else if (pattern_.Flags & RingPattern::kFaxLine)
        FaxLineButton->setChecked(true);
    else
        MailboxButton->setChecked(true);
    std::vector<std::string> items;
    // The call fills items and returns the position of the pattern's mailbox among them, negative
    // when it is not there. In that case the first mailbox is selected, or none when the list is
    // empty.
    const int found = mailboxes_.FillComboBox("", items, RingPatternMailbox(pattern_));
    MailBoxesComboBox->clear();
    for (const std::string& item : items)
        MailBoxesComboBox->addItem(QString::fromStdString(item));
    MailBoxesComboBox->setCurrentIndex(found >= 0 ? found : items.empty() ? -1 : 0);
    Pattern1Edit->setText(QString::number(pattern_.Interval1));
    Pattern2Edit->setText(QString::number(pattern_.Interval2));
    Pattern3Edit->setText(QString::number(pattern_.Interval3));
}

void TRingPatternProperitesForm::OKButtonClick() {
    SetRingPatternName(pattern_, NameEdit->text().toStdString());
    // The box's index is used directly as an index into the mailbox nodes, so the box has to keep
    // the order in which FillComboBox gave the items; sorting it would store the wrong GUID. With
    // nothing selected the stored mailbox stays. The mailbox is saved whichever radio button is
    // checked, so a choice made under "Never answer" is kept.
    const int index = MailBoxesComboBox->currentIndex();
    if (const CMailBoxNode* mailbox = index >= 0 ? mailboxes_.Items(index) : nullptr)
        SetRingPatternMailbox(pattern_, mailbox->GUID);
    pattern_.Enabled = EnabledButton->isChecked() ? 1 : 0;
    // The flags are built anew, so bits other than these two are dropped. Adding is as good as OR
    // here, since the value starts at 0 and at most one button is checked. Zero stands for
    // answering into the mailbox.
    pattern_.Flags = 0;
    if (NeverAnswerButton->isChecked()) pattern_.Flags += RingPattern::kNeverAnswer;
    if (FaxLineButton->isChecked()) pattern_.Flags += RingPattern::kFaxLine;
    // Index 4 stores ring 4 and index 0 stores the default; -1 leaves the stored ring as it was.
    if (AnswerOnComboBox->currentIndex() >= 0)
        pattern_.AnswerOnRing = AnswerOnComboBox->currentIndex();
    // A field that does not parse stores 0 and does not keep the old interval.
    pattern_.Interval1 = decimal(Pattern1Edit->text());
    pattern_.Interval2 = decimal(Pattern2Edit->text());
    pattern_.Interval3 = decimal(Pattern3Edit->text());
}

void TRingPatternProperitesForm::SpeedButton1Click() {
    ShowPlainBox(IniMiscString("23"), "", kBoxOk);
}

// Blocks until the dialog is closed. Only the OK handler ends it with 1, so true means the pattern
// was written and false that it was left as it was.
bool EditRingPattern(RingPattern& pattern, CMailBoxNodes& mailboxes, QWidget* parent) {
    TRingPatternProperitesForm form(pattern, mailboxes, parent);
    return ExecModal(&form) == 1;
}
