/*
 * Checks the backup dialog and the restore behind it, with real archives in the test's home
 * folder. Some tests let the backup engine make an archive, select it in the dialog and restore
 * it; others call CRestore directly or work on the dialog's own fields. A restore started from the
 * dialog runs on another thread, so the tests wait for it through waitForRestore and step into it
 * through the restoreStaged hook, while restoreFault breaks the swap. Snapshots from tree() show
 * that a refused or failed restore leaves nothing behind.
 */
#include "setup/backupform.h"
#include "setup/backupmanager.h"
#include "setup/restore.h"
#include "setup/testsupport/scopedhooks.h"

#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <zip.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    writeFileText(path, text);
}

// Every file, folder and link below a folder with its content (a link's target); the logs,
// which the code under test writes to, stay out.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel.rfind("LOGS", 0) == 0) continue;
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be noted as a plain folder and its target would go unnoticed.
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = readFileText(it->path().string());
    }
    return out;
}

class BackupDialog : public GuiTest {
protected:
    void TearDown() override {
        hooks_.set(&SetupHooks::restoreFault, nullptr);
        hooks_.set(&SetupHooks::restoreStaged, nullptr);
        GuiTest::TearDown();
    }
    ScopedSetupHooks hooks_;

    // The data files of a profile, and today's archive of them made by the backup engine.
    std::string seedAndBackUp() {
        put(homePath("MailBoxes.xml"), "<mailboxes>one</mailboxes>");
        put(homePath("RX Call History.log"), "calls");
        put(homePath("Messages/a.wav"), "wave a");
        put(homePath("Messages/b.wav"), "wave b");
        put(homePath("Greetings/x.wav"), "greeting x");
        CBackupManager manager("Default");
        manager.FullBackup(true);
        clock_.advance(4000);
        const std::string archive = manager.ArchiveName();
        // An EXPECT and not an ASSERT, because the fatal macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(fs::exists(archive)) << archive;
        return archive;
    }

    // The dialog shown, the newest archive selected and listed.
    std::unique_ptr<TBackupForm> openWithArchive() {
        auto form = std::make_unique<TBackupForm>();
        form->SetProfile("Default");
        form->show();
        form->PageControl->setCurrentIndex(1);
        EXPECT_GE(form->ListView1->topLevelItemCount(), 1);
        if (form->ListView1->topLevelItemCount() > 0)
            form->ListView1->topLevelItem(0)->setSelected(true);
        clock_.advance(1000);
        return form;
    }

    // The restore works on another thread, so each round moves the clock one step and yields to
    // let the worker run. The limit of 200000 rounds turns a restore that hangs into a failed
    // test.
    void waitForRestore(TBackupForm& form) {
        for (int i = 0; i < 200000 && form.Restoring(); ++i) {
            clock_.advance(1);
            std::this_thread::yield();
        }
        ASSERT_FALSE(form.Restoring());
    }
};

TEST_F(BackupDialog, FiltersByExactNamesAndFolderPrefixes) {
    const std::vector<std::string> listing = {
        "MailBoxes.xml",  "Work-MailBoxes.xml", "RX Call History.log",
        "Messages/a.wav", "Messages/b.wav",     "Greetings/x.wav",
        "Contacts.xml",   "Work-Contacts.xml",  "Work-RX Call History.log"};
    struct Case {
        bool mail, calls, book, greet;
        std::vector<std::string> entries;
        int mailboxes, messages, phoneBook, greetings;
    };
    // Each row ticks boxes and names what is let through, in the order of the listing. The history
    // log goes with the calls box but is not counted: the first row lets five entries through
    // while its counts add up to four.
    const Case cases[] = {
        {true,
         true,
         false,
         true,
         {"MailBoxes.xml", "RX Call History.log", "Messages/a.wav", "Messages/b.wav",
          "Greetings/x.wav"},
         1,
         2,
         0,
         1},
        {false,
         true,
         false,
         false,
         {"RX Call History.log", "Messages/a.wav", "Messages/b.wav"},
         0,
         2,
         0,
         0},
        {false, false, true, false, {"Contacts.xml"}, 0, 0, 1, 0},
        {false, false, false, false, {}, 0, 0, 0, 0},
    };
    TBackupForm form;
    form.SetProfile("Default");
    for (const Case& c : cases) {
        form.MailboxesButton->setChecked(c.mail);
        form.CallsButton->setChecked(c.calls);
        form.PhoneBookButton->setChecked(c.book);
        form.GreetingsButton->setChecked(c.greet);
        const TBackupForm::Filtered f = form.FilterListing(listing);
        EXPECT_EQ(f.Entries, c.entries);
        EXPECT_EQ(f.Mailboxes, c.mailboxes);
        EXPECT_EQ(f.Messages, c.messages);
        EXPECT_EQ(f.PhoneBook, c.phoneBook);
        EXPECT_EQ(f.Greetings, c.greetings);
    }
    // Another profile takes its own names only.
    TBackupForm work;
    work.SetProfile("Work");
    // The boxes are left as the form sets them, and Work-Contacts.xml is not in the result. Names
    // in Messages and Greetings carry no profile, so Work gets them just as Default does.
    EXPECT_EQ(work.FilterListing(listing).Entries,
              (std::vector<std::string>{"Work-MailBoxes.xml", "Messages/a.wav", "Messages/b.wav",
                                        "Greetings/x.wav", "Work-RX Call History.log"}));
}

TEST_F(BackupDialog, ListsTheArchiveCountsAndRestoresByteEqualFiles) {
    seedAndBackUp();
    put(homePath("MailBoxes.xml"), "<mailboxes>changed</mailboxes>");
    fs::remove(homePath("Messages/a.wav"));
    auto form = openWithArchive();
    EXPECT_TRUE(form->RestoreGroup->isVisible());
    EXPECT_EQ(form->CallsButton->text(), "Messages (2)");
    EXPECT_EQ(form->CallsButton->toolTip(), "2 files");
    EXPECT_EQ(form->MailboxesButton->text(), "Mailboxes (1)");
    ASSERT_TRUE(form->RestoreButton->isEnabled());
    // The row grew with the counts: every text shows whole.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             form->MailboxesButton, form->CallsButton, form->PhoneBookButton, form->GreetingsButton,
             form->RestoreButton}) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_GE(b->width(), b->sizeHint().width());
    }

    form->RestoreButton->click();
    EXPECT_EQ(form->RestoreButton->text(), "Stop");
    waitForRestore(*form);
    EXPECT_EQ(form->RestoredCount, 5);
    EXPECT_EQ(form->StatusPanel0->text(), "Restored 5 files");
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(readFileText(homePath("MailBoxes.xml")), "<mailboxes>one</mailboxes>");
    EXPECT_EQ(readFileText(homePath("Messages/a.wav")), "wave a");
    EXPECT_FALSE(fs::exists(homePath(CRestore::kStagingFolder)));
    EXPECT_FALSE(fs::exists(homePath(CRestore::kRollbackFolder)));

    // All boxes cleared: nothing to restore.
    auto again = openWithArchive();
    // Uses click() and not setChecked(), since only a click sends the clicked signal as a user
    // would. It toggles, so boxes already clear are passed over.
    for (QCheckBox* box : {again->MailboxesButton, again->CallsButton, again->PhoneBookButton,
                           again->GreetingsButton})
        if (box->isChecked()) box->click();
    clock_.advance(1000);
    EXPECT_TRUE(again->Selection.empty());
    EXPECT_FALSE(again->RestoreButton->isEnabled());
}

TEST_F(BackupDialog, StopAfterThreeRestoresThoseThree) {
    seedAndBackUp();
    auto form = openWithArchive();
    // Called during the restore with the number of files staged so far. Stopping at 3 does not
    // throw those three away: they are still put in place and the dialog ends as accepted.
    hooks_.set(&SetupHooks::restoreStaged, [f = form.get()](int staged) {
        if (staged == 3) f->StopRestore = true; // the user's click on "Stop"
    });
    form->RestoreButton->click();
    waitForRestore(*form);
    EXPECT_EQ(form->RestoredCount, 3);
    EXPECT_EQ(form->StatusPanel0->text(), "Restored 3 files");
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(BackupDialog, CloseAndCancelAreRefusedWhileRestoring) {
    seedAndBackUp();
    auto form = openWithArchive();
    std::atomic<bool> release{false};
    std::atomic<bool> reached{false};
    // Holds the restore at its first staged file until release is set, so the checks below are
    // sure to meet it half done. Both flags are atomic because two threads use them.
    hooks_.set(&SetupHooks::restoreStaged, [&](int) {
        reached = true;
        while (!release)
            std::this_thread::yield();
    });
    form->RestoreButton->click();
    while (!reached)
        std::this_thread::yield();
    EXPECT_FALSE(form->close());
    form->reject();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->CancelButton->isEnabled());
    release = true;
    waitForRestore(*form);
    EXPECT_FALSE(form->isVisible());
}

// An archive with entries that must not be restored, written with libzip itself.
void writeHostileArchive(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const char* name : {"../../evil", "/abs/x", "C:\\x", "a\\..\\..\\x", "lnk", "lnk/below",
                             "Messages/good.wav", "Greetings/through.wav"}) {
        // Static because libzip does not copy the buffer: it is read when zip_close writes the
        // archive, after this loop has ended. The final NUL of the array is left out of the
        // length.
        static const char data[] = "payload";
        zip_source_t* src = zip_source_buffer(za, data, sizeof data - 1, 0);
        const zip_int64_t i = zip_file_add(za, name, src, 0);
        ASSERT_GE(i, 0) << name;
        // The Unix file mode sits in the upper 16 bits of the external attributes, so this marks
        // the entry as a symbolic link whose data would be its target.
        if (std::string(name) == "lnk")
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

TEST_F(BackupDialog, HostileEntriesAreRefusedByNameAndTheRestGoesIn) {
    QTemporaryDir outside;
    const std::string out = outside.path().toStdString();
    put(out + "/through.wav", "outside");
    // "Greetings" in the data folder is a link that leaves it.
    ASSERT_EQ(::symlink(out.c_str(), homePath("Greetings").c_str()), 0);
    const std::string archive = homePath("hostile.zip");
    writeHostileArchive(archive);
    const std::vector<std::string> entries = {"../../evil",
                                              "/abs/x",
                                              "C:\\x",
                                              "a\\..\\..\\x",
                                              "lnk",
                                              "lnk/below",
                                              "Messages/good.wav",
                                              "Greetings/through.wav"};
    const auto before = tree(out);
    std::atomic<bool> stop{false};
    const CRestoreResult r = CRestore(home()).Run(archive, entries, stop);
    EXPECT_EQ(r.Restored, 1);
    EXPECT_EQ(readFileText(homePath("Messages/good.wav")), "payload");
    ASSERT_EQ(r.Refused.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        // Skips the good entry at index 6: i = 0 to 5 name the first six entries and i = 6 takes
        // the last one, entries[7].
        const std::string& name = i == 6 ? entries[7] : entries[i];
        bool named = false;
        for (const std::string& line : r.Refused)
            named = named || line.rfind(name + ":", 0) == 0;
        EXPECT_TRUE(named) << name;
    }
    EXPECT_EQ(tree(out), before);
    EXPECT_FALSE(fs::exists(fs::path(home()).parent_path().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists("/abs/x"));
    EXPECT_FALSE(fs::exists(homePath("lnk")));
    EXPECT_FALSE(fs::exists(homePath(CRestore::kStagingFolder)));
}

TEST_F(BackupDialog, AFailedSwapLeavesTheDataFolderAsItWas) {
    const std::string archive = seedAndBackUp();
    put(homePath("MailBoxes.xml"), "<mailboxes>changed</mailboxes>");
    fs::remove(homePath("Messages/a.wav"));
    // With the folder gone too, a restore has to create Greetings, and undoing it has to remove
    // the folder again for the trees to match.
    fs::remove_all(homePath("Greetings"));
    const std::vector<std::string> entries = {"MailBoxes.xml", "Greetings/x.wav", "Messages/a.wav",
                                              "Messages/b.wav"};
    for (const CRestore::Fault fault : {CRestore::Fault::Fail, CRestore::Fault::Crash}) {
        // Taken anew for each fault, before the run, so it holds no leftovers of that run. The
        // equality below thus also requires the staging and rollback folders to be cleaned away.
        const auto before = tree(home());
        int step = 0;
        // The hook is asked again and again during the swap and lets three calls pass; the fourth
        // gets the fault, so the failure comes with the swap already under way.
        hooks_.set(&SetupHooks::restoreFault,
                   [&](const std::string&) { return ++step == 4 ? fault : CRestore::Fault::None; });
        std::atomic<bool> stop{false};
        const CRestoreResult r = CRestore(home()).Run(archive, entries, stop);
        hooks_.set(&SetupHooks::restoreFault, nullptr);
        EXPECT_FALSE(r.SwapError.empty());
        EXPECT_EQ(r.Restored, 0);
        // A Fail is undone by Run itself. A Crash leaves the rollback folder in place, and showing
        // the dialog for the profile puts the old state back.
        if (fault == CRestore::Fault::Crash) {
            // What the dead restore left is undone when the dialog opens next.
            EXPECT_TRUE(fs::exists(homePath(CRestore::kRollbackFolder)));
            TBackupForm form;
            form.SetProfile("Default");
            form.show();
        }
        EXPECT_EQ(tree(home()), before);
    }
}

TEST_F(BackupDialog, KeepDaysMustBeANumberOfAtLeastOne) {
    // Letters, zero, a negative number and an empty field are all refused: the dialog stays open,
    // and both the manager and the registry keep the 15.
    for (const char* text : {"abc", "0", "-3", ""}) {
        TBackupForm form;
        form.SetProfile("Default");
        form.show();
        form.KeepBackupsEdit->setText(text);
        form.OkButton->click();
        EXPECT_TRUE(form.isVisible()) << text;
        EXPECT_EQ(form.Manager->Keep4, 15) << text;
        CRegistry reg;
        reg.SetSubKey("Backup\\Default");
        EXPECT_EQ(reg.ReadString("Keep4"), "15") << text;
    }
    TBackupForm form;
    form.SetProfile("Default");
    form.show();
    form.KeepBackupsEdit->setText("3");
    form.OkButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    CRegistry reg;
    reg.SetSubKey("Backup\\Default");
    EXPECT_EQ(reg.ReadString("Keep4"), "3");
}

TEST_F(BackupDialog, ClearLogHidesItsButton) {
    TBackupForm form;
    form.SetProfile("Default");
    put(form.Manager->LogFileName(), "a line\n");
    form.show();
    EXPECT_TRUE(form.ViewLogButton->isEnabled());
    ASSERT_TRUE(form.ClearLogButton->isVisible());
    form.ClearLogButton->click();
    EXPECT_FALSE(form.ClearLogButton->isVisible());
    EXPECT_FALSE(form.ViewLogButton->isEnabled());
}

TEST_F(BackupDialog, ClosingAfterBackupNowDropsNoRequest) {
    put(homePath("MailBoxes.xml"), "<mailboxes/>");
    std::string archive;
    {
        TBackupForm form;
        form.SetProfile("Default");
        form.show();
        form.BackupNowButton->click();
        // The form goes away straight after this, before the clock has been advanced for the
        // worker. The name is taken now because the manager is reached through the form.
        archive = form.Manager->ArchiveName();
    }
    // The manager outlives its dialog for as long as its work needs: it is kept while the archive
    // is still to be written and let go within the 120 seconds that follow.
    EXPECT_EQ(KeptBackupManagers(), 1);
    clock_.advance(4000);
    EXPECT_TRUE(fs::exists(archive));
    clock_.advance(120000);
    EXPECT_EQ(KeptBackupManagers(), 0);
}

} // namespace
