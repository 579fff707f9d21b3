/*
 * Builds the dialog for the caller ID pattern and runs it for CCallerID::EditFormat(). The pattern
 * travels in Value: EditFormat() fills it, FormShow() copies it into the edit, and OKButtonClick()
 * copies the edit back. Cancel does not touch Value. In an unattended run the dialog is not shown
 * and counts as cancelled.
 */
#include "telephony/calleridformat.h"

#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "telephony/callerid.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TCallerIDFormat::TCallerIDFormat(QWidget* parent) : QDialog(parent) {
    setObjectName("CallerIDFormat");
    setWindowTitle("Caller ID Format");
    setWindowFlag(Qt::Tool);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel("Use this format when interpreting caller ID", this);
    prompt->setObjectName("Label1");
    CIDFormatEdit = new QLineEdit(this);
    CIDFormatEdit->setObjectName("CIDFormatEdit");
    Button1 = new QPushButton("Default", this);
    Button1->setObjectName("Button1");
    Button1->setToolTip("Use default settings for United States");
    // Push buttons in a QDialog are auto-default. Without this, Enter pressed while the button has
    // the focus would fill in the default pattern instead of choosing OK.
    Button1->setAutoDefault(false);
    auto* legend = new QLabel("a = Area code\np = Prefix\nn = Number", this);
    legend->setObjectName("Label2");
    auto* buttons = new QDialogButtonBox(this);
    OKButton = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    CancelButton->setObjectName("CancelButton");
    HelpButton = buttons->addButton("Help", QDialogButtonBox::HelpRole);
    HelpButton->setObjectName("HelpButton");
    layout->addWidget(prompt);
    layout->addWidget(CIDFormatEdit);
    layout->addWidget(Button1, 0, Qt::AlignLeft);
    layout->addWidget(legend);
    layout->addWidget(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
}

void TCallerIDFormat::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on every show event, so the edit starts from Value again and not from text left over
    // from before.
    FormShow();
}

void TCallerIDFormat::FormShow() {
    CIDFormatEdit->setText(QString::fromStdString(Value));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TCallerIDFormat::Button1Click() {
    // Changes the edit, not Value, so Cancel still drops it.
    CIDFormatEdit->setText(CCallerID::kDefaultPattern);
}

void TCallerIDFormat::OKButtonClick() {
    // Copied before accept(), which ends the dialog.
    Value = CIDFormatEdit->text().toStdString();
    accept();
}

void TCallerIDFormat::HelpButtonClick() {
    ShowHelp("Caller_ID_Format");
}

int CCallerID::EditFormat(QWidget* parent) {
    const std::string shown = Pattern();
    TCallerIDFormat* form = nullptr;
    // Nothing has been written at this point, so a failure leaves the setting alone.
    if (!SafeCreateForm(form, parent) || !form) return 0;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Value = shown;
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Dialog \"Caller ID Format\" answered Cancel");
        // Deletion waits for the event loop, so Value can still be read below.
        form->deleteLater();
    } else {
        ExecModal(form);
    }
    // Cancel leaves Value as shown, so the pattern stays as it was.
    CRegistry reg;
    reg.SetSubKey("CID");
    reg.WriteString("CIDFormat", form->Value);
    return 1;
}
