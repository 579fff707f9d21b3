#pragma once

// A frame that lists a name=value string list by its values and lets the user edit each value
// ("Properties", F2). A string table may describe each name: its key "I<name>" holds name=value
// lines with DESCRIPTION (shown below the list) and FILTERS (the browse filter of the editor).

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class CINIFile;
class QAction;
class QListWidget;
class QPlainTextEdit;

class TStringsEditorForm : public QFrame {
    Q_OBJECT
public:
    explicit TStringsEditorForm(QWidget* parent = nullptr);

    // One row per line, captioned with the line's value.
    void SetStrings(const std::vector<std::string>& lines);
    // The lines, each with its row's caption written back as its value.
    const std::vector<std::string>& GetStrings();

    // The row's name and caption.
    std::string NameOf(int row) const;
    std::string Caption(int row) const;
    void SetCaption(int row, const std::string& caption);

    // The value of one name of the "I<name>" key of Descriptions; "" without one.
    std::string DescriptionValue(const std::string& name, const std::string& field) const;

    void ListView1SelectItem();
    void PropertiesClick();
    // The default Properties handler: the one-line editor "Edit Text" on the row's caption,
    // browsing with the row's FILTERS.
    void EditRowText(int row);

    std::vector<std::string> Items;
    CINIFile* Descriptions = nullptr; // not owned, may be null
    // Properties for a row; the host may replace it. Empty: EditRowText.
    std::function<void(TStringsEditorForm& editor, int row)> OnProperties;

    QListWidget* ListView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QAction* Properties1 = nullptr;
};
