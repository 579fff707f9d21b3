/*
 * Drives the message backup setup dialog through its widgets: the example labels must follow the
 * controls, OK must carry the controls into Settings, and Cancel must leave Settings alone.
 * Settings and Pages are filled before show(), and the controls are then expected to mirror them.
 */
#include "setup/backupmessagesform.h"

#include "foundation/testsupport/guitest.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>

namespace {

class BackupMessagesDialog : public GuiTest {};

TEST_F(BackupMessagesDialog, ShowsExamplesAndOkTakesTheControls) {
    setEnv("TZ", "UTC");
    ::tzset();
    TSetupBackupMessagesForm form;
    form.Pages = TSetupBackupMessagesForm::kBackupPage;
    form.Settings.FromText("MP3=0\r\nFFMT=<caller>-<number>");
    form.show();
    EXPECT_FALSE(form.PageControl->isTabVisible(1));
    EXPECT_TRUE(form.WaveFormatButton->isChecked());
    EXPECT_EQ(form.Label2->text(), "Some Caller-713-555-1212.wav");
    form.JustCopyButton->click();
    EXPECT_FALSE(form.FormatEdit->isEnabled());
    EXPECT_TRUE(form.Label2->text().startsWith("msg"));
    form.BackupUsingFormatButton->click();
    form.LogFormatMemo->setPlainText("<name><t><number>");
    // The preview shows <t> as three blanks, whereas a real log line gets a tab character.
    EXPECT_EQ(form.ExampleLogRecordEdit->text(), "Some Caller   713-555-1212");

    // An empty folder is the data folder's "LOGS", made when missing.
    form.BackupToFolderEdit->setText("");
    // Settings started with MP3=0, so UseMP3 can be true later only if OK reads this button.
    form.MP3FormatButton->click();
    form.OKButton->click();
    EXPECT_EQ(form.Settings.BackupFolder, home() + "/LOGS/");
    EXPECT_TRUE(std::filesystem::is_directory(home() + "/LOGS"));
    EXPECT_TRUE(form.Settings.UseMP3);
    EXPECT_EQ(form.Settings.LogLineFormat, "<name><t><number>");
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(BackupMessagesDialog, CancelLeavesTheSettings) {
    TSetupBackupMessagesForm form;
    // The text form covers the stored settings together, so a change to one the test never touched
    // shows up too.
    const std::string before = form.Settings.ToText();
    form.show();
    form.FormatEdit->setText("changed");
    form.CancelButton->click();
    EXPECT_EQ(form.Settings.ToText(), before);
}

} // namespace
