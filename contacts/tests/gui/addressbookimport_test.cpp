/*
 * Drives the address-book import window by its controls, with a fake reader in place of the real
 * address book. Contacts go from the reader into the window's list when the names are gathered,
 * from the list into the store on import, and from there to the book file, which the tests read
 * back. The reader has to be served before the names are gathered, and choices must be set before
 * that too, since they shape the rows. The last test replaces the window itself and checks what
 * the surrounding frame does with its answer.
 */
#include "contacts/contacttreeframe.h"
#include "contacts/hooks.h"
#include "contacts/tests/gui/frametest.h"
#include "contacts/wabimportform.h"
#include "foundation/core/inifile.h"
#include "foundation/core/registry.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "telephony/hooks.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <functional>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The phone numbers come in the order home, mobile, office and fax; those left out stay empty.
MAPIContact contact(const std::string& name, const std::string& home,
                    const std::string& mobile = {}, const std::string& office = {},
                    const std::string& fax = {}) {
    MAPIContact c;
    c.DisplayName = name;
    c.HomeNumber = home;
    c.MobileNumber = mobile;
    c.OfficeNumber = office;
    c.BusinessFaxNumber = fax;
    return c;
}

// The reader behind the client seam: its contacts, and the calls that fail.
class FakeReader : public IDVMailox {
public:
    // failAt is a zero-based index, and -1 lets no contact fail. failCount makes the count itself
    // fail before any contact is asked for.
    FakeReader(std::vector<MAPIContact> contacts, long failAt, bool failCount)
        : contacts_(std::move(contacts)), failAt_(failAt), failCount_(failCount) {}
    int CanUse() override { return 1; }
    bool GetContacts(long& count) override {
        if (failCount_) return false;
        count = static_cast<long>(contacts_.size());
        return true;
    }
    bool GetContact(long index, MAPIContact& c) override {
        // Out-of-range indexes are refused just like the chosen failure, so a caller that counts
        // wrongly gets no contact.
        if (index == failAt_ || index < 0 || index >= static_cast<long>(contacts_.size()))
            return false;
        c = contacts_[static_cast<std::size_t>(index)];
        return true;
    }
    std::string get_LastError() override { return "refused"; }

private:
    std::vector<MAPIContact> contacts_;
    long failAt_;
    bool failCount_;
};

class AddressBookImport : public PhoneBookTest {
protected:
    // The book is written before the store loads it. The empty reader served last means that a
    // test which serves nothing still does not reach a real address book.
    void SetUp() override {
        PhoneBookTest::SetUp();
        writeBook();
        store_ = std::make_unique<CContacts>();
        store_->Load(path_);
        serve({});
    }
    void TearDown() override {
        // The window works on a plain pointer to the store, so it has to go before the store does.
        form_.reset();
        mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        store_.reset();
        PhoneBookTest::TearDown();
    }

    void serve(std::vector<MAPIContact> contacts, long failAt = -1, bool failCount = false) {
        // The lambda keeps copies of its arguments and builds a new reader on each call, so names
        // can be gathered repeatedly and the caller's list need not live on.
        mailboxHooks_.set(&MailboxHooks::mailoxServer, [=]() -> std::unique_ptr<IDVMailox> {
            return std::make_unique<FakeReader>(contacts, failAt, failCount);
        });
    }

    // A shown window on the store (settings read) with the target folder.
    TWABImportForm& form(const std::string& folder = {}) {
        // Replaces the window of an earlier call, so a test can open a second one and see which
        // settings were kept.
        form_ = std::make_unique<TWABImportForm>();
        // An empty name means no target folder; otherwise the folder is looked up in the store.
        form_->SetPhoneBook(store_.get(), folder.empty() ? nullptr : store_->FindFolder(folder));
        form_->show();
        return *form_;
    }
public:
    // These helpers are public because the lambdas in the row table call them through a reference
    // to the fixture, which protected access would not permit from a derived test class.
    template <class T> T* control(const char* name) {
        T* found = form_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void press(const char* name) { control<QPushButton>(name)->click(); }
    // Works on the common base class of check boxes and radio buttons, so one helper serves both.
    void setCheck(const char* name, bool on) { control<QAbstractButton>(name)->setChecked(on); }

    Rows rows() {
        Rows out;
        auto* list = control<QTreeWidget>("ListView1");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                             list->topLevelItem(i)->text(1).toStdString());
        return out;
    }
protected:
    // Gathers from the reader, imports, and gives the book as the file holds it after a save.
    std::unique_ptr<CContacts> importAndSave() {
        // Gathering must come first, as the import works on the rows in the list. The accepted
        // result shows that the import closed the window, and the returned store holds what really
        // reached the file.
        press("GetNamesButton");
        press("ImportButton");
        EXPECT_EQ(form_->result(), QDialog::Accepted);
        EXPECT_EQ(store_->Save(), 1);
        return onDisk();
    }
    // Looks only at the folder's direct children. The IsFolder test is needed because a common
    // folder has a record too. An unknown folder gives null, and the record found belongs to the
    // store, so it must not outlive it.
    static CContact* entryIn(CContacts& store, const std::string& folder, const std::string& name) {
        CTreeNode* node = store.FindFolder(folder);
        for (int i = 0; node && i < node->ChildCount(); ++i)
            if (CContact* c = CContacts::RecordOf(node->GetChild(i));
                c && !CContacts::IsFolder(node->GetChild(i)) && c->CName == name)
                return c;
        return nullptr;
    }
    // Counts the entries of the whole book, which shows whether an import added entries or merged
    // them. The walk is a std::function so that it can call itself by name.
    static int entryCount(CContacts& store) {
        int n = 0;
        std::function<void(CTreeNode*)> walk = [&](CTreeNode* node) {
            for (int i = 0; i < node->ChildCount(); ++i) {
                CTreeNode* child = node->GetChild(i);
                if (CContacts::IsFolder(child))
                    walk(child);
                else if (CContacts::RecordOf(child))
                    ++n;
            }
        };
        walk(store.Root());
        return n;
    }

    std::unique_ptr<CContacts> store_;
    std::unique_ptr<TWABImportForm> form_;
    ScopedMailboxHooks mailboxHooks_{GetMailboxHooks()};
};

TEST_F(AddressBookImport, Rows) {
    // The blanks around the name are there on purpose; the expected rows have them trimmed.
    const MAPIContact full = contact("  Ann Lee ", "555-0001", "555-0002", "555-0003");
    struct Case {
        const char* what;
        std::vector<MAPIContact> contacts;
        // Runs between opening the window and gathering the names; left empty, the window's
        // defaults apply.
        std::function<void(AddressBookImport&)> choose;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"defaults",
         {full},
         {},
         {{"Ann Lee Home phone", "555-0001"},
          {"Ann Lee Cell Phone", "555-0002"},
          {"Ann Lee Office Phone", "555-0003"}}},
        {"all entries, no numbers",
         {contact("Nobody", "")},
         [](AddressBookImport& t) { t.setCheck("ImportAll", true); },
         {{"Nobody Home phone", ""}}},
        {"numbers only, no numbers", {contact("Nobody", "")}, {}, {}},
        {"a name of blanks, a number cleaned",
         {contact("   ", "555-0009"), contact("Cleo", "(555) 123-4567")},
         {},
         {{"Cleo Home phone", "555-123-4567"}}},
        {"the same contact twice", {full, full}, {}, {
             {"Ann Lee Home phone", "555-0001"},
             {"Ann Lee Cell Phone", "555-0002"},
             {"Ann Lee Office Phone", "555-0003"}}},
        {"office fax only",
         {contact("Fax Co", "", "", "", "555-9000")},
         [](AddressBookImport& t) { t.setCheck("BusinessFax", true); },
         {{"Fax Co Office Fax", "555-9000"}}},
        {"home fax: the office fax of a contact with an office",
         {contact("Dee", "", "", "555-4000", "555-4001"), contact("Eli", "", "", "", "555-5001")},
         [](AddressBookImport& t) {
             // Dee has an office number, so her office fax 555-4001 becomes the home fax row; Eli
             // has none and gets no row. The office choice is turned off because it would add a
             // row for 555-4000.
             t.setCheck("HomeFax", true);
             t.setCheck("BusinessNumber", false);
         },
         {{"Dee Home Fax", "555-4001"}}},
        {"descriptions off",
         {full},
         [](AddressBookImport& t) {
             // With the descriptions off, rows of one contact would all be called "Ann Lee";
             // turning off mobile and office leaves just the home number.
             t.setCheck("AddDescriptions", false);
             t.setCheck("HomeMobile", false);
             t.setCheck("BusinessNumber", false);
         },
         {{"Ann Lee", "555-0001"}}},
        {"an edited description",
         {contact("Fay", "", "555-6000")},
         [](AddressBookImport& t) { t.control<QLineEdit>("HDMobile")->setText("Mobile"); },
         {{"Fay Mobile", "555-6000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.contacts);
        // Each case opens a new window, and the expected rows count on the choices of the case
        // before not carrying over.
        form();
        // Calling an empty std::function would throw, hence the test.
        if (c.choose) c.choose(*this);
        press("GetNamesButton");
        EXPECT_EQ(rows(), c.expected);
        // The button is enabled even for the case that yields no rows: contacts were read, though
        // none of them passed the choices.
        EXPECT_EQ(control<QPushButton>("ImportButton")->isEnabled(), true);
    }
}

TEST_F(AddressBookImport, ListChoicesMenuAndSort) {
    serve({contact("bob", "555-0003"), contact("Amy", "555-0002"), contact("Bea", "555-0001")});
    form();
    // Nothing has been gathered yet, so there is nothing to import.
    EXPECT_FALSE(control<QPushButton>("ImportButton")->isEnabled());
    // The number choices follow the group's choice.
    setCheck("ImportAll", true);
    // Taking all entries makes the choice of numbers meaningless, so those boxes are locked until
    // NumbersOnly is set again.
    EXPECT_FALSE(control<QCheckBox>("HomeNumber")->isEnabled());
    setCheck("NumbersOnly", true);
    EXPECT_TRUE(control<QCheckBox>("HomeNumber")->isEnabled());
    setCheck("AddDescriptions", false);
    press("GetNamesButton");
    auto* list = control<QTreeWidget>("ListView1");
    auto* remove = form_->findChild<QAction*>("RemoveFromList1");
    ASSERT_NE(remove, nullptr);
    // The menu action depends on a selected row, and none is selected yet.
    EXPECT_FALSE(remove->isEnabled());
    // Byte order, letter case counted: upper case first.
    form_->SortByColumn(0);
    // "bob" comes last because a small b sorts after a capital B.
    EXPECT_EQ(rows(), (Rows{{"Amy", "555-0002"}, {"Bea", "555-0001"}, {"bob", "555-0003"}}));
    form_->SortByColumn(1);
    EXPECT_EQ(rows().front().first, "Bea");
    // Sorted by number the order is Bea, Amy, bob, so row 1 is Amy, and her row is the one missing
    // afterwards.
    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->trigger();
    EXPECT_EQ(rows(), (Rows{{"Bea", "555-0001"}, {"bob", "555-0003"}}));
    // The choices are kept for the next time.
    form_->reject();
    CRegistry reg;
    // The window was closed by cancelling, without any import, and the choices are stored all the
    // same.
    reg.SetSubKey("WABImport");
    EXPECT_EQ(reg.ReadString("Version"), "1.0");
    EXPECT_EQ(reg.ReadString("AddDescriptions"), "0");
    EXPECT_EQ(reg.ReadString("HDPhone"), "Home phone");
    // A new window reads the stored choices, so the box that was turned off stays off.
    form();
    EXPECT_FALSE(control<QCheckBox>("AddDescriptions")->isChecked());
}

TEST_F(AddressBookImport, RowsLandInFoldersByKind) {
    serve({contact("Ann Lee", "555-0001", "555-0002", "555-0003")});
    form();
    std::unique_ptr<CContacts> disk = importAndSave();
    CTreeNode* base = disk->FindFolder("From Address Book");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(disk->FindParent(base), disk->Root()); // a top folder
    // The home number stays in the base folder, while the mobile and office numbers go to the
    // sub-folders "Cell" and "Office" beneath it.
    ASSERT_NE(entryIn(*disk, "From Address Book", "Ann Lee Home phone"), nullptr);
    const CContact* cell = entryIn(*disk, "Cell", "Ann Lee Cell Phone");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->Number, "555-0002");
    // Key 0 identifies the entry by its number, which keeps the three entries of one person apart.
    EXPECT_EQ(cell->Key, 0);
    EXPECT_EQ(cell->Action, kActionNotifyMe);
    EXPECT_EQ(disk->FindParent(disk->FindFolder("Cell")), base);
    EXPECT_EQ(disk->FindParent(disk->FindFolder("Office")), base);
    EXPECT_NE(entryIn(*disk, "Office", "Ann Lee Office Phone"), nullptr);
    // One contact with three numbers counts as three items.
    EXPECT_NE(logText().find("3 item(s) added/modified to Dovrin's phone book."),
              std::string::npos);
}

TEST_F(AddressBookImport, AnExistingBaseFolderInASubFolderIsUsed) {
    // The folder exists in memory only, below "Work". The import must find it there instead of
    // making a second one at the top level, and the save then writes both the folder and the new
    // entry.
    store_->AddChildFolder(store_->FindFolder("Work"), "From Address Book");
    serve({contact("Gus", "555-0700")});
    form();
    std::unique_ptr<CContacts> disk = importAndSave();
    CTreeNode* base = disk->FindFolder("From Address Book");
    EXPECT_EQ(disk->FindParent(base), disk->FindFolder("Work"));
    EXPECT_NE(entryIn(*disk, "From Address Book", "Gus Home phone"), nullptr);
}

TEST_F(AddressBookImport, MergeKeepsGreeting) {
    CContact* ann = store_->FindByNumber("555-0101");
    ASSERT_NE(ann, nullptr);
    // Key 1 identifies the entry by its real name. The imported "ann" brings a different number,
    // so the name alone can lead to the match, and it does so despite the letter case.
    ann->Key = 1;
    ann->RealName = "Ann";
    ann->Greeting = "ann.wav";
    ann->Sound.Parse("bell.wav");
    // The kind of key and the name were changed directly, so the entry must be indexed again
    // before the import can find it by name.
    store_->Reindex(ann);
    serve({contact("ann", "555-7777")});
    form();
    // With descriptions the row would be called "ann Home phone" and would match no one.
    setCheck("AddDescriptions", false);
    std::unique_ptr<CContacts> disk = importAndSave();
    const CContact* merged = entryIn(*disk, "Family", "Ann");
    ASSERT_NE(merged, nullptr);
    // The number is replaced, while the greeting, the sound and the spelling "Ann" stay as the
    // user had them.
    EXPECT_EQ(merged->Number, "555-7777");
    EXPECT_EQ(merged->Greeting, "ann.wav");
    EXPECT_EQ(merged->Sound.POS, "bell.wav");
    // The match updated the existing entry, so no second one may appear in the import folder.
    EXPECT_EQ(entryIn(*disk, "From Address Book", "ann"), nullptr);
}

TEST_F(AddressBookImport, MergeByNumberRenames) {
    // The number matches an entry in the book apart from its punctuation, while the name is new;
    // here the import changes the name.
    serve({contact("Robert", "(555) 0102")});
    form();
    setCheck("AddDescriptions", false);
    const int before = entryCount(*store_);
    std::unique_ptr<CContacts> disk = importAndSave();
    // An unchanged count shows that the entry was updated, not added beside the old one.
    EXPECT_EQ(entryCount(*disk), before);
    const CContact* renamed = entryIn(*disk, "Family", "Robert");
    ASSERT_NE(renamed, nullptr);
    // The same identifier proves that it is still the old entry under a new name.
    EXPECT_EQ(renamed->ThisGUID, "BOB");
    // Searches the store in memory, not the file, to show that the lookup also follows the new
    // name.
    CContact* found = store_->FindCaller("Robert", "555-0102");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->CName, "Robert");
}

TEST_F(AddressBookImport, MergeMatchesExactlyNotByPrefix) {
    store_->AddContact(store_->FindFolder("Work"), [] {
        // Static, because the lambda returns the address and the record must still exist when
        // AddContact reads it.
        static CContact c;
        c.CName = c.RealName = "Bob Smith";
        // Identified by name, so "Bob" would hit this entry if the beginning of a name were
        // enough.
        c.Key = 1;
        c.Number = "555-3333";
        return &c;
    }());
    store_->AddContact(store_->FindFolder("Work"), [] {
        static CContact c;
        c.CName = c.RealName = "Long";
        // Begins with the same digits as the imported 555-1234, which must not count as a match
        // either.
        c.Number = "555-1234-99";
        return &c;
    }());
    serve({contact("Bob", "555-4444"), contact("Shorty", "555-1234")});
    form();
    setCheck("AddDescriptions", false);
    std::unique_ptr<CContacts> disk = importAndSave();
    const CContact* smith = entryIn(*disk, "Work", "Bob Smith");
    ASSERT_NE(smith, nullptr);
    EXPECT_EQ(smith->Number, "555-3333");
    EXPECT_NE(entryIn(*disk, "Work", "Long"), nullptr);
    // Neither contact matched, so both end up as new entries in the import folder.
    EXPECT_NE(entryIn(*disk, "From Address Book", "Bob"), nullptr);
    EXPECT_NE(entryIn(*disk, "From Address Book", "Shorty"), nullptr);
}

TEST_F(AddressBookImport, RemoveAllKeepsACopyOfTheBook) {
    serve({contact("Hal", "555-0800", "555-0801")});
    // The target folder is itself among those removed, so the import may not go on using it; the
    // entries land in a new base folder instead.
    form("Family");
    setCheck("RemoveNames", true);
    std::unique_ptr<CContacts> disk = importAndSave();
    EXPECT_EQ(disk->FindFolder("Family"), nullptr);
    EXPECT_EQ(disk->FindFolder("Club"), nullptr);
    // Just the home and the mobile entry are left, which shows that the rest of the book is gone.
    EXPECT_EQ(entryCount(*disk), 2);
    EXPECT_NE(entryIn(*disk, "From Address Book", "Hal Home phone"), nullptr);
    EXPECT_NE(entryIn(*disk, "Cell", "Hal Cell Phone"), nullptr);
    // The copy holds the book from before the removal and loads like any other book; the log names
    // its path so that the user can find it.
    const std::string copy = path_ + ".bkup";
    CContacts old;
    old.Load(copy);
    EXPECT_NE(entryIn(old, "Family", "Ann"), nullptr);
    EXPECT_NE(old.FindFolder("Club"), nullptr);
    EXPECT_NE(logText().find(copy), std::string::npos);
}

TEST_F(AddressBookImport, AFailingContactIsSkipped) {
    // The failing index 2 counts from zero and so hits the third contact, C. D must still be read,
    // since one failure does not end the gathering.
    serve({contact("A", "555-0001"), contact("B", "555-0002"), contact("C", "555-0003"),
           contact("D", "555-0004")},
          2);
    form();
    setCheck("AddDescriptions", false);
    press("GetNamesButton");
    EXPECT_EQ(rows(), (Rows{{"A", "555-0001"}, {"B", "555-0002"}, {"D", "555-0004"}}));
    EXPECT_NE(logText().find("contact 2 skipped"), std::string::npos);
}

TEST_F(AddressBookImport, NoContactsBox) {
    const std::string none = IniMiscString("27"), byService = IniMiscString("28");
    // An empty text would be found at any position in the log, and the checks below would prove
    // nothing.
    ASSERT_FALSE(none.empty());
    ASSERT_FALSE(byService.empty());
    const TelephonyHooks saved = GetTelephonyHooks();
    struct Case {
        const char* what;
        bool failCount;
        bool service;
        std::string text;
    };
    for (const Case& c : {Case{"empty", false, false, none}, Case{"failing", true, false, none},
                          Case{"by the service", false, true, byService}}) {
        SCOPED_TRACE(c.what);
        // Starts from the saved hooks in each round, so the cases do not build on each other; the
        // originals are put back after the loop.
        TelephonyHooks hooks = saved;
        // The flag is copied into the hook, because the hook stays installed after this round's
        // loop variable has changed.
        hooks.startedByService = [service = c.service] { return service; };
        SetTelephonyHooks(hooks);
        serve({}, -1, c.failCount);
        form();
        // The first two cases log the same text. Searching from the old end of the log makes sure
        // that this press wrote it.
        const std::size_t logged = logText().size();
        press("GetNamesButton");
        EXPECT_NE(logText().find(c.text, logged), std::string::npos);
        // Without contacts the import stays locked, unlike the case where contacts were read but
        // gave no rows.
        EXPECT_FALSE(control<QPushButton>("ImportButton")->isEnabled());
    }
    SetTelephonyHooks(saved);
}

// The frame's import: the window gets the frame's store and selected folder; after OK the
// book is saved and shown again.
TEST_F(AddressBookImport, FrameSavesAfterOk) {
    TContactTreeFrame frame;
    frame.LoadSettings("Default");
    frame.LoadPhoneBook(path_);
    QTreeWidgetItem* work = nullptr;
    for (QTreeWidgetItemIterator it(frame.TreeView1); *it; ++it)
        if ((*it)->text(0) == "Work") work = *it;
    ASSERT_NE(work, nullptr);
    frame.TreeView1->setCurrentItem(work);
    // Cancel has to come first: after OK the entry is in the file, and its absence could no longer
    // be checked.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        ContactsHooks hooks = GetContactsHooks();
        CTreeNode* given = nullptr;
        // Takes the place of the window. It adds the entry in both rounds, so the returned value
        // alone decides whether the frame saves.
        hooks.importAddressBook = [&](QWidget*, CContacts& store, CTreeNode* folder) {
            given = folder;
            CContact entry;
            entry.CName = entry.RealName = "Imported";
            entry.Number = "555-0900";
            store.AddContact(folder, &entry);
            return ok;
        };
        SetContactsHooks(hooks);
        // Fetched again in each round, since the book is shown anew after an OK and an earlier
        // node pointer may no longer hold.
        CTreeNode* selected = frame.Store()->FindFolder("Work");
        frame.ToolButton9Click();
        EXPECT_EQ(given, selected);
        // Reads the file afresh, so an entry that exists only in the frame's store does not count.
        // The temporary store lives until the comparison is done.
        EXPECT_EQ(entryIn(*onDisk(), "Work", "Imported") != nullptr, ok);
    }
}

} // namespace
