/*
 * Builds the settings dialog with one tab for message backups and one for the call log, and
 * previews a backup name and a log line while the user types. The constructor creates the widgets
 * and wires their signals; each show event then fills them from Settings, so the caller sets
 * Profile, Pages and Settings before ShowModal. Edits stay in the widgets until OKButtonClick
 * copies them into Settings, so Cancel leaves the record as it was. Nothing here saves Settings: a
 * caller that gets Accepted must read and store it.
 */
#include "setup/backupmessagesform.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace

// Controls made without a parent get one when a layout or the tab widget takes them, and the
// dialog then deletes them. Their values are filled in by FormShow.
TSetupBackupMessagesForm::TSetupBackupMessagesForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SetupBackupMessagesForm");
    setWindowTitle("Message backup and log file settings");
    setWindowFlag(Qt::Tool);
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    PageControl = named(new QTabWidget(this), "PageControl1");
    layout->addWidget(PageControl);

    BackupCallsTab = named(new QWidget, "BackupCallsTab");
    auto* b = new QGridLayout(BackupCallsTab);
    BackupToFolderEdit = named(new QLineEdit, "BackupToFolderEdit");
    ViewDirectoryButton = named(new QPushButton("View folder"), "ViewDirectoryButton");
    BackupFaxesButton = named(new QCheckBox("Yes backup faxes also"), "BackupFaxesButton");
    WaveFormatButton = named(new QRadioButton("Wave"), "WaveFormatButton");
    MP3FormatButton = named(new QRadioButton("MP3"), "MP3FormatButton");
    // Radio buttons exclude each other among those with the same parent, so each pair sits in a
    // container of its own. Placed straight on the tab, choosing MP3 would also clear the choice
    // between JustCopyButton and BackupUsingFormatButton.
    auto* formatGroup = new QWidget;
    auto* fg = new QHBoxLayout(formatGroup);
    fg->setContentsMargins(0, 0, 0, 0);
    fg->addWidget(WaveFormatButton);
    fg->addWidget(MP3FormatButton);
    JustCopyButton =
        named(new QRadioButton("Just copy the original file don't rename it."), "JustCopyButton");
    BackupUsingFormatButton = named(new QRadioButton("No backup my messages using this format"),
                                    "BackupUsingFormatButton");
    auto* nameGroup = new QWidget;
    auto* ng = new QVBoxLayout(nameGroup);
    ng->setContentsMargins(0, 0, 0, 0);
    ng->addWidget(JustCopyButton);
    ng->addWidget(BackupUsingFormatButton);
    FormatEdit = named(new QLineEdit, "FormatEdit");
    DefaultButton = named(new QPushButton("Default"), "DefaultButton");
    Label2 = named(new QLabel, "Label2");
    b->addWidget(new QLabel("Backup folder:"), 0, 0);
    b->addWidget(BackupToFolderEdit, 0, 1);
    b->addWidget(ViewDirectoryButton, 0, 2);
    b->addWidget(BackupFaxesButton, 1, 1);
    b->addWidget(formatGroup, 2, 1);
    b->addWidget(nameGroup, 3, 1);
    b->addWidget(FormatEdit, 4, 1);
    b->addWidget(DefaultButton, 4, 2);
    b->addWidget(new QLabel("Example File Name:"), 5, 0);
    b->addWidget(Label2, 5, 1, 1, 2);
    b->setRowStretch(6, 1);
    PageControl->addTab(BackupCallsTab, "Backup incoming calls setup");

    LogTab = named(new QWidget, "LogTab");
    auto* l = new QGridLayout(LogTab);
    LogToFileEdit = named(new QLineEdit, "LogToFileEdit");
    ViewNotepadButton = named(new QPushButton("View with Notepad"), "ViewNotepadButton");
    ViewExcelButton = named(new QPushButton("View with Excel"), "ViewExcelButton");
    ViewExcelButton->hide();
    LogFormatMemo = named(new QPlainTextEdit, "LogFormatMemo");
    DefaultLogFormatButton = named(new QPushButton("Default"), "DefaultLogFormatButton");
    ExampleLogRecordEdit = named(new QLineEdit, "ExampleLogRecordEdit");
    ExampleLogRecordEdit->setReadOnly(true);
    l->addWidget(new QLabel("Log file:"), 0, 0);
    l->addWidget(LogToFileEdit, 0, 1);
    l->addWidget(ViewNotepadButton, 1, 1);
    l->addWidget(ViewExcelButton, 1, 2);
    l->addWidget(LogFormatMemo, 2, 1);
    l->addWidget(DefaultLogFormatButton, 2, 2, Qt::AlignTop);
    l->addWidget(new QLabel("Sample Record:"), 3, 0);
    l->addWidget(ExampleLogRecordEdit, 3, 1, 1, 2);
    PageControl->addTab(LogTab, "Log incoming calls setup");

    auto* buttons = new QDialogButtonBox(this);
    OKButton = named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "OKButton");
    OKButton->setToolTip("Exit and save changes");
    OKButton->setDefault(true);
    CancelButton =
        named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "CancelButton");
    HelpButton = named(buttons->addButton("Help", QDialogButtonBox::HelpRole), "HelpButton");
    layout->addWidget(buttons);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("500"); });
    // The signal is clicked, which setChecked does not raise, so FormShow can set the buttons
    // without running this handler. Both previews are refreshed because each takes the Wave or MP3
    // choice into its sample.
    for (QRadioButton* r :
         {WaveFormatButton, MP3FormatButton, JustCopyButton, BackupUsingFormatButton})
        connect(r, &QRadioButton::clicked, this, [this] {
            UpdateFileNameExample();
            UpdateLogExample();
        });
    connect(FormatEdit, &QLineEdit::textChanged, this, [this] { UpdateFileNameExample(); });
    connect(LogFormatMemo, &QPlainTextEdit::textChanged, this, [this] { UpdateLogExample(); });
    connect(DefaultButton, &QPushButton::clicked, this,
            [this] { FormatEdit->setText(CBackupLogSettings::kDefaultFileNameFormat); });
    connect(DefaultLogFormatButton, &QPushButton::clicked, this,
            [this] { LogFormatMemo->setPlainText(CBackupLogSettings::kDefaultLogLineFormat); });
    connect(BackupToFolderEdit, &QLineEdit::textChanged, this,
            [this] { BackupToFolderEditChange(); });
    connect(ViewDirectoryButton, &QPushButton::clicked, this,
            [this] { ViewDirectoryButtonClick(); });
    connect(ViewNotepadButton, &QPushButton::clicked, this, [this] { ViewNotepadButtonClick(); });
    connect(ViewExcelButton, &QPushButton::clicked, this, [this] { ViewExcelButtonClick(); });
}

// An unattended run returns before any show event, so FormShow does not run and Settings keeps the
// caller's values.
int TSetupBackupMessagesForm::ShowModal() {
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Dialog \"Message backup and log file settings\" answered Cancel");
        return QDialog::Rejected;
    }
    return ExecModal(this);
}

// Every show reloads the controls, so edits left from an earlier Cancel are replaced by what
// Settings holds.
void TSetupBackupMessagesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TSetupBackupMessagesForm::FormShow() {
    // Tab 0 is the backup page and tab 1 the log page, in the order the constructor added them.
    // The later setCurrentIndex wins: Pages = 3 shows both tabs with the log page in front, while
    // Pages = 1 shows just the backup page.
    PageControl->setTabVisible(0, (Pages & kBackupPage) != 0);
    if (Pages & kBackupPage) PageControl->setCurrentIndex(0);
    PageControl->setTabVisible(1, (Pages & kLogPage) != 0);
    if (Pages & kLogPage) PageControl->setCurrentIndex(1);
    (Settings.UseMP3 ? MP3FormatButton : WaveFormatButton)->setChecked(true);
    BackupToFolderEdit->setText(QString::fromStdString(Settings.BackupFolder));
    BackupFaxesButton->setChecked(Settings.BackupFaxes);
    (Settings.JustCopy ? JustCopyButton : BackupUsingFormatButton)->setChecked(true);
    // The radio buttons must be set before this point, because the textChanged signals raised by
    // the two format edits build the previews from them. An empty stored format is shown as the
    // default one.
    FormatEdit->setText(QString::fromStdString(Settings.FileNameFormat.empty()
                                                   ? CBackupLogSettings::kDefaultFileNameFormat
                                                   : Settings.FileNameFormat));
    LogFormatMemo->setPlainText(QString::fromStdString(
        Settings.LogLineFormat.empty() ? CBackupLogSettings::kDefaultLogLineFormat
                                       : Settings.LogLineFormat));
    LogToFileEdit->setText(QString::fromStdString(Settings.LogFile));
    ViewExcelButton->setVisible(!CShell::AssociatedProgram("*.xls").empty() &&
                                CTFile::FileExists(Settings.LogFile));
    // setText raises no signal when the text stays the same, for example an empty folder in a
    // still empty edit, and setChecked raises no clicked. These two calls bring the View button
    // and the name preview up to date in those cases.
    BackupToFolderEditChange();
    UpdateFileNameExample();
    // rect() starts at 0,0, so its centre is half the dialog's size. On a 1920 by 1080 area at the
    // origin, a 480 by 320 dialog goes to x = 959 - 239 = 720 and y = 539 - 159 = 380.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

RXCALL TSetupBackupMessagesForm::sampleCall() const {
    RXCALL call{};
    call.Time = std::int32_t(platform::clock().unixTime());
    call.Kind = kRxVoice;
    RXCALL::SetField(call.Number, "713-555-1212");
    RXCALL::SetField(call.Digits, "2468");
    RXCALL::SetField(call.Name, "Sample Name");
    return call;
}

// Just-copy names ignore the format, so the format edit and its Default button are switched off
// and the preview is "msg", the Unix time and the extension, such as msg1700000000.mp3. Otherwise
// a temporary CBackup takes the current choices and formats the sample call, with the form's
// Settings left alone.
void TSetupBackupMessagesForm::UpdateFileNameExample() {
    const bool mp3 = MP3FormatButton->isChecked();
    if (JustCopyButton->isChecked()) {
        Label2->setText(QString::fromStdString(
            "msg" + std::to_string(platform::clock().unixTime()) + (mp3 ? ".mp3" : ".wav")));
        FormatEdit->setEnabled(false);
        DefaultButton->setEnabled(false);
        return;
    }
    FormatEdit->setEnabled(true);
    DefaultButton->setEnabled(true);
    CBackup sample(Profile, "Some Caller");
    sample.Settings.UseMP3 = mp3;
    sample.Settings.FileNameFormat = FormatEdit->text().toStdString();
    const RXCALL call = sampleCall();
    Label2->setText(QString::fromStdString(sample.FormatFileName(&call)));
}

void TSetupBackupMessagesForm::UpdateLogExample() {
    CBackup sample(Profile, "Some Caller");
    sample.Settings.UseMP3 = MP3FormatButton->isChecked();
    sample.Settings.LogLineFormat = LogFormatMemo->toPlainText().toStdString();
    const RXCALL call = sampleCall();
    QString line = QString::fromStdString(sample.FormatLogLine(&call, "Main Mailbox"));
    // A tab would not line up columns in a one-line edit, so each is shown as three spaces. The
    // format itself keeps its tabs.
    ExampleLogRecordEdit->setText(line.replace('\t', "   "));
}

void TSetupBackupMessagesForm::BackupToFolderEditChange() {
    ViewDirectoryButton->setEnabled(
        CTFile().FolderExists(BackupToFolderEdit->text().toStdString()));
}

void TSetupBackupMessagesForm::ViewDirectoryButtonClick() {
    CShell shell;
    shell.OpenFile(BackupToFolderEdit->text().toStdString(), {});
}

void TSetupBackupMessagesForm::ViewNotepadButtonClick() {
    CShell shell;
    if (!shell.OpenInNotepad(LogToFileEdit->text().toStdString()))
        ShowMsgBox(shell.ErrorText(), 0, "OK", MsgBoxDefault::Ok, "");
}

// The spreadsheet opens a copy in the application folder, not the live log. If the copy fails, the
// click does nothing.
void TSetupBackupMessagesForm::ViewExcelButtonClick() {
    const std::string copy = CTFile().AppFolder() + "CallLog4Excel.txt";
    if (!CBackup::SpreadsheetCopy(LogToFileEdit->text().toStdString(), copy)) return;
    CShell shell;
    shell.OpenInSpreadsheet(copy);
}

// The order matters: the default folder is put in the edit first, then read back and normalised,
// and the folder check and creation use that normalised path. Text of blanks alone counts as
// empty.
void TSetupBackupMessagesForm::OKButtonClick() {
    // An empty folder is the data folder's "LOGS", never the shared temporary folder.
    if (BackupToFolderEdit->text().trimmed().isEmpty())
        BackupToFolderEdit->setText(QString::fromStdString(CBackupLogSettings::DefaultFolder()));
    Settings.BackupFolder =
        CBackupLogSettings::NormalFolder(BackupToFolderEdit->text().toStdString());
    CTFile folder;
    if (!folder.FolderExists(Settings.BackupFolder)) folder.MakeFolder(Settings.BackupFolder);
    Settings.UseMP3 = MP3FormatButton->isChecked();
    Settings.BackupFaxes = BackupFaxesButton->isChecked();
    Settings.JustCopy = JustCopyButton->isChecked();
    // An emptied format is stored empty; the next FormShow displays the default in its place.
    Settings.FileNameFormat = FormatEdit->text().toStdString();
    Settings.LogLineFormat = LogFormatMemo->toPlainText().toStdString();
    Settings.LogFile = LogToFileEdit->text().toStdString();
    accept();
}
