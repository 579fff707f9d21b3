/*
 * Lets the user edit one CYacSetup and try it out before keeping it. The caller fills Setup and
 * DefaultMessage, then calls ShowModal; the first show copies both into the widgets, and from then
 * on the widgets hold the edits. OK copies them back into Setup before the dialog closes, while
 * Cancel leaves everything but Setup.Use as the caller gave it. The test send reads the widgets
 * directly, so it tries out edits that are not yet in Setup. The two delivery check boxes act as a
 * pair, kept opposite by their click handlers and a short timer.
 */
#include "notify/yacsetupform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "platform/paths.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <cstdlib>

namespace {

constexpr QSize kDesignedSize(420, 430);
// The section from which text() reads the numbered hints.
constexpr const char* kSection = "TTYacSetupForm";
// The page behind the link label and the Help button: the program's own YAC help topic.
constexpr const char* kHelpPage = "help/YAC.html";

} // namespace

TTYacSetupForm::TTYacSetupForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TTYacSetupForm");
    setWindowTitle("Yac Setup");

    MessageGroup = new QGroupBox("Message to send ", this);
    MessageGroup->setObjectName("MessageGroup");
    MessageEdit = new QLineEdit(MessageGroup);
    MessageEdit->setObjectName("MessageEdit");
    DefaultButton = formkit::button("DefaultButton", "Default", MessageGroup);
    connect(DefaultButton, &QPushButton::clicked, this, [this] { DefaultButtonClick(); });
    auto* message = new QHBoxLayout(MessageGroup);
    message->addWidget(MessageEdit, 1);
    message->addWidget(DefaultButton);

    HowGroup = new QGroupBox("How to send the message ", this);
    HowGroup->setObjectName("HowGroup");
    ServerCheck = new QCheckBox("Use the Yac server to communicate with listeners", HowGroup);
    ServerCheck->setObjectName("ServerCheck");
    // clicked comes only from the user, not from setChecked, so the handlers can change the other
    // box without calling each other. With toggled they would.
    connect(ServerCheck, &QCheckBox::clicked, this, [this] { ServerCheckClick(); });

    DirectGroup = new QGroupBox(HowGroup);
    DirectGroup->setObjectName("DirectGroup");
    DirectCheck = new QCheckBox("Communicate directly with Yac listeners", DirectGroup);
    DirectCheck->setObjectName("DirectCheck");
    connect(DirectCheck, &QCheckBox::clicked, this, [this] { DirectCheckClick(); });
    ListenersLabel = new QLabel("PC's to send messages to ", DirectGroup);
    ListenersLabel->setObjectName("ListenersLabel");
    ListenersMemo = new QPlainTextEdit(DirectGroup);
    ListenersMemo->setObjectName("ListenersMemo");
    ListenersMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // setPlainText raises textChanged too, so filling the memo from code also updates the Test
    // button.
    connect(ListenersMemo, &QPlainTextEdit::textChanged, this, [this] { updateTestButton(); });
    ListenersLabel->setBuddy(ListenersMemo);
    PortLabel = new QLabel("Port", DirectGroup);
    PortLabel->setObjectName("PortLabel");
    PortEdit = new QLineEdit("10629", DirectGroup);
    PortEdit->setObjectName("PortEdit");
    PortLabel->setBuddy(PortEdit);
    TestButton = formkit::button("TestButton", "Test", DirectGroup);
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });

    auto* direct = new QGridLayout(DirectGroup);
    direct->addWidget(DirectCheck, 0, 0, 1, 2);
    direct->addWidget(ListenersLabel, 1, 0, 1, 2);
    // The memo spans rows 2 to 4 beside the port label, port field and Test button; column 0 takes
    // the spare width.
    direct->addWidget(ListenersMemo, 2, 0, 3, 1);
    direct->addWidget(PortLabel, 2, 1);
    direct->addWidget(PortEdit, 3, 1);
    direct->addWidget(TestButton, 4, 1, Qt::AlignTop);
    direct->setColumnStretch(0, 1);

    auto* how = new QVBoxLayout(HowGroup);
    how->addWidget(ServerCheck);
    how->addWidget(DirectGroup, 1);

    LinkLabel = new QLabel("<a href=\"yac\">Go to Yac Web site</a>", this);
    LinkLabel->setObjectName("LinkLabel");
    LinkLabel->setTextFormat(Qt::RichText);
    // QLabel opens no link by itself unless told to, so the href "yac" is just a placeholder and
    // the click comes here.
    connect(LinkLabel, &QLabel::linkActivated, this, [this] { LinkClick(); });

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    HelpButton = new QPushButton("Help", this);
    HelpButton->setObjectName("HelpButton");
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    QDialogButtonBox* buttons =
        formkit::buttonRow(this, {{OKButton, QDialogButtonBox::AcceptRole},
                                  {CancelButton, QDialogButtonBox::RejectRole},
                                  {HelpButton, QDialogButtonBox::HelpRole}});
    OKButton->setDefault(true);

    // The hints.
    ServerCheck->setToolTip(QString::fromStdString(text(1)));
    DirectCheck->setToolTip(QString::fromStdString(text(2)));
    ListenersMemo->setToolTip(QString::fromStdString(text(3)));
    PortEdit->setToolTip(QString::fromStdString(text(4)));
    TestButton->setToolTip(QString::fromStdString(text(5)));
    DefaultButton->setToolTip(QString::fromStdString(text(6)));
    LinkLabel->setToolTip(QString::fromStdString(text(7)));

    auto* content = new QVBoxLayout;
    content->addWidget(MessageGroup);
    content->addWidget(HowGroup, 1);
    content->addWidget(LinkLabel);
    content->addWidget(buttons);
    formkit::setDesignedLayout(this, content, kDesignedSize);

    ResyncTimer.setOnTimer([this] { ResyncChecks(); });
    ResyncTimer.setInterval(kResyncMs);
    // The memo is still empty and has raised no textChanged, so without this call Test would start
    // enabled.
    updateTestButton();
    formkit::fitToContent(this);
}

TTYacSetupForm::~TTYacSetupForm() = default;

// Returns hint n. A result starting with "INIError:" is logged but still returned, so it then
// shows as the tooltip.
std::string TTYacSetupForm::text(int n) {
    CINIValuesDVP strings(kSection);
    std::string s = strings.ReadNumbered(n);
    if (s.rfind("INIError:", 0) == 0) WriteDebugLine(s);
    return s;
}

// Qt sends a show event each time the dialog appears. The flag limits the fill to the first one,
// so a later show cannot overwrite the user's edits with Setup.
void TTYacSetupForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    formShow();
}

void TTYacSetupForm::formShow() {
    // Set on showing, not just on OK, so it stays set in Setup after Cancel too.
    Setup.Use = true;
    ServerCheck->setChecked(Setup.UseServer);
    DirectCheck->setChecked(!Setup.UseServer);
    std::string lines;
    for (const std::string& host : Setup.Listeners)
        lines += (lines.empty() ? "" : "\n") + host;
    ListenersMemo->setPlainText(QString::fromStdString(lines));
    PortEdit->setText(QString::number(Setup.Port));
    MessageEdit->setText(QString::fromStdString(Setup.Message));
    // Hiding the group does not clear the field: it is still filled from Setup.Message, and OK
    // stores it back unchanged.
    MessageGroup->setVisible(!DefaultMessage.empty());
    if (!DefaultMessage.empty() && MessageEdit->text().isEmpty())
        MessageEdit->setText(QString::fromStdString(DefaultMessage));
    // With no listener to show, the port goes back to the default along with the host: a stored
    // port of 7000 and an empty list appear as localhost and 10629.
    if (memoLines().empty()) {
        PortEdit->setText("10629");
        ListenersMemo->setPlainText("localhost");
    }
    updateTestButton();
}

// Trimming serves only to detect blank lines; the lines kept retain their spaces. "pc1", "  ", "
// pc2" gives "pc1" and " pc2".
std::vector<std::string> TTYacSetupForm::memoLines() const {
    std::vector<std::string> lines;
    const QStringList all = ListenersMemo->toPlainText().split('\n');
    for (const QString& line : all)
        if (!line.trimmed().isEmpty()) lines.push_back(line.toStdString());
    return lines;
}

// Depends on the memo alone, whichever delivery box is checked.
void TTYacSetupForm::updateTestButton() {
    TestButton->setEnabled(!memoLines().empty());
}

int TTYacSetupForm::ShowModal() {
    setAttribute(Qt::WA_DeleteOnClose);
    // An unattended run has nobody to answer, so the dialog is never shown and counts as
    // cancelled. As it never closes either, it has to be freed here; deleteLater keeps the object
    // valid until control is back in the event loop.
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Dialog \"Yac Setup\" answered Cancel");
        setResult(QDialog::Rejected);
        deleteLater();
        return QDialog::Rejected;
    }
    return ExecModal(this);
}

// Checking this box clears the other at once. Unchecking it can leave both clear until
// ResyncChecks runs, kResyncMs later.
void TTYacSetupForm::ServerCheckClick() {
    if (ServerCheck->isChecked()) DirectCheck->setChecked(false);
    ResyncTimer.start(kResyncMs);
}

void TTYacSetupForm::DirectCheckClick() {
    if (DirectCheck->isChecked()) ServerCheck->setChecked(false);
    ResyncTimer.start(kResyncMs);
}

// DirectCheck decides. If both boxes are clear, ServerCheck becomes checked, so unchecking
// ServerCheck by itself is undone after the delay. Stopping the timer keeps this from repeating
// until the next click.
void TTYacSetupForm::ResyncChecks() {
    ResyncTimer.stop();
    ServerCheck->setChecked(!DirectCheck->isChecked());
}

// Works on a sender of its own, so a test changes nothing in Setup and Cancel still discards the
// values tried.
void TTYacSetupForm::TestButtonClick() {
    CMessageToYac sender;
    sender.Setup.UseServer = ServerCheck->isChecked();
    sender.Setup.Listeners = memoLines();
    // The port the user typed, not the default.
    sender.Setup.Port = std::atoi(PortEdit->text().toStdString().c_str());
    sender.ShowResults = true;
    sender.Send(kTestMessage);
}

void TTYacSetupForm::DefaultButtonClick() {
    MessageEdit->setText(QString::fromStdString(DefaultMessage));
}

// Setup must be complete before accept(), because the caller reads it once the dialog reports
// Accepted.
void TTYacSetupForm::OKButtonClick() {
    const std::vector<std::string> lines = memoLines();
    if (lines.empty()) ShowPlainBox("Nobody to send to", "", kBoxOk);
    Setup.Use = true;
    Setup.UseServer = ServerCheck->isChecked();
    Setup.Listeners = lines;
    Setup.Port = std::atoi(PortEdit->text().toStdString().c_str());
    Setup.Message = MessageEdit->text().toStdString();
    ResyncTimer.stop();
    accept();
}

void TTYacSetupForm::LinkClick() {
    HelpButtonClick();
}

// Does nothing when the help page is not found. The path is turned into a file URL because OpenURL
// is given a URL, not a path.
void TTYacSetupForm::HelpButtonClick() {
    const std::string page = platform::findDataFile(kHelpPage);
    if (!page.empty())
        CShell(true).OpenURL(
            QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
}
