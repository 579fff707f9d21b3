/*
 * Drives the phone book frame through its menus, rows and drops, and checks the outcome in the
 * visible lists, in the frame's store and in the file read back from disk. A test first puts a
 * book at path_, or an old one at oldBook_, because frame() loads it at once. Entry dialogs do not
 * wait for a user: RunDialog passes them to onDialog_, which fills in fields and calls OKClick.
 * Questions take their replies from contactsHooks_.answers, so these are queued before the action
 * that asks. Frames open together work on the same book, and a change in one must show in the
 * other.
 */
#include "contacts/contacttreeframe.h"
#include "contacts/scrolltext.h"
#include "contacts/getnewname.h"
#include "contacts/tests/gui/frametest.h"
#include "foundation/core/convertxml.h"
#include "foundation/core/tfile.h"
#include "telephony/testsupport/fakespeech.h"
#include "telephony/tsapix.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <cstring>
#include <fstream>

namespace {

// Owns the frames of a test and stands in for the user at their dialogs. The raw pointers that
// frame() hands out stay valid until frames_ is cleared, also when a second frame makes the vector
// grow, since it moves only the owning pointers.
class PhoneBookFrame : public PhoneBookTest {
protected:
    void TearDown() override {
        // Frames go before the base fixture is torn down. Objects left to deleteLater would
        // otherwise wait for an event loop that is not running, so their deferred deletes are
        // delivered by hand.
        frames_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PhoneBookTest::TearDown();
    }

    // A frame on the profile's phone book; its entry dialogs are answered by onDialog_ (none:
    // OK as filled in).
    TContactTreeFrame* frame(int mode = 0) {
        auto made = std::make_unique<TContactTreeFrame>();
        // The mode, the dialog runner and the settings are in place before the book is loaded.
        made->HostMode = mode;
        made->RunDialog = [this](TGetNewName* dialog) {
            ++dialogs_;
            // onDialog_ is looked up when a dialog opens, not when the frame is made, so a test
            // can set or change it later.
            if (onDialog_) return onDialog_(*dialog);
            dialog->OKClick();
            return dialog->result();
        };
        made->LoadSettings("Default");
        made->LoadPhoneBook(path_);
        frames_.push_back(std::move(made));
        return frames_.back().get();
    }

    // Walks the whole tree, sub-folders included, and returns the first item with this name, or
    // null when there is none.
    static QTreeWidgetItem* folderItem(TContactTreeFrame* f, const std::string& name) {
        for (QTreeWidgetItemIterator it(f->TreeView1); *it; ++it)
            if ((*it)->text(0).toStdString() == name) return *it;
        return nullptr;
    }
    static void select(TContactTreeFrame* f, const std::string& folder) {
        QTreeWidgetItem* item = folderItem(f, folder);
        // A failed assertion leaves only this helper; the calling test goes on with the folder it
        // had before.
        ASSERT_NE(item, nullptr) << folder;
        f->TreeView1->setCurrentItem(item);
    }
    static std::vector<std::string> rows(TContactTreeFrame* f) {
        std::vector<std::string> out;
        for (int i = 0; i < f->LocalPhoneBookList->topLevelItemCount(); ++i)
            out.push_back(f->LocalPhoneBookList->topLevelItem(i)->text(0).toStdString());
        return out;
    }
    // Changes the selection only: setSelected does not move the current item.
    static void selectRows(TContactTreeFrame* f, std::initializer_list<int> which) {
        f->LocalPhoneBookList->clearSelection();
        for (int i : which)
            f->LocalPhoneBookList->topLevelItem(i)->setSelected(true);
    }
    // The names of the entries directly in a folder of a store, in order.
    static std::vector<std::string> namesIn(CContacts& store, const std::string& folder) {
        std::vector<std::string> out;
        CTreeNode* node = store.FindFolder(folder);
        for (int i = 0; node && i < node->ChildCount(); ++i)
            if (const CContact* c = CContacts::RecordOf(node->GetChild(i));
                c && !CContacts::IsFolder(node->GetChild(i)))
                out.push_back(c->CName);
        return out;
    }

    std::vector<std::unique_ptr<TContactTreeFrame>> frames_;
    std::function<int(TGetNewName&)> onDialog_;
    // Counts the dialogs opened by the frames of this test, whatever their result.
    int dialogs_ = 0;
};

TEST_F(PhoneBookFrame, FirstStartConvertsTheOldPhoneBook) {
    auto record = [](const char* name, const char* number) {
        OldPhoneBookRecord r;
        // The zeroed record also ends the strings: strncpy copies at most one byte less than the
        // field, so its last byte stays 0.
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.CName, name, sizeof r.CName - 1);
        std::strncpy(r.Number, number, sizeof r.Number - 1);
        // The old file is the bare records one after another, so the struct's bytes are the file
        // format.
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    {
        // The inner block closes the stream, so both records are on disk before the frame looks
        // for them.
        std::ofstream out(oldBook_, std::ios::binary);
        out << record("Old Ann", "555-1111") << record("Old Bob", "555-2222");
    }
    // The conversion is for a first start, so the new book must not exist yet.
    ASSERT_FALSE(CTFile().FileExists(path_));
    TContactTreeFrame* f = frame();

    EXPECT_TRUE(CTFile().FileExists(path_));
    EXPECT_EQ(rows(f), (std::vector<std::string>{"Old Ann", "Old Bob"}));
    EXPECT_EQ(f->InList->text(), "2 Items");
    EXPECT_NE(f->Store()->FindCaller("", "555-2222"), nullptr);
}

TEST_F(PhoneBookFrame, AddingInACommonFolderStartsFromItsFields) {
    writeBook();
    TContactTreeFrame* f = frame();
    select(f, "Club");
    // The dialog's entry is copied field by field while the dialog is open. The checks after the
    // trigger then show what it started with, before the name and number were typed.
    CContact seen;
    onDialog_ = [&](TGetNewName& d) {
        seen.GUID = d.Entry->GUID;
        seen.Greeting = d.Entry->Greeting;
        seen.Flags = d.Entry->Flags;
        seen.Ring = d.Entry->Ring;
        // Index 1 goes with mailboxGuid(1), the mailbox of the folder "Club". The group is
        // disabled because the folder decides the mailbox of its members.
        EXPECT_EQ(d.MailboxCombo->currentIndex(), 1);
        EXPECT_FALSE(d.MailboxGroup->isEnabled());
        d.CNameEdit->setText("Fay");
        d.NumberEdit->setText("555-0202");
        d.OKClick();
        return d.result();
    };
    f->New2->trigger();

    ASSERT_EQ(dialogs_, 1);
    EXPECT_EQ(seen.GUID, mailboxGuid(1));
    EXPECT_EQ(seen.Greeting, "club.wav");
    EXPECT_EQ(seen.Ring, 4);
    EXPECT_TRUE(seen.Flags & kContactMember);
    const auto disk = onDisk();
    // Looked up by number, because the test does not know the id given to a new entry.
    const CContact* fay = disk->FindByNumber("555-0202");
    ASSERT_NE(fay, nullptr);
    EXPECT_EQ(fay->CName, "Fay");
    // Two different ids: Group.GUID names the common folder the entry belongs to, while GUID names
    // its mailbox.
    EXPECT_EQ(fay->Group.GUID, "CLUB");
    EXPECT_EQ(fay->GUID, mailboxGuid(1));
    EXPECT_EQ(f->LocalPhoneBookList->currentItem()->text(0), "Fay");
}

TEST_F(PhoneBookFrame, CopyLeavesSourceAlone) {
    writeBook();
    TContactTreeFrame* f = frame();
    select(f, "Family");
    selectRows(f, {0, 1}); // Ann, Bob
    // The one queued answer is a yes to the question about duplicates, which a copy asks and a
    // move does not.
    contactsHooks_.answers = {true};
    // The second argument chooses the action: true copies the selected rows, false moves them.
    f->DropRowsOn(folderItem(f, "Club"), true);

    ASSERT_EQ(contactsHooks_.questions.size(), 1u);
    EXPECT_EQ(contactsHooks_.questions[0], "This may result in duplicate entries. Continue anyway?");
    const auto disk = onDisk();
    // Checks the store in memory and the one read back from the file alike, so a change made in
    // only one of them fails.
    for (CContacts* store : {f->Store(), disk.get()}) {
        // Each copy lands at the front of the folder: Ann gives Ann, Dan, and then Bob gives Bob,
        // Ann, Dan.
        EXPECT_EQ(namesIn(*store, "Club"), (std::vector<std::string>{"Bob", "Ann", "Dan"}));
        EXPECT_EQ(namesIn(*store, "Family"), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
        for (const char* id : {"ANN", "BOB"}) {
            // FindByGuid searches for the entry's own id. The GUID field checked below is the
            // mailbox, which is empty for an entry outside a common folder.
            const CContact* source = store->FindByGuid(id);
            ASSERT_NE(source, nullptr);
            EXPECT_FALSE(source->IsMember()) << id;
            EXPECT_EQ(source->GUID, "") << id;
            EXPECT_EQ(source->Greeting, "") << id;
        }
        CTreeNode* club = store->FindFolder("Club");
        // Children 0 and 1 are the two copies; Dan, who was there before, is child 2.
        for (int i = 0; i < 2; ++i) {
            const CContact* copy = CContacts::RecordOf(club->GetChild(i));
            EXPECT_TRUE(copy->IsMember());
            EXPECT_EQ(copy->GUID, mailboxGuid(1));
            EXPECT_EQ(copy->Greeting, "club.wav");
        }
    }
    // Both copies are indexed at once: with the sources gone the lookup finds them.
    CContacts* store = f->Store();
    // The entries found by these ids are the originals in "Family", so only the copies in "Club"
    // are left to answer for the two numbers.
    store->DeleteContact(store->FindByGuid("ANN"));
    store->DeleteContact(store->FindByGuid("BOB"));
    for (const char* number : {"555-0101", "555-0102"}) {
        const CContact* found = store->FindCaller("", number);
        ASSERT_NE(found, nullptr) << number;
        EXPECT_EQ(found->Group.GUID, "CLUB") << number;
    }
}

TEST_F(PhoneBookFrame, MovingOutOfACommonFolderEndsTheMembership) {
    writeBook();
    TContactTreeFrame* f = frame();
    select(f, "Club");
    ASSERT_EQ(rows(f)[0], "Dan");
    selectRows(f, {0});
    f->DropRowsOn(folderItem(f, "Work"), false);

    EXPECT_TRUE(contactsHooks_.questions.empty()); // moving asks nothing
    // The frame shows the target folder after the move, so the rows are those of "Work".
    EXPECT_EQ(rows(f), (std::vector<std::string>{"Dan", "Wild"}));
    const auto disk = onDisk();
    EXPECT_EQ(namesIn(*disk, "Work"), (std::vector<std::string>{"Dan", "Wild"}));
    // Eve does not count here: she is in the sub-folder "Juniors", and namesIn lists only direct
    // entries.
    EXPECT_EQ(namesIn(*disk, "Club"), std::vector<std::string>{});
    const CContact* dan = disk->FindByGuid("DAN");
    EXPECT_FALSE(dan->IsMember());
    EXPECT_EQ(dan->Group.GUID, "");
}

TEST_F(PhoneBookFrame, DeletingRowsAndFolders) {
    writeBook();
    TContactTreeFrame* f = frame();
    int changes = 0;
    f->Host = &changes;
    f->OnChange = [](int code, void* host) {
        // Host comes back as the second argument and carries the counter. Only code 1 is counted.
        if (code == 1) ++*static_cast<int*>(host);
    };
    select(f, "Family");
    selectRows(f, {0, 1});
    // Used in order: the first deletion is refused and the second one goes ahead.
    contactsHooks_.answers = {false, true};
    f->DeleteContactMenu->trigger(); // No
    EXPECT_EQ(rows(f).size(), 3u);
    f->DeleteContactMenu->trigger(); // Yes
    EXPECT_EQ(contactsHooks_.questions.back(), "Are you sure you want to delete this record?");
    EXPECT_EQ(rows(f), std::vector<std::string>{"Cat"});
    // The row at the last deleted position, or the last row.
    ASSERT_NE(f->LocalPhoneBookList->currentItem(), nullptr);
    EXPECT_EQ(f->LocalPhoneBookList->currentItem()->text(0), "Cat");
    // Two rows deleted together report one change, and the refused attempt reports none.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(namesIn(*onDisk(), "Family"), std::vector<std::string>{"Cat"});
    EXPECT_EQ(onDisk()->FindByNumber("555-0101"), nullptr);

    // After the last of these folders the book would be empty, so an empty "My Contacts" must
    // appear in the tree and in the file.
    for (const char* name : {"Family", "Work", "Club"}) {
        select(f, name);
        f->Delete1->trigger();
    }
    EXPECT_EQ(contactsHooks_.questions.back(), "Are you sure you want to delete this folder?");
    ASSERT_EQ(f->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(f->TreeView1->topLevelItem(0)->text(0), "My Contacts");
    const auto disk = onDisk();
    ASSERT_EQ(disk->Root()->ChildCount(), 1);
    EXPECT_EQ(disk->Root()->GetChild(0)->GetName(), "My Contacts");
    // A folder takes its entries with it.
    EXPECT_EQ(disk->FindByGuid("DAN"), nullptr);
}

TEST_F(PhoneBookFrame, ConvertToNormalGroupLeavesSubFoldersAlone) {
    writeBook();
    TContactTreeFrame* f = frame();
    select(f, "Club");
    // The menu's states are worked out here and not on selection, so this call must come before
    // the checks on them.
    f->PrepareTreeMenu();
    EXPECT_TRUE(f->ConvertToNormalGroup1->isVisible());
    EXPECT_FALSE(f->NewFolderMenu->isEnabled());
    f->ConvertToNormalGroup1->trigger();

    const auto disk = onDisk();
    CTreeNode* club = disk->FindFolder("Club");
    ASSERT_NE(club, nullptr);
    EXPECT_TRUE(CContacts::IsFolder(club));
    // A common folder carries a record with the fields for its members; a plain one has a name and
    // children but no record.
    EXPECT_EQ(CContacts::RecordOf(club), nullptr); // a plain folder now
    EXPECT_FALSE(disk->FindByGuid("DAN")->IsMember());
    EXPECT_EQ(disk->FindByGuid("DAN")->GUID, mailboxGuid(1)); // the fields it had stay
    CTreeNode* juniors = disk->FindFolder("Juniors");
    ASSERT_NE(juniors, nullptr);
    // "Juniors" must keep both its place below "Club" and its entry.
    EXPECT_EQ(disk->FindParent(juniors), club);
    EXPECT_EQ(namesIn(*disk, "Juniors"), std::vector<std::string>{"Eve"});
    select(f, "Club");
    f->PrepareTreeMenu();
    EXPECT_FALSE(f->ConvertToNormalGroup1->isVisible());
}

TEST_F(PhoneBookFrame, EditingThroughACopyOrAMemberKeepsTheStoreRight) {
    writeBook();
    TContactTreeFrame* f = frame();
    CContacts* store = f->Store();
    // A wildcard match: the dialog opens on the entry that matched.
    CContact* copy = store->FindCaller("", "555-9876");
    ASSERT_NE(copy, nullptr);
    // The lookup by a full number returns an entry made for the match, whose Source is set, and
    // not the stored "555-9*" itself.
    ASSERT_NE(copy->Source, nullptr);
    onDialog_ = [&](TGetNewName& d) {
        // The dialog shows the stored pattern, not the number 555-9876 that was looked up. Saving
        // the latter would turn the wildcard into a single number.
        EXPECT_EQ(d.NumberEdit->text(), "555-9*");
        d.CNameEdit->setText("Wild Card");
        d.OKClick();
        return d.result();
    };
    EXPECT_TRUE(f->EditContact(copy));
    EXPECT_EQ(store->FindByGuid("WILD")->CName, "Wild Card");
    EXPECT_EQ(onDisk()->FindByGuid("WILD")->CName, "Wild Card");
    EXPECT_NE(store->FindByGuid("WILD")->ID, 0); // stamped on its first edit

    // A member edited from outside keeps what its folder imposes.
    onDialog_ = [&](TGetNewName& d) {
        d.CNameEdit->setText("Daniel");
        d.OKClick();
        return d.result();
    };
    // No folder was selected in this test, so the membership has to come from the entry and not
    // from the tree.
    EXPECT_TRUE(f->EditContact(store->FindByGuid("DAN")));
    const auto disk = onDisk();
    for (CContacts* s : {store, disk.get()}) {
        const CContact* dan = s->FindByGuid("DAN");
        EXPECT_EQ(dan->CName, "Daniel");
        EXPECT_TRUE(dan->IsMember());
        EXPECT_EQ(dan->Group.GRPS, 28);
        EXPECT_EQ(dan->GUID, mailboxGuid(1));
        // Compared with the mask itself, so every bit of kActionGreetingOnly must be set, not just
        // one.
        EXPECT_EQ(dan->Action & kActionGreetingOnly, kActionGreetingOnly);
    }
}

TEST_F(PhoneBookFrame, TwoFramesLoseNothing) {
    writeBook();
    TContactTreeFrame* main = frame(0);
    TContactTreeFrame* sched = frame(3);
    select(main, "Family");
    select(sched, "Family");
    using Names = std::vector<std::string>;
    // Reads the file anew at each call, so every step below checks what has been saved by then.
    auto family = [this] { return namesIn(*onDisk(), "Family"); };

    // A new entry in the main window's frame shows in the schedule editor's.
    onDialog_ = [](TGetNewName& d) {
        d.CNameEdit->setText("Gus");
        d.NumberEdit->setText("555-0104");
        d.OKClick();
        return d.result();
    };
    main->New2->trigger();
    EXPECT_EQ(family(), (Names{"Ann", "Bob", "Cat", "Gus"}));
    EXPECT_EQ(rows(sched), (Names{"Ann", "Bob", "Cat", "Gus"}));
    // The schedule editor's frame deletes one; the main window's no longer lists it.
    selectRows(sched, {0});
    sched->DeleteSelected();
    EXPECT_EQ(family(), (Names{"Bob", "Cat", "Gus"}));
    EXPECT_EQ(rows(main), (Names{"Bob", "Cat", "Gus"}));
    // A folder renamed in one is written at once and shows in the other.
    folderItem(main, "Work")->setText(0, "Office");
    // Setting the item's text is the whole rename: the frame reacts to the changed item, and no
    // save is called here.
    EXPECT_EQ(family(), (Names{"Bob", "Cat", "Gus"}));
    EXPECT_NE(onDisk()->FindFolder("Office"), nullptr);
    EXPECT_NE(folderItem(sched, "Office"), nullptr);
    EXPECT_EQ(rows(sched), (Names{"Bob", "Cat", "Gus"})); // still on "Family"
    // An edit in the other.
    onDialog_ = [](TGetNewName& d) {
        d.CNameEdit->setText("Robert");
        d.OKClick();
        return d.result();
    };
    // The next line uses row 0, which would be null in an empty list.
    ASSERT_GT(sched->LocalPhoneBookList->topLevelItemCount(), 0);
    sched->EditItem(sched->LocalPhoneBookList->topLevelItem(0));
    EXPECT_EQ(rows(main), (Names{"Cat", "Gus", "Robert"})); // the list is sorted by name

    const auto disk = onDisk();
    // The store keeps the edited entry in its old place, so Robert stands where Bob was. The
    // sorted list has him last.
    EXPECT_EQ(namesIn(*disk, "Family"), (Names{"Robert", "Cat", "Gus"}));
    EXPECT_NE(disk->FindFolder("Office"), nullptr);
    EXPECT_EQ(disk->FindFolder("Work"), nullptr);
    EXPECT_EQ(disk->FindByGuid("ANN"), nullptr);
}

TEST_F(PhoneBookFrame, ConflictsAreShownSpokenAndListed) {
    writeBook();
    // Declared before speech, so the fake is still there when speech is destroyed.
    fakespeech::Sapi5Fake fake;
    auto speech = std::make_unique<TSAPIX>(nullptr, nullptr);
    ASSERT_TRUE(speech->Load());
    TContactTreeFrame* f = frame();
    f->SetSpeech(speech.get());
    EXPECT_FALSE(f->ConflictShown());

    // Eve takes Bob's number.
    select(f, "Juniors");
    // The name is left alone; the shared number 555-0102 is enough for a conflict.
    onDialog_ = [](TGetNewName& d) {
        d.NumberEdit->setText("555-0102");
        d.OKClick();
        return d.result();
    };
    f->EditItem(f->LocalPhoneBookList->topLevelItem(0));
    EXPECT_EQ(f->ConflictPanel->text().toStdString(), TContactTreeFrame::kConflictText);
    EXPECT_EQ(fake.script.spoken,
              std::vector<std::string>{"Check the phone book for conflicting records."});

    // The notice runs along its panel.
    EXPECT_TRUE(f->ConflictPanel->Scrolling());
    // One picture before the clock moves and one after, since a changed offset alone would not
    // prove that the panel paints differently.
    const QImage first = f->ConflictPanel->grab().toImage();
    const int offset = f->ConflictPanel->Offset();
    // The test clock drives the scrolling, so ten step times give exactly ten steps without
    // waiting.
    clock_.advance(10 * TScrollText::kStepMs);
    EXPECT_EQ(f->ConflictPanel->Offset(), offset + 10 * TScrollText::kStepPixels);
    EXPECT_NE(f->ConflictPanel->grab().toImage(), first);

    // A click on the notice ends it, puts the text back to offset 0 and fills the entry list with
    // the conflicting records. Column 2 then holds the reason in place of the greeting.
    f->ConflictPanelClick();
    EXPECT_FALSE(f->ConflictShown());
    EXPECT_FALSE(f->ConflictPanel->Scrolling());
    EXPECT_EQ(f->ConflictPanel->Offset(), 0);
    EXPECT_EQ(f->LocalPhoneBookList->headerItem()->text(2), "Reason");
    // The two rows are the two sides of the conflict, Bob and Eve. The reason names the number
    // they share.
    ASSERT_EQ(f->LocalPhoneBookList->topLevelItemCount(), 2);
    EXPECT_NE(f->LocalPhoneBookList->topLevelItem(0)->text(2).toStdString().find("555-0102"),
              std::string::npos);

    // Resolved: the next look finds none.
    f->Store()->FindByGuid("EVE")->Number = "555-0302";
    // The click searches again and does not use the earlier result, so the number just changed in
    // the store is enough to end the conflict.
    f->ConflictPanelClick();
    EXPECT_NE(logText().find("No more duplicates"), std::string::npos);
    EXPECT_EQ(f->LocalPhoneBookList->headerItem()->text(2), "Greeting");
    // The frame was given a bare pointer to speech, which dies at the end of this function and so
    // before TearDown. The frame has to go first.
    frames_.clear();
}

TEST_F(PhoneBookFrame, AnEntryDeletedWhileItsDialogIsOpenIsNotWritten) {
    writeBook();
    TContactTreeFrame* main = frame(0);
    TContactTreeFrame* other = frame(2);
    select(main, "Family");
    // Runs inside main's EditContact, so the entry disappears between the opening of the dialog
    // and its OK.
    onDialog_ = [&](TGetNewName& d) {
        // Another window deletes the entry meanwhile.
        select(other, "Family");
        // Row 1 of Ann, Bob, Cat is Bob, the entry being edited.
        selectRows(other, {1});
        other->DeleteSelected();
        d.CNameEdit->setText("Zombie");
        d.OKClick();
        return d.result();
    };
    // The dialog was confirmed, yet the edit reports failure: the entry is looked for again before
    // anything is written, and a missing one is not brought back.
    EXPECT_FALSE(main->EditContact(main->Store()->FindByGuid("BOB")));
    EXPECT_NE(logText().find("deleted while it was being edited"), std::string::npos);
    const auto disk = onDisk();
    EXPECT_EQ(disk->FindByGuid("BOB"), nullptr);
    EXPECT_EQ(namesIn(*disk, "Family"), (std::vector<std::string>{"Ann", "Cat"}));
    EXPECT_EQ(rows(main), (std::vector<std::string>{"Ann", "Cat"}));
}

TEST_F(PhoneBookFrame, AddContactToFolderMakesTheFolderWhenMissing) {
    writeBook();
    TContactTreeFrame* f = frame();
    CContact caller;
    caller.CName = "Spammer";
    caller.Number = "555-6666";
    // caller is a local object that stays with the test; the result is the entry in the store.
    CContact* added = f->AddContactToFolder("Blocked", &caller);
    ASSERT_NE(added, nullptr);
    ASSERT_NE(folderItem(f, "Blocked"), nullptr);
    EXPECT_EQ(folderItem(f, "Blocked")->parent(), nullptr);
    EXPECT_EQ(f->TreeView1->currentItem(), folderItem(f, "Blocked"));
    EXPECT_EQ(rows(f), std::vector<std::string>{"Spammer"});
    EXPECT_EQ(namesIn(*onDisk(), "Blocked"), std::vector<std::string>{"Spammer"});

    // "Common Folder" puts its item at the top level whatever is selected.
    select(f, "Juniors");
    // The same entry dialog serves for a common folder, and its name field gives the folder's
    // name.
    onDialog_ = [](TGetNewName& d) {
        d.CNameEdit->setText("Friends");
        d.OKClick();
        return d.result();
    };
    f->CommonFolder1->trigger();
    QTreeWidgetItem* friends = folderItem(f, "Friends");
    ASSERT_NE(friends, nullptr);
    EXPECT_EQ(friends->parent(), nullptr);
    const auto disk = onDisk();
    CTreeNode* node = disk->FindFolder("Friends");
    ASSERT_NE(node, nullptr);
    // Checked in the file as well as in the tree, since an item at the top level could still have
    // been stored below "Juniors".
    EXPECT_EQ(disk->FindParent(node), disk->Root());
    ASSERT_NE(CContacts::RecordOf(node), nullptr);
    EXPECT_TRUE(CContacts::RecordOf(node)->IsCommonFolder());
}

} // namespace
