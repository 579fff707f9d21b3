/*
 * Checks how a CMAPIEX session picks its account and store and which folders it offers, with all
 * mail in local Maildirs below a temporary home. Each test first writes folders and account
 * values, then constructs a session, because the choice of account and the folder walk happen on
 * construction; a changed default account shows only in a new object. Failures are read from
 * m_LastError, since a session can be usable and still have no folders. One test also checks the
 * parsing of store texts and how passwords are kept.
 */
#include "MAPI/maildirstore.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "MAPI/testsupport/scopedhooks.h"
#include "foundation/core/ctstring.h"
#include "platform/registry.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

class MailSession : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // HOME and XDG_DATA_HOME point into the test's folder, so that the fallback to "~/Maildir"
        // and the contacts folder never finds the mail of whoever runs the tests.
        setEnv("HOME", homePath("user"));
        setEnv("XDG_DATA_HOME", homePath("user/.local/share"));
        fs::create_directories(homePath("user"));
    }
    void TearDown() override { DovrinTest::TearDown(); }
    // As a fixture member it outlives the sessions, which are local to the test bodies.
    ScopedMapiHooks hooks_{MapiHooks{}};
};

TEST_F(MailSession, WithoutAccountOrMaildirNothingIsUsable) {
    CMAPIEX session;
    EXPECT_FALSE(session.IsUsable());
    EXPECT_EQ(session.m_LastError, "No mail store configured");
    // The folder list exists even without a store; it is empty, not null.
    EXPECT_EQ(session.m_pFolders->Count(), 0);
    EXPECT_EQ(session.WalkCount(), 0);
}

TEST_F(MailSession, WithoutAccountTheHomeMaildirAndContactsAreUsed) {
    MakeMaildir(homePath("user/Maildir"), {"Projects"});
    fs::create_directories(homePath("user/.local/share/contacts/Friends"));
    CMAPIEX session;
    EXPECT_TRUE(session.IsUsable());
    EXPECT_EQ(session.m_strStore, "maildir:" + homePath("user/Maildir"));
    std::vector<std::string> names;
    for (int i = 0; i < session.m_pFolders->Count(); ++i)
        names.push_back(session.m_pFolders->Get(i)->Name + "=" +
                        std::to_string(session.m_pFolders->Get(i)->Kind));
    // The number after each name is the folder's kind: 0 for the inbox, 5 for a contacts folder,
    // 10 for a folder without a special role.
    EXPECT_EQ(Joined(names), "Inbox=0 | Projects=10 | Friends=5");
}

TEST_F(MailSession, AMissingMaildirGivesNoFolders) {
    WriteAccount("Home", {{"Store", "maildir:" + homePath("gone")},
                          {"Contacts", homePath("gone-too")}});
    CMAPIEX session;
    // A configured account makes the session usable even when its store cannot be opened; only the
    // folder count and m_LastError tell the difference.
    EXPECT_TRUE(session.IsUsable());
    EXPECT_EQ(session.m_pFolders->Count(), 0);
    EXPECT_EQ(session.m_InboxName, "");
    EXPECT_NE(session.m_LastError.find("does not exist"), std::string::npos);
    // Null, not an empty list, when there is no such folder to search.
    EXPECT_EQ(session.FindMessages(1, "", "Inbox"), nullptr);
}

TEST_F(MailSession, TheDefaultAccountIsUsedElseTheFirstByName) {
    MakeMaildir(homePath("a"), {"FromA"});
    MakeMaildir(homePath("b"), {"FromB"});
    // Beta is written first, so that Alpha can win only by name and not by order of writing.
    WriteAccount("Beta", {{"Store", "maildir:" + homePath("b")}});
    WriteAccount("Alpha", {{"Store", "maildir:" + homePath("a")}});
    {
        CMAPIEX session;
        EXPECT_EQ(session.m_strProfile, "Alpha");
        ASSERT_EQ(session.m_Stores.size(), 2u);
        EXPECT_EQ(session.m_Stores[1].Profile, "Beta");
        // Index 0 is the inbox, so index 1 is the folder that tells the two Maildirs apart.
        EXPECT_EQ(session.m_pFolders->Get(1)->Name, "FromA");
    }
    // Lower case on purpose: the default account is matched without regard to case.
    SetDefaultAccount("beta");
    CMAPIEX session;
    EXPECT_EQ(session.m_strProfile, "Beta");
    EXPECT_EQ(session.m_pFolders->Get(1)->Name, "FromB");
    // A default that names no account falls back to the first by name instead of failing.
    SetDefaultAccount("Nobody");
    CMAPIEX fallback;
    EXPECT_EQ(fallback.m_strProfile, "Alpha");
}

TEST_F(MailSession, TheStoreIsOpenedAndWalkedOncePerObject) {
    MakeMaildir(homePath("m"), {});
    WriteAccount("Home", {{"Store", "maildir:" + homePath("m")}, {"Password", "x"}});
    int opened = 0;
    hooks_.set(&MapiHooks::mailStore, [&](const MailAccount& account, std::string&) {
        ++opened;
        // Skips the 8 characters of "maildir:" to get the path.
        return std::make_unique<MaildirStore>(account.store.substr(8));
    });
    CMAPIEX session;
    // Results of FindMessages and BuildContactTree belong to the caller. They are deleted at once,
    // as only the number of openings matters here.
    delete session.FindMessages(1, "", "Inbox");
    delete session.FindMessages(8, "x", "Inbox");
    CMAPIMessage m;
    m.Folder = "Inbox";
    // Whether a body is found is of no interest; the request just must not open the store again.
    session.ReadMessageBody(m);
    delete session.BuildContactTree();
    // Asking for the store that is already open must change nothing either.
    session.OpenStore(0, session.m_strStore, session.m_strProfile);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(session.WalkCount(), 1);
    CMAPIEX second;
    // The store is kept per session object and not shared, so a second session opens its own.
    EXPECT_EQ(opened, 2);
}

TEST_F(MailSession, StoreTextsAreCheckedBeforeAnythingIsOpened) {
    const struct {
        const char* store;
        const char* security;
        int kind;
        const char* user;
        const char* host;
        int port;
    } cases[] = {
        {"imap://jo@mail.example.org/", "starttls", StoreLocation::Imap, "jo", "mail.example.org", 143},
        {"imap://jo%40example.org@mail.example.org:1143/", "tls", StoreLocation::Imap,
         "jo@example.org", "mail.example.org", 1143},
        {"imap://jo@[::1]:2143/", "none", StoreLocation::Imap, "jo", "::1", 2143},
        {"imap://mail.example.org/", "tls", StoreLocation::Invalid, "", "", 0},
        {"imap://jo@host:99999/", "tls", StoreLocation::Invalid, "", "", 0},
        {"pop3://jo@host/", "tls", StoreLocation::Invalid, "", "", 0},
        {"maildir:", "", StoreLocation::Invalid, "", "", 0},
    };
    for (const auto& c : cases) {
        std::string reason;
        const StoreLocation loc = ParseStoreLocation(c.store, c.security, reason);
        EXPECT_EQ(loc.kind, c.kind) << c.store;
        // For rejected texts only the kind and a non-empty reason count; the remaining columns are
        // not compared.
        if (loc.kind != StoreLocation::Imap) {
            EXPECT_FALSE(reason.empty()) << c.store;
            continue;
        }
        EXPECT_EQ(loc.user, c.user);
        EXPECT_EQ(loc.host, c.host);
        EXPECT_EQ(loc.port, c.port);
    }
    // A password typed in the clear is kept scrambled once it was read.
    WriteAccount("Typed", {{"Store", "maildir:/nowhere"}, {"Password", "pl41n"}});
    const auto typed = LoadMailAccount("Typed");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->password, "pl41n");
    // Reads the stored value directly, because LoadMailAccount returns the password in the clear
    // and would not show how it is kept.
    platform::registry::Value stored;
    platform::registry::readValue(platform::registry::Root::User,
                                  std::string(kMailAccountsKey) + "\\Typed", "Password", stored);
    EXPECT_EQ(stored.data, CTString::Scramble("pl41n"));
    // A second load must unscramble the value it now finds and not take it for typed text.
    EXPECT_EQ(LoadMailAccount("Typed")->password, "pl41n");
    platform::registry::deleteTree(platform::registry::Root::User,
                                   std::string(kMailAccountsKey) + "\\Typed");

    // A password never goes unencrypted to another machine unless the account allows it.
    WriteAccount("Remote", {{"Store", "imap://jo@mail.example.org/"},
                            {"Security", "none"},
                            {"Password", CTString::Scramble("s3cret")}});
    CMAPIEX session;
    // The refusal shows as an empty folder list and an error text, not as an unusable session;
    // that text must not contain the password.
    EXPECT_TRUE(session.IsUsable());
    EXPECT_EQ(session.m_pFolders->Count(), 0);
    EXPECT_NE(session.m_LastError.find("only over TLS"), std::string::npos);
    EXPECT_EQ(session.m_LastError.find("s3cret"), std::string::npos);
}

TEST_F(MailSession, EverythingBelowTheInboxIsRecordedInEveryWalk) {
    // Trash lies below the inbox here: it is offered, with its kind; the Outbox at the top is
    // not. A second session walks the same way.
    MakeMaildir(homePath("m"), {"INBOX.Trash", "INBOX.Trash.Old", "Outbox", "Outbox.Kept"});
    WriteAccount("Home", {{"Store", "maildir:" + homePath("m")}});
    for (int round = 0; round < 2; ++round) {
        CMAPIEX session;
        std::vector<std::string> seen;
        for (int i = 0; i < session.m_pFolders->Count(); ++i)
            seen.push_back(session.m_pFolders->Get(i)->Name + "=" +
                           std::to_string(session.m_pFolders->Get(i)->Kind));
        // Folders lose the "INBOX." prefix and appear by their last part, "INBOX.Trash.Old" as
        // "Old". "Outbox.Kept" is missing together with its parent.
        EXPECT_EQ(Joined(seen), "Inbox=0 | Trash=3 | Old=10");
    }
}
