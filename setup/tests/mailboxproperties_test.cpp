#include "setup/mailboxpropertiesform.h"

#include "setup/tests/propertiesfixture.h"
#include "widgets/picktimesframe.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace {

// Opens the form on nodes of the fixture's tree. The tree stays with the fixture and the form gets
// plain pointers to it, so a form must not outlive the test.
class MailboxProperties : public PropertiesTest {
protected:
    // Everything the form needs is assigned before show(). The tests pass level 0 for the main
    // mailbox and 1 for the sub mailbox. The caller owns the form, so open(...)->OKButton->click()
    // destroys it at the end of that statement.
    std::unique_ptr<TMailBoxPropertiesForm> open(CMailBoxNode* mailbox, int level = 0) {
        auto form = std::make_unique<TMailBoxPropertiesForm>();
        form->MailBox = mailbox;
        form->MailBoxes = tree_.get();
        form->Profile = "Default";
        form->Level = level;
        form->show();
        return form;
    }
    // Selects by option id because the row may differ from it. The combo box rows run parallel to
    // Options, and an id that is not found leaves the selection as it was.
    static void chooseOption(TMailBoxPropertiesForm& form, int id) {
        for (std::size_t k = 0; k < form.Options.size(); ++k)
            if (form.Options[k].Id == id) form.ComboBox1->setCurrentIndex(int(k));
    }
    static QStringList rows(QListWidget* list) {
        QStringList names;
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
        return names;
    }
};

TEST_F(MailboxProperties, ANewMailboxShowsTheDefaults) {
    auto form = open(sub_, 1);
    EXPECT_EQ(form->WaitSecondsComboBox->currentText(), "2");
    ASSERT_NE(form->SelectedOption(), nullptr);
    EXPECT_EQ(form->SelectedOption()->Id, 0);
    EXPECT_EQ(form->ComboBox1->currentText(), "Record a message");
    EXPECT_TRUE(form->SilenceDetectionGroup->isChecked());
    EXPECT_TRUE(form->RemoveSilenceButton->isChecked());
    EXPECT_FALSE(form->SolelySilenceDetectionButton->isChecked());
    EXPECT_TRUE(form->PostHangupButton->isChecked());
    EXPECT_EQ(form->MaximumRecordTimeComboBox->currentText(), "240");
    EXPECT_FALSE(form->EnableNotificationsGroup->isChecked());
    // The object name is printed on a mismatch, because the key alone would not tell which of the
    // boxes is wrong.
    const std::vector<std::pair<QComboBox*, const char*>> keys = {
        {form->CurrentMessageComboBox, "1"}, {form->ForwardMessageComboBox, "2"},
        {form->PreviousMessageComboBox, "4"}, {form->NextMessageComboBox, "5"},
        {form->DeleteMessageComboBox, "7"},  {form->RemoveMessageComboBox, "9"}};
    for (const auto& [box, key] : keys) EXPECT_EQ(box->currentText(), key) << box->objectName().toStdString();
    EXPECT_EQ(form->windowTitle(), "Properties for \"Sub\"");
    EXPECT_FALSE(form->CaptionSampleLabel->text().isEmpty());
}

TEST_F(MailboxProperties, OkWithoutChangesKeepsEveryField) {
    // Each field gets a value that differs from what a plain new mailbox shows, or a combination
    // of bits, so a control that drops or resets its part is noticed. The mailbox references use
    // GUIDs that exist in the tree, since a target that cannot be found is a case of its own.
    CMailBoxNode& m = *sub_;
    m.GreetingFlags = 128; // forward the call
    m.DialStr = "5551234";
    m.AnyOption = 1 | 2 | 4;
    // The bits add up to 4655 (4109 + 2 + 512 + 32). They have to come back together, including
    // any that no control of the form shows.
    m.OtherFlags = 4109 | 2 | 512 | 32;
    m.RecordingFlags = 16 | 128 | 1024 | 8;
    m.PostLink = main_->GUID;
    m.NotifyFlags = 4 | 16 | 64 | 128 | 256 | 4096;
    m.NotifyPreDial = "5550001";
    m.NotifyPostDial = "42";
    m.MsgAutoPlay = 1;
    m.SecurityFlags = 1 | 4;
    m.SetPassword("s3cret");
    m.CopyTo = main_->GUID + ";" + sub_->GUID;
    m.MsgGUID = main_->GUID + ";" + sub_->GUID;
    m.MsgCode = "4321";
    m.StoredToneDelay = 700;
    m.MaxRecord = 90;
    m.MinRecord = 3;
    m.RecordWait = 5;
    m.LogAndBkup = "LOGF=/tmp/x.txt";
    m.AlertMsg.MIN = 10;
    m.ToActivate = "12";
    m.ToPrevious = "#";
    // An entry ends with a semicolon and its parts are split by &: the second part is the key and
    // the third the value, as in "0&3&GONE;" in the rows test further down.
    m.Remotes.SetText("2&*&;7&100&;9&3&5551234\t1;");

    // A first OK gives the time frames their stored form.
    open(sub_, 1)->OKButton->click();
    // Turning each field into text lets numbers and strings share one comparison loop, and the
    // name labels a failure.
    struct Field {
        const char* name;
        std::function<std::string(CMailBoxNode&)> get;
    };
    // The order matters: the checks below address before[0], [3], [5], [10] and [15] by position,
    // for example 10 for the password and 15 for the tone delay. Add new fields at the end.
    const std::vector<Field> fields = {
        {"GreetingFlags", [](CMailBoxNode& x) { return std::to_string(x.GreetingFlags); }},
        {"DialStr", [](CMailBoxNode& x) { return x.DialStr; }},
        {"AnyOption", [](CMailBoxNode& x) { return std::to_string(x.AnyOption); }},
        {"OtherFlags", [](CMailBoxNode& x) { return std::to_string(x.OtherFlags); }},
        {"RecordingFlags", [](CMailBoxNode& x) { return std::to_string(x.RecordingFlags); }},
        {"NotifyFlags", [](CMailBoxNode& x) { return std::to_string(x.NotifyFlags); }},
        {"SecurityFlags", [](CMailBoxNode& x) { return std::to_string(x.SecurityFlags); }},
        {"PostLink", [](CMailBoxNode& x) { return x.PostLink; }},
        {"CopyTo", [](CMailBoxNode& x) { return x.CopyTo; }},
        {"MsgGUID", [](CMailBoxNode& x) { return x.MsgGUID; }},
        {"Password", [](CMailBoxNode& x) { return x.GetPassword(); }},
        {"MsgCode", [](CMailBoxNode& x) { return x.MsgCode; }},
        {"NotifyPreDial", [](CMailBoxNode& x) { return x.NotifyPreDial; }},
        {"NotifyPostDial", [](CMailBoxNode& x) { return x.NotifyPostDial; }},
        {"MsgAutoPlay", [](CMailBoxNode& x) { return std::to_string(x.MsgAutoPlay); }},
        {"ToneDelay", [](CMailBoxNode& x) { return std::to_string(x.StoredToneDelay); }},
        {"MaxRecord", [](CMailBoxNode& x) { return std::to_string(x.MaxRecord); }},
        {"MinRecord", [](CMailBoxNode& x) { return std::to_string(x.MinRecord); }},
        {"RecordWait", [](CMailBoxNode& x) { return std::to_string(x.RecordWait); }},
        {"LogAndBkup", [](CMailBoxNode& x) { return x.LogAndBkup; }},
        {"AlertMsg", [](CMailBoxNode& x) { return x.AlertMsg.Format(); }},
        {"ToActivate", [](CMailBoxNode& x) { return x.ToActivate; }},
        {"ToPrevious", [](CMailBoxNode& x) { return x.ToPrevious; }},
        {"Remotes", [](CMailBoxNode& x) { return x.Remotes.GetText(); }},
        {"STRINGS2", [](CMailBoxNode& x) { return x.STRINGS2.GetText(); }},
        {"ActiveTimes", [](CMailBoxNode& x) { return x.ActiveTimes; }},
        {"NotifyTimes", [](CMailBoxNode& x) { return x.NotifyTimes; }},
        {"Name", [](CMailBoxNode& x) { return x.Name; }},
    };
    std::vector<std::string> before;
    for (const Field& f : fields) before.push_back(f.get(m));
    // What was set survived the first OK.
    EXPECT_EQ(before[0], "128");
    EXPECT_EQ(before[3], std::to_string(4109 | 2 | 512 | 32));
    EXPECT_EQ(before[5], std::to_string(4 | 16 | 64 | 128 | 256 | 4096));
    EXPECT_EQ(before[10], "s3cret");
    EXPECT_EQ(before[15], "700");

    // The second OK starts from values the form itself wrote, so nothing may drift any more. The
    // first one may still rewrite the time fields, which is why the snapshot is taken between the
    // two.
    open(sub_, 1)->OKButton->click();
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i].get(m), before[i]) << fields[i].name;
}

TEST_F(MailboxProperties, NoBeepAfterRecordingIsStoredOnceWhateverTheUpdates) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        // Set again in each pass because the OK pass leaves the extra bit behind, and the second
        // pass must start without it.
        sub_->OtherFlags = 4109;
        auto form = open(sub_, 1);
        form->NoBeepAfterRecordingButton->click();
        // Each step renames the mailbox and moves the clock 10 ms past the update interval, so the
        // sample is redrawn every time. Four steps here and one after the loop give the five
        // updates expected below.
        for (int i = 0; i < 4; ++i) {
            form->MailBoxNameEdit->setText(QString("Sub %1").arg(i));
            clock_.advance(TMailBoxPropertiesForm::kUpdateMs + 10);
        }
        // Putting the old name back leaves the flag as the only edit that OK can store.
        form->MailBoxNameEdit->setText("Sub");
        clock_.advance(TMailBoxPropertiesForm::kUpdateMs + 10);
        EXPECT_GE(form->Updates, 5);
        // The samples were drawn on scratch mailboxes.
        EXPECT_EQ(sub_->OtherFlags, 4109);
        (ok ? form->OKButton : form->CancelButton)->click();
        // OK adds the bit once, giving 6157 (4109 + 2048), however often the samples were drawn.
        // Cancel leaves 4109.
        EXPECT_EQ(sub_->OtherFlags, ok ? 4109 | 2048 : 4109);
    }
}

TEST_F(MailboxProperties, CancelAfterEverySubDialogLeavesTheMailboxItemAsItWas) {
    sub_->Image = homePath("missing.bmp");
    // Stands in for the remote option editor: it changes the entry it is handed and returns true,
    // as if the user had accepted.
    mailboxHooks_->set(&MailboxHooks::remoteProperties,
                       [](void*, CMailBoxNodes*, CRemote* remote, CMailBoxNode*, TSAPIX*) {
                           remote->SetType(Hangup);
                           remote->SetKey("55");
                           return true;
                       });
    const std::string before = saved();
    // Cancel has to come first: it is compared with the state saved before the loop, and the OK
    // pass changes the mailbox for good.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        auto form = open(sub_, 1);
        // The stored picture does not load: only the edited copy is cleared.
        EXPECT_TRUE(form->ImageFile.empty());
        EXPECT_EQ(sub_->Image, homePath("missing.bmp"));
        form->LoggingButton->setChecked(true);
        form->EnableNotificationsGroup->setChecked(true);
        // Both this button and the next one open the sound editor, which is why soundEdits grows
        // by two in each pass.
        form->AltSoundButton->click();
        form->AudioNotifyButton->click();
        form->SendMailSetupButton->click();
        form->NetNotifySetupButton->click();
        form->YacSetupButton->click();
        form->SetupLogButton->click();
        form->RemoteNewClick();
        // A row is made current first so that the properties command has an entry to work on.
        form->RemoteAccessListView->setCurrentItem(form->RemoteAccessListView->topLevelItem(0));
        form->RemotePropertiesClick();
        // The counters are not reset between passes, so the second pass expects double the values:
        // 4 sound edits instead of 2, and 2 Yac edits instead of 1.
        EXPECT_EQ(soundEdits, ok ? 4 : 2);
        EXPECT_EQ(yacEdits, ok ? 2 : 1);
        ASSERT_EQ(lanEdits.size(), ok ? 2u : 1u);
        EXPECT_EQ(lanEdits.back().Mode, 2);
        EXPECT_EQ(lanEdits.back().TargetFile.toStdString(),
                  CTFile().AppFolder() + sub_->GUID + "-notify.xml");
        if (!ok) {
            form->CancelButton->click();
            // Every sub-dialog above was accepted, yet cancelling the outer form must discard all
            // of those edits.
            EXPECT_EQ(saved(), before);
            continue;
        }
        form->OKButton->click();
        EXPECT_EQ(sub_->AltSound.POS, "edited.wav");
        EXPECT_EQ(sub_->AlertMsg.POS, "edited.wav");
        EXPECT_EQ(CSendMailObj(sub_->MailObj).Subject, "Edited subject");
        EXPECT_EQ(sub_->LANNotifyFile, CTFile().AppFolder() + sub_->GUID + "-notify.xml");
        CYacSetup yac;
        yac.FromText(sub_->NotifyYac);
        EXPECT_EQ(yac.Message, "Edited message");
        EXPECT_NE(sub_->LogAndBkup.find("/tmp/edited-log.txt"), std::string::npos);
        // The entry added through RemoteNewClick is among these three.
        EXPECT_EQ(sub_->Remotes.Count(), 3);
        // The form emptied its copy when the picture failed to load, and OK carries that to the
        // mailbox. In the Cancel pass the stored path had to survive.
        EXPECT_TRUE(sub_->Image.empty());
        // The mask picks out just these two bits, so other notification flags may be set without
        // failing the check.
        EXPECT_EQ(sub_->NotifyFlags & (128 | 1024), 128 | 1024);
        EXPECT_NE(saved(), before);
    }
    // One mail setup and one log setup ran in each of the two passes, and the form handed its own
    // Profile on to the mail editor.
    EXPECT_EQ(mailProfiles, (std::vector<std::string>{"Default", "Default"}));
    EXPECT_EQ(backupPages, (std::vector<int>{2, 2}));
}

TEST_F(MailboxProperties, RefusedOkStaysOnThePageThatNeedsAttentionAndWritesNothing) {
    // The page is a pointer to a member, because the table is built before any form exists. It is
    // applied to the form of the current pass further down.
    struct Case {
        const char* name;
        std::function<void(TMailBoxPropertiesForm&)> setup;
        QWidget* TMailBoxPropertiesForm::*page;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ForwardWithoutNumber", [](TMailBoxPropertiesForm& f) { chooseOption(f, 6); },
         &TMailBoxPropertiesForm::GreetingTab, "Please enter the number to dial."},
        {"DialWithoutNumber", [](TMailBoxPropertiesForm& f) { chooseOption(f, 8); },
         &TMailBoxPropertiesForm::GreetingTab, "Please enter the number to dial."},
        {"FaxOnDemandWithoutFiles", [](TMailBoxPropertiesForm& f) { chooseOption(f, 4); },
         &TMailBoxPropertiesForm::FaxFilesTab, "Please add the fax files to send."},
        {"PasswordMismatch",
         [](TMailBoxPropertiesForm& f) {
             f.UseSecurityGroup->setChecked(true);
             f.PasswordEdit->setText("one");
             // The two passwords differ only in the case of one letter, so the comparison has to
             // be case sensitive.
             f.VerifyPasswordEdit->setText("One");
         },
         &TMailBoxPropertiesForm::SecurityTab, "The verify password does not match your password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = saved();
        auto form = open(sub_, 1);
        // A valid edit goes along with the faulty one. If OK stored fields before finishing its
        // checks, the new name would show up in saved().
        form->MailBoxNameEdit->setText("Renamed");
        c.setup(*form);
        form->OKButton->click();
        EXPECT_TRUE(form->isVisible());
        EXPECT_NE(form->result(), QDialog::Accepted);
        // The pages are nested, so both levels are checked: the right page inside GeneralPages,
        // and GeneralPages itself in front in the outer control.
        EXPECT_EQ(form->GeneralPages->currentWidget(), (*form).*(c.page));
        EXPECT_EQ(form->PageControl1->currentWidget(), form->GeneralPages);
        EXPECT_NE(logText().find(c.message), std::string::npos);
        EXPECT_EQ(saved(), before);
        form->CancelButton->click();
    }
}

TEST_F(MailboxProperties, SecurityListsAndSecretEdits) {
    // A main mailbox never keeps "use parent's security"; a sub mailbox does.
    for (CMailBoxNode* m : {main_, sub_}) {
        // Both mailboxes start with 3 (1 + 2). The main one comes back with 1, because the parent
        // bit is dropped when OK is pressed, and the sub mailbox keeps 3.
        m->SecurityFlags = 1 | 2;
        m->SetPassword("pw");
        auto form = open(m, m == main_ ? 0 : 1);
        EXPECT_EQ(form->UseParentsSecurityButton->isEnabled(), m == sub_);
        form->OKButton->click();
        EXPECT_EQ(m->SecurityFlags, m == main_ ? 1 : 1 | 2);
    }
    // A mailbox kept out of remote lists is still one to copy messages to.
    auto form = open(main_);
    // "This mailbox" stands for the one being edited, here the main mailbox. The hidden mailbox is
    // missing from the first list and present in the second.
    EXPECT_EQ(rows(form->RemoteMailBoxList), QStringList({"This mailbox", "Sub"}));
    EXPECT_EQ(rows(form->CopyToListBox), QStringList({"This mailbox", "Sub", "Hidden"}));
    for (QLineEdit* edit : {form->PasswordEdit, form->VerifyPasswordEdit, form->MessagePasswordEdit})
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << edit->objectName().toStdString();
    form->CancelButton->click();
    // Both mailboxes were given the password "pw" and edited above, and no part of that may write
    // it to the log.
    EXPECT_EQ(logText().find("pw"), std::string::npos);

    // Digits to ask for: only a number from 0 to 20 is shown.
    for (const auto& [digits, shown] :
         std::vector<std::pair<std::string, QString>>{{"25", ""}, {"12", "12"}, {"x", ""}}) {
        // Greeting flag 32 is what selects the option with id 3, whose edit box then shows DialStr
        // as a digit count.
        sub_->GreetingFlags = 32;
        sub_->DialStr = digits;
        auto f = open(sub_, 1);
        EXPECT_EQ(f->SelectedOption()->Id, 3);
        EXPECT_EQ(f->OptionEdit->text(), shown) << digits;
        f->CancelButton->click();
    }
}

TEST_F(MailboxProperties, RemoteListRowsAndDelete) {
    // No mailbox has the GUID "GONE", so this row shows Error where a valid target shows its name.
    sub_->Remotes.SetText("0&3&GONE;");
    CRemote* entry = sub_->Remotes.Add();
    entry->SetType(GetStatus);
    entry->SetKey("9");
    entry->SetInvoke(OnEnter);
    // No type is set here, yet the row below reads "Go to mailbox", so that is the type a new
    // entry starts with.
    CRemote* go = sub_->Remotes.Add();
    go->SetKey("4");
    go->SetValue(0, main_->GUID);
    auto form = open(sub_, 1);
    QTreeWidget* list = form->RemoteAccessListView;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QStringList rowsText;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // Joins the three visible columns with the number kept under UserRole in column 0, so one
        // list comparison covers both the text and the sort order.
        rowsText << row->text(1) + "|" + row->text(2) + "|" + row->text(3) + "|" +
                        row->data(0, Qt::UserRole).toString();
    }
    // Sorted by key; an option not invoked by a key shows none.
    EXPECT_EQ(rowsText, QStringList({"|Status||13", "3|Go to mailbox|Error|12",
                                     "4|Go to mailbox|Main|12"}));
    // Row 1 is the entry with key 3, which is stored at position 0 because the rows are sorted.
    // Deleting must therefore go by the entry behind the row; going by row number would remove the
    // status entry.
    list->topLevelItem(1)->setSelected(true);
    form->RemoteDeleteClick();
    // The form's copy drops to 2 entries while the mailbox keeps 3 until OK.
    EXPECT_EQ(form->Remotes.Count(), 2);
    EXPECT_EQ(sub_->Remotes.Count(), 3);
    form->OKButton->click();
    EXPECT_EQ(sub_->Remotes.Count(), 2);
    EXPECT_EQ(sub_->Remotes.Items(0)->Type, GetStatus);
    EXPECT_EQ(sub_->Remotes.Items(1)->GetValue(0), main_->GUID);
}

TEST_F(MailboxProperties, EmailSetupForDigitsAddsTheDigitsToTheBody) {
    auto form = open(sub_, 1);
    // Id 3 is the option that asks the caller for digits, and only the body prepared for it is
    // expected to mention them.
    chooseOption(*form, 3);
    form->EnableNotificationsGroup->setChecked(true);
    form->SendMailSetupButton->click();
    ASSERT_EQ(mailBodies.size(), 1u);
    EXPECT_NE(mailBodies[0].find(" Caller entered <digits>."), std::string::npos);
    // The test never ticked this group, so opening the mail setup has to switch it on.
    EXPECT_TRUE(form->SendMailNotifyGroup->isChecked());
    form->CancelButton->click();
}

// The LAN target editor's edits reach the target file only with the dialog's OK: a Cancel
// afterwards keeps the file as it was.
TEST_F(MailboxProperties, LanTargetsAreWrittenOnlyWhenTheDialogIsAccepted) {
    const std::string target = CTFile().AppFolder() + sub_->GUID + "-notify.xml";
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        // The file is written afresh in each pass, so both passes start from the same old content.
        writeFileText(target, "old targets");
        auto form = open(sub_, 1);
        // The list of LAN edits grows over both passes, so the test counts from its present size.
        const std::size_t edits = lanEdits.size();
        form->EnableNotificationsGroup->setChecked(true);
        form->NetNotifyGroup->setChecked(true);
        form->NetNotifySetupButton->click();
        ASSERT_EQ(lanEdits.size(), edits + 1);
        // The editor has already been accepted here, but the target must stay unchanged until the
        // outer dialog closes.
        EXPECT_EQ(readFileText(target), "old targets");
        (ok ? form->OKButton : form->CancelButton)->click();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(readFileText(target), ok ? "edited targets" : "old targets");
        // Whichever way the dialog ends, no temporary file may stay next to the target.
        EXPECT_FALSE(CTFile::FileExists(target + ".pending"));
    }
}

// Adding a remote option or a fax file is seen on its page, not only in the list's menu.
TEST_F(MailboxProperties, TheListsAddCommandsAreButtonsOnTheirPages) {
    struct Case {
        const char* button;
        const char* page;
        const char* action;
    };
    for (const Case c : {Case{"RemoteNewButton", "RemoteOptionsTab", "RemoteNew"},
                         Case{"FaxAddButton", "FaxFilesTab", "FaxAdd"}}) {
        SCOPED_TRACE(c.button);
        auto form = open(sub_, 1);
        auto* page = form->findChild<QWidget*>(c.page);
        ASSERT_TRUE(page);
        // Searching from the page and not from the form proves that the button sits on that page.
        auto* button = page->findChild<QToolButton*>(c.button);
        ASSERT_TRUE(button);
        // Sharing one action with the menu means that both run the same command and cannot drift
        // apart.
        EXPECT_EQ(button->defaultAction(), form->findChild<QAction*>(c.action));
        EXPECT_FALSE(button->text().isEmpty());
        form->CancelButton->click();
    }
    const int before = sub_->Remotes.Count();
    auto form = open(sub_, 1);
    form->findChild<QToolButton*>("RemoteNewButton")->click();
    EXPECT_EQ(form->RemoteAccessListView->topLevelItemCount(), before + 1);
    form->CancelButton->click();
}

TEST_F(MailboxProperties, LanSetupRefusesAnIdentifierThatIsNoFileName) {
    // The target file name is built from the GUID, so one with folder parts would point outside
    // the application folder. The setup must then not open the editor, and no file name may be
    // recorded.
    sub_->GUID = "../../etc/x";
    auto form = open(sub_, 1);
    form->NetNotifySetupButton->click();
    EXPECT_TRUE(lanEdits.empty());
    EXPECT_TRUE(form->LANNotifyFile.empty());
    form->CancelButton->click();
}

} // namespace
