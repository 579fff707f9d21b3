/*
 * Drives the remote option form as a user would: open it on an option, pick a type, edit, then
 * press OK or Cancel, and compare the option's values and text afterwards. The rule behind these
 * tests is that the option changes at an accepted OK and not before, whatever previews or
 * sub-dialogs did meanwhile. The fake editors and the mailbox tree come from the shared fixture,
 * and messages to the user are checked through the log text.
 */
#include "setup/remotepropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/tfile.h"
#include "mailbox/remote.h"
#include "setup/tests/propertiesfixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

namespace {

class RemoteProperties : public PropertiesTest {
protected:
    // The form keeps plain pointers to the tree, the option and the mailbox, so these must outlive
    // it. They are set before show(), since the tests read the filled lists right after it.
    // Without a mailbox argument the option belongs to the main one.
    std::unique_ptr<TRemotePropertiesForm> open(CRemote& option, CMailBoxNode* mailbox = nullptr) {
        auto form = std::make_unique<TRemotePropertiesForm>();
        form->Mailboxes = tree_.get();
        form->Option = &option;
        form->Mailbox = mailbox ? mailbox : main_;
        form->show();
        return form;
    }
    // Looks the type up by its stored value, since the rows differ with the invoke mode. A type
    // not on offer gives row -1 and fails here, but the ASSERT leaves only this helper and the
    // calling test runs on.
    static void selectType(TRemotePropertiesForm& form, int type) {
        const int row = form.TypeComboBox->findData(type);
        ASSERT_GE(row, 0) << type;
        form.TypeComboBox->setCurrentIndex(row);
    }
    // Asks a probe option of each type whether the mode allows it, so the expected row count
    // follows the rule itself and needs no change when a type is added.
    static int allowedCount(int mode) {
        int n = 0;
        for (int t = 0; t < TRemotePropertiesForm::kTypeCount; ++t) {
            CRemote probe;
            probe.Type = t;
            n += probe.AllowedWhen(mode) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(RemoteProperties, InvokeModesOfferTheirTypesAndNeedAKeyOnlyByKey) {
    // Mode 0 is the one that needs a key: without it OK is disabled, while modes 1 and 2 accept
    // the empty key. That makes one refused combination out of six.
    for (int mode : {0, 1, 2}) {
        for (bool withKey : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " key " << withKey);
            CRemote option;
            option.SetType(GetStatus);
            option.SetInvoke(mode);
            option.SetKey(withKey ? "55" : "");
            auto form = open(option);
            EXPECT_EQ(form->TypeComboBox->count(), allowedCount(mode));
            EXPECT_EQ(form->KeyEdit->isVisible(), mode == 0);
            const bool canOk = mode != 0 || withKey;
            EXPECT_EQ(form->OKButton->isEnabled(), canOk);
            // Clicking a disabled Qt button does nothing, so in the refused case the result stays
            // something other than Accepted.
            form->OKButton->click();
            EXPECT_EQ(form->result() == QDialog::Accepted, canOk);
        }
    }
    // Entering the mailbox: no key needed, and hang up is no choice then.
    CRemote option;
    // Hang up can be chosen by key, so it is a valid start; the switch to OnEnter below then has
    // to take the selected type away.
    option.SetType(Hangup);
    option.SetKey("");
    auto form = open(option);
    EXPECT_FALSE(form->OKButton->isEnabled());
    EXPECT_EQ(form->SelectedType(), Hangup);
    form->ComboBox1->setCurrentIndex(OnEnter);
    EXPECT_TRUE(form->OKButton->isEnabled());
    EXPECT_EQ(form->TypeComboBox->findData(int(Hangup)), -1);
    // When the chosen type disappears with the mode, the selection falls back to the first row.
    EXPECT_EQ(form->SelectedType(), form->TypeComboBox->itemData(0).toInt());
    // An owner's option chosen for every caller says so.
    selectType(*form, RunProgram);
    EXPECT_TRUE(form->HelpLabel->text().contains("every caller"));
    form->ComboBox1->setCurrentIndex(ByKey);
    selectType(*form, RunProgram);
    EXPECT_FALSE(form->HelpLabel->text().contains("every caller"));
}

TEST_F(RemoteProperties, SavedValuesShowAgainWhenReopened) {
    useMailReader({"Inbox", "Work", "Lists"});
    // One round trip: edit fills the form before OK, and check gets a second option, rebuilt from
    // the saved text, together with the form opened on it.
    struct Case {
        int type;
        std::function<void(TRemotePropertiesForm&)> edit;
        std::function<void(CRemote&, TRemotePropertiesForm&)> check;
    };
    const std::vector<Case> cases = {
        {RunProgram,
         [](TRemotePropertiesForm& f) {
             f.ValueEdit->setText("/usr/bin/true");
             f.CheckBox1->setChecked(true);
         },
         [](CRemote& o, TRemotePropertiesForm& f) {
             EXPECT_EQ(o.GetValue(0), "/usr/bin/true");
             EXPECT_EQ(o.GetValue(1), "1");
             EXPECT_TRUE(f.CheckBox1->isChecked());
             EXPECT_EQ(f.ValueEdit->text(), "/usr/bin/true");
         }},
        {SearchEMail,
         [](TRemotePropertiesForm& f) {
             // Row 1 of the folders given above, Inbox, Work and Lists, is Work; the option stores
             // the name and not the row.
             f.MailBoxesComboBox->setCurrentIndex(1);
             f.Value2Edit->setText("invoice");
             f.CheckBox1->setChecked(true);
         },
         [](CRemote& o, TRemotePropertiesForm& f) {
             EXPECT_EQ(o.GetValue(0), "Work");
             EXPECT_EQ(o.GetValue(1), "invoice");
             EXPECT_EQ(o.GetValue(3), "1");
             EXPECT_EQ(f.MailBoxesComboBox->currentText(), "Work");
             EXPECT_TRUE(f.CheckBox1->isChecked());
         }},
        {ForwardCall,
         [](TRemotePropertiesForm& f) {
             f.ValueEdit->setText("5559876");
             f.CheckBox2->setChecked(true);
         },
         [](CRemote& o, TRemotePropertiesForm& f) {
             EXPECT_EQ(o.GetValue(0), "5559876");
             // A box left alone is stored as "0", not as an empty value, so the position of the
             // next value holds.
             EXPECT_EQ(o.GetValue(1), "0");
             EXPECT_EQ(o.GetValue(2), "1");
             EXPECT_TRUE(f.CheckBox2->isChecked());
             EXPECT_FALSE(f.CheckBox1->isChecked());
         }},
        {SendEMail, [](TRemotePropertiesForm& f) { f.SetupNetworkNotifyButton->click(); },
         [this](CRemote& o, TRemotePropertiesForm&) {
             const std::string settings = o.GetValue(0);
             EXPECT_EQ(CSendMailObj(settings).Subject, "Edited subject");
             // Stored scrambled: the record text never holds the settings in clear.
             EXPECT_EQ(o.GetText().find("Edited subject"), std::string::npos);
             EXPECT_EQ(mailProfiles.back(), "Office");
         }},
    };
    // Set before a form opens, because the e-mail case expects this profile name to reach the
    // editor.
    tree_->SetProfile("Office");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CRemote option;
        option.SetKey("5");
        {
            auto form = open(option);
            selectType(*form, c.type);
            c.edit(*form);
            form->OKButton->click();
            ASSERT_EQ(form->result(), QDialog::Accepted);
        }
        EXPECT_EQ(option.Type, c.type);
        // A fresh option filled from text alone shows that the text carries all the checked
        // values.
        CRemote reread;
        reread.SetText(option.GetText());
        auto form = open(reread);
        c.check(reread, *form);
        form->CancelButton->click();
    }
}

TEST_F(RemoteProperties, GoToMailboxChoices) {
    // The target was deleted: the first other mailbox shows.
    CRemote option;
    // No type is set, so this test relies on a new option being of the kind that fills the mailbox
    // list.
    option.SetKey("3");
    option.SetValue(0, "GONE");
    auto form = open(option, sub_);
    EXPECT_EQ(form->MailBoxesComboBox->currentText(), "Main");
    EXPECT_EQ(form->MailBoxesComboBox->count(), 2);
    form->CancelButton->click();
    // Showing Main in place of the lost target was display only; Cancel keeps the old value.
    EXPECT_EQ(option.GetValue(0), "GONE");

    // Nothing to choose: the old value stays.
    CMailBoxNodes alone;
    // The option's own mailbox is not offered as a target, so a tree with just that one leaves the
    // list empty.
    CMailBoxNode* only = CMailBoxNodes::MailboxOf(alone.NewMailbox(nullptr));
    // Declared after the tree it points to, so the form is destroyed first.
    auto lonely = std::make_unique<TRemotePropertiesForm>();
    lonely->Mailboxes = &alone;
    lonely->Option = &option;
    lonely->Mailbox = only;
    lonely->show();
    EXPECT_EQ(lonely->MailBoxesComboBox->count(), 0);
    // With an empty list OK has no target to store and must not replace the old value with an
    // empty one.
    lonely->OKButton->click();
    EXPECT_EQ(option.GetValue(0), "GONE");
}

TEST_F(RemoteProperties, PreviewsAndRefusalsLeaveTheOptionAlone) {
    CRemote option;
    option.SetType(GetStatus);
    option.SetKey("100");
    option.SetMenuText("Hear the status with <code>.");
    // The whole record text is the yardstick, so a change to a value, the key or the menu text
    // shows up in the comparisons below.
    const std::string before = option.GetText();
    {
        auto form = open(option);
        form->MenuTextButton->click();
        form->SpeakButton->click();
        form->DefaultButton->click();
        // The default text lands in the edit field only; the option keeps its own text until OK.
        EXPECT_EQ(form->MenuTextEdit->text().toStdString(), option.DefaultMenuText());
        EXPECT_EQ(option.GetText(), before);
        form->CancelButton->click();
    }
    EXPECT_EQ(option.GetText(), before);

    // Reading e-mail without a reader, then with a reader that has no folders.
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader);
        if (reader) useMailReader({});
        auto form = open(option);
        selectType(*form, ReadUnreadEMail);
        const std::string message = reader ? "The e-mail reader has no folders."
                                           : "The e-mail reader could not be started";
        EXPECT_NE(logText().find(message), std::string::npos);
        if (!reader) {
            // The first row is shown in its place.
            EXPECT_EQ(form->SelectedType(), form->TypeComboBox->itemData(0).toInt());
        } else {
            EXPECT_EQ(form->SelectedType(), int(ReadUnreadEMail));
            // A changed key goes with the refused OK, so the last check also proves that a refusal
            // stores nothing at all, not even the fields that were fine.
            form->KeyEdit->setText("77");
            form->OKButton->click();
            EXPECT_NE(logText().find("Please choose an e-mail folder."), std::string::npos);
            EXPECT_TRUE(form->isVisible());
        }
        form->CancelButton->click();
        EXPECT_EQ(option.GetText(), before);
    }
}

TEST_F(RemoteProperties, SubDialogResultsWaitForOk) {
    // Play or say: the edited preset is written at OK only.
    CRemote say;
    say.SetType(PlayOrSayHere);
    say.SetKey("8");
    say.SetValue(0, "hello.wav");
    // Cancel comes first and must leave hello.wav, from which the OK round then starts; the other
    // order could not show that Cancel changes nothing.
    for (bool ok : {false, true}) {
        auto form = open(say);
        form->GetPlayOrSayButton->click();
        (ok ? form->OKButton : form->CancelButton)->click();
        // The stored value is read as a preset, and a bare file name such as hello.wav reads back
        // as its POS.
        EXPECT_EQ(CAudioPreset(say.GetValue(0)).POS, ok ? "edited.wav" : "hello.wav");
    }

    // The LAN option starts from its stored target file.
    const std::string target = homePath("Messages-target.xml");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // form looks for it.
    std::ofstream(target) << "<x/>";
    CRemote lan;
    lan.SetType(LANNotify);
    lan.SetKey("9");
    lan.SetValue(0, target);
    {
        auto form = open(lan);
        form->SetupNetworkNotifyButton->click();
        ASSERT_EQ(lanEdits.size(), 1u);
        EXPECT_EQ(lanEdits[0].TargetFile.toStdString(), target);
        EXPECT_EQ(lanEdits[0].Mode, 2);
        form->CancelButton->click();
    }
    // Without one a new file named after the mailbox; a GUID that is no file name is refused.
    lan.SetValue(0, homePath("none.xml"));
    // ABC123 opens the editor and ../up does not, so the list of edits grows from 1 to 2 and not
    // to 3. The GUID becomes part of a file name, and one with a path in it could lead out of the
    // Messages folder.
    for (const std::string& guid : {std::string("ABC123"), std::string("../up")}) {
        main_->GUID = guid;
        auto form = open(lan);
        form->SetupNetworkNotifyButton->click();
        form->CancelButton->click();
    }
    ASSERT_EQ(lanEdits.size(), 2u);
    EXPECT_EQ(lanEdits[1].TargetFile.toStdString(),
              CTFile().AppFolder() + "Messages/REMOTE-LAN-NOTIFY-ABC123.xml");
    // Both rounds ended in Cancel, so the new file name was handed to the editor but not stored.
    EXPECT_EQ(lan.GetValue(0), homePath("none.xml"));

    // YAC: OK without a setup keeps the stored settings.
    CRemote yac;
    yac.SetType(YACMessage);
    yac.SetKey("4");
    yac.SetValue(1, "stored");
    {
        // The setup button is not pressed here, so OK has no edited setup and must not overwrite
        // the stored text with an empty one.
        auto form = open(yac);
        form->OKButton->click();
    }
    EXPECT_EQ(yac.GetValue(1), "stored");
    {
        auto form = open(yac);
        form->SetupNetworkNotifyButton->click();
        form->OKButton->click();
    }
    CYacSetup edited;
    edited.FromText(yac.GetValue(1));
    EXPECT_EQ(edited.Message, "Edited message");
}

} // namespace
