/*
 * Builds contact nodes from folders of vCard files on disk and checks them as a nested tree, as a
 * flat list, after a refresh and after writing a card back. The fixture lays out the same ten
 * cards for each test, and a test then alters files or links to provoke its case. When a session
 * is created matters: it lists the folders early and reads the cards when a tree or list is built,
 * so changes made between the two steps are seen differently. Nodes are picked by index, which
 * relies on the folder order the first test pins down.
 */
#include "MAPI/mailoxlog.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "MAPI/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The extra text goes right before END:VCARD, so it must be whole lines, each with its own
// newline. Results can be joined to put several cards into one file.
std::string card(const std::string& uid, const std::string& fn, const std::string& extra = "") {
    return "BEGIN:VCARD\nVERSION:3.0\nUID:" + uid + "\nFN:" + fn + "\n" + extra + "END:VCARD\n";
}

// Names of one level in their given order; children are not entered, so nested containers need a
// call of their own.
std::vector<std::string> names(const CMAPIContactNodes& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->DisplayName);
    return out;
}

} // namespace

class ContactTree : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("HOME", homePath("user"));
        fs::create_directories(homePath("user"));
        MakeMaildir(homePath("mail"), {});
        contacts_ = homePath("contacts");
        fs::create_directories(contacts_ + "/Work/Team");
        fs::create_directories(contacts_ + "/A-family");
        // Shares its display name "Family" with A-family, so a name alone does not tell the two
        // containers apart.
        fs::create_directories(contacts_ + "/B-family");
        fs::create_directories(contacts_ + "/Gone");
        // The newline at the end must not become part of the name: the tree is expected to show
        // plain "Work".
        writeFileText(contacts_ + "/Work/displayname", "Work\n");
        // Two cards in one file, the first with one address in two spellings; the node is expected
        // to keep just the first spelling.
        writeFileText(contacts_ + "/Work/1.vcf",
                      card("w1", "Ann", "EMAIL:ann@example.com\nEMAIL:ANN@EXAMPLE.COM\n") +
                          card("w2", "Ben"));
        writeFileText(contacts_ + "/Work/2.vcf", card("w3", "Cid", "TEL;TYPE=CELL:100\n"));
        writeFileText(contacts_ + "/Work/3.vcf", card("w4", "Dee"));
        writeFileText(contacts_ + "/Work/4.vcf", card("w5", "Eli"));
        // Has no .vcf ending and must not show up among the contacts of Work.
        writeFileText(contacts_ + "/Work/notes.txt", "not a card");
        writeFileText(contacts_ + "/Work/Team/1.vcf", card("t1", "Fay") + card("t2", "Gus"));
        writeFileText(contacts_ + "/A-family/displayname", "Family");
        writeFileText(contacts_ + "/A-family/1.vcf", card("a1", "Hal"));
        writeFileText(contacts_ + "/B-family/displayname", "Family");
        writeFileText(contacts_ + "/B-family/1.vcf", card("b1", "Ivy", "TEL;TYPE=HOME:1\n"));
        writeFileText(contacts_ + "/Gone/1.vcf", card("g1", "Jon"));
        WriteAccount("Home", {{"Store", "maildir:" + homePath("mail")}, {"Contacts", contacts_}});
    }

    std::string contacts_;
    ScopedMapiHooks hooks_;
};

TEST_F(ContactTree, ContainersNestAsTheirFoldersAndFlattenKeepsFolderOrder) {
    CMAPIEX session;
    std::unique_ptr<CMAPIContactNodes> tree(session.BuildContactTree());
    // Gone has no displayname file and goes by its directory name.
    EXPECT_EQ(names(*tree), (std::vector<std::string>{"Family", "Family", "Gone", "Work"}));
    CMAPIContactNode* work = tree->Items(3);
    EXPECT_TRUE(work->IsContainer);
    // The subfolder follows the cards of its parent, which puts Team at index 5 after five
    // contacts.
    EXPECT_EQ(names(*work->Children),
              (std::vector<std::string>{"Ann", "Ben", "Cid", "Dee", "Eli", "Team"}));
    EXPECT_EQ(names(*work->Children->Items(5)->Children), (std::vector<std::string>{"Fay", "Gus"}));
    CMAPIContactNode* ann = work->Children->Items(0);
    EXPECT_EQ(ann->EMailAddresses, (std::vector<std::string>{"ann@example.com"}));
    EXPECT_EQ(ann->Folder, "Work");
    EXPECT_EQ(ann->RowIndex, 0);
    // The UID's bytes in hex: 'w' is 77 and '1' is 31.
    EXPECT_EQ(ann->EntryIdText, "7731"); // "w1" after the flag bytes
    EXPECT_EQ(work->Children->Items(2)->MobileNumber, "100");

    delete session.BuildContactTree(); // nothing is cached: a second build reads again
    std::unique_ptr<CMAPIContactNodes> list(session.BuildContactList());
    // Folder order; inside Work the five of its own before the two of Team.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Hal", "Ivy", "Jon", "Ann", "Ben", "Cid",
                                                      "Dee", "Eli", "Fay", "Gus"}));
}

TEST_F(ContactTree, FoldersLinkedIntoThemselvesAreReadOnce) {
    // The link resolves from Team, so ".." is Work itself and following it would never end.
    fs::create_directory_symlink("..", contacts_ + "/Work/Team/up");
    // A second way into Work, without a loop; read twice, it would add its seven cards again.
    fs::create_directory_symlink(contacts_ + "/Work", contacts_ + "/Work again");
    CMAPIEX session;
    std::unique_ptr<CMAPIContactNodes> list(session.BuildContactList());
    // Five in Work, two in Team and one each in A-family, B-family and Gone.
    EXPECT_EQ(list->Count(), 10);
}

TEST_F(ContactTree, AContainerThatCannotBeReadIsSkippedAndLogged) {
    // Must exist before the folder is removed, or the walk would not list Gone and nothing would
    // be skipped.
    CMAPIEX session;
    fs::remove_all(contacts_ + "/Gone"); // listed by the walk, gone when the tree is built
    std::unique_ptr<CMAPIContactNodes> tree(session.BuildContactTree());
    EXPECT_EQ(names(*tree), (std::vector<std::string>{"Family", "Family", "Work"}));
    bool logged = false;
    for (const auto& l : hooks_.log)
        logged |= l.find("Gone skipped") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ContactTree, RefreshFindsTheCardByItsUidInItsOwnContainer) {
    CMAPIEX session;
    std::unique_ptr<CMAPIContactNodes> list(session.BuildContactList());
    CMAPIContactNode* ivy = list->Items(1); // of the second "Family"
    ASSERT_EQ(ivy->DisplayName, "Ivy");
    EXPECT_EQ(ivy->HomeNumber, "1");

    // Another card comes first now and Ivy's number changed: the row moved, the UID did not.
    writeFileText(contacts_ + "/B-family/0.vcf", card("b0", "Kim", "TEL;TYPE=HOME:7\n"));
    writeFileText(contacts_ + "/B-family/1.vcf", card("b1", "Ivy", "TEL;TYPE=HOME:2\n"));
    // The node still holds row 0 from the first read, where Kim's card is now; going by the row
    // would bring Kim's name and number 7.
    session.RefreshContact(*ivy);
    EXPECT_EQ(ivy->DisplayName, "Ivy");
    EXPECT_EQ(ivy->HomeNumber, "2");
    EXPECT_EQ(ivy->RowIndex, 1);

    fs::remove(contacts_ + "/B-family/1.vcf");
    CMAPIEX again;
    std::unique_ptr<CMAPIContactNodes> other(again.BuildContactList());
    // Index 1 again: Hal is 0, and B-family now holds just Kim's card.
    CMAPIContactNode* kim = other->Items(1);
    ASSERT_EQ(kim->DisplayName, "Kim");
    fs::remove(contacts_ + "/B-family/0.vcf");
    again.RefreshContact(*kim);
    EXPECT_EQ(again.m_LastError, "UpdateContact failed Contact not found");
    // A failed refresh leaves the node's old values alone and reports through m_LastError.
    EXPECT_EQ(kim->HomeNumber, "7");
}

TEST_F(ContactTree, DetailsAreWrittenBackIntoTheCard) {
    const std::string path = contacts_ + "/Work/2.vcf";
    // NOTE is a property the test never edits; it is there to show that writing back keeps it.
    writeFileText(path, "BEGIN:VCARD\nVERSION:3.0\nUID:w3\nFN:Cid\nNOTE:stays\n"
                        "TEL;TYPE=CELL:100\nEND:VCARD\n");
    CMAPIEX session;
    std::unique_ptr<CMAPIContactNodes> list(session.BuildContactList());
    // Hal, Ivy, Jon, Ann and Ben take 0 to 4 in the flat list.
    CMAPIContactNode* cid = list->Items(5);
    ASSERT_EQ(cid->DisplayName, "Cid");
    cid->DisplayName = "Cid Cole";
    cid->MobileNumber = "101";
    cid->AddEMailAddress("cid@example.com");
    ASSERT_TRUE(session.WriteContactDetails(*cid)) << session.m_LastError;
    // Compares the whole file: FN and TEL change in place, the new EMAIL goes in before END:VCARD,
    // and the other lines keep their text and order.
    EXPECT_EQ(readFileText(path), "BEGIN:VCARD\nVERSION:3.0\nUID:w3\nFN:Cid Cole\nNOTE:stays\n"
                                  "TEL;TYPE=CELL:101\nEMAIL:cid@example.com\nEND:VCARD\n");
    EXPECT_EQ(cid->MobileNumber, "101");
}
