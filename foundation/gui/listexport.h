#pragma once

// Moving the rows of a report list to and from text: the selected rows to the clipboard or a
// file, names and numbers added from a text file, and every row's name and number written to a
// text file. A row is its caption and its sub-items; CListRows is that view of a list, and
// CItemViewRows adapts a Qt item view (column 0 the caption, the other columns the sub-items).
//
// Fields that hold the separator, a double quote or a line break are written quoted (RFC 4180)
// and read back whole, so a name with a comma stays one name. Rows for a spreadsheet can have
// cells that begin like a formula ("=", "+", "-", "@") prefixed with an apostrophe, so that
// opening the file never runs one.

#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;

class CListRows {
public:
    virtual ~CListRows() = default;
    virtual int RowCount() const = 0;
    virtual std::string Caption(int row) const = 0;
    virtual int SubItemCount(int row) const = 0;
    virtual std::string SubItem(int row, int index) const = 0;
    virtual bool Selected(int row) const = 0;
    virtual void AddRow(const std::string& caption, const std::vector<std::string>& subItems) = 0;
};

// The rows of a Qt item view's model (its top level) and its selection. Rows are added to the
// model at its end; a model that cannot take rows adds none.
class CItemViewRows : public CListRows {
public:
    explicit CItemViewRows(QAbstractItemView* view) : view_(view) {}
    int RowCount() const override;
    std::string Caption(int row) const override;
    int SubItemCount(int row) const override;
    std::string SubItem(int row, int index) const override;
    bool Selected(int row) const override;
    void AddRow(const std::string& caption, const std::vector<std::string>& subItems) override;

private:
    QAbstractItemView* view_;
};

struct ListExportOptions {
    // Prefix cells that begin with "=", "+", "-" or "@" with an apostrophe.
    bool FormulaGuard = false;
};

// The text of the selected rows: tab-separated when `tabs`, else comma-separated; rows joined
// by CR LF. The number of sub-items per row is that of the list's first row.
std::string ListSelectionText(const CListRows& rows, bool tabs, const ListExportOptions& options);

// With a file name the text (tab-separated) replaces the file; without one the text
// (comma-separated) goes to the clipboard. False when the file cannot be written.
bool ExportListViewSelection(const CListRows& rows, const std::string& fileName,
                             const ListExportOptions& options = {});

// Appends a row for every line with a number: "name,number" or a bare number; quoted fields are
// read whole. A file that is not ".txt" is refused with a message. The number of rows added.
int ImportNamesFromTextFile(CListRows& rows, const std::string& fileName);

// What writing the names to a file asks of the program.
struct NamesExportServices {
    // The file to write ("" = none chosen), asked with the value name, title and filter.
    std::function<std::string(const std::string& valueName, const std::string& title,
                              const std::string& filter)>
        chooseFile;
    // A Yes/No question; true for Yes. Empty: the program's message box (unattended: No).
    std::function<bool(const std::string& question)> askYesNo;
    // Opens the written file. Empty: the desktop's opener (CShell::Open).
    std::function<bool(const std::string& file)> open;
};

// Writes "caption,first sub-item" for every row to a chosen file and offers to open it; the
// number of rows written (0 when none was chosen or the file could not be made).
int ExportNamesToTextFile(const CListRows& rows, const NamesExportServices& services);

// One field as the export writes it: quoted when it holds the separator, a quote or a line
// break; with the guard, an apostrophe before a formula's first character.
std::string ExportField(const std::string& text, char separator, bool formulaGuard);
// The fields of one line of comma-separated text, quotes removed.
std::vector<std::string> SplitExportLine(const std::string& line);
