// Moving list rows to and from text: the selection to the clipboard and to a file, names added
// from a text file, every row's name and number written to a file, and the fields that must be
// quoted or guarded.

#include "foundation/core/tfile.h"
#include "foundation/gui/listexport.h"
#include "foundation/testsupport/guitest.h"

#include <QApplication>
#include <QClipboard>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The list is a member and CItemViewRows is given its address, so a test can refill or read the
// list between calls while the wrapper stays usable.
class ListExport : public GuiTest {
protected:
    // A list of rows of texts (caption first), each row selected when asked.
    void fill(const std::vector<std::vector<std::string>>& rows,
              const std::vector<int>& selected = {}) {
        // Emptying first lets a test call fill() again. Without rows there is no rows[0] to count,
        // so three columns are assumed.
        list.clear();
        list.setColumnCount(rows.empty() ? 3 : int(rows[0].size()));
        for (const auto& row : rows) {
            // Given the list as parent, the item appends itself and belongs to the list, so
            // clear() deletes it.
            auto* item = new QTreeWidgetItem(&list);
            for (std::size_t i = 0; i < row.size(); ++i)
                item->setText(int(i), QString::fromStdString(row[i]));
        }
        // The default mode is meant for a single row, and a test that asks for {0, 2} needs both
        // to stay selected.
        list.setSelectionMode(QAbstractItemView::MultiSelection);
        for (int r : selected)
            list.topLevelItem(r)->setSelected(true);
    }
    std::vector<std::vector<std::string>> rowsOf() const {
        std::vector<std::vector<std::string>> out;
        for (int r = 0; r < list.topLevelItemCount(); ++r) {
            std::vector<std::string> row;
            // All columns are read, so a row with fewer texts is filled up with empty strings.
            // This is why imported rows compare equal to rows with an empty third text.
            for (int c = 0; c < list.columnCount(); ++c)
                row.push_back(list.topLevelItem(r)->text(c).toStdString());
            out.push_back(row);
        }
        return out;
    }

    QTreeWidget list;
};

} // namespace

TEST_F(ListExport, SelectionGoesToTheClipboardWithCommasAndToAFileWithTabs) {
    fill({{"Ann", "555-1", "x"}, {"Bob", "555-2", "y"}, {"Cy", "555-3", "z"}}, {0, 2});
    CItemViewRows rows(&list);
    // An empty file name means the clipboard.
    ASSERT_TRUE(ExportListViewSelection(rows, ""));
    // The line break stands between rows and not after the last one, and the unselected middle row
    // is left out.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Ann,555-1,x\r\nCy,555-3,z");

    const std::string file = homePath("out.txt");
    ASSERT_TRUE(ExportListViewSelection(rows, file));
    EXPECT_EQ(CTFile::ReadAllText(file), "Ann\t555-1\tx\r\nCy\t555-3\tz");

    // An empty list gives an empty text; a file that cannot be made gives false.
    fill({});
    EXPECT_TRUE(ExportListViewSelection(CItemViewRows(&list), file));
    EXPECT_EQ(CTFile::ReadAllText(file), "");
    EXPECT_FALSE(ExportListViewSelection(CItemViewRows(&list), homePath("no/such/dir/x.txt")));
}

TEST_F(ListExport, ImportAddsARowForEveryLineWithANumber) {
    fill({});
    // The upper-case ending must be accepted just like ".txt".
    const std::string file = homePath("names.TXT");
    // Four lines give two rows. The spaces around the name and the third field are dropped, the
    // blank line and the lone comma hold no number, and a line with a single field counts as a
    // number whose name becomes "?".
    writeFileText(file, "  Ann Lee ,555-0101,extra\r\n\r\n555-0102\r\n,\r\n");
    CItemViewRows rows(&list);
    EXPECT_EQ(ImportNamesFromTextFile(rows, file), 2);
    EXPECT_EQ(rowsOf(), (std::vector<std::vector<std::string>>{{"Ann Lee", "555-0101", ""},
                                                               {"?", "555-0102", ""}}));

    writeFileText(homePath("names.csv"), "Ann,555-0101\r\n");
    // The content would do, but the ending is refused: nothing is added, so the list keeps its 2
    // rows, and a message box says why.
    EXPECT_EQ(ImportNamesFromTextFile(rows, homePath("names.csv")), 0);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, "You can only drop text files (.txt) onto this.");
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

TEST_F(ListExport, NamesWrittenToAFileComeBackWholeThroughTheImport) {
    // The first name holds the separator and the second holds quotation marks, the two things that
    // would break a plain "name,number" line.
    fill({{"Lee, Ann", "555-0101", ""},
          {"Bob \"Bo\" Ray", "555-0102", ""},
          {"Cy", "555-0103", ""},
          {"Di", "555-0104", ""},
          {"Ed", "555-0105", ""}});
    const std::string file = homePath("book.txt");
    std::vector<std::string> asked;
    std::vector<std::string> openedFiles;
    // These callbacks take the place of the file dialog, the question and the viewer, so the
    // export runs without windows and the test sees what it asks for.
    NamesExportServices services;
    services.chooseFile = [&](const std::string& value, const std::string& title,
                              const std::string& filter) {
        EXPECT_EQ(value, "TextFiles");
        EXPECT_EQ(title, "Add names from text file");
        EXPECT_EQ(filter, "Text Files|*.txt");
        return file;
    };
    services.askYesNo = [&](const std::string& question) {
        asked.push_back(question);
        return true;
    };
    services.open = [&](const std::string& f) {
        openedFiles.push_back(f);
        return true;
    };
    EXPECT_EQ(ExportNamesToTextFile(CItemViewRows(&list), services), 5);
    EXPECT_EQ(asked, std::vector<std::string>{"5 lines written. Do you want to see it now?"});
    // The file is opened because the question was answered with yes.
    EXPECT_EQ(openedFiles, std::vector<std::string>{file});
    // Rows without a quote or comma stay as they were: "name,number".
    const std::string text = CTFile::ReadAllText(file);
    EXPECT_NE(text.find("\r\nCy,555-0103\r\n"), std::string::npos) << text;
    // "Ed,555-0105" is 11 characters long, so this also proves that no line break follows the last
    // row.
    EXPECT_EQ(text.substr(text.size() - 11), "Ed,555-0105");

    // The rows are copied before fill() empties the list; otherwise there would be nothing to
    // compare the import with.
    const auto before = rowsOf();
    fill({});
    CItemViewRows rows(&list);
    EXPECT_EQ(ImportNamesFromTextFile(rows, file), 5);
    EXPECT_EQ(rowsOf(), before);

    // An empty name is what a cancelled file choice gives, and the export then reports 0 lines.
    services.chooseFile = [](const std::string&, const std::string&, const std::string&) {
        return std::string();
    };
    EXPECT_EQ(ExportNamesToTextFile(CItemViewRows(&list), services), 0);
}

TEST_F(ListExport, FieldsAreQuotedWhenTheyMustBeAndFormulasAreGuarded) {
    // A field is quoted when it holds the separator, a quotation mark or a line break, and
    // quotation marks inside are doubled. So "Lee, Ann" needs quotes between commas but not
    // between tabs. With guard on, a text that starts with =, +, - or @ gets an apostrophe in
    // front, as a spreadsheet could take it for a formula; "555=1" starts with a digit and stays
    // as it is.
    struct Case {
        const char* text;
        char separator;
        bool guard;
        const char* written;
    } cases[] = {
        {"plain", ',', false, "plain"},
        {"Lee, Ann", ',', false, "\"Lee, Ann\""},
        {"Lee, Ann", '\t', false, "Lee, Ann"},
        {"say \"hi\"", '\t', false, "\"say \"\"hi\"\"\""},
        {"two\r\nlines", '\t', false, "\"two\r\nlines\""},
        {"=SUM(A1)", '\t', true, "'=SUM(A1)"},
        {"+1 555", '\t', true, "'+1 555"},
        {"-3", '\t', true, "'-3"},
        {"@cmd", '\t', true, "'@cmd"},
        {"=x", '\t', false, "=x"},
        {"555=1", '\t', true, "555=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportField(c.text, c.separator, c.guard), c.written) << c.text;
    // Splitting undoes the quoting: the comma inside quotes parts nothing, the outer quotes go and
    // a doubled one becomes single.
    EXPECT_EQ(SplitExportLine("\"Lee, Ann\",555,\"say \"\"hi\"\"\""),
              (std::vector<std::string>{"Lee, Ann", "555", "say \"hi\""}));

    fill({{"=HYPERLINK(\"x\")", "555", "ok"}}, {0});
    // Guarding comes before quoting: the apostrophe is put in front of the text, then the field is
    // quoted for its inner marks, so the apostrophe ends up inside the outer quotes.
    EXPECT_EQ(ListSelectionText(CItemViewRows(&list), true, {true}),
              "\"'=HYPERLINK(\"\"x\"\")\"\t555\tok");
}
