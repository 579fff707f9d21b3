/*
 * Runs CMAPIEX sessions against a Maildir tree built below the test's home path and checks what
 * they list, find and read. SetUp makes the tree and writes an account whose Store entry is
 * "maildir:" plus the tree's root. Tests that need mail put it there before a session is opened;
 * the table searches go through runTable, which opens a session of its own.
 */
#include "MAPI/maildirstore.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "foundation/core/datetime.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

class MailStoreMaildir : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("HOME", homePath("user"));
        fs::create_directories(homePath("user"));
        root_ = homePath("Mail");
        // Dots in a name separate levels, so "INBOX.Archive" is listed as Inbox\Archive. The last
        // name is in modified UTF-7 and must come out as UTF-8 below Projects.
        MakeMaildir(root_, {"INBOX.Archive", "Sent", "Trash", "Outbox", "Drafts", "Projects",
                            "Projects.&AMk-t&AOk-"});
        WriteAccount("Home", {{"Store", "maildir:" + root_},
                              {"Contacts", homePath("no-contacts")}});
    }
    void deliverTable() {
        for (const auto& m : TableMessages()) Deliver(root_, m.unique, m.text, m.seen, m.delivered);
    }
    void runTable(const std::vector<SearchCase>& table) {
        // One session serves the whole table, so a search must not leave anything behind that
        // changes the next one.
        CMAPIEX session;
        for (const auto& c : table)
            EXPECT_EQ(Joined(Subjects(session.FindMessages(c.type, c.text, "Inbox"))),
                      Joined(c.subjects))
                << "type " << c.type << " \"" << c.text << "\"";
    }
    std::string root_;
};

TEST_F(MailStoreMaildir, FoldersAreRecordedWithTheirKindsAndPaths) {
    CMAPIEX session;
    EXPECT_TRUE(session.IsUsable());
    EXPECT_EQ(session.m_InboxName, "Inbox");
    std::vector<std::string> seen;
    for (int i = 0; i < session.m_pFolders->Count(); ++i) {
        const CMAPIFolder* f = session.m_pFolders->Get(i);
        seen.push_back(f->Name + "=" + std::to_string(f->Kind));
    }
    // Outbox, Sent and Trash are not offered; everything below the inbox is.
    EXPECT_EQ(Joined(seen), "Inbox=0 | Archive=10 | Drafts=10 | Projects=10 | \xC3\x89t\xC3\xA9=10");
    // Path joins the ancestors with backslashes and Depth counts them, while Name above holds the
    // last part alone: Archive there, Inbox\Archive at depth 1 here.
    std::vector<std::string> paths;
    for (const auto& info : session.m_FolderInfos)
        paths.push_back(info.Path + "@" + std::to_string(info.Depth));
    EXPECT_EQ(Joined(paths), "Inbox@0 | Inbox\\Archive@1 | Drafts@0 | Projects@0 | "
                             "Projects\\\xC3\x89t\xC3\xA9@1");

    // The kinds of the folders that are not offered.
    std::vector<StoreFolder> top;
    std::string reason;
    // Only the top level is read here, so neither Archive nor the folder below Projects appears in
    // the expected list.
    ASSERT_TRUE(session.m_lpStore->readFolders(top, reason));
    std::vector<std::string> kinds;
    for (const auto& f : top) {
        mapi_TEntryid id;
        id.SetStoreId("mail:" + f.id);
        kinds.push_back(f.name + "=" + std::to_string(session.ClassifyFolder(id, f)));
    }
    // Drafts gets 10 like the ordinary folder Projects, which is why it is offered while Outbox,
    // Sent and Trash are not.
    EXPECT_EQ(Joined(kinds),
              "Inbox=0 | Drafts=10 | Outbox=1 | Projects=10 | Sent=2 | Trash=3");
}

TEST_F(MailStoreMaildir, SearchesOfEveryKind) {
    deliverTable();
    runTable(SearchTable());
}

TEST_F(MailStoreMaildir, DaysBackCountFromLocalMidnightEastAndWestOfUtc) {
    // POSIX zone strings count westwards: "AEST-10" is ten hours east of UTC and "EST+5" five
    // hours west. Local midnight is then 14:00 UTC of the day before, or 05:00 UTC of the same
    // day, so counting from UTC midnight would go wrong.
    for (const char* zone : {"AEST-10", "EST+5"}) {
        SCOPED_TRACE(zone);
        setEnv("TZ", zone);
        ::tzset();
        // The tree is emptied for each zone, or mail placed around the first zone's midnight would
        // turn up in the second zone's results.
        fs::remove_all(root_);
        MakeMaildir(root_, {});
        deliverTable(); // placed around this zone's midnight
        runTable(DaysTable());
    }
    // TZ belongs to the whole process, so it is removed and read again for the tests that run
    // later.
    unsetEnv("TZ");
    ::tzset();
}

TEST_F(MailStoreMaildir, ReadingGivesTheWholeDecodedBodyAndRenamesNothing) {
    deliverTable();
    std::string longBody;
    // Each line carries its own offset, so a lost, repeated or swapped piece shows up in the
    // comparison. The loop ends with the first line that brings the body to 10240 bytes or more.
    while (longBody.size() < 10240)
        longBody += "Line " + std::to_string(longBody.size()) + " of a long letter.\n";
    const std::string longPath =
        Deliver(root_, "1700000009.M9P9.test",
                "From: a@b.c\nTo: d@e.f\nSubject: Long letter\n\n" + longBody, false,
                TDateTime::Now().ToUnixSeconds());
    CMAPIEX session;
    std::unique_ptr<CMAPIMessages> all(session.FindMessages(99, "", "Inbox"));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->Count(), 5);
    // The map holds plain pointers obtained from the list, so the list has to stay alive until the
    // end of the test. Subjects must differ, as a later duplicate would replace the earlier entry.
    std::map<std::string, CMAPIMessage*> bySubject;
    for (int i = 0; i < all->Count(); ++i) bySubject[all->Get(i)->Subject] = all->Get(i);

    CMAPIMessage* letter = bySubject["Long letter"];
    ASSERT_TRUE(session.ReadMessageBody(*letter));
    EXPECT_EQ(letter->Body, longBody);
    EXPECT_TRUE(fs::exists(longPath)); // still in new/, no flag added

    CMAPIMessage* offers = bySubject["Offers"];
    ASSERT_TRUE(session.ReadMessageBody(*offers));
    EXPECT_EQ(offers->Body, "Caf\xC3\xA9 deals & more");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    CMAPIMessage* aerger = bySubject["\xC3\x84rger mit Stra\xC3\x9F" "e"];
    ASSERT_TRUE(session.ReadMessageBody(*aerger));
    EXPECT_EQ(aerger->Body, "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen.\n");
    EXPECT_EQ(aerger->From, "J\xC3\xB6rg M\xC3\xBCller");
    EXPECT_EQ(bySubject["Meeting"]->To, "Dora");
    EXPECT_EQ(bySubject["Meeting"]->Cc, "Eve");
    EXPECT_EQ(bySubject["Meeting"]->Folder, "Inbox");
    // DateTime counts in days, so 1.5 / 86400 allows one and a half seconds either side of today's
    // midnight.
    EXPECT_NEAR(aerger->DateTime, TDateTime::Now().DateOnly().value, 1.5 / 86400);

    // Flags set elsewhere rename the file: it is found under its new name.
    fs::rename(longPath, root_ + "/cur/1700000009.M9P9.test:2,S");
    // The message object still dates from the listing. The part before ":2," is unchanged by the
    // rename, so it can identify the file.
    EXPECT_TRUE(session.ReadMessageBody(*letter));
    // Moved to another folder since it was listed: gone.
    fs::rename(root_ + "/cur/1700000009.M9P9.test:2,S",
               root_ + "/.Projects/cur/1700000009.M9P9.test:2,S");
    // Emptied first, since the earlier successful read left text in it and the check below wants
    // an empty body after the failure.
    letter->Body.clear();
    EXPECT_FALSE(session.ReadMessageBody(*letter));
    EXPECT_EQ(letter->Body, "");
    CMAPIMessage unknownFolder;
    unknownFolder.Folder = "Nowhere";
    EXPECT_FALSE(session.ReadMessageBody(unknownFolder));
    EXPECT_EQ(session.FindMessages(1, "", "Nowhere"), nullptr);
    // Sent exists on disk, as SetUp made it, yet the result is null just as for a name that does
    // not exist, not an empty list.
    EXPECT_EQ(session.FindMessages(1, "", "Sent"), nullptr); // not offered
}
