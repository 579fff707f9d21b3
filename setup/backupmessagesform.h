#pragma once

// "Message backup and log file settings": edits one message-backup and call-log settings record
// and shows what a backup name and a log line will look like while the user types.

#include "setup/messagebackup.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class TSetupBackupMessagesForm : public QDialog {
    Q_OBJECT
public:
    enum PageBits : int { kBackupPage = 1, kLogPage = 2 };

    explicit TSetupBackupMessagesForm(QWidget* parent = nullptr);

    std::string Profile;
    int Pages = kBackupPage | kLogPage;
    CBackupLogSettings Settings;

    // Modal; unattended runs answer Cancel at once.
    int ShowModal();

    void FormShow();
    void UpdateFileNameExample();
    void UpdateLogExample();
    void BackupToFolderEditChange();
    void ViewDirectoryButtonClick();
    void ViewNotepadButtonClick();
    void ViewExcelButtonClick();
    void OKButtonClick();

    QTabWidget* PageControl = nullptr;
    QWidget* BackupCallsTab = nullptr;
    QWidget* LogTab = nullptr;
    QLineEdit* BackupToFolderEdit = nullptr;
    QPushButton* ViewDirectoryButton = nullptr;
    QCheckBox* BackupFaxesButton = nullptr;
    QRadioButton* WaveFormatButton = nullptr;
    QRadioButton* MP3FormatButton = nullptr;
    QRadioButton* JustCopyButton = nullptr;
    QRadioButton* BackupUsingFormatButton = nullptr;
    QLineEdit* FormatEdit = nullptr;
    QPushButton* DefaultButton = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* LogToFileEdit = nullptr;
    QPushButton* ViewNotepadButton = nullptr;
    QPushButton* ViewExcelButton = nullptr;
    QPlainTextEdit* LogFormatMemo = nullptr;
    QPushButton* DefaultLogFormatButton = nullptr;
    QLineEdit* ExampleLogRecordEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    RXCALL sampleCall() const;
};
