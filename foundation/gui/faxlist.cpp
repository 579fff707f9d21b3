/*
 * Keeps the faxes waiting to be sent as .tif files in one folder, with a single backup set in a
 * folder below it. Filling the view, backing up and restoring read the folders afresh through
 * CTFile, while the joined names come from the rows of the view. Both paths are set once in the
 * constructor and end in a slash, so file names and the pattern are appended directly.
 */
#include "foundation/gui/faxlist.h"

#include "foundation/core/cttime.h"
#include "foundation/core/tfile.h"

#include <QTreeWidget>

namespace {

constexpr const char* kFaxPattern = "*.tif";

// Counts only the copies that succeed; a file that fails is skipped and the rest still go.
int copyAll(const std::string& fromFolder, const std::string& toFolder) {
    int copied = 0;
    for (const std::string& file : CTFile::ListFiles(fromFolder + kFaxPattern)) {
        CTFile copier;
        if (copier.Copy(file, toFolder + CTFile::NameOf(file))) ++copied;
    }
    return copied;
}

} // namespace

CFaxList::CFaxList() {
    CTFile file;
    sendFolder_ = file.AppFolder() + "Faxes To Send/";
    backupFolder_ = sendFolder_ + "Previous/";
}

std::string CFaxList::NewFaxFileName() {
    std::string name = CTFile::UniqueFileName("Fax", "tif", sendFolder_);
    // An empty name or "0" counts as no unique name, and a fixed one is used instead.
    if (name.empty() || name == "0") return sendFolder_ + "faxfile.tif";
    return name;
}

bool CFaxList::AddFax(const std::string& file, QTreeWidget* view) {
    // The folder is made on demand, so the first fax of a fresh data folder can be added.
    CTFile folder;
    if (!folder.FolderExists(sendFolder_)) folder.MakeFolder(sendFolder_);
    CTFile copier;
    copier.ShowErrors = 1;
    std::string target = NewFaxFileName();
    if (!copier.Copy(file, target)) return false;
    if (view) AddListItem(target, 0, view);
    return true;
}

std::string CFaxList::AddListItem(const std::string& file, int pages, QTreeWidget* view) {
    if (!view) return file;
    auto* item = new QTreeWidgetItem(view);
    item->setText(0, QString::fromStdString(CTFile::NameOf(file)));
    item->setText(1, pages > 0 ? QString::number(pages) : QStringLiteral("?"));
    item->setText(2, QString::fromStdString(FileTimeText(file)));
    return file;
}

std::string CFaxList::JoinedFileNames(const std::string& folder, QTreeWidget* view) {
    std::string joined;
    if (!view) return joined;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        // With folder "F/" and rows a.tif and b.tif the result is "F/a.tif+F/b.tif".
        if (i > 0) joined += "+";
        joined += folder + view->topLevelItem(i)->text(0).toStdString();
    }
    return joined;
}

void CFaxList::Fill(QTreeWidget* view) {
    if (!view) return;
    view->clear();
    for (const std::string& file : CTFile::ListFiles(sendFolder_ + kFaxPattern)) {
        auto* item = new QTreeWidgetItem(view);
        item->setText(0, QString::fromStdString(CTFile::NameOf(file)));
        // Pages are not counted here, so the column stays blank instead of showing "?".
        item->setText(1, QString());
        item->setText(2, QString::fromStdString(FileTimeText(file)));
    }
    view->setAcceptDrops(true);
}

int CFaxList::BackupToPrevious() {
    CTFile file;
    file.MakeFolder(backupFolder_);
    // Old backups go first; otherwise faxes no longer waiting would stay among the new copies and
    // return on restore.
    file.DeleteFiles(backupFolder_ + kFaxPattern);
    return copyAll(sendFolder_, backupFolder_);
}

int CFaxList::PreviousCount() {
    return static_cast<int>(CTFile::ListFiles(backupFolder_ + kFaxPattern).size());
}

int CFaxList::RestorePrevious() {
    // Nothing is deleted first, so waiting faxes under other names stay.
    return copyAll(backupFolder_, sendFolder_);
}

std::string CFaxList::FileTimeText(const std::string& file) {
    const TDateTime time = CTFile::ModifiedTime(file);
    return ShortDateText(time) + " " + LongTimeText(time);
}
