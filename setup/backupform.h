#pragma once

// "Backup and Restore": the profile's automatic backup settings, a full backup at once with its
// progress, the backup log, and the restore of chosen groups of files from one archive. The
// dialog's backup manager hands its work to the process's one backup queue, so the main window's
// manager and this one never write one archive at once; requests still queued when the dialog
// closes are carried out all the same. A restore runs on a worker and cannot be interrupted by
// closing the dialog, only stopped.

#include "platform/clock.h"
#include "setup/backupmanager.h"
#include "setup/restore.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// The data of one row of the archive list.
struct CBackupFile {
    std::string Path;
    std::int64_t Modified = 0; // seconds since 1970
};

class TBackupForm : public QDialog {
    Q_OBJECT
public:
    explicit TBackupForm(QWidget* parent = nullptr);
    ~TBackupForm() override;

    void SetProfile(const std::string& profile);

    std::string Profile;
    std::unique_ptr<CBackupManager> Manager;
    int RestoredCount = 0;
    std::atomic<bool> StopRestore{false};
    bool NotReady = true;
    // The entries chosen for the restore, made anew with every refresh of the archive view.
    std::vector<std::string> Selection;
    // What the last restore could not restore, one line per entry.
    std::vector<std::string> NotRestored;

    bool Restoring() const { return restoring_; }

    // False (with a box) when "Keep backups for" is no whole number of at least 1.
    bool ControlsToManager(bool checkKeep = false);
    void FormShow();
    void DefaultBackupFolderButtonClick();
    void FillArchiveList();
    void BackupNowButtonClick();
    void StartBackupTimerTimer();
    void ViewLogButtonClick();
    void ClearLogButtonClick();
    void StartShowFileContent();
    void ShowFileContentTimerTimer();
    void RestoreButtonClick();
    void OkButtonClick();

    // The selection of an archive listing under the four boxes; counts per box.
    struct Filtered {
        std::vector<std::string> Entries;
        int Mailboxes = 0, Messages = 0, PhoneBook = 0, Greetings = 0;
    };
    Filtered FilterListing(const std::vector<std::string>& listing) const;

    QTabWidget* PageControl = nullptr;
    QGroupBox* AutoBackupGroup = nullptr;
    QLineEdit* AutoBackupFolderEdit = nullptr;
    QPushButton* DefaultBackupFolderButton = nullptr;
    QLineEdit* KeepBackupsEdit = nullptr;
    QPushButton* BackupNowButton = nullptr;
    QPushButton* ViewLogButton = nullptr;
    QPushButton* ClearLogButton = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QGroupBox* RestoreGroup = nullptr;
    QCheckBox* MailboxesButton = nullptr;
    QCheckBox* CallsButton = nullptr;
    QCheckBox* PhoneBookButton = nullptr;
    QCheckBox* GreetingsButton = nullptr;
    QPushButton* RestoreButton = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;
    platform::Timer StartBackupTimer;
    platform::Timer ShowFileContentTimer;

    // Refused while a restore runs.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void restoreFinished(const CRestoreResult& result);
    std::string selectedArchive() const;

    bool restoring_ = false;
    bool shown_ = false;
    std::unique_ptr<platform::WorkerThread> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keeps a backup manager until the process's backup queue has nothing more to do, so that what
// it queued is carried out after its dialog went.
void KeepBackupManagerUntilIdle(std::unique_ptr<CBackupManager> manager);
// Managers still kept (tests).
int KeptBackupManagers();
