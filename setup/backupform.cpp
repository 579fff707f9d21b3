/*
 * Shows the backup settings and archives of one profile and runs backups and restores from them.
 * The edit fields and the manager are kept in step by ControlsToManager, which the list refresh,
 * the backup buttons and OK call before they use the manager. Picking an archive or ticking a box
 * starts a timer whose handler reads the archive and fills Selection; the restore button hands a
 * copy of that to a worker thread. The worker reports back through posted calls that check a
 * shared alive flag first, and restoreFinished then saves and closes the form through
 * OkButtonClick.
 */
#include "setup/backupform.h"

#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/zip.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the widget with its own type, so a member can be created, named and assigned in one
// expression.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Holds the full path of an archive in its row, since the visible column shows the bare file name.
constexpr int kFileRole = Qt::UserRole + 1;

// A path that ends in a slash gives an empty string, which FilterListing guards against before it
// compares names.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::unique_ptr<CBackupManager>>& keptManagers() {
    // Never destroyed: a manager kept at exit goes with the process.
    static auto* kept = new std::vector<std::unique_ptr<CBackupManager>>;
    return *kept;
}

// HasWorker asks about the worker of the whole process, so the answer of the first manager holds
// for the others too and they can go together. While the worker runs, the poll arms itself again;
// with nothing kept it ends.
void pollKeptManagers() {
    auto& kept = keptManagers();
    if (kept.empty()) return;
    if (!kept.front()->HasWorker()) {
        kept.clear();
        return;
    }
    platform::Timer::singleShot(CBackupThread::kFirstInterval, pollKeptManagers);
}

// The least size as designed, and never less than the content needs: a window whose texts
// grow (the counts of a chosen backup) grows with them.
constexpr QSize kLeastSize(460, 380);

// Grows the window where needed and does not shrink it for smaller content. With a window of
// 500x400, a size hint of 520x390 and a least size of 460x380, the larger value per direction
// gives 520x400, then cut to the free area of the screen. The layout is activated first so that
// its minimum size reflects texts that have just changed.
void keepContentWhole(QDialog* window) {
    QLayout* layout = window->layout();
    if (!layout) return;
    layout->activate();
    const QSize least = layout->minimumSize().expandedTo(kLeastSize);
    window->setMinimumSize(least);
    QSize want = window->size().expandedTo(window->sizeHint()).expandedTo(least);
    if (QScreen* screen = window->screen())
        want = want.boundedTo(screen->availableGeometry().size());
    if (want != window->size()) window->resize(want);
}

} // namespace

void KeepBackupManagerUntilIdle(std::unique_ptr<CBackupManager> manager) {
    if (!manager) return;
    // The callback writes into the dialog's memo, which does not live as long as a kept manager.
    manager->ProgressMemo = nullptr;
    if (!manager->HasWorker()) return; // nothing is queued: it goes now
    // Must be read before the push: afterwards the list is never empty, and the first manager kept
    // would get no poll. With a poll already under way a second chain of timers is not started.
    const bool polling = !keptManagers().empty();
    keptManagers().push_back(std::move(manager));
    if (!polling) platform::Timer::singleShot(CBackupThread::kFirstInterval, pollKeptManagers);
}

int KeptBackupManagers() {
    return int(keptManagers().size());
}

// Builds the widgets first and connects them last, so filling in the defaults here sets off none
// of the handlers.
TBackupForm::TBackupForm(QWidget* parent) : QDialog(parent) {
    setObjectName("BackupForm");
    setWindowTitle("Backup and Restore");
    setWindowFlag(Qt::Tool);
    setSizeGripEnabled(true);
    setMinimumSize(kLeastSize);
    auto* layout = new QVBoxLayout(this);
    PageControl = named(new QTabWidget(this), "PageControl1");
    layout->addWidget(PageControl);

    auto* backupPage = named(new QWidget, "BackupTab");
    auto* b = new QVBoxLayout(backupPage);
    AutoBackupGroup = named(new QGroupBox("Enable Auto Backup"), "AutoBackupGroup");
    AutoBackupGroup->setCheckable(true);
    auto* g = new QGridLayout(AutoBackupGroup);
    auto* about = new QLabel("Auto backup will backup all critical Dovrin files daily. This "
                             "allows you to restore to any previous day.");
    about->setWordWrap(true);
    g->addWidget(about, 0, 0, 1, 3);
    g->addWidget(new QLabel("Put the backup files in this folder"), 1, 0, 1, 3);
    AutoBackupFolderEdit = named(new QLineEdit, "AutoBackupFolderEdit");
    DefaultBackupFolderButton = named(new QPushButton("Default"), "DefaultBackupFolderButton");
    g->addWidget(AutoBackupFolderEdit, 2, 0, 1, 2);
    g->addWidget(DefaultBackupFolderButton, 2, 2);
    KeepBackupsEdit = named(new QLineEdit, "KeepBackupsEdit");
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(new QLabel("Keep backups for "));
    keepRow->addWidget(KeepBackupsEdit);
    keepRow->addWidget(new QLabel("days."));
    keepRow->addStretch(1);
    g->addLayout(keepRow, 3, 0, 1, 3);
    b->addWidget(AutoBackupGroup);
    auto* row = new QHBoxLayout;
    BackupNowButton = named(new QPushButton("Backup Now"), "BackupNowButton");
    BackupNowButton->setToolTip("Backup critical Dovrin Pro files now");
    ViewLogButton = named(new QPushButton("View Log"), "ViewLogButton");
    ClearLogButton = named(new QPushButton("Clear Log"), "ClearLogButton");
    row->addWidget(BackupNowButton);
    row->addWidget(ViewLogButton);
    row->addWidget(ClearLogButton);
    row->addStretch(1);
    b->addLayout(row);
    Memo2 = named(new QPlainTextEdit, "Memo2");
    Memo2->setReadOnly(true);
    Memo2->hide();
    b->addWidget(Memo2, 1);
    PageControl->addTab(backupPage, "Backup");

    auto* restorePage = named(new QWidget, "RestoreTab");
    auto* r = new QVBoxLayout(restorePage);
    ListView1 = named(new QTreeWidget, "ListView1");
    ListView1->setHeaderLabels({"Backup File", "Date"});
    ListView1->setRootIsDecorated(false);
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    r->addWidget(ListView1, 1);
    RestoreGroup = named(new QGroupBox("Restore What? "), "RestoreGroup");
    auto* rg = new QHBoxLayout(RestoreGroup);
    MailboxesButton = named(new QCheckBox("Mailboxes"), "MailboxesButton");
    CallsButton = named(new QCheckBox("Call History"), "CallsButton");
    PhoneBookButton = named(new QCheckBox("Phone book"), "PhoneBookButton");
    GreetingsButton = named(new QCheckBox("Greetings"), "GreetingsButton");
    // The phone book box is left unticked, so its entries stay out of a restore until the user
    // asks for them.
    MailboxesButton->setChecked(true);
    CallsButton->setChecked(true);
    GreetingsButton->setChecked(true);
    RestoreButton = named(new QPushButton("Start Restore"), "RestoreButton");
    for (QWidget* w :
         {static_cast<QWidget*>(MailboxesButton), static_cast<QWidget*>(CallsButton),
          static_cast<QWidget*>(PhoneBookButton), static_cast<QWidget*>(GreetingsButton),
          static_cast<QWidget*>(RestoreButton)})
        rg->addWidget(w);
    // Stays hidden until ShowFileContentTimerTimer has looked into a chosen archive.
    RestoreGroup->hide();
    r->addWidget(RestoreGroup);
    auto* status = new QHBoxLayout;
    StatusPanel0 = named(new QLabel, "StatusPanel0");
    StatusPanel1 = named(new QLabel, "StatusPanel1");
    status->addWidget(StatusPanel0, 1);
    status->addWidget(StatusPanel1, 1);
    r->addLayout(status);
    PageControl->addTab(restorePage, "Restore");

    auto* buttons = new QDialogButtonBox(this);
    OkButton = named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "OkButton");
    OkButton->setDefault(true);
    CancelButton =
        named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "CancelButton");
    HelpButton = named(buttons->addButton("Help", QDialogButtonBox::HelpRole), "HelpButton");
    layout->addWidget(buttons);

    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp("Backup_Restore"); });
    connect(DefaultBackupFolderButton, &QPushButton::clicked, this,
            [this] { DefaultBackupFolderButtonClick(); });
    // Fires for changes made in code as well as typing, so setting the folder text is enough to
    // refresh the list.
    connect(AutoBackupFolderEdit, &QLineEdit::textChanged, this, [this] { FillArchiveList(); });
    connect(BackupNowButton, &QPushButton::clicked, this, [this] { BackupNowButtonClick(); });
    connect(ViewLogButton, &QPushButton::clicked, this, [this] { ViewLogButtonClick(); });
    connect(ClearLogButton, &QPushButton::clicked, this, [this] { ClearLogButtonClick(); });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this,
            [this] { StartShowFileContent(); });
    // The clicked signal comes from the user's action and not from setChecked.
    for (QCheckBox* box : {MailboxesButton, CallsButton, PhoneBookButton, GreetingsButton})
        connect(box, &QCheckBox::clicked, this, [this] { StartShowFileContent(); });
    connect(RestoreButton, &QPushButton::clicked, this, [this] { RestoreButtonClick(); });
    StartBackupTimer.setOnTimer([this] { StartBackupTimerTimer(); });
    ShowFileContentTimer.setOnTimer([this] { ShowFileContentTimerTimer(); });
    keepContentWhole(this);
}

// The flag goes down first, so calls already posted by the worker find it false and leave the
// widgets alone. StopRestore has to be set before the worker is joined, or the join would wait for
// the whole restore. The manager is handed on last because its queued requests may still be under
// way.
TBackupForm::~TBackupForm() {
    *alive_ = false;
    StopRestore = true;
    worker_.reset(); // joins a restore still running (close is refused while it does)
    StartBackupTimer.stop();
    ShowFileContentTimer.stop();
    KeepBackupManagerUntilIdle(std::move(Manager));
}

// Call this before the form is first shown. The manager is made once and keeps the profile it was
// made with; a later call changes Profile alone.
void TBackupForm::SetProfile(const std::string& profile) {
    Profile = profile;
    if (!Manager) Manager = std::make_unique<CBackupManager>(profile);
}

// Loads the settings at the first show and not at later ones, so hiding and showing the form again
// keeps what was typed.
void TBackupForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

// The window's close button arrives here, while Escape and Cancel go to reject(), so both places
// have to refuse.
void TBackupForm::closeEvent(QCloseEvent* event) {
    if (restoring_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TBackupForm::reject() {
    if (restoring_) return; // the restore runs on: only Stop ends it
    QDialog::reject();
}

// Copies what is usable and leaves the manager's former value where a field is not: an empty
// folder or a keep value such as "0" or "abc" changes nothing. A folder "/data/b" is stored as
// "/data/b/", because archive names are appended to it directly. The message box appears just for
// a caller that passes checkKeep, so refreshes while the user is typing stay quiet. The log
// buttons are brought up to date on the way.
bool TBackupForm::ControlsToManager(bool checkKeep) {
    if (!Manager) SetProfile(Profile);
    Manager->UseAutoBackup = AutoBackupGroup->isChecked();
    std::string folder = AutoBackupFolderEdit->text().trimmed().toStdString();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (!folder.empty()) Manager->BackupFolder = folder;
    bool ok = false;
    const int keep = KeepBackupsEdit->text().trimmed().toInt(&ok);
    const bool keepValid = ok && keep >= 1;
    if (keepValid) Manager->Keep4 = keep;
    const bool logExists = CTFile::FileExists(Manager->LogFileName());
    ViewLogButton->setEnabled(logExists);
    ClearLogButton->setVisible(logExists);
    if (checkKeep && !keepValid) {
        ShowMsgBox("\"Keep backups for\" must be a whole number of days, at least 1.", 0, "OK",
                   MsgBoxDefault::Ok, "");
        return false;
    }
    return true;
}

void TBackupForm::FormShow() {
    if (!Manager) SetProfile(Profile);
    CRestore(CTFile().AppFolder()).Recover(); // what a restore that died left behind
    // The tick and the days must be filled in before the folder. Setting the folder text runs
    // FillArchiveList, which copies the controls back into the manager, and an unfilled tick would
    // then overwrite the loaded UseAutoBackup.
    AutoBackupGroup->setChecked(Manager->UseAutoBackup);
    KeepBackupsEdit->setText(QString::number(Manager->Keep4));
    const QString folder = QString::fromStdString(Manager->BackupFolder);
    // Setting an equal text emits no textChanged, so the list has to be filled directly in that
    // case.
    if (AutoBackupFolderEdit->text() == folder)
        FillArchiveList();
    else
        AutoBackupFolderEdit->setText(folder);
    ControlsToManager();
    // Until this point ShowFileContentTimerTimer returns before it opens an archive.
    NotReady = false;
}

// Setting the text also refreshes the archive list through textChanged, unless the default was
// already there.
void TBackupForm::DefaultBackupFolderButtonClick() {
    AutoBackupGroup->setChecked(true);
    AutoBackupFolderEdit->setText(QString::fromStdString(CTFile().AppFolder() + "Backups"));
}

// The controls are copied first so that ListArchives searches the folder now in the edit field.
// Archives are shown newest first, and those with equal times keep the order ListArchives gave
// them. One whose stat fails keeps the time 0 and sinks towards the end.
void TBackupForm::FillArchiveList() {
    ControlsToManager();
    ListView1->clear();
    std::vector<CBackupFile> files;
    for (const std::string& archive : Manager->ListArchives()) {
        struct stat st {};
        CBackupFile f;
        f.Path = archive;
        if (::stat(archive.c_str(), &st) == 0) f.Modified = st.st_mtim.tv_sec;
        files.push_back(f);
    }
    std::stable_sort(files.begin(), files.end(), [](const CBackupFile& a, const CBackupFile& b) {
        return a.Modified > b.Modified;
    });
    for (const CBackupFile& f : files) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(f.Modified);
        // A file time of exactly midnight, local time, is shown as a date alone.
        const QString date = when.time() == QTime(0, 0) ? when.date().toString("M/d/yyyy")
                                                        : when.toString("M/d/yyyy h:mm:ss AP");
        auto* item =
            new QTreeWidgetItem(ListView1, {QString::fromStdString(baseName(f.Path)), date});
        item->setData(0, kFileRole, QString::fromStdString(f.Path));
    }
}

void TBackupForm::BackupNowButtonClick() {
    ControlsToManager();
    Memo2->show();
    // The callback holds its own share of the alive flag, so it can tell that the form has gone
    // even if the manager outlives it.
    Manager->ProgressMemo = [this, alive = alive_](const std::string& text) {
        if (*alive) Memo2->appendPlainText(QString::fromStdString(text));
    };
    // Forced, so it runs even with automatic backup switched off or a backup already made today.
    Manager->FullBackup(true);
    StartBackupTimer.start(2000);
}

void TBackupForm::StartBackupTimerTimer() {
    // FullBackup reloads the stored settings into the manager, so the values in the controls are
    // put back at each tick. Once the manager reports that it has stopped, the list is read again
    // to show the new archive.
    ControlsToManager();
    if (Manager->Stopped) {
        StartBackupTimer.stop();
        FillArchiveList();
    }
}

void TBackupForm::ViewLogButtonClick() {
    CShell shell(true);
    shell.OpenFile(Manager->LogFileName(), {});
}

void TBackupForm::ClearLogButtonClick() {
    const std::string log = Manager->LogFileName();
    // Opening for writing empties the log, so its content is gone even if the unlink below does
    // not succeed.
    if (std::FILE* f = std::fopen(log.c_str(), "w")) std::fclose(f);
    ::unlink(log.c_str()); // the log starts anew with the next line written
    ControlsToManager();
}

// Reading an archive is put off by a second after a click or a change of row. The handler stops
// the timer, so one start leads to one reading.
void TBackupForm::StartShowFileContent() {
    ShowFileContentTimer.start(1000);
}

// An empty result means that no row is selected, and callers then do nothing.
std::string TBackupForm::selectedArchive() const {
    const QList<QTreeWidgetItem*> items = ListView1->selectedItems();
    if (items.isEmpty()) return {};
    return items.front()->data(0, kFileRole).toString().toStdString();
}

// Puts a line under at most one box, and leaves it out when that box is not ticked, so an unticked
// box also shows a count of 0. The call history file is chosen along with the messages but not
// counted: with that file and two entries below "Messages/", Entries gets three lines and Messages
// is 2.
TBackupForm::Filtered TBackupForm::FilterListing(const std::vector<std::string>& listing) const {
    CFileName names;
    names.SetProfile(Profile);
    const std::string mailboxes = baseName(names.MailBoxes);
    const std::string calls = baseName(names.RXCallHistory);
    const std::string contacts = baseName(names.Contacts);
    const std::string phoneBook = baseName(names.PhoneBook);
    Filtered out;
    for (const std::string& line : listing) {
        // Whole names only: "Work-MailBoxes.xml" is another profile's file.
        if (!mailboxes.empty() && line == mailboxes && MailboxesButton->isChecked()) {
            ++out.Mailboxes;
        } else if (!contacts.empty() && (line == contacts || line == phoneBook) &&
                   PhoneBookButton->isChecked()) {
            ++out.PhoneBook;
        } else if (line.starts_with("Greetings/") && GreetingsButton->isChecked()) {
            ++out.Greetings;
        } else if (CallsButton->isChecked() && !calls.empty() && line == calls) {
        } else if (CallsButton->isChecked() && line.starts_with("Messages/")) {
            ++out.Messages;
        } else {
            continue;
        }
        out.Entries.push_back(line);
    }
    return out;
}

void TBackupForm::ShowFileContentTimerTimer() {
    ShowFileContentTimer.stop();
    RestoreGroup->hide();
    RestoreButton->setEnabled(false);
    // Emptied before the checks below, so an early return leaves nothing from the previous archive
    // to restore.
    Selection.clear();
    const std::string archive = selectedArchive();
    if (NotReady || archive.empty()) return;
    std::vector<std::string> listing;
    platform::ZipArchive zip;
    // The error text used when the archive does not open matches no wanted name, so the group
    // appears with zero counts and the restore button stays disabled.
    if (zip.openForReading(archive))
        listing = zip.entryNames();
    else
        listing = {"Error unzipping file"};
    const Filtered f = FilterListing(listing);
    Selection = f.Entries;
    auto label = [](QCheckBox* box, const char* word, int count) {
        box->setText(QString::fromStdString(fmt::format("{} ({})", word, count)));
        box->setToolTip(QString::fromStdString(fmt::format("{} files", count)));
    };
    label(MailboxesButton, "Mailboxes", f.Mailboxes);
    label(CallsButton, "Messages", f.Messages);
    label(PhoneBookButton, "Phone book", f.PhoneBook);
    label(GreetingsButton, "Greetings", f.Greetings);
    RestoreGroup->show();
    // The counts make the box labels longer, so the window may have to grow.
    keepContentWhole(this);
    RestoreButton->setEnabled(!Selection.empty() && !restoring_);
}

// The same button starts and stops. A press during a restore just raises the flag; the form stays
// in its restoring state until the worker has returned and restoreFinished has run.
void TBackupForm::RestoreButtonClick() {
    if (restoring_) {
        StopRestore = true;
        return;
    }
    const std::string archive = selectedArchive();
    if (archive.empty() || Selection.empty()) return;
    restoring_ = true;
    RestoreButton->setText("Stop");
    // Cleared before the worker is created, since a flag left over from an earlier stop would
    // otherwise meet the new run.
    StopRestore = false;
    RestoredCount = 0;
    NotRestored.clear();
    CancelButton->setEnabled(false);
    OkButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string folder = CTFile().AppFolder();
    // The worker gets copies of the path, the folder and the entries, because the content timer
    // can rewrite Selection while the restore runs.
    const std::vector<std::string> entries = Selection;
    worker_.reset();
    worker_ =
        std::make_unique<platform::WorkerThread>([this, alive = alive_, archive, folder, entries] {
            CRestore restore(folder);
            const CRestoreResult result =
                restore.Run(archive, entries, StopRestore, [this, alive](int staged) {
                    // The worker does not touch the label itself but posts the update. The flag is
                    // checked when the call runs, not when it is posted, as the form may go in
                    // between.
                    platform::clock().post([this, alive, staged] {
                        if (*alive)
                            StatusPanel0->setText(
                                QString::fromStdString(fmt::format("Restoring File: {}", staged)));
                    });
                });
            platform::clock().post([this, alive, result] {
                if (*alive) restoreFinished(result);
            });
        });
}

// Posting this call is the last thing the worker does, so the join is short. Refused entries come
// before failed ones in NotRestored, and both go to the debug log as well as the box.
void TBackupForm::restoreFinished(const CRestoreResult& result) {
    if (worker_) worker_->join();
    restoring_ = false;
    QApplication::restoreOverrideCursor();
    RestoredCount = result.Restored;
    NotRestored = result.Refused;
    NotRestored.insert(NotRestored.end(), result.Failed.begin(), result.Failed.end());
    for (const std::string& line : NotRestored)
        WriteDebugLine("BKUP: not restored: " + line);
    OkButton->setEnabled(true);
    RestoreButton->setText("Start Restore");
    const std::string done = fmt::format("Restored {} files", RestoredCount);
    StatusPanel0->setText(QString::fromStdString(done));
    std::string text = done;
    if (!result.SwapError.empty()) text += "\r\nThe restore was undone: " + result.SwapError;
    if (!NotRestored.empty()) {
        text += "\r\nNot restored:";
        for (const std::string& line : NotRestored)
            text += "\r\n" + line;
    }
    ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "");
    // Needs restoring_ to be false already, because OkButtonClick returns at once while a restore
    // is marked as running.
    OkButtonClick();
}

// An invalid number of days keeps the form open with nothing saved.
void TBackupForm::OkButtonClick() {
    if (restoring_) return;
    if (!ControlsToManager(true)) return;
    Manager->SaveSettings();
    accept();
}
