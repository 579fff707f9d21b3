#pragma once

// The folder of faxes waiting to be sent ("Faxes To Send" in the data folder), its backup folder
// "Previous", and the list view that shows them: the file name, the page count and the time of
// the last change.

#include <string>

class QTreeWidget;
class QTreeWidgetItem;

class CFaxList {
public:
    CFaxList();

    // The first free name "Fax.tif", "Fax1.tif", ... in the send folder.
    std::string NewFaxFileName();
    // Copies the file into the send folder under a new name and lists it with 0 pages; a
    // failed copy is shown in the file helpers' box.
    bool AddFax(const std::string& file, QTreeWidget* view);
    // Adds a row: the name without folder, the page count ("?" for 0 or less), the time of the
    // file's last change. Returns the file.
    std::string AddListItem(const std::string& file, int pages, QTreeWidget* view);
    // The folder followed by each row's name, joined with "+".
    std::string JoinedFileNames(const std::string& folder, QTreeWidget* view);
    // Lists every "*.tif" of the send folder and lets the view take dropped files.
    void Fill(QTreeWidget* view);
    // Replaces the backup folder's faxes with copies of those waiting; the number copied.
    int BackupToPrevious();
    int PreviousCount();
    // Copies the backup folder's faxes back into the send folder; the number copied.
    int RestorePrevious();

    const std::string& SendFolder() const { return sendFolder_; }
    const std::string& BackupFolder() const { return backupFolder_; }

    // The date-time text of the listing.
    static std::string FileTimeText(const std::string& file);

private:
    std::string sendFolder_;
    std::string backupFolder_;
};
