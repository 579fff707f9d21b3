/*
 * Edits the site name, URL template and test number of one profile's web lookup. The first show
 * fills the edits from the settings and turns the entries of "lookup.ini" into preset buttons. A
 * preset click or typing changes only the edits; the test button works from them directly, and OK
 * writes them to the profile's registry key. SetProfile therefore has to be called before the
 * window first shows.
 */
#include "contacts/lookupsetupform.h"

#include "contacts/weblookup.h"
#include "foundation/core/inifile.h"
#include "foundation/core/registry.h"
#include "foundation/gui/formkit.h"
#include "platform/safeformat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Limit in bytes for a preset's name and for its URL; FormShow cuts longer text to this length.
constexpr std::size_t kMaxPresetText = 511;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Gives a registry object already set to the profile's subkey, so reading in FormShow and writing
// in OKButtonClick use the same place.
CRegistry profileKey(const std::string& profile) {
    CRegistry registry;
    registry.SetSubKey(profile);
    return registry;
}

QLineEdit* edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

} // namespace

// Only builds the widgets. No setting is read here, because the profile is still "Default" at this
// point.
TLookupSetupForm::TLookupSetupForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TLookupSetupForm");
    setWindowTitle("Lookup name setup");

    LookupMenuName = edit("LookupMenuName", this);
    LookupURL = edit("LookupURL", this);
    AreaCodeEdit = edit("AreaCodeEdit", this);
    PrefixEdit = edit("PrefixEdit", this);
    NumberEdit = edit("NumberEdit", this);
    AreaCodeEdit->setMaximumWidth(60);
    PrefixEdit->setMaximumWidth(60);
    NumberEdit->setMaximumWidth(80);
    TestButton = formkit::button("TestButton", "Test", this);
    TestButton->setToolTip("Test the URL using the number to the left");

    auto* content = new QVBoxLayout;
    auto* about = new QLabel("The lookup name allows you to cross reference a phone number to a "
                             "name via a Web site.",
                             this);
    about->setWordWrap(true);
    content->addWidget(about);
    content->addWidget(new QLabel("Name of the Web site you are going to use", this));
    content->addWidget(LookupMenuName);
    content->addWidget(new QLabel("The formatted URL ", this));
    content->addWidget(LookupURL);
    auto* test = new QHBoxLayout;
    test->addWidget(AreaCodeEdit);
    test->addWidget(PrefixEdit);
    test->addWidget(NumberEdit);
    test->addWidget(TestButton);
    test->addStretch(1);
    content->addLayout(test);

    auto* presets = new QGroupBox("Use one these predefined sites", this);
    presets->setObjectName("PresetBox");
    auto* grid = new QGridLayout(presets);
    // The buttons start hidden, and FormShow reveals those that have a preset. Object names count
    // from 1 and indexes from 0: i = 4 is "Button5", in row 1, column 1 of the three-column grid.
    for (int i = 0; i < kPresetButtons; ++i) {
        const std::string name = platform::safeFormat("Button%d", i + 1);
        Buttons[i] = formkit::button(name.c_str(), {}, presets);
        Buttons[i]->setVisible(false);
        grid->addWidget(Buttons[i], i / 3, i % 3);
        // The index is captured by value, since i is gone by the time of a click.
        connect(Buttons[i], &QPushButton::clicked, this, [this, i] { PresetClick(i); });
    }
    content->addWidget(presets);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    content->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                 {CancelButton, QDialogButtonBox::RejectRole}}));
    formkit::setDesignedLayout(this, content, QSize(440, 300));

    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The edits are filled before the base class handles the event; shown_ keeps a later show, such as
// after minimising, from overwriting what the user typed.
void TLookupSetupForm::showEvent(QShowEvent* event) {
    if (!shown_) FormShow();
    QDialog::showEvent(event);
}

void TLookupSetupForm::FormShow() {
    shown_ = true;
    // The number is left empty because only the site name and the template are read from this
    // object.
    const CWebLookup lookup(profile_, "");
    LookupMenuName->setText(q(lookup.SiteName()));
    LookupURL->setText(q(lookup.Template()));
    CRegistry reg = profileKey(profile_);
    AreaCodeEdit->setText(q(reg.ReadStringDefault("LUAreacode", kDefaultAreaCode)));
    PrefixEdit->setText(q(reg.ReadStringDefault("LUPrefix", kDefaultPrefix)));
    NumberEdit->setText(q(reg.ReadStringDefault("LUNumber", kDefaultNumber)));

    templates_.clear();
    for (QPushButton* b : Buttons)
        b->setVisible(false);
    CINIFile ini("lookup.ini");
    // Entries are numbered from 1 and reading stops at the first missing or empty name: with
    // Name1, Name2 and Name4 in the file, two presets are loaded.
    for (int n = 1;; ++n) {
        std::string name = ini.ReadText("Names", platform::safeFormat("Name%d", n));
        if (name.empty()) break;
        std::string url = ini.ReadText("URLS", platform::safeFormat("url%d", n));
        if (name.size() > kMaxPresetText) name.resize(kMaxPresetText);
        if (url.size() > kMaxPresetText) url.resize(kMaxPresetText);
        // Presets past the sixth are kept in templates_ but get no button.
        if (n <= kPresetButtons) {
            Buttons[n - 1]->setText(q(name));
            Buttons[n - 1]->setVisible(true);
        }
        // Added even when the URL is empty, so that templates_[n - 1] keeps matching Buttons[n -
        // 1].
        templates_.push_back(url);
    }
}

void TLookupSetupForm::PresetClick(int index) {
    // Guards against an index without a button or without a loaded template; such a call changes
    // nothing.
    if (index < 0 || index >= kPresetButtons || index >= int(templates_.size())) return;
    LookupMenuName->setText(Buttons[index]->text());
    LookupURL->setText(q(templates_[std::size_t(index)]));
}

// Joins the three parts without separators, so the defaults give "2025550143". The template comes
// from the edit and replaces the profile's one in this lookup object, which lets a URL be tried
// before OK stores it.
void TLookupSetupForm::TestButtonClick() {
    const std::string number =
        (AreaCodeEdit->text() + PrefixEdit->text() + NumberEdit->text()).toStdString();
    CWebLookup lookup(profile_, number);
    lookup.SetTemplate(LookupURL->text().toStdString());
    lookup.Open();
}

// The parts of the test number are stored too, so they return the next time the form is filled.
// The values are written as typed, with no check of the URL. Cancel goes straight to reject and
// skips these writes.
void TLookupSetupForm::OKButtonClick() {
    CRegistry reg = profileKey(profile_);
    reg.WriteString("LUName", LookupMenuName->text().toStdString());
    reg.WriteString("LUURL", LookupURL->text().toStdString());
    reg.WriteString("LUAreacode", AreaCodeEdit->text().toStdString());
    reg.WriteString("LUPrefix", PrefixEdit->text().toStdString());
    reg.WriteString("LUNumber", NumberEdit->text().toStdString());
    accept();
}

void TLookupSetupForm::done(int result) {
    templates_.clear();
    QDialog::done(result);
}
