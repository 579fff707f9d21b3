/*
 * Exercises the dialog that edits one phone book entry: a single caller, a common folder or a
 * member of such a folder. A test fills a CContact and passes it to open(), whose Prepare() call
 * loads the controls. It then works the controls directly, and where it calls OKClick() it
 * compares the entry with the expected values: an accepted dialog writes its controls back, a
 * refused one leaves the entry alone. Mailbox questions and popups go through contactsHooks_,
 * which supplies the answers and records what was shown.
 */
#include "contacts/getnewname.h"
#include "contacts/tests/gui/frametest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

class CallerEntryDialog : public PhoneBookTest {
protected:
    // The dialog goes first, while the mailbox tree and GUI of the base classes still exist.
    // deleteLater() only posts an event, so those events are delivered here, ahead of the base
    // TearDown().
    void TearDown() override {
        dialog_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PhoneBookTest::TearDown();
    }

    // Entry must be set before Prepare(), which reads it. The dialog holds a plain pointer, so the
    // entry has to outlive its use, and the returned reference ends with the next open(), which
    // replaces the dialog.
    TGetNewName& open(CContact& entry) {
        dialog_ = std::make_unique<TGetNewName>();
        dialog_->Entry = &entry;
        dialog_->Prepare();
        return *dialog_;
    }
    bool accepted() const { return dialog_->result() == QDialog::Accepted; }

    std::unique_ptr<TGetNewName> dialog_;
};

TEST_F(CallerEntryDialog, ActionIsRebuiltFromTheChoices) {
    struct Case {
        int before;
        const char* message; // the radio chosen
        bool notify;
        int after;
    };
    // Taking a message has no bit of its own. The last row therefore loses both handling bits, and
    // its 1024 as well, and ends as kActionNeverNotify alone: old bits are not carried over.
    const Case cases[] = {
        {0, "TakeMessageRadio", true, kActionNotifyMe},
        {kActionGreetingOnly, "HangUpRadio", true, kActionHangUp | kActionNotifyMe},
        {kActionHangUp | kActionNeverNotify, "GreetingOnlyRadio", false,
         kActionGreetingOnly | kActionNeverNotify},
        {kActionHangUp | kActionGreetingOnly | kActionNotifyMe | 1024, "TakeMessageRadio", false,
         kActionNeverNotify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CContact entry;
        entry.Number = "555-0101";
        entry.Action = c.before;
        entry.Ring = 3;
        TGetNewName& d = open(entry);
        // The table text is the radio's object name. findChild() returns null when no name
        // matches, so renaming a control means changing the table too.
        d.findChild<QRadioButton*>(c.message)->setChecked(true);
        (c.notify ? d.NotifyMeRadio : d.NeverNotifyRadio)->setChecked(true);
        d.OKClick();
        ASSERT_TRUE(accepted());
        EXPECT_EQ(entry.Action, c.after);
        // Hang up, shown or chosen, puts the ring back to "Use default".
        const bool hangUp = std::string(c.message) == "HangUpRadio" || (c.before & kActionHangUp);
        // The third row opens as hang up and is saved as greeting only, yet its ring goes from 3
        // to 0: showing hang up has already reset the combo, and picking another radio does not
        // restore the 3.
        EXPECT_EQ(entry.Ring, hangUp ? 0 : 3);
    }
}

TEST_F(CallerEntryDialog, HangUpSetsUseDefaultAndDisablesTheRing) {
    CContact entry;
    entry.Number = "555-0101";
    entry.Ring = 5;
    TGetNewName& d = open(entry);
    EXPECT_TRUE(d.RingCombo->isEnabled());
    d.HangUpRadio->setChecked(true);
    EXPECT_EQ(d.RingCombo->currentIndex(), 0);
    EXPECT_EQ(d.RingCombo->currentText(), "Use default");
    EXPECT_FALSE(d.RingCombo->isEnabled());
    EXPECT_FALSE(d.RingLabel->isEnabled());
    d.TakeMessageRadio->setChecked(true);
    EXPECT_TRUE(d.RingCombo->isEnabled());
    EXPECT_TRUE(d.RingLabel->isEnabled());
}

TEST_F(CallerEntryDialog, TheIdentifyingTextIsRequired) {
    struct Case {
        int key;
        const char* number;
        const char* realName;
        const char* refusal; // none: accepted
    };
    const Case cases[] = {
        {0, "555-0101", "", nullptr},
        {0, "", "Ann", "You must enter a NUMBER to identify this caller"},
        {1, "555-0101", "", "You must enter the NAME to identify this caller"},
        {1, "", "ANN SMITH", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + c.number + c.realName);
        CContact entry;
        entry.CName = "Before";
        TGetNewName& d = open(entry);
        (c.key == 0 ? d.UseNumberRadio : d.UseNameRadio)->setChecked(true);
        EXPECT_EQ(d.NumberEdit->isEnabled(), c.key == 0);
        EXPECT_EQ(d.RealNameEdit->isEnabled(), c.key == 1);
        d.NumberEdit->setText(c.number);
        d.RealNameEdit->setText(c.realName);
        d.CNameEdit->setText("After");
        // The log grows from row to row, so the search for the refusal starts at the length it had
        // before OKClick() and cannot match an earlier row's message.
        const std::size_t logged = logText().size();
        d.OKClick();
        if (c.refusal) {
            EXPECT_FALSE(accepted());
            EXPECT_NE(logText().find(c.refusal, logged), std::string::npos);
            EXPECT_EQ(entry.CName, "Before");
        } else {
            EXPECT_TRUE(accepted());
            EXPECT_EQ(entry.CName, "After");
            EXPECT_EQ(entry.Key, c.key);
        }
    }
}

TEST_F(CallerEntryDialog, TheTemplateNumberIsOnlyAHint) {
    for (const char* number : {"", "  ", TGetNewName::kBlankNumber}) {
        SCOPED_TRACE(number);
        CContact entry;
        entry.Number = number;
        TGetNewName& d = open(entry);
        EXPECT_EQ(d.NumberEdit->text(), "");
        EXPECT_EQ(d.NumberEdit->placeholderText(), TGetNewName::kBlankNumber);
        d.OKClick();
        EXPECT_FALSE(accepted());
        // The edit shows an empty text for all three values, but a refusal must not write that
        // back: an entry holding two spaces still holds them.
        EXPECT_EQ(entry.Number, number);
    }
}

TEST_F(CallerEntryDialog, AFolderSharingOnlyTheMessagePart) {
    CContact folder;
    folder.SetCommonFolder(true);
    folder.Group.GRPS = 127;
    TGetNewName& d = open(folder);
    EXPECT_EQ(d.windowTitle(), "Editing Common Group");
    EXPECT_FALSE(d.ShareBox->isHidden());
    for (int i = 0; i < d.ShareList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = d.ShareList->topLevelItem(i);
        // ToggleShareRow() takes no argument and acts on the current row, so each row is made
        // current first.
        d.ShareList->setCurrentItem(row);
        if (row->data(0, Qt::UserRole).toInt() != kImposeHandling) d.ToggleShareRow();
    }
    // GRPS began as 127, all seven bits from 1 to 64. For a folder, a part is open to editing only
    // while it is shared, the reverse of the rule for a member.
    for (int bit : {1, 2, 4, 8, 16, 32, 64})
        EXPECT_EQ(d.PartGroup(bit)->isEnabled(), bit == kImposeHandling) << bit;
    d.OKClick();
    ASSERT_TRUE(accepted());
    EXPECT_EQ(folder.Group.GRPS, kImposeHandling);
}

TEST_F(CallerEntryDialog, AMemberEditsWhatItsFolderLeavesFree) {
    CContact member;
    member.SetMember(true);
    member.Key = 1;
    member.RealName = "DAN";
    // 28 is 4 + 8 + 16, so those three parts are closed and the other four stay open. OK then
    // clears the member's own GRPS to 0.
    member.Group.GRPS = 28;
    TGetNewName& d = open(member);
    EXPECT_TRUE(d.ShareBox->isHidden());
    for (int bit : {1, 2, 32, 64})
        EXPECT_TRUE(d.PartGroup(bit)->isEnabled()) << bit;
    for (int bit : {4, 8, 16})
        EXPECT_FALSE(d.PartGroup(bit)->isEnabled()) << bit;
    d.OKClick();
    ASSERT_TRUE(accepted());
    EXPECT_EQ(member.Group.GRPS, 0);
    EXPECT_EQ(member.Key, 1);
}

TEST_F(CallerEntryDialog, KeyStaysWhileTheCallerIdPartIsImposed) {
    CContact member;
    member.SetMember(true);
    member.Key = 1;
    member.Number = "555-0101";
    member.Group.GRPS = kImposeIdentity;
    TGetNewName& d = open(member);
    EXPECT_FALSE(d.IdentifyGroup->isEnabled());
    // Code can still switch a radio inside a disabled group, so this shows that the saved key does
    // not follow the radio while the part is imposed.
    d.UseNumberRadio->setChecked(true);
    d.OKClick(); // no name, yet no refusal: the part is not this entry's to edit
    ASSERT_TRUE(accepted());
    EXPECT_EQ(member.Key, 1);
}

TEST_F(CallerEntryDialog, AMailboxThatIsGone) {
    struct Case {
        bool removeIt;
        int pick; // -1: leave the list as it is
        std::string guid;
    };
    const std::string second = mailboxGuid(1);
    const Case cases[] = {
        {false, -1, "GONE"},
        {false, 2, second}, // the list below "(missing mailbox)"
        {true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guid);
        CContact entry;
        entry.Number = "555-0101";
        entry.GUID = "GONE";
        // One answer serves the one question asked by Prepare(). True removes the mailbox, which
        // unchecks the box and saves an empty GUID; false keeps "GONE" until another row is
        // picked.
        contactsHooks_.answers = {c.removeIt};
        contactsHooks_.questions.clear();
        TGetNewName& d = open(entry);
        ASSERT_EQ(contactsHooks_.questions.size(), 1u);
        EXPECT_NE(contactsHooks_.questions[0].find("GONE"), std::string::npos);
        EXPECT_EQ(d.MailboxCheck->isChecked(), !c.removeIt);
        if (!c.removeIt) {
            EXPECT_EQ(d.MailboxCombo->currentText(), TGetNewName::kMissingMailbox);
        }
        // The missing mailbox takes the top row and pushes the real ones down by one, so row 2 is
        // the mailbox with index 1. Without that extra row, the same mailbox sits at index 1, as
        // the last check shows.
        if (c.pick >= 0) d.MailboxCombo->setCurrentIndex(c.pick);
        d.OKClick();
        ASSERT_TRUE(accepted());
        EXPECT_EQ(entry.GUID, c.guid);
    }
    // A mailbox that exists is chosen without a question.
    CContact entry;
    entry.Number = "555-0101";
    entry.GUID = second;
    contactsHooks_.questions.clear();
    TGetNewName& d = open(entry);
    EXPECT_TRUE(contactsHooks_.questions.empty());
    EXPECT_TRUE(d.MailboxCheck->isChecked());
    EXPECT_EQ(d.MailboxCombo->currentIndex(), 1);
}

TEST_F(CallerEntryDialog, SeeFlashAndHelp) {
    CContact entry;
    TGetNewName& d = open(entry);
    d.Profile = "Shop";
    d.CNameEdit->setText("Ann");
    d.NumberEdit->setText("555-0101");
    // The popup must take its texts from the edits, because nothing has been saved and the entry
    // is still empty.
    d.SeeFlashClick();
    ASSERT_EQ(contactsHooks_.popups.size(), 1u);
    EXPECT_EQ(contactsHooks_.popups[0].name, "Ann");
    EXPECT_EQ(contactsHooks_.popups[0].number, "555-0101");
    EXPECT_EQ(contactsHooks_.popups[0].seconds, 10);
    EXPECT_EQ(contactsHooks_.popups[0].profile, "Shop");
    EXPECT_EQ(d.windowTitle(), "Editing ");

    std::vector<std::string> topics;
    hooks_.set(&FoundationHooks::showHelp, [&](const std::string& topic) {
        topics.push_back(topic);
        return true;
    });
    d.HelpButton->click();
    EXPECT_EQ(topics, std::vector<std::string>{"Phone_book_entry"});
}

} // namespace
