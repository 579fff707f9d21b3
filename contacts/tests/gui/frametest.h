#pragma once

// What the phone book frame and entry dialog tests share: a temporary program folder with a
// small "Contacts.xml", the process's two-mailbox tree, questions answered through the seam,
// and a look at the file on disk through a second store.

#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "contacts/testsupport/scopedhooks.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/filename.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"

#include <functional>
#include <memory>
#include <string>

class PhoneBookTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CFileName names;
        ASSERT_TRUE(names.SetProfile("Default"));
        path_ = names.Contacts;
        oldBook_ = names.PhoneBook;
        mailboxes_ = std::make_unique<CMailBoxNodes>();
        mailboxes_->Load(homePath("MailBoxes.xml"));
        ASSERT_GE(mailboxes_->Count(), 2);
    }
    void TearDown() override {
        mailboxes_.reset();
        GuiTest::TearDown();
    }

    static CTreeNode* folder(CTreeNode* parent, const std::string& name) {
        CTreeNode* node = parent->AddChild();
        node->SetName(name);
        node->AddItem("IsFolder", "1");
        node->UserNumber = 1;
        return node;
    }
    static CTreeNode* entry(CTreeNode* parent, const std::string& id, const std::string& cname,
                            const std::string& number,
                            const std::function<void(CContact&)>& more = {}) {
        CContact record(CContact::FromFile{});
        record.ThisGUID = id;
        record.CName = cname;
        record.Number = number;
        if (more) more(record);
        CTreeNode* node = parent->AddChild();
        record.WriteItems(node);
        return node;
    }

    // "Family": Ann, Bob, Cat; "Work": a wildcard entry; "Club", a common folder imposing
    // mailbox, handling and greeting (28), with the member Dan and the sub-folder "Juniors"
    // holding Eve.
    std::string writeBook() {
        CXMLWrap xml;
        xml.Root()->AddItem("CVersion", CVersion().Text());
        CTreeNode* family = folder(xml.Root(), "Family");
        entry(family, "ANN", "Ann", "555-0101");
        entry(family, "BOB", "Bob", "555-0102");
        entry(family, "CAT", "Cat", "555-0103");
        CTreeNode* work = folder(xml.Root(), "Work");
        entry(work, "WILD", "Wild", "555-9*");
        CTreeNode* club = folder(xml.Root(), "Club");
        CContact record(CContact::FromFile{});
        record.ThisGUID = "CLUB";
        record.CName = "Club";
        record.SetCommonFolder(true);
        record.GUID = mailboxGuid(1);
        record.Action = kActionGreetingOnly | kActionNotifyMe;
        record.Greeting = "club.wav";
        record.Ring = 4;
        record.Group.GRPS = kImposeMailbox | kImposeHandling | kImposeGreeting;
        record.WriteItems(club);
        entry(club, "DAN", "Dan", "555-0201", [this](CContact& c) {
            c.SetMember(true);
            c.Group.GUID = "CLUB";
            c.Group.GRPS = 28;
            c.GUID = mailboxGuid(1);
            c.Action = kActionGreetingOnly | kActionNotifyMe;
            c.Greeting = "club.wav";
            c.Ring = 4;
        });
        CTreeNode* juniors = folder(club, "Juniors");
        entry(juniors, "EVE", "Eve", "555-0301");
        EXPECT_TRUE(xml.SaveXML(path_));
        return path_;
    }

    std::string mailboxGuid(int index) const { return mailboxes_->Items(index)->GUID; }

    // The file as a fresh store reads it.
    std::unique_ptr<CContacts> onDisk() const {
        auto store = std::make_unique<CContacts>();
        store->Load(path_);
        return store;
    }

    ScopedContactsHooks contactsHooks_;
    std::unique_ptr<CMailBoxNodes> mailboxes_;
    std::string path_;
    std::string oldBook_;
};
