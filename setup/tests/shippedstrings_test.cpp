/*
 * Reads the string records of the two property dialogs through the forms themselves and compares
 * which parts are filled with what each type or option should have. The first two tests look
 * records up without showing a form. The last one opens both dialogs and walks through their
 * options and types, so that strings read only while a dialog runs are reached too, and then
 * searches the shared log for INIError.
 */
#include "setup/mailboxpropertiesform.h"
#include "setup/remotepropertiesform.h"

#include "setup/tests/propertiesfixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>
#include <set>

namespace {

class ShippedStrings : public PropertiesTest {};

// The fields each type record holds beside T, DM and D1; every other field is empty, so its
// control stays hidden.
const std::map<int, std::set<std::string>> kTypeFields = {
    {0, {"CB1"}},           {8, {"C1", "B1"}},      {9, {"C1", "B1"}},
    {10, {"C1", "B1", "B2"}}, {11, {"PS1"}},        {13, {"CB1"}},
    {14, {"CB1"}},          {15, {"CB1", "C2", "C3", "B1"}}, {16, {"B1"}},
    {17, {"C1", "B1"}},     {19, {"BLAN"}},         {20, {"BLAN"}},
    {21, {"BLAN"}},
};

TEST_F(ShippedStrings, TypeRecordsHoldTheFieldsTheirControlsRead) {
    TRemotePropertiesForm form;
    for (int type = 0; type < TRemotePropertiesForm::kTypeCount; ++type) {
        SCOPED_TRACE(type);
        for (const char* always : {"T", "DM", "D1"})
            EXPECT_FALSE(form.TypeText(type, always).empty()) << always;
        const auto it = kTypeFields.find(type);
        // The check works both ways: a field filled without being in kTypeFields fails just as a
        // missing one does. Type 10 must have C1, B1 and B2 and the other five empty; type 2 has
        // no entry, so all eight must be empty.
        for (const char* field : {"CB1", "C1", "C2", "C3", "B1", "B2", "PS1", "BLAN"}) {
            const bool wanted = it != kTypeFields.end() && it->second.count(field) > 0;
            EXPECT_EQ(!form.TypeText(type, field).empty(), wanted) << field;
        }
    }
    for (int n : {32, 34, 35, 36, 117, 118, 129})
        EXPECT_FALSE(form.ReadString(n).empty()) << n;
}

TEST_F(ShippedStrings, OptionRecordsAndNumberedStrings) {
    TMailBoxPropertiesForm form;
    for (int k = 0; k < 9; ++k) {
        SCOPED_TRACE(k);
        CPostGreetingOption option;
        // Option k sits in string 70 + k, so k = 3 reads string 73, and the Id parsed from it must
        // be 3 again. Records swapped or shifted by one fail here.
        option.FromText(form.ReadString(70 + k));
        EXPECT_EQ(option.Id, k);
        EXPECT_EQ(option.Flag, TMailBoxPropertiesForm::OptionFlag(k));
        EXPECT_FALSE(option.Description.empty());
        EXPECT_FALSE(option.Help.empty());
        // The options with a value have its caption; forwarding and dialling their two boxes.
        EXPECT_EQ(!option.OText1.empty(), k == 3 || k == 5 || k == 6 || k == 8);
        EXPECT_EQ(!option.OText2.empty(), k == 3 || k == 6 || k == 8);
        EXPECT_EQ(!option.OText3.empty(), k == 6 || k == 8);
    }
    // Options run from 0 to 8, so 9 is the first number past the end and has to give -1.
    EXPECT_EQ(TMailBoxPropertiesForm::OptionFlag(9), -1);
    for (int n : {22, 24, 25, 26, 27, 28, 29, 56, 57})
        EXPECT_FALSE(form.ReadString(n).empty()) << n;
    for (int n = 100; n <= 119; ++n)
        EXPECT_FALSE(form.Strings.ReadString("ISTR" + std::to_string(n)).empty()) << n;
}

TEST_F(ShippedStrings, BothDialogsOpenWithoutAMissingString) {
    useMailReader({"Inbox"});
    {
        TMailBoxPropertiesForm form;
        form.MailBox = sub_;
        form.MailBoxes = tree_.get();
        form.Level = 1;
        form.show();
        // Selecting each entry in turn brings up the texts that belong to that option, not just
        // those of the one the dialog opens with.
        for (std::size_t k = 0; k < form.Options.size(); ++k) form.ComboBox1->setCurrentIndex(int(k));
        clock_.advance(1000);
        form.CancelButton->click();
    }
    for (int type = 0; type < TRemotePropertiesForm::kTypeCount; ++type) {
        CRemote option;
        option.SetType(type);
        option.SetKey("1");
        // Declared after option, so the form, which is given the address of option, is destroyed
        // first.
        TRemotePropertiesForm form;
        form.Mailboxes = tree_.get();
        form.Option = &option;
        form.Mailbox = main_;
        form.show();
        EXPECT_EQ(form.SelectedType(), type);
        EXPECT_FALSE(form.HelpLabel->text().isEmpty()) << type;
        form.CancelButton->click();
    }
    // Checked once at the end: a single entry from any dialog opened above is enough to fail.
    EXPECT_EQ(logText().find("INIError"), std::string::npos);
}

} // namespace
