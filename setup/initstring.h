#pragma once

// Modem init strings: one entry of the sections "RXINIT", "TXINIT" and "RSINIT" of
// "dovrinpro.ini" (CInitStringItem), and the frame that picks one or takes the user's own
// (TGetInitStringFrame). The setup dialog stores each choice twice: the item's text (so the same
// entry is chosen next time) and the bare AT string, which the fax windows and modems read.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class CRegSetup;
class QComboBox;
class QLabel;
class QLineEdit;

class CInitStringItem {
public:
    CInitStringItem() = default;
    explicit CInitStringItem(const std::string& text);

    void FromText(const std::string& text);
    // "ID=...", "NAME=...", "STRING=..." separated by CR LF.
    std::string ToText() const;
    void SetString(const std::string& text) { String = text; }
    // "CUSTOM" for an empty id.
    void SetId(const std::string& text) { Id = text.empty() ? "CUSTOM" : text; }
    void Assign(const CInitStringItem& other) { *this = other; }

    std::string Id = "DEFAULT";
    std::string Name;
    std::string String = "ATV1&C1&D2";
};

class TGetInitStringFrame : public QWidget {
    Q_OBJECT
public:
    explicit TGetInitStringFrame(QWidget* parent = nullptr);
    ~TGetInitStringFrame() override;

    // Lists the entries "STR0", "STR1", ... of the section up to the first missing or empty one.
    void LoadSection(const std::string& section);
    // Selects the entry with Current's id and shows its string.
    void Update();
    void SetText(const std::string& text);
    std::string GetText();

    void InitComboBoxChange();
    void RXInitEditEdited();

    std::string Section;
    CInitStringItem Current;
    std::vector<std::unique_ptr<CInitStringItem>> Items;

    QLabel* Heading = nullptr;
    QComboBox* InitComboBox = nullptr;
    QLineEdit* RXInitEdit = nullptr;

private:
    bool updating_ = false;
};

// The three frames' values of a profile: "RXInitItem"/"RXFaxModemInit" (section "RXINIT"),
// "TXInitItem"/"TXFaxModemInit" ("TXINIT"), "RSInitItem"/"RSFaxModemInit" ("RSINIT").
struct InitStringValues {
    const char* Section;
    const char* ItemValue;
    const char* StringValue;
};
inline constexpr InitStringValues kReceiveInit{"RXINIT", "RXInitItem", "RXFaxModemInit"};
inline constexpr InitStringValues kSendInit{"TXINIT", "TXInitItem", "TXFaxModemInit"};
inline constexpr InitStringValues kResetInit{"RSINIT", "RSInitItem", "RSFaxModemInit"};

// Loads a frame from the store's current key: receiving and sending take an older bare string
// value as a custom item (written back as the item value); reset reads its item alone.
void LoadInitStringFrame(TGetInitStringFrame& frame, CRegSetup& store,
                         const InitStringValues& values);
// Writes the frame's item text and its bare string.
void SaveInitStringFrame(TGetInitStringFrame& frame, CRegSetup& store,
                         const InitStringValues& values);
