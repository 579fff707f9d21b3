/*
 * Checks modem initialization strings on three levels: the item that parses and writes the
 * ID/NAME/STRING text, the frame that lists the items of one ini section, and the load and save
 * helpers that tie the frame to the registry-like store. The frame keeps its Items list, the combo
 * box rows and the Current item in step, and typing in the edit moves the selection to the custom
 * entry.
 */
#include "setup/initstring.h"

#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

class InitString : public GuiTest {};

TEST_F(InitString, FromText) {
    struct Case {
        std::string text, id, name, string;
    };
    // Text without any key is taken whole as the string and gets the id CUSTOM, as does an item
    // whose ID is empty. Empty text means DEFAULT with no string. The last case uses the separator
    // <CR\x01> in place of a line break.
    const Case cases[] = {
        {"", "DEFAULT", "", ""},
        {"ATV1&C1&D2", "CUSTOM", "", "ATV1&C1&D2"},
        {"ID=\r\nNAME=Mine\r\nSTRING=ATZ", "CUSTOM", "Mine", "ATZ"},
        {"ID=X\r\nNAME=No string", "X", "No string", ""},
        {"ID=FAST<CR\x01>NAME=Fast<CR\x01>STRING=AT&F", "FAST", "Fast", "AT&F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CInitStringItem item;
        item.FromText(c.text);
        EXPECT_EQ(item.Id, c.id);
        EXPECT_EQ(item.Name, c.name);
        EXPECT_EQ(item.String, c.string);
    }
    // A fresh item already holds ATV1&C1&D2, while FromText("") above leaves the string empty, so
    // the two are not interchangeable.
    const CInitStringItem defaults;
    EXPECT_EQ(defaults.ToText(), "ID=DEFAULT\r\nNAME=\r\nSTRING=ATV1&C1&D2\r\n");
    EXPECT_EQ(CInitStringItem(defaults.ToText()).ToText(), defaults.ToText());
}

TEST_F(InitString, SectionEndsAtTheFirstMissingEntry) {
    // TESTINIT has STR0 and STR2 but no STR1, so loading stops after one entry. The STR1 lines in
    // the sections before and after would keep the count going if the section borders were
    // ignored.
    writeFileText(homePath("dovrinpro.ini"),
                  "[STARTINI]\nSTR1=111\n[TESTINIT]\nSTR0=ID=A\\r\\nNAME=First\\r\\nSTRING=ATA\n"
                  "STR2=ID=C\\r\\nNAME=Third\\r\\nSTRING=ATC\n[ENDINI]\nSTR1=999\n");
    TGetInitStringFrame frame;
    frame.LoadSection("TESTINIT");
    ASSERT_EQ(frame.Items.size(), 1u);
    EXPECT_EQ(frame.InitComboBox->count(), 1);
    EXPECT_EQ(frame.InitComboBox->itemText(0), "First");
}

TEST_F(InitString, ShippedSectionsHoldOneCustomEntry) {
    for (const char* section : {"RXINIT", "TXINIT", "RSINIT"}) {
        TGetInitStringFrame frame;
        frame.LoadSection(section);
        EXPECT_GE(frame.Items.size(), 2u) << section;
        int custom = 0;
        // Typing has to land on one definite entry, so a section with no CUSTOM item, or with two,
        // would break the selection tested below.
        for (const auto& item : frame.Items)
            custom += item->Id == "CUSTOM";
        EXPECT_EQ(custom, 1) << section;
    }
    TGetInitStringFrame frame;
    frame.LoadSection("TXINIT");
    EXPECT_EQ(frame.Heading->text(), "Select a predefined initialization string for sending a fax");
}

TEST_F(InitString, TypingSelectsCustomAndArrowsDoNot) {
    TGetInitStringFrame frame;
    frame.LoadSection("RXINIT");
    frame.show();
    frame.SetText("ID=FACTORY");
    const int factory = frame.InitComboBox->currentIndex();
    ASSERT_GE(factory, 0);
    const QString shown = frame.RXInitEdit->text();
    EXPECT_FALSE(shown.isEmpty());
    frame.RXInitEdit->setFocus();
    // These keys reach the edit without changing its text, so the predefined entry must stay
    // selected; reacting to the key press alone would fail here.
    QTest::keyClick(frame.RXInitEdit, Qt::Key_Left);
    QTest::keyClick(frame.RXInitEdit, Qt::Key_End);
    QTest::keyClick(frame.RXInitEdit, Qt::Key_Tab);
    EXPECT_EQ(frame.InitComboBox->currentIndex(), factory);
    EXPECT_EQ(frame.Current.Id, "FACTORY");

    frame.RXInitEdit->setFocus();
    QTest::keyClick(frame.RXInitEdit, Qt::Key_End);
    QTest::keyClicks(frame.RXInitEdit, "M1");
    // The combo box row is used directly as an index into Items, so both must keep the same order.
    EXPECT_EQ(frame.Items[std::size_t(frame.InitComboBox->currentIndex())]->Id, "CUSTOM");
    EXPECT_EQ(frame.RXInitEdit->text(), shown + "M1");
    const CInitStringItem stored(frame.GetText());
    EXPECT_EQ(stored.Id, "CUSTOM");
    EXPECT_EQ(stored.String, (shown + "M1").toStdString());
}

TEST_F(InitString, BareStringValueMigratesIntoTheItem) {
    CRegSetup store;
    store.SetProfile("Default");
    // Only the plain string is stored, with no RXInitItem beside it. Loading has to build a CUSTOM
    // item from it and write that item back at once, because the store is read below before any
    // save.
    store.WriteString("RXFaxModemInit", "AT&FX3");
    TGetInitStringFrame frame;
    LoadInitStringFrame(frame, store, kReceiveInit);
    EXPECT_EQ(frame.Current.Id, "CUSTOM");
    EXPECT_EQ(frame.RXInitEdit->text(), "AT&FX3");
    const CInitStringItem item(store.ReadValue("RXInitItem"));
    EXPECT_EQ(item.String, "AT&FX3");
    frame.RXInitEdit->setText("ATZ9");
    SaveInitStringFrame(frame, store, kReceiveInit);
    // Saving writes both forms, the plain string and the item, so a reader of either one sees the
    // new value.
    EXPECT_EQ(store.ReadValue("RXFaxModemInit"), "ATZ9");
    EXPECT_EQ(CInitStringItem(store.ReadValue("RXInitItem")).Id, "CUSTOM");
}

} // namespace
