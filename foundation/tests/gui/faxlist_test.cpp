/*
 * These tests run CFaxList against real folders under the test's home and a real QTreeWidget. They
 * cover the choice of free file names, the list's three columns, adding and listing faxes, and the
 * copy to the "Previous" folder and back. Files are put in place with makeFax, and the outcome is
 * read from the disk, the list and the recorded message boxes.
 */
#include "foundation/core/tfile.h"
#include "foundation/gui/faxlist.h"
#include "foundation/testsupport/guitest.h"

#include <QDir>
#include <QTreeWidget>

namespace {

class FaxList : public GuiTest {
protected:
    // The base class is set up first. The list needs three columns because name, pages and time
    // are read from columns 0 to 2.
    void SetUp() override {
        GuiTest::SetUp();
        list_.setColumnCount(3);
    }
    // The folder must end in "/", since the name is appended directly. The default body is no
    // complete TIFF: these tests look only at names, counts and bytes.
    void makeFax(const std::string& folder, const std::string& name,
                 const std::string& body = "II*") {
        QDir().mkpath(QString::fromStdString(folder));
        writeFileText(folder + name, body);
    }
    QTreeWidget list_;
};

TEST_F(FaxList, FoldersAndNewNames) {
    CFaxList faxes;
    EXPECT_EQ(faxes.SendFolder(), home() + "/Faxes To Send/");
    EXPECT_EQ(faxes.BackupFolder(), home() + "/Faxes To Send/Previous/");
    EXPECT_FALSE(QDir(QString::fromStdString(faxes.SendFolder())).exists()); // nothing made
    // Without the folder no free name can be found.
    EXPECT_EQ(faxes.NewFaxFileName(), faxes.SendFolder() + "faxfile.tif");
    makeFax(faxes.SendFolder(), "Fax.tif");
    makeFax(faxes.SendFolder(), "Fax1.tif");
    // Fax.tif and Fax1.tif are taken, so the next free number is 2.
    EXPECT_EQ(faxes.NewFaxFileName(), faxes.SendFolder() + "Fax2.tif");
}

TEST_F(FaxList, ListItemsShowNamePagesAndTime) {
    CFaxList faxes;
    makeFax(faxes.SendFolder(), "Fax.tif");
    makeFax(faxes.SendFolder(), "Fax1.tif");
    struct Case {
        const char* name;
        int pages;
        const char* shown;
    };
    // Zero and a negative count both stand for an unknown number of pages and show as "?".
    const Case cases[] = {{"Fax.tif", 0, "?"}, {"Fax1.tif", 3, "3"}, {"Fax.tif", -1, "?"}};
    for (const Case& c : cases) {
        std::string file = faxes.SendFolder() + c.name;
        EXPECT_EQ(faxes.AddListItem(file, c.pages, &list_), file);
        QTreeWidgetItem* item = list_.topLevelItem(list_.topLevelItemCount() - 1);
        EXPECT_EQ(item->text(0).toStdString(), c.name);
        EXPECT_EQ(item->text(1).toStdString(), c.shown);
        EXPECT_EQ(item->text(2).toStdString(), CFaxList::FileTimeText(file));
        EXPECT_FALSE(item->text(2).isEmpty());
    }
    // The given folder replaces the faxes' own, and the names follow the list's order. Fax.tif
    // appears twice because AddListItem does not drop duplicates.
    EXPECT_EQ(faxes.JoinedFileNames("/out/", &list_), "/out/Fax.tif+/out/Fax1.tif+/out/Fax.tif");
}

TEST_F(FaxList, AddFaxCopiesUnderANewName) {
    CFaxList faxes;
    std::string source = homePath("scan.tif");
    writeFileText(source, "II*-page");
    ASSERT_TRUE(faxes.AddFax(source, &list_)); // the send folder is made on demand
    // Adding the same source again must not overwrite the first copy: it becomes Fax1.tif.
    ASSERT_TRUE(faxes.AddFax(source, &list_));
    EXPECT_EQ(readFileText(faxes.SendFolder() + "Fax.tif"), "II*-page");
    EXPECT_EQ(readFileText(faxes.SendFolder() + "Fax1.tif"), "II*-page");
    ASSERT_EQ(list_.topLevelItemCount(), 2);
    EXPECT_EQ(list_.topLevelItem(1)->text(0), "Fax1.tif");
    EXPECT_EQ(list_.topLevelItem(1)->text(1), "?");
    for (const RecordedBox& box : boxes_)
        ADD_FAILURE() << box.text;

    EXPECT_FALSE(faxes.AddFax(homePath("missing.tif"), &list_));
    EXPECT_EQ(list_.topLevelItemCount(), 2);
    ASSERT_EQ(boxes_.size(), 1u); // the file helpers' error box
    EXPECT_EQ(boxes_[0].text.rfind("Copy failed", 0), 0u) << boxes_[0].text;
}

TEST_F(FaxList, FillListsTheWaitingFaxes) {
    CFaxList faxes;
    makeFax(faxes.SendFolder(), "Fax.tif");
    makeFax(faxes.SendFolder(), "B.TIF");
    makeFax(faxes.SendFolder(), "notes.txt");
    faxes.AddListItem(faxes.SendFolder() + "Fax.tif", 1, &list_); // replaced by Fill
    // The item added by hand has to go, otherwise Fax.tif would be found twice below. The page
    // column stays empty here instead of showing "?".
    faxes.Fill(&list_);
    std::vector<std::string> names;
    for (int i = 0; i < list_.topLevelItemCount(); ++i) {
        names.push_back(list_.topLevelItem(i)->text(0).toStdString());
        EXPECT_TRUE(list_.topLevelItem(i)->text(1).isEmpty());
    }
    // The order of the list is not part of this check. "B.TIF" shows that the extension matches in
    // either case.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.TIF", "Fax.tif"}));
    EXPECT_TRUE(list_.acceptDrops());
}

TEST_F(FaxList, BackupAndRestoreCountTheCopies) {
    CFaxList faxes;
    for (const char* name : {"Fax.tif", "Fax1.tif", "Fax2.tif"})
        makeFax(faxes.SendFolder(), name);
    makeFax(faxes.SendFolder(), "cover.txt");
    makeFax(faxes.BackupFolder(), "old.tif");
    // cover.txt is not counted, and old.tif from an earlier backup is removed, so the folder holds
    // just these three.
    EXPECT_EQ(faxes.BackupToPrevious(), 3);
    EXPECT_EQ(faxes.PreviousCount(), 3);
    EXPECT_FALSE(CTFile::FileExists(faxes.BackupFolder() + "old.tif"));

    CTFile file;
    // With the originals deleted, the files found after the restore can only have come from the
    // backup.
    file.DeleteFiles(faxes.SendFolder() + "*.tif");
    EXPECT_EQ(CTFile::CountFiles(faxes.SendFolder() + "*.tif"), 0);
    EXPECT_EQ(faxes.RestorePrevious(), 3);
    EXPECT_EQ(readFileText(faxes.SendFolder() + "Fax2.tif"), "II*");
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
