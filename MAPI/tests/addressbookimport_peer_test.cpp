// The phone book's address-book import over the real e-mail reader on a private bus.

#include "MAPI/mailoxclient.h"
#include "MAPI/tests/mailoxpeer.h"
#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "contacts/wabimportform.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The reader needs cards on disk, an account that points to them and a hook that leads the form to
// the peer; SetUp puts all three in place before a test body runs.
class AddressBookImportMailox : public MailoxPeer {
protected:
    void SetUp() override {
        MailoxPeer::SetUp();
        registerMailox();
        MakeMaildir(maildir(), {});
        std::filesystem::create_directories(contacts() + "/Cards");
        writeFileText(contacts() + "/Cards/displayname", "Cards");
        // 2.1 with quoted-printable names, 3.0 with a work number and fax, 4.0 with tel: URIs.
        writeFileText(contacts() + "/Cards/a.vcf",
                      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
                      "M=C3=BCller;J=C3=BCrgen\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
                      "J=C3=BCrgen M=C3=BCller\r\nTEL;HOME;VOICE:(555) 210-0001\r\n"
                      "TEL;CELL:555-210-0002\r\nEND:VCARD\r\n");
        // The second TEL of this card is a fax; the test expects one row for Ola Nordmann, so
        // 555-300-0004 must not turn up in the list.
        writeFileText(contacts() + "/Cards/b.vcf",
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Ola Nordmann\r\n"
                      "TEL;TYPE=WORK,VOICE:555-300-0003\r\nTEL;TYPE=WORK,FAX:555-300-0004\r\n"
                      "END:VCARD\r\n");
        // The numbers are URIs here: "tel:+1-555-400-0001" has to reach the list as
        // "+1-555-400-0001", without its scheme.
        writeFileText(contacts() + "/Cards/c.vcf",
                      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:c\r\nFN:Zo\xC3\xAB Chen\r\n"
                      "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-400-0001\r\n"
                      "TEL;VALUE=uri;TYPE=cell:tel:+1-555-400-0002\r\nEND:VCARD\r\n");
        writeAccount();
        // The lambda keeps this and calls conn() when a reader is asked for, so the hook must not
        // outlive the fixture's connection.
        mailboxHooks_.set(&MailboxHooks::mailoxServer, [this]() -> std::unique_ptr<IDVMailox> {
            return MailoxClient::Create(conn());
        });
    }
    void TearDown() override {
        // Cleared before the base class tears down, as the hook would otherwise still reach for
        // conn() afterwards.
        mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        MailoxPeer::TearDown();
    }
    ScopedMailboxHooks mailboxHooks_{GetMailboxHooks()};
};

// Follows the numbers from the cards through the form's list into the phone book, and then reads
// them back from the saved file.
TEST_F(AddressBookImportMailox, VCardFolderIntoThePhoneBook) {
    const std::string book = homePath("Contacts.xml");
    CContacts store;
    store.Load(book);
    {
        TWABImportForm form;
        form.SetPhoneBook(&store, nullptr);
        form.show();
        form.findChild<QPushButton*>("GetNamesButton")->click();
        auto* list = form.findChild<QTreeWidget*>("ListView1");
        Rows rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                              list->topLevelItem(i)->text(1).toStdString());
        // Sorted by bytes, so the order in which the reader hands out cards does not matter;
        // "Cell" comes before "Home" for the same person.
        std::sort(rows.begin(), rows.end());
        const Rows expected = {
            {"J\xC3\xBCrgen M\xC3\xBCller Cell Phone", "555-210-0002"},
            {"J\xC3\xBCrgen M\xC3\xBCller Home phone", "555-210-0001"},
            {"Ola Nordmann Office Phone", "555-300-0003"},
            {"Zo\xC3\xAB Chen Cell Phone", "+1-555-400-0002"},
            {"Zo\xC3\xAB Chen Home phone", "+1-555-400-0001"},
        };
        EXPECT_EQ(rows, expected);
        form.findChild<QPushButton*>("ImportButton")->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    // An assertion that ends the test, because the checks below read the file this call writes.
    ASSERT_EQ(store.Save(), 1);

    // A second store loaded from the file shows what was really saved, not what the first one
    // still holds in memory.
    CContacts disk;
    disk.Load(book);
    // Gives "name=number" for the records directly in a folder, sorted, with subfolders left out.
    // A folder that was not found gives an empty list, so the comparison fails instead of
    // crashing.
    auto names = [&disk](const char* folder) {
        std::vector<std::string> out;
        CTreeNode* node = disk.FindFolder(folder);
        for (int i = 0; node && i < node->ChildCount(); ++i)
            if (const CContact* c = CContacts::RecordOf(node->GetChild(i));
                c && !CContacts::IsFolder(node->GetChild(i)))
                out.push_back(c->CName + "=" + c->Number);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The kind of number picks the folder: home numbers land here, cell numbers in "Cell" and work
    // numbers in "Office". The five rows split as two, two and one.
    EXPECT_EQ(names("From Address Book"),
              (std::vector<std::string>{"J\xC3\xBCrgen M\xC3\xBCller Home phone=555-210-0001",
                                        "Zo\xC3\xAB Chen Home phone=+1-555-400-0001"}));
    EXPECT_EQ(names("Cell"),
              (std::vector<std::string>{"J\xC3\xBCrgen M\xC3\xBCller Cell Phone=555-210-0002",
                                        "Zo\xC3\xAB Chen Cell Phone=+1-555-400-0002"}));
    EXPECT_EQ(names("Office"), (std::vector<std::string>{"Ola Nordmann Office Phone=555-300-0003"}));
}

} // namespace
