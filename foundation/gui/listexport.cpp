/*
 * Turns list rows into delimited text and delimited text back into rows. On the way out each cell
 * passes through one quoting routine, and the finished text is written in one go or put on the
 * clipboard. On the way in the file is read whole, cut into lines with the quotes still in place,
 * and each line is then split into fields, so the two passes must agree on what a quote means. The
 * transfer routines see the list only through the row interface and ask for the row count before
 * they touch a row.
 */
#include "foundation/gui/listexport.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>

namespace {

// The limit given to CutText for an imported name and for its number. It is applied before
// trimming, so leading blanks use up part of it.
constexpr std::size_t kImportField = 63;

std::string text(const QVariant& value) {
    return value.toString().toStdString();
}

// An empty text skips the write and counts as success, leaving a new empty file. A write that
// takes fewer bytes than asked is a failure.
bool writeWhole(const std::string& fileName, const std::string& data) {
    CTFile file;
    if (file.Open(fileName, kFileWriteNew) == kNoFileHandle) return false;
    const bool ok = data.empty() ||
                    file.Write(data.data(), data.size()) == static_cast<std::int64_t>(data.size());
    file.Close();
    return ok;
}

} // namespace

// --- Rows of a Qt item view ------------------------------------------------------------------

int CItemViewRows::RowCount() const {
    // The check for a missing view or model sits here. The count is then 0, so a caller that loops
    // up to it never reaches the methods below, which use the model unchecked.
    return view_ && view_->model() ? view_->model()->rowCount() : 0;
}

std::string CItemViewRows::Caption(int row) const {
    return text(view_->model()->index(row, 0).data(Qt::DisplayRole));
}

int CItemViewRows::SubItemCount(int) const {
    const int columns = view_->model()->columnCount();
    // Column 0 is the caption, so three columns give two sub-items, and sub-item 0 is read from
    // column 1. A model without columns gives 0 rather than -1.
    return columns > 0 ? columns - 1 : 0;
}

std::string CItemViewRows::SubItem(int row, int index) const {
    return text(view_->model()->index(row, index + 1).data(Qt::DisplayRole));
}

bool CItemViewRows::Selected(int row) const {
    QItemSelectionModel* selection = view_->selectionModel();
    // Qt reports a row as selected only when the selection covers the whole row, so one selected
    // cell in a wider row is not enough.
    return selection && selection->isRowSelected(row, QModelIndex());
}

void CItemViewRows::AddRow(const std::string& caption, const std::vector<std::string>& subItems) {
    QAbstractItemModel* model = view_ ? view_->model() : nullptr;
    if (!model) return;
    const int row = model->rowCount();
    if (!model->insertRows(row, 1)) return;
    model->setData(model->index(row, 0), QString::fromStdString(caption));
    // Sub-items beyond the last column are dropped: with two columns, only the first sub-item is
    // stored.
    for (std::size_t i = 0; i < subItems.size() && int(i) + 1 < model->columnCount(); ++i)
        model->setData(model->index(row, int(i) + 1), QString::fromStdString(subItems[i]));
}

// --- Fields ------------------------------------------------------------------------------------

std::string ExportField(const std::string& field, char separator, bool formulaGuard) {
    // The guard goes in before the quoting, so the apostrophe ends up inside the quotes: with a
    // comma as separator, =A1,B1 becomes "'=A1,B1".
    std::string value = field;
    if (formulaGuard && !value.empty() &&
        (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
        value.insert(value.begin(), '\'');
    if (value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        // A quote inside the field is doubled, which is how SplitExportLine tells it from the
        // closing one.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::vector<std::string> SplitExportLine(const std::string& line) {
    // Starting with one empty field means the result is never empty, so the import can read the
    // first field without a check.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one, and the second is stepped
            // over. The line "a ""b""",5 gives the fields a "b" and 5.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && CTString::Trim(fields.back()).empty()) {
            // A quote opens a field only when nothing but blanks precede it, and those blanks are
            // dropped. A quote later in an unquoted field is kept as an ordinary character.
            fields.back().clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// --- Export of the selection -------------------------------------------------------------------

std::string ListSelectionText(const CListRows& rows, bool tabs, const ListExportOptions& options) {
    const int count = rows.RowCount();
    if (count == 0) return {};
    const char separator = tabs ? '\t' : ',';
    // Fixes the number of separators for all rows. A row with fewer sub-items is filled up with
    // empty fields and a longer one is cut, so the columns stay aligned.
    const int subItems = rows.SubItemCount(0);
    std::string out;
    bool first = true;
    for (int row = 0; row < count; ++row) {
        if (!rows.Selected(row)) continue;
        // The row number cannot decide this, because the first selected row may be any row of the
        // list.
        if (!first) out += "\r\n";
        first = false;
        out += ExportField(rows.Caption(row), separator, options.FormulaGuard);
        const int has = rows.SubItemCount(row);
        for (int i = 0; i < subItems; ++i) {
            out += separator;
            if (i < has) out += ExportField(rows.SubItem(row, i), separator, options.FormulaGuard);
        }
    }
    return out;
}

bool ExportListViewSelection(const CListRows& rows, const std::string& fileName,
                             const ListExportOptions& options) {
    // With nothing selected the text is empty and still goes to the file or the clipboard,
    // replacing what was there.
    const std::string data = ListSelectionText(rows, !fileName.empty(), options);
    if (!fileName.empty()) return writeWhole(fileName, data);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(data));
    return true;
}

// --- Import of names ---------------------------------------------------------------------------

int ImportNamesFromTextFile(CListRows& rows, const std::string& fileName) {
    // The extension is accepted with or without its dot.
    if (!CTString::EqualsNoCase(CTFile::ExtensionOf(fileName), "txt") &&
        !CTString::EqualsNoCase(CTFile::ExtensionOf(fileName), ".txt")) {
        ShowPlainBox("You can only drop text files (.txt) onto this.", "", kBoxOk);
        return 0;
    }
    CTFile file;
    file.ShowErrors = 1;
    if (file.Open(fileName, kFileRead) == kNoFileHandle) return 0;
    std::string data;
    char buffer[4096];
    for (;;) {
        const std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    file.Close();

    // Lines end at a break outside quotes; empty lines are skipped.
    std::vector<std::string> lines(1);
    bool quoted = false;
    for (char c : data) {
        // A doubled quote flips the state twice and so leaves it unchanged. The quotes stay in the
        // line, since SplitExportLine needs them to find the fields.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '\r' || c == '\n' || c == '\0')) {
            // For CR LF the CR ends the line, and the LF then finds the new line still empty and
            // adds nothing.
            if (!lines.back().empty()) lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }

    int added = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = SplitExportLine(line);
        std::string name, number;
        // The line Ann,555 gives the name Ann and the number 555. A bare 555 is taken as the
        // number and its row gets "?" as the name. Fields after the second are ignored.
        if (fields.size() >= 2) {
            name = fields[0];
            number = fields[1];
        } else {
            number = fields[0];
        }
        name = CTString::CutText(name, kImportField);
        number = CTString::CutText(number, kImportField);
        if (number.empty()) continue;
        name = CTString::Trim(name);
        // The new row also gets a second sub-item, which is left empty.
        rows.AddRow(name.empty() ? "?" : name, {CTString::Trim(number), ""});
        ++added;
    }
    return added;
}

// --- Export of names ---------------------------------------------------------------------------

int ExportNamesToTextFile(const CListRows& rows, const NamesExportServices& services) {
    const std::string fileName =
        services.chooseFile
            ? services.chooseFile("TextFiles", "Add names from text file", "Text Files|*.txt")
            : std::string();
    if (fileName.empty()) return 0;
    const int count = rows.RowCount();
    std::string data;
    for (int row = 0; row < count; ++row) {
        // The break goes between rows, so the text does not end with one.
        if (row) data += "\r\n";
        // The formula guard is off here because the import does not remove the apostrophe, which
        // would become part of the name. A row without sub-items still gets its comma, with an
        // empty number after it.
        data += ExportField(rows.Caption(row), ',', false) + "," +
                ExportField(rows.SubItemCount(row) > 0 ? rows.SubItem(row, 0) : "", ',', false);
    }
    if (!writeWhole(fileName, data)) {
        // The file object used for writing is local to writeWhole, so another one is made just to
        // report the failure.
        CTFile reporter;
        reporter.ShowErrors = 1;
        reporter.ReportSystemError("Create " + fileName);
        return 0;
    }
    const std::string question =
        platform::safeFormat("%d lines written. Do you want to see it now?", count);
    // The box's Ok answer carries the caption "Yes" and its Cancel answer "No", with Cancel as the
    // default.
    const bool yes = services.askYesNo ? services.askYesNo(question)
                                       : ShowMsgBox(question, 0, "Yes", MsgBoxDefault::Cancel,
                                                    "No") == MsgBoxResult::Ok;
    if (yes) {
        if (services.open)
            services.open(fileName);
        else
            CShell(true).Open("\"" + fileName + "\"");
    }
    return count;
}
