/*
 * Shows name=value lines as a list of their values and puts edited values back behind their names.
 * SetStrings keeps the lines in Items and makes one row per line; after that the rows hold the
 * current text and Items the earlier one, until GetStrings merges the two by row index. Row order
 * must therefore match Items. Selecting a row looks its name up in Descriptions and fills Memo1,
 * while a double click or the Properties action runs PropertiesClick for the current row.
 */
#include "widgets/stringseditorform.h"

#include "foundation/core/inifile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"

#include <QAction>
#include <QBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>

#include <cctype>

namespace {

// Splits at the first '=': "BYE=a=b" gives "BYE" here and "a=b" from valueOfLine. A line without
// '=' counts as all name and has an empty value.
std::string nameOfLine(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string valueOfLine(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// The value of a name in name=value lines (CR LF, LF or the escaped forms), "" without it.
std::string valueIn(const std::string& text, const std::string& name) {
    std::size_t start = 0;
    // With <= an empty text still gets one round, and start reaches size + 1 after the last line,
    // which ends the loop. CR LF yields an empty line between its two characters; having no '=',
    // it is passed over.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        // The length test comes first, so a longer name with the same beginning does not match and
        // name[i] stays in range.
        if (eq != std::string::npos && line.size() >= name.size() && eq == name.size()) {
            bool same = true;
            // Names compare without case. The cast matters because tolower is undefined for
            // negative char values.
            for (std::size_t i = 0; i < eq && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return line.substr(eq + 1);
        }
        start = end + 1;
    }
    return "";
}

} // namespace

TStringsEditorForm::TStringsEditorForm(QWidget* parent) : QFrame(parent) {
    setObjectName("TStringsEditorForm");
    ListView1 = new QListWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setToolTip("Right click for menu");
    formkit::keepViewWidth(ListView1);
    ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
    Properties1 = new QAction("Properties", ListView1);
    Properties1->setObjectName("Properties1");
    Properties1->setShortcut(QKeySequence(Qt::Key_F2));
    // F2 works while the list or a child of it has the focus, so it stays free for other widgets
    // in the same window.
    Properties1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ListView1->addAction(Properties1);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setBackgroundRole(QPalette::Button);
    Memo1->setMaximumHeight(Memo1->fontMetrics().lineSpacing() * 4 + 12);

    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(ListView1, 1);
    content->addWidget(Memo1);

    connect(ListView1, &QListWidget::currentRowChanged, this, [this] { ListView1SelectItem(); });
    connect(ListView1, &QListWidget::itemDoubleClicked, this, [this] { PropertiesClick(); });
    connect(Properties1, &QAction::triggered, this, [this] { PropertiesClick(); });
}

void TStringsEditorForm::SetStrings(const std::vector<std::string>& lines) {
    Items = lines;
    ListView1->clear();
    for (const std::string& line : Items)
        ListView1->addItem(QString::fromStdString(valueOfLine(line)));
    formkit::keepViewWidth(ListView1);
}

const std::vector<std::string>& TStringsEditorForm::GetStrings() {
    for (int row = 0; row < ListView1->count() && row < int(Items.size()); ++row) {
        std::string& line = Items[std::size_t(row)];
        const std::string caption = Caption(row);
        // A line that had no '=' and still has an empty caption stays as it was; without this
        // "ABC" would come back as "ABC=". Given the caption "x" it becomes "ABC=x".
        if (line.find('=') == std::string::npos && caption.empty()) continue;
        line = nameOfLine(line) + "=" + caption;
    }
    return Items;
}

std::string TStringsEditorForm::NameOf(int row) const {
    if (row < 0 || row >= int(Items.size())) return "";
    return nameOfLine(Items[std::size_t(row)]);
}

std::string TStringsEditorForm::Caption(int row) const {
    QListWidgetItem* item = ListView1->item(row);
    return item ? item->text().toStdString() : std::string();
}

void TStringsEditorForm::SetCaption(int row, const std::string& caption) {
    if (QListWidgetItem* item = ListView1->item(row))
        item->setText(QString::fromStdString(caption));
}

std::string TStringsEditorForm::DescriptionValue(const std::string& name,
                                                 const std::string& field) const {
    if (!Descriptions) return "";
    // Escapes are expanded before the search, because valueIn needs real line breaks to tell
    // DESCRIPTION from FILTERS.
    return valueIn(CINIFile::ExpandEscapes(Descriptions->ReadString("I" + name)), field);
}

void TStringsEditorForm::ListView1SelectItem() {
    // Without a table the memo keeps its text; with one, a name that has no description empties
    // it.
    if (!Descriptions) return;
    const int row = ListView1->currentRow();
    if (row < 0) return;
    Memo1->setPlainText(QString::fromStdString(DescriptionValue(NameOf(row), "DESCRIPTION")));
}

void TStringsEditorForm::PropertiesClick() {
    const int row = ListView1->currentRow();
    if (row < 0) return;
    if (OnProperties)
        OnProperties(*this, row);
    else
        EditRowText(row);
}

void TStringsEditorForm::EditRowText(int row) {
    std::string text = Caption(row);
    // InputText edits the local copy, so any result but 1 leaves the row's caption alone.
    if (InputText(this, text, "Edit Text", DescriptionValue(NameOf(row), "FILTERS")) == 1)
        SetCaption(row, text);
}
