/*
 * Stores speed-dial buttons in the registry, one key per profile and button, and lets the user
 * edit one of them in a dialog. A caller passes the profile first, because every key path is built
 * from it, then loads a button into Label and Number. Showing the dialog copies these fields into
 * the edits, and OK copies the edits back. Nothing reaches the registry until the caller then
 * calls SaveButton.
 */
#include "contacts/speeddial.h"

#include "foundation/core/registry.h"
#include "foundation/gui/formkit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Expands %s and %d in one pass and copies any other character as it is. Inserted profile text is
// not scanned again, so a "%d" inside a profile name stays literal. With profile "Home" and n 7,
// "%s\\SD\\%d" gives "Home\SD\7".
std::string fill(const char* format, const std::string& profile, int n) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += profile;
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(n);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

CRegistry buttonKey(const std::string& profile, int n) {
    CRegistry reg;
    reg.SetBasePath(SpeedDialKey(profile, n));
    return reg;
}

} // namespace

std::string SpeedDialKey(const std::string& profile, int button) {
    return fill(TTGetSpeedDial::kKeyFormat, profile, button);
}

TTGetSpeedDial::TTGetSpeedDial(QWidget* parent) : QDialog(parent) {
    setObjectName("TGetSpeedDial");
    setWindowTitle("Speed Dial");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* labelCaption = new QLabel("Button Label:", this);
    ButtonLabelEdit = new QLineEdit(this);
    ButtonLabelEdit->setObjectName("ButtonLabelEdit");
    ButtonLabelEdit->setToolTip("The text you want on the button");
    auto* numberCaption = new QLabel("Number:", this);
    SpeedDialNumberEdit = new QLineEdit(this);
    SpeedDialNumberEdit->setObjectName("SpeedDialNumberEdit");
    SpeedDialNumberEdit->setToolTip("The number to dial ");
    OKButton = formkit::button("OKButton", "OK", this);
    OKButton->setDefault(true);
    CancelButton = formkit::button("CancelButton", "Cancel", this);
    connect(OKButton, &QPushButton::clicked, this, &TTGetSpeedDial::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TTGetSpeedDial::reject);
    auto* layout = new QVBoxLayout;
    layout->addLayout(formkit::fieldRow(labelCaption, ButtonLabelEdit));
    layout->addLayout(formkit::fieldRow(numberCaption, SpeedDialNumberEdit));
    layout->addWidget(formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                                {CancelButton, QDialogButtonBox::RejectRole}}));
    formkit::setDesignedLayout(this, layout, QSize(260, 120));
}

std::string TTGetSpeedDial::SetProfile(const std::string& profile) {
    // Must be set before the import, which builds both its old and its new keys from Profile.
    Profile = profile;
    ImportOldButtons();
    return Profile;
}

int TTGetSpeedDial::LoadButton(int n) {
    CRegistry reg = buttonKey(Profile, n);
    Label = reg.ReadString("Button Label");
    Number = reg.ReadString("Number");
    ButtonNumber = std::int16_t(n);
    return n;
}

int TTGetSpeedDial::SaveButton(int n, const std::string& label, const std::string& number) {
    CRegistry reg = buttonKey(Profile, n);
    reg.WriteString("Button Label", label);
    reg.WriteString("Number", number);
    return 1;
}

void TTGetSpeedDial::ImportOldButtons() {
    CRegistry settings;
    settings.SetBasePath(std::string(CRegistry::kSettingsKey) + Profile + "\\");
    // SetProfile gets here on every call; this flag ends all but the first run for a profile.
    if (settings.ReadInt("SpdUpdate", "0") != 0) return;
    // Set before the copying, so that a later call cannot write old values over buttons the user
    // has since edited.
    settings.WriteString("SpdUpdate", "1");
    for (int i = 0; i < kButtons; ++i) {
        const std::string oldKey = fill(kOldKeyFormat, Profile, i);
        // A missing old key leaves the new button untouched instead of blanking it.
        if (!CRegistry::KeyExists(oldKey, HKEY_LOCAL_MACHINE)) continue;
        CRegistry old(HKEY_LOCAL_MACHINE);
        old.SetBasePath(oldKey);
        // The older product counted its buttons from 0.
        SaveButton(i + 1, old.ReadString("Button Label"), old.ReadString("Number"));
    }
}

void TTGetSpeedDial::showEvent(QShowEvent* event) {
    // Filled at show time, so LoadButton has to come before the dialog is shown.
    ButtonLabelEdit->setText(QString::fromStdString(Label));
    SpeedDialNumberEdit->setText(QString::fromStdString(Number));
    QDialog::showEvent(event);
}

void TTGetSpeedDial::accept() {
    // Copied before the base call ends the dialog, since the caller reads both fields afterwards.
    // Cancel skips this and leaves the loaded values.
    Label = ButtonLabelEdit->text().toStdString();
    Number = SpeedDialNumberEdit->text().toStdString();
    QDialog::accept();
}
