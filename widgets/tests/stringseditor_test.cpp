/*
 * Checks the strings editor on a small list: that lines survive the way through the rows, that
 * Properties changes one line, and that descriptions follow the selection. Rows are selected and
 * actions triggered from code, so the editor is never shown.
 */
#include "widgets/stringseditorform.h"

#include "foundation/core/inifile.h"
#include "foundation/testsupport/guitest.h"

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>

namespace {

class StringsEditor : public GuiTest {
protected:
    // Covers a plain value, one that itself contains '=' and an empty one.
    const std::vector<std::string> lines_{"GREET=Hello caller", "BYE=a=b", "EMPTY=",
                                          "THANKS=Thank you"};
    TStringsEditorForm editor_;
};

TEST_F(StringsEditor, RowsGiveTheLinesBack) {
    editor_.SetStrings(lines_);
    ASSERT_EQ(editor_.ListView1->count(), 4);
    EXPECT_EQ(editor_.ListView1->item(1)->text(), "a=b") << "the value after the first =";
    EXPECT_EQ(editor_.GetStrings(), lines_);

    // Properties on the third row changes the third line only.
    int editedRow = -1;
    editor_.OnProperties = [&](TStringsEditorForm& e, int row) {
        editedRow = row;
        // The new value contains '=' as well. GetStrings joins it to the name kept from the old
        // line, so it must not be split again.
        e.SetCaption(row, "now = set");
    };
    editor_.ListView1->setCurrentRow(2);
    editor_.Properties1->trigger();
    EXPECT_EQ(editedRow, 2);
    std::vector<std::string> expected = lines_;
    expected[2] = "EMPTY=now = set";
    EXPECT_EQ(editor_.GetStrings(), expected);

    // The default editor answers Cancel in an unattended run: nothing changes.
    editor_.OnProperties = nullptr;
    editor_.ListView1->setCurrentRow(0);
    editor_.Properties1->trigger();
    EXPECT_EQ(editor_.GetStrings(), expected);
}

TEST_F(StringsEditor, DescriptionsFromTheHostsTable) {
    const std::string table = homePath("strings.ini");
    // The doubled backslashes put a literal \r\n into the file; the editor expands it and so finds
    // two separate lines in the key.
    writeFileText(table, "[Mailbox]\n"
                         "IGREET=\"DESCRIPTION=Said when the call is answered\\r\\n"
                         "FILTERS=Text (*.txt)|*.txt\"\n");
    editor_.SetStrings(lines_);
    editor_.Memo1->setPlainText("as it was");
    // Moving to row 1 and back makes sure the current row really changes, since the signal that
    // fills the memo comes with a change.
    editor_.ListView1->setCurrentRow(1);
    editor_.ListView1->setCurrentRow(0);
    EXPECT_EQ(editor_.Memo1->toPlainText(), "as it was") << "no table, no change";

    CINIFile descriptions(table);
    descriptions.SetSection("Mailbox");
    editor_.Descriptions = &descriptions;
    editor_.ListView1->setCurrentRow(1);
    // BYE has no key in the table, so its empty description replaces the old text.
    EXPECT_EQ(editor_.Memo1->toPlainText(), "");
    editor_.ListView1->setCurrentRow(0);
    EXPECT_EQ(editor_.Memo1->toPlainText(), "Said when the call is answered");
    EXPECT_EQ(editor_.DescriptionValue("GREET", "FILTERS"), "Text (*.txt)|*.txt");
    // The table is a local that dies before the fixture's editor, so the pointer is taken back
    // first.
    editor_.Descriptions = nullptr;
}

} // namespace
