/*
 * Builds menus from sections of an ini file and checks their order, the fields of each record,
 * what a click hands to the callback and how an item leads to an edited registry value. Clicks go
 * to a free function that fills two file-wide vectors, which the fixture empties before every
 * test. ModifyRegistryValue takes the path further: it checks the value name, opens the text
 * prompt and stores the answer under a profile.
 */
#include "foundation/core/regsetup.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/inimenu.h"
#include "foundation/testsupport/guitest.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

std::vector<CINIMenuItem> clicked;
std::vector<QObject*> owners;

void recordClick(const CINIMenuItem& item, QObject* owner) {
    // The item is copied, so the checks can still read it after the callback has returned.
    clicked.push_back(item);
    owners.push_back(owner);
}

class INIMenu : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        clicked.clear();
        owners.clear();
        table_ = homePath("menus.ini");
    }
    std::string table_;
};

TEST_F(INIMenu, ItemsComeFromTheSectionInOrder) {
    // A record is one line of the file; its fields are parted by a backslash escape written out as
    // text, not by real line breaks. STR2 stands before STR1 to show that the order of the lines
    // counts and not the number in the key.
    writeFileText(table_,
                  "[RegMod]\n"
                  "STR2=ID=12\\r\\nCaption=Init string\\r\\nHint=Sent at start\\r\\nValue=Init\n"
                  "STR1=ID=7\n"
                  "STR9=Caption=Ring count\\r\\nValue=(null)\n"
                  "[Empty]\n"
                  "[Other]\nSTR1=Caption=Elsewhere\n");
    QWidget owner;
    CINIMenu menu(&owner, table_, "RegMod");
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Init string");
    EXPECT_EQ(actions[1]->text(), ""); // "ID=7" alone
    EXPECT_EQ(actions[2]->text(), "Ring count");
    // The action carries its position in the menu, 2, and not the 9 from its key.
    EXPECT_EQ(actions[2]->data().toInt(), 2);

    actions[1]->trigger(); // no callback yet: nothing happens
    EXPECT_TRUE(clicked.empty());
    menu.OnItem = recordClick;
    actions[1]->trigger();
    actions[0]->trigger();
    actions[2]->trigger();
    ASSERT_EQ(clicked.size(), 3u);
    // The clicks ran in the order 1, 0, 2, so the first record is the one with ID=7.
    EXPECT_EQ(clicked[0].ID, 7);
    EXPECT_EQ(clicked[0].Caption, "");
    EXPECT_EQ(clicked[1].ID, 12);
    EXPECT_EQ(clicked[1].Hint, "Sent at start");
    EXPECT_EQ(clicked[1].Value, "Init");
    // A record without an ID gives 0, and the text "(null)" is read as an empty value.
    EXPECT_EQ(clicked[2].ID, 0);
    EXPECT_EQ(clicked[2].Value, "");
    EXPECT_EQ(owners[0], &owner);

    // An empty section and a missing one are treated alike: a menu without actions, not an error.
    for (const char* section : {"Empty", "Missing"}) {
        CINIMenu empty(&owner, table_, section);
        EXPECT_TRUE(empty.actions().isEmpty()) << section;
    }
}

TEST_F(INIMenu, ClickAfterTheFileChangedHandsOverTheNewRecord) {
    writeFileText(table_, "[RegMod]\nSTR1=ID=1\\r\\nCaption=First\\r\\nValue=Old\n");
    CINIMenu menu(nullptr, table_, "RegMod");
    menu.OnItem = recordClick;
    // The key STR1 stays while its record changes. A click looks the record up anew, so the
    // callback gets ID 2 although the action was built from ID 1.
    writeFileText(table_, "[RegMod]\nSTR1=ID=2\\r\\nCaption=First again\\r\\nValue=NewValue\n");
    menu.actions()[0]->trigger();
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].ID, 2);
    EXPECT_EQ(clicked[0].Value, "NewValue");
    EXPECT_EQ(menu.actions()[0]->text(), "First"); // the menu itself stays as built
}

TEST_F(INIMenu, RegModWritesOnlyPlainValueNames) {
    // An empty name, a path with backslashes and control characters are all refused before a
    // window opens, and each of the four leaves one line in the log.
    for (const char* bad : {"", "..\\Other\\Binary", "Line\nBreak", "Tab\tName"}) {
        CINIMenuItem item;
        item.ID = 3;
        item.Value = bad;
        EXPECT_FALSE(IsPlainValueName(bad));
        EXPECT_FALSE(ModifyRegistryValue(nullptr, item, "Default"));
    }
    EXPECT_EQ(countOf(logText(), "names no plain settings value"), 4u);
    EXPECT_EQ(visibleWindows(), 0);

    attended();
    CRegSetup setup;
    setup.SetProfile("Default");
    setup.WriteString("InitString", "ATZ");
    // An item can also be built from a record's text, here with real line breaks between the
    // fields.
    CINIMenuItem item("ID=4\r\nHint=Sent to the modem\r\nValue=InitString");
    at(50, [] {
        auto* form = findWindow<TGetTextForm>();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->TextEdit->text(), "ATZ");
        form->TextEdit->setText("AT&F");
        form->BitBtn1->click();
    });
    EXPECT_TRUE(ModifyRegistryValue(nullptr, item, "Default"));
    // A second CRegSetup reads the value, so the check sees what was stored and not something the
    // first object might still hold.
    CRegSetup check;
    check.SetProfile("Default");
    EXPECT_EQ(check.ReadValue("InitString"), "AT&F");
}

} // namespace
