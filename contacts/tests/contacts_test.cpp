/*
 * Runs the phone-book store against book files in a temporary folder. A typical test writes a book
 * with the fixture's builders, loads it into a CContacts, changes it, and then checks the folder
 * tree, the caller lookup or the saved file. The tree and the lookup by number, name and wildcard
 * must stay in step, so changes are followed by searches for what should be found and what should
 * be gone. Changes live in memory until Save, and several tests depend on that when they reload.
 * Hooks replace message boxes and questions, so that no test waits for a user.
 */
#include "contacts/tests/contactstest.h"
#include "contacts/testsupport/scopedhooks.h"
#include "foundation/core/filename.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/scopedhooks.h"

#include <QDir>
#include <QTreeWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Adds ways to look at the results to the shared builders: the folder tree as one string, the
// files set aside after a failed load, and items of a tree widget by name.
class PhoneBookStore : public ContactsTest {
protected:
    // Top-level folders and their sub-folders by name, in tree order: "A(B,C),D".
    static std::string outline(CTreeNode* node) {
        // Entries are skipped before a comma is added, so commas stand between folders only, and
        // brackets appear only around sub-folders. A folder "Gone" with entries and a sub-folder
        // "Inner", followed by "Kept", gives "Gone(Inner),Kept".
        std::string out;
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (!CContacts::IsFolder(child)) continue;
            if (!out.empty()) out += ",";
            out += child->GetName();
            const std::string inner = outline(child);
            if (!inner.empty()) out += "(" + inner + ")";
        }
        return out;
    }

    // The part after "bad-" is left open by the wildcard, so tests take the actual name from here.
    std::vector<std::string> asideFiles() const {
        std::vector<std::string> names;
        for (const QString& name :
             QDir(QString::fromStdString(home())).entryList({"Contacts.xml.bad-*"}))
            names.push_back(name.toStdString());
        return names;
    }

    // Searches at all depths for the whole text and gives the first hit, so names must be unique
    // in the tree for a clear answer; null when there is none.
    static QTreeWidgetItem* itemNamed(QTreeWidget& tree, const std::string& name) {
        const auto found =
            tree.findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
};

// The nodes here carry no IsFolder item, so Load has to decide by their contents and then record
// its decision.
TEST_F(PhoneBookStore, NodesWithoutAFolderFlagAreToldApartByWhatTheyHold) {
    writeBook([](CTreeNode* root) {
        CTreeNode* top = folder(root, "Top");
        CTreeNode* ten = folder(top, "Ten");
        // Nine items join the name that folder() wrote, which makes ten, the largest count here
        // that still passes for a folder without children.
        for (int i = 1; i < 10; ++i)
            ten->AddItem("Item" + std::to_string(i), "x");
        CTreeNode* eleven = top->AddChild();
        for (int i = 0; i < 11; ++i)
            eleven->AddItem("Item" + std::to_string(i), "x");
        // A converted fax entry: a name, a number and a company only.
        CTreeNode* fax = top->AddChild();
        // With three items this node would be a folder by count alone; what the items are makes it
        // an entry.
        fax->AddItem("CName", "Fax Desk");
        fax->AddItem("Number", "555-0142");
        fax->AddItem("Company", "Acme");
        CTreeNode* parent = folder(top, "With Child");
        // More items than the entry above has, but the child node added next outweighs the count
        // and makes this a folder.
        for (int i = 0; i < 11; ++i)
            parent->AddItem("Item" + std::to_string(i), "x");
        folder(parent, "Child");
    });
    CContacts store;
    store.Load(book());
    CTreeNode* top = store.Root()->GetChild(0);
    // The loop below indexes four children, so a wrong count must stop the test here.
    ASSERT_EQ(top->ChildCount(), 4);
    struct Case {
        const char* what;
        bool folder;
    } cases[] = {{"ten items", true},
                 {"eleven items", false},
                 {"fax entry", false},
                 {"eleven items and a child", true}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].what);
        CTreeNode* node = top->GetChild(i);
        EXPECT_EQ(CContacts::IsFolder(node), cases[i].folder);
        // Load writes its decision into the node, so a later save carries the flag explicitly.
        EXPECT_EQ(node->GetString("IsFolder"), cases[i].folder ? "1" : "0");
        // An entry has a record attached; a plain folder has none.
        EXPECT_EQ(CContacts::RecordOf(node) != nullptr, !cases[i].folder);
    }
    // Numbers are compared without punctuation, so "5550142" finds "555-0142".
    const CContact* fax = store.FindCaller("", "5550142");
    ASSERT_NE(fax, nullptr);
    EXPECT_EQ(fax->CName, "Fax Desk");
    EXPECT_EQ(fax->Company, "Acme");
}

TEST_F(PhoneBookStore, OldFaxNumbersOfAProfileAreConvertedAndFoundByNumber) {
    CFileName names;
    ASSERT_TRUE(names.SetProfile("Default"));
    // The old file must be in place before ForProfile is called, because the conversion happens
    // while the store is being opened.
    writeFileText(names.FaxNumbers,
                  "<?DVP version=\"1.0\">\n"
                  "<N Name=\"My Fax Numbers\">\n"
                  " <I Name=\"Bob Smith\" Number=\"555-0199\" Company=\"Acme\">\n"
                  " <N Name=\"Suppliers\">\n"
                  "  <I Name=\"Ann Supply\" Number=\"(555) 0123\" Company=\"B\">\n"
                  " </N>\n"
                  "</N>\n");
    std::shared_ptr<CContacts> store = CContacts::ForProfile("Default");
    // The converted book is already on disk at this point, although the test has not called Save.
    ASSERT_TRUE(CTFile::FileExists(names.Contacts));
    const CContact* bob = store->FindCaller("", "555 0199");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->CName, "Bob Smith");
    const CContact* ann = store->FindCaller("", "5550123");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->CName, "Ann Supply");
    // The old file's outermost node turns up under the name "Fax Numbers", while the nested
    // "Suppliers" keeps its own.
    EXPECT_NE(store->FindFolder("Fax Numbers"), nullptr);
    EXPECT_NE(store->FindFolder("Suppliers"), nullptr);
}

TEST_F(PhoneBookStore, MembershipVersionsAndMissingFilesOnLoad) {
    writeBook([](CTreeNode* root) {
        CTreeNode* common = folder(root, "Family");
        // This folder holds far more than ten items, so the explicit flag is what keeps it a
        // folder. The empty entry fields, the identifier and Flags 1 give it a record of its own,
        // which "Plain" lacks.
        common->AddItem("IsFolder", "1");
        for (const char* name : {"CName", "RealName", "GUID", "Number", "Company", "Greeting",
                                 "SndFile", "Key", "Action", "Ring"})
            common->AddItem(name, "");
        common->AddItem("ThisGUID", "FAMILY");
        common->AddItem("Flags", "1");
        CTreeNode* inside = entry(common, "IN", "Inside", "555-0001");
        inside->AddItem("Flags", "2");
        inside->AddItem("Grp", "GUID=FAMILY\r\nGRPS=28\r\n");
        CTreeNode* plain = folder(root, "Plain");
        // Holds the same Flags and group as "Inside" but lies in another folder than the group
        // names.
        CTreeNode* moved = entry(plain, "MOVED", "Moved", "555-0002");
        moved->AddItem("Flags", "2");
        moved->AddItem("Grp", "GUID=FAMILY\r\nGRPS=28\r\n");
    });
    CContacts store;
    store.Load(book());
    const CContact* family = CContacts::RecordOf(store.FindFolder("Family"));
    ASSERT_NE(family, nullptr);
    EXPECT_TRUE(family->IsCommonFolder());
    EXPECT_EQ(CContacts::RecordOf(store.FindFolder("Plain")), nullptr);
    EXPECT_TRUE(store.FindByGuid("IN")->IsMember());
    const CContact* moved = store.FindByGuid("MOVED");
    // Membership holds only inside the folder that the group names, so the flag is dropped on
    // load. The group identifier stays, and the correction alone does not mark the book as
    // modified.
    EXPECT_FALSE(moved->IsMember());
    EXPECT_EQ(moved->Group.GUID, "FAMILY");
    EXPECT_FALSE(store.Modified());

    struct Case {
        const char* what;
        std::string root; // the root's version items
        bool modified;
    } cases[] = {
        {"current version", "CVersion=" + CVersion().Text(), false},
        {"older version text", "CVersion=00.09.00.00", true},
        {"older version numbers", "MajorVer=0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand because writeBook would add the current version by itself.
        CXMLWrap xml;
        // Splits at the first equals sign: "MajorVer=0" becomes the item "MajorVer" with the value
        // "0".
        const auto eq = c.root.find('=');
        xml.Root()->AddItem(c.root.substr(0, eq), c.root.substr(eq + 1));
        entry(folder(xml.Root(), "F"), "E", "E", "1");
        ASSERT_TRUE(xml.SaveXML(book("version.xml")));
        CContacts versioned;
        versioned.Load(book("version.xml"));
        // An older version marks the book as modified straight after loading, so that the next
        // save brings the file up to date.
        EXPECT_EQ(versioned.Modified(), c.modified);
        ASSERT_EQ(versioned.Save(), 1);
        EXPECT_FALSE(versioned.Modified());
        CXMLWrap saved;
        ASSERT_TRUE(saved.ReadXML(book("version.xml")));
        EXPECT_EQ(saved.Root()->GetString("CVersion"), CVersion().Text());
    }

    // The null pointer stands for a missing file and must come first, since the second round
    // creates the file. The cast is needed because a braced list in a range loop must have one
    // element type.
    for (const char* content : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(content ? "empty file" : "no file");
        if (content) writeFileText(book("none.xml"), content);
        CContacts empty;
        // A missing or empty file is no failure: Load still gives 1 and supplies a single starting
        // folder.
        EXPECT_EQ(empty.Load(book("none.xml")), 1);
        EXPECT_EQ(outline(empty.Root()), "My Contacts");
    }
    // An entry added without a folder to an empty tree makes "Numbers".
    CContacts fresh;
    // This store was never loaded, so it lacks even the starting folder that Load supplies.
    CContact templ;
    templ.Number = "1";
    CContact* added = fresh.AddContact(nullptr, &templ);
    EXPECT_EQ(outline(fresh.Root()), "Numbers");
    EXPECT_EQ(fresh.FindByNumber("1"), added);
}

TEST_F(PhoneBookStore, ADamagedFileIsMovedAsideUntouchedAndSavesRepeatExactly) {
    // Must exist before Load, since the message about the damaged file is raised during loading
    // and is collected here.
    ScopedFoundationHooks foundation;
    const std::string damaged = "<ROOT><CHILD><Name>Half";
    writeFileText(book(), damaged);
    CContacts store;
    EXPECT_EQ(store.Load(book()), 1);
    EXPECT_EQ(outline(store.Root()), "My Contacts");
    const std::vector<std::string> aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFileText(homePath(aside[0])), damaged);
    ASSERT_EQ(foundation.boxes.size(), 1u);
    // The message has to name the file set aside, so that the user can find the old data.
    EXPECT_NE(foundation.boxes[0].text.find(aside[0]), std::string::npos);
    // The damaged file was moved, not copied, which leaves the name free for the save that
    // follows.
    EXPECT_FALSE(CTFile::FileExists(book()));
    ASSERT_EQ(store.Save(), 1);

    // A file the program wrote comes out of load and save byte for byte.
    writeBook([](CTreeNode* root) {
        // The entries cover characters that XML must escape, an empty number and a nested folder,
        // where a round trip could alter bytes.
        CTreeNode* f = folder(root, "F");
        entry(f, "A", "Ann & Co <x>", "555-0100");
        entry(folder(f, "Sub"), "B", "Bob", "", 1, "Bob B");
    });
    CContacts first;
    first.Load(book());
    ASSERT_EQ(first.Save(), 1);
    // The reference is the store's own first save, not the builder's file. A fresh load with a
    // save, and then a repeated save, must both reproduce it.
    const std::string once = readFileText(book());
    CContacts second;
    second.Load(book());
    ASSERT_EQ(second.Save(), 1);
    EXPECT_EQ(readFileText(book()), once);
    ASSERT_EQ(second.Save(), 1);
    EXPECT_EQ(readFileText(book()), once);
}

TEST_F(PhoneBookStore, MoveFolderAsksForTopLevelTargetsAndNeverMovesIntoItself) {
    // Answers the questions from a prepared list and records their texts, so the test can count
    // how often the user was asked.
    ScopedContactsHooks hooks;
    writeBook([](CTreeNode* root) {
        folder(root, "A");
        folder(folder(root, "B"), "B1");
        folder(root, "C");
    });
    CContacts store;
    store.Load(book());
    QTreeWidget tree;
    // MoveFolder works on widget items, so the tree must be filled from the store first; a move
    // then has to change both alike.
    store.FillTree(&tree);
    ASSERT_EQ(tree.topLevelItemCount(), 3);

    // Used in order: the first move gets No, the second Yes. No third answer is prepared, as the
    // last move must not ask.
    hooks.answers = {false, true};
    // No: the dragged folder goes first among the top-level folders.
    EXPECT_TRUE(store.MoveFolder(itemNamed(tree, "C"), itemNamed(tree, "A")));
    EXPECT_EQ(outline(store.Root()), "C,A,B(B1)");
    ASSERT_EQ(hooks.questions.size(), 1u);
    EXPECT_EQ(hooks.questions[0], "Are you trying to make \"C\" a SUB MAILBOX of \"A\"");
    // Yes: it becomes the target's first sub-folder.
    EXPECT_TRUE(store.MoveFolder(itemNamed(tree, "A"), itemNamed(tree, "B")));
    // From "C,A,B(B1)" folder A leaves the top level and lands before B1.
    EXPECT_EQ(outline(store.Root()), "C,B(A,B1)");
    EXPECT_EQ(itemNamed(tree, "A")->parent(), itemNamed(tree, "B"));
    // Onto a sub-folder of its own (the new parent would be itself): nothing moves, no question.
    EXPECT_FALSE(store.MoveFolder(itemNamed(tree, "B"), itemNamed(tree, "B1")));
    EXPECT_EQ(outline(store.Root()), "C,B(A,B1)");
    EXPECT_EQ(hooks.questions.size(), 2u);
}

TEST_F(PhoneBookStore, DuplicateKeysAreListedAndADeletedOneHandsItsKeyOn) {
    writeBook([](CTreeNode* root) {
        // The number pairs differ in punctuation only: "555-0100" and "(555) 0100" both come down
        // to 5550100, and the E entries both to 5550300. "Other" has a number of its own.
        CTreeNode* people = folder(root, "People");
        entry(people, "D1", "Dup One", "555-0100");
        entry(people, "OTHER", "Other", "555-0200");
        entry(people, "D2", "Dup Two", "(555) 0100");
        entry(people, "E1", "Again One", "555-0300");
        entry(people, "E2", "Again Two", "5550300");
        // Empty keys identify no one and collide with nothing.
        entry(people, "BLANK1", "Blank One", "-");
        entry(people, "BLANK2", "Blank Two", "");
        entry(people, "N1", "Name One", "", 1, "Same");
        // Lies in a different folder and differs from "Same" by letter case and a trailing blank,
        // yet counts as the same name key; duplicates are sought across the whole book.
        entry(folder(root, "More"), "N2", "Name Two", "", 1, "SAME ");
    });
    CContacts store;
    store.Load(book());
    EXPECT_TRUE(store.HasDuplicates(CContacts::KeyKind::Number));
    EXPECT_TRUE(store.HasDuplicates(CContacts::KeyKind::Name));

    QTreeWidget list;
    list.setColumnCount(3);
    // Two pairs of equal numbers give four rows.
    ASSERT_EQ(store.ListDuplicates(&list, CContacts::KeyKind::Number, true), 4);
    // Joins the three columns, so that one comparison covers a whole row.
    auto row = [&](int i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        return item->text(0).toStdString() + "|" + item->text(1).toStdString() + "|" +
               item->text(2).toStdString();
    };
    // The first row of a pair carries the explanation and names the other entry; the second row
    // leaves that column empty.
    EXPECT_EQ(row(0), "Dup One (People)|555-0100|Your using Number 555-0100 as the key but so "
                      "is Dup Two");
    EXPECT_EQ(row(1), "Dup Two (People)|(555) 0100|");
    // Both entries of a pair get the same colour, while an entry with a key of its own stays at 0.
    EXPECT_EQ(store.FindByGuid("D1")->Mark, 12632256u);
    EXPECT_EQ(store.FindByGuid("D2")->Mark, 12632256u);
    EXPECT_EQ(store.FindByGuid("OTHER")->Mark, 0u);
    EXPECT_EQ(row(2), "Again One (People)|555-0300|Your using Number 555-0300 as the key but so "
                      "is Again Two");
    EXPECT_EQ(store.FindByGuid("E2")->Mark, 14737632u) << "the colour alternates";
    // Each row keeps the address of its record, which ties a list line back to the entry even when
    // names repeat.
    EXPECT_EQ(list.topLevelItem(1)->data(0, CContacts::kDataRole).value<quintptr>(),
              reinterpret_cast<quintptr>(store.FindByGuid("D2")));
    // Names add their rows, each list starting with the first colour; marks stay unless
    // cleared.
    EXPECT_EQ(store.ListDuplicates(&list, CContacts::KeyKind::Name, false), 6);
    EXPECT_EQ(row(4), "Name One (People)||Your using Name Same as the key but so is Name Two");
    EXPECT_EQ(row(5), "Name Two (More)||");
    EXPECT_EQ(store.FindByGuid("N1")->Mark, 12632256u);
    EXPECT_EQ(store.FindByGuid("E2")->Mark, 14737632u);
    store.ClearMarks();
    EXPECT_EQ(store.FindByGuid("E2")->Mark, 0u);

    // Among equal keys the first in the file answers; deleting it lets the next answer.
    EXPECT_EQ(store.FindCaller("", "5550100")->ThisGUID, "D1");
    EXPECT_EQ(store.FindCaller("same", "")->ThisGUID, "N1");
    // D1 and D2 share a key, so removing D1 must take away D1's place under the key and not the
    // key itself.
    ASSERT_TRUE(store.DeleteContact(store.FindByGuid("D1")));
    EXPECT_EQ(store.FindCaller("", "5550100")->ThisGUID, "D2");
    // The D pair is already down to one, so ending the E pair leaves no equal numbers.
    ASSERT_TRUE(store.DeleteContact(store.FindByGuid("E1")));
    EXPECT_FALSE(store.HasDuplicates(CContacts::KeyKind::Number));
    // A re-key does the same.
    CContact* n1 = store.FindByGuid("N1");
    n1->RealName = "Renamed";
    // Called after the field has changed, so that the entry leaves its old key and is found under
    // the new one. The old key then passes to N2.
    store.Reindex(n1);
    EXPECT_EQ(store.FindCaller("same", "")->ThisGUID, "N2");
    EXPECT_EQ(store.FindCaller("renamed", "")->ThisGUID, "N1");
}

TEST_F(PhoneBookStore, DeletingAFolderUnindexesItsWholeSubtreeAndReloadsIndexEachEntryOnce) {
    writeBook([](CTreeNode* root) {
        // One entry for each way of being found: by number, by name, from a nested folder and by
        // wildcard. Deleting the top folder has to clear all four.
        CTreeNode* gone = folder(root, "Gone");
        entry(gone, "G1", "Gone Number", "555-0101");
        entry(gone, "G2", "Gone Name", "", 1, "Gone Person");
        CTreeNode* inner = folder(gone, "Inner");
        entry(inner, "G3", "Gone Inner", "555-0103");
        // Each question mark stands for one digit, so 5550299 matches.
        entry(inner, "G4", "Gone Wildcard", "555-02??");
        CTreeNode* kept = folder(root, "Kept");
        entry(kept, "K1", "Kept Number", "555-0301");
        entry(kept, "K2", "Kept Name", "", 1, "Kept Person");
        entry(kept, "K3", "Kept Wildcard", "555-04??");
    });
    CContacts store;
    store.Load(book());
    struct Case {
        const char* name;
        const char* number;
        const char* found; // the entry that answers, or none
    };
    // Runs a list of searches and compares the name of whoever answers. No hit becomes "(none)",
    // which gives a readable message and avoids reading through a null pointer.
    auto check = [&store](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + "|" + c.number);
            const CContact* hit = store.FindCaller(c.name, c.number);
            // A wildcard match is a copy that points at the entry it came from.
            if (hit && hit->Source) hit = hit->Source;
            EXPECT_EQ(hit ? hit->CName : std::string("(none)"), c.found ? c.found : "(none)");
        }
    };
    // Checked after the deletion and again after the reload, to show that entries outside the
    // deleted folder keep their keys.
    const std::vector<Case> kept = {{"", "5550301", "Kept Number"},
                                    {"Kept Person", "", "Kept Name"},
                                    {"", "5550499", "Kept Wildcard"}};
    ASSERT_TRUE(store.DeleteNode(store.FindFolder("Gone")));
    check({{"", "5550101", nullptr},
           {"Gone Person", "", nullptr},
           {"", "5550103", nullptr},
           {"", "5550299", nullptr}});
    check(kept);
    EXPECT_EQ(outline(store.Root()), "Kept");

    // A reload of the full store (the file still holds both folders) indexes each entry once:
    // no duplicate keys, and a deleted entry leaves no stale key behind.
    store.Reload();
    EXPECT_EQ(outline(store.Root()), "Gone(Inner),Kept");
    // An entry indexed twice would collide with itself and show up as a duplicate.
    EXPECT_FALSE(store.HasDuplicates(CContacts::KeyKind::Number));
    EXPECT_FALSE(store.HasDuplicates(CContacts::KeyKind::Name));
    check(kept);
    check({{"", "5550103", "Gone Inner"}, {"", "5550299", "Gone Wildcard"}});
    // Had the reload indexed K1 twice, one deletion would leave a second key and the search would
    // still succeed.
    ASSERT_TRUE(store.DeleteContact(store.FindByGuid("K1")));
    check({{"", "5550301", nullptr}});
    // Clear has to empty the tree and the lookups together; the searches cover number, name and
    // wildcard.
    store.Clear();
    EXPECT_EQ(store.Root()->ChildCount(), 0);
    check({{"", "5550103", nullptr}, {"Kept Person", "", nullptr}, {"", "5550499", nullptr}});
}

TEST_F(PhoneBookStore, IdentifiersStayUniqueBesideTheShorterOnesOfOlderFiles) {
    writeBook([](CTreeNode* root) {
        CTreeNode* f = folder(root, "F");
        entry(f, "6586A1C0", "First", "1");
        entry(f, "6586A1C1", "Second", "2");
        // Built by hand, because entry() would always write a ThisGUID item.
        CTreeNode* noId = f->AddChild();
        noId->AddItem("IsFolder", "0");
        noId->AddItem("CName", "No Id");
        noId->AddItem("Number", "3");
    });
    CContacts store;
    store.Load(book());
    EXPECT_TRUE(store.Modified()) << "a record without an identifier was given one";
    const std::string made = store.FindByNumber("3")->ThisGUID;
    EXPECT_EQ(made.size(), 32u);
    // Starts with the identifiers in the book, so a new one is compared with these as well as with
    // the other new ones.
    std::set<std::string> ids{"6586A1C0", "6586A1C1", made};
    CContact templ;
    // One template serves all fifty additions; each resulting entry must get an identifier of its
    // own.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(ids.insert(store.AddContact(nullptr, &templ)->ThisGUID).second);
    EXPECT_EQ(store.FindByGuid("6586A1C0")->CName, "First");
    // Identifiers are compared with letter case, and an empty one finds nothing.
    EXPECT_EQ(store.FindByGuid("6586a1c0"), nullptr);
    EXPECT_EQ(store.FindByGuid(""), nullptr);
    ASSERT_EQ(store.Save(), 1);
    CContacts again;
    again.Load(book());
    // The identifier made at the first load was saved, so the second load has nothing to add and
    // leaves the book unmodified.
    EXPECT_EQ(again.FindByNumber("3")->ThisGUID, made);
    EXPECT_FALSE(again.Modified());
}

TEST_F(PhoneBookStore, OneSharedStorePerProfile) {
    // While someone holds a profile's store, further calls hand out the same object, so that two
    // windows cannot overwrite each other's changes.
    std::shared_ptr<CContacts> main = CContacts::ForProfile("Default");
    std::shared_ptr<CContacts> frame = CContacts::ForProfile("Default");
    std::shared_ptr<CContacts> shop = CContacts::ForProfile("Shop");
    ASSERT_EQ(main, frame);
    ASSERT_NE(main, shop);
    // The default profile uses the plain file name; another profile puts its own name in front.
    EXPECT_EQ(main->FileName(), homePath("Contacts.xml"));
    EXPECT_EQ(shop->FileName(), homePath("Shop-Contacts.xml"));

    std::vector<CTreeNode*> changed;
    QObject::connect(main.get(), &CContacts::Changed,
                     [&](CTreeNode* node) { changed.push_back(node); });
    CContact templ;
    templ.CName = "From Main";
    templ.Number = "555-1000";
    main->AddContact(nullptr, &templ);
    templ.CName = "From Frame";
    templ.Number = "555-2000";
    CContact* fromFrame = frame->AddContact(nullptr, &templ);
    // Connected through one holder, yet told of both additions, one for each entry.
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(main->FindCaller("", "5552000"), fromFrame);
    EXPECT_EQ(shop->FindCaller("", "5552000"), nullptr);
    // Reload reads from disk, so both entries must be saved first or they would be lost.
    ASSERT_EQ(frame->Save(), 1);

    int removing = 0, reloads = 0;
    QObject::connect(main.get(), &CContacts::AboutToRemove, [&](CTreeNode*) { ++removing; });
    QObject::connect(main.get(), &CContacts::Reloaded, [&] { ++reloads; });
    main->Reload();
    EXPECT_EQ(reloads, 1);
    // The announcement of removals is checked by a lower bound, as the exact number is not fixed
    // here; Reloaded comes exactly once.
    EXPECT_GE(removing, 1);
    EXPECT_NE(frame->FindCaller("", "5551000"), nullptr);
    EXPECT_NE(frame->FindCaller("", "5552000"), nullptr);

    // Once no one holds it, the next holder reads the file again.
    main.reset();
    frame.reset();
    std::shared_ptr<CContacts> later = CContacts::ForProfile("Default");
    EXPECT_NE(later->FindCaller("", "5551000"), nullptr);
}

} // namespace
