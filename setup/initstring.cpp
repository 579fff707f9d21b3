/*
 * Fills a modem init string frame from a numbered section of the ini file, shows the chosen
 * entry's command in an editable field, and loads or saves the choice in the settings store. Text
 * from the store becomes Current, Update looks up the row with its id, and InitComboBoxChange
 * moves that row's string into the field. GetText runs the other way and writes the field back
 * into the selected item and Current. The updating_ flag keeps the program's own combo changes
 * from being handled as the user's. A section has to be loaded before its text is set, because
 * rows are matched against Items.
 */
#include "setup/initstring.h"

#include "foundation/core/inifile.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/stringliststore.h"

#include <QComboBox>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

CInitStringItem::CInitStringItem(const std::string& text) : Id(), String() {
    FromText(text);
}

// Empty text gives the id "DEFAULT", while text without an id goes through SetId and becomes
// "CUSTOM". A bare "ATV1&C1&D2" therefore ends up as a custom item holding that whole text.
void CInitStringItem::FromText(const std::string& text) {
    const CStringListStore store(text);
    if (text.empty())
        Id = "DEFAULT";
    else
        SetId(store.GetValue("ID"));
    Name = store.GetValue("NAME");
    String = store.GetValue("STRING");
    // An older bare command ("ATV1&C1&D2") is the user's own string.
    if (String.empty() && text.find("AT") != std::string::npos) String = text;
}

std::string CInitStringItem::ToText() const {
    CStringListStore store;
    store.SetValue("ID", Id);
    store.SetValue("NAME", Name);
    store.SetValue("STRING", String);
    return store.GetText();
}

// ---------------------------------------------------------------------------------------------

TGetInitStringFrame::TGetInitStringFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("TGetInitStringFrame");
    auto* layout = new QVBoxLayout(this);
    Heading = new QLabel(this);
    Heading->setObjectName("Label1");
    Heading->setWordWrap(true);
    InitComboBox = new QComboBox(this);
    InitComboBox->setObjectName("InitComboBox");
    RXInitEdit = new QLineEdit(this);
    RXInitEdit->setObjectName("RXInitEdit");
    layout->addWidget(Heading);
    layout->addWidget(InitComboBox);
    layout->addWidget(RXInitEdit);
    connect(InitComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_) InitComboBoxChange();
    });
    // Only what the user types turns the choice into the custom string; arrows, Tab and the
    // program's own changes of the field do not.
    connect(RXInitEdit, &QLineEdit::textEdited, this, [this] { RXInitEditEdited(); });
}

TGetInitStringFrame::~TGetInitStringFrame() = default;

void TGetInitStringFrame::LoadSection(const std::string& section) {
    updating_ = true;
    Items.clear();
    InitComboBox->clear();
    updating_ = false;
    Section = section;
    std::string heading = "Select a predefined initialization string ";
    if (section.find("TX") != std::string::npos)
        heading += "for sending a fax";
    else if (section.find("RX") != std::string::npos)
        heading += "for receiving a fax";
    else if (section.find("RS") != std::string::npos)
        heading += "to reset modem";
    Heading->setText(QString::fromStdString(heading));

    CINIFile ini("dovrinpro.ini");
    ini.SetSection(section);
    updating_ = true;
    for (int n = 0;; ++n) {
        const std::string text = ini.ReadNumbered(n);
        if (text.empty()) break;
        auto item = std::make_unique<CInitStringItem>(text);
        InitComboBox->addItem(QString::fromStdString(item->Name));
        Items.push_back(std::move(item));
    }
    // QComboBox selects the first row by itself when rows are added to an empty box. Going back to
    // -1 leaves the choice to Update, which goes by Current's id.
    InitComboBox->setCurrentIndex(-1);
    updating_ = false;
    Update();
}

void TGetInitStringFrame::Update() {
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (Items[i]->Id != Current.Id) continue;
        updating_ = true;
        InitComboBox->setCurrentIndex(int(i));
        updating_ = false;
        break;
    }
    // Called directly because updating_ muted the signal, and because Qt sends none when the index
    // stays the same.
    InitComboBoxChange();
}

void TGetInitStringFrame::InitComboBoxChange() {
    const int index = InitComboBox->currentIndex();
    if (index < 0 || index >= int(Items.size())) return;
    const CInitStringItem& item = *Items[std::size_t(index)];
    if (item.Id != "CUSTOM") {
        RXInitEdit->setText(QString::fromStdString(item.String));
    } else {
        // The custom row takes over the string in use: coming from a row with "AT&F", the field
        // still shows "AT&F". The item's own string fills in when Current has none.
        RXInitEdit->setText(QString::fromStdString(Current.String));
        if (RXInitEdit->text().isEmpty()) RXInitEdit->setText(QString::fromStdString(item.String));
    }
    // Called for its side effect: Current becomes a copy of the selected item, holding the field's
    // text.
    GetText();
}

void TGetInitStringFrame::RXInitEditEdited() {
    if (Current.Id == "CUSTOM") return;
    const QString typed = RXInitEdit->text();
    const bool hasCustom = std::any_of(Items.begin(), Items.end(),
                                       [](const auto& item) { return item->Id == "CUSTOM"; });
    // Without a custom row the selection must go, or Update would put the predefined string back
    // over the typed one and GetText would restore the predefined id.
    if (!hasCustom) {
        updating_ = true;
        InitComboBox->setCurrentIndex(-1);
        updating_ = false;
    }
    Current.Id = "CUSTOM";
    Current.String = typed.toStdString();
    Update();
    RXInitEdit->setText(typed); // the text being edited stays
}

void TGetInitStringFrame::SetText(const std::string& text) {
    Current.FromText(text);
    Update();
}

std::string TGetInitStringFrame::GetText() {
    const std::string typed = RXInitEdit->text().toStdString();
    const int index = InitComboBox->currentIndex();
    if (index >= 0 && index < int(Items.size())) {
        CInitStringItem& item = *Items[std::size_t(index)];
        item.SetString(typed);
        Current.Assign(item);
    }
    // With no row selected, Current keeps its id and name and takes just the typed string.
    Current.SetString(typed);
    return Current.ToText();
}

// ---------------------------------------------------------------------------------------------

void LoadInitStringFrame(TGetInitStringFrame& frame, CRegSetup& store,
                         const InitStringValues& values) {
    frame.LoadSection(values.Section);
    // Compared as std::string, since two const char pointers would compare by address.
    const bool reset = std::string(values.Section) == kResetInit.Section;
    const std::string fallback = reset ? std::string() : store.ReadValue(values.StringValue);
    frame.SetText(store.ReadString(values.ItemValue, fallback));
}

void SaveInitStringFrame(TGetInitStringFrame& frame, CRegSetup& store,
                         const InitStringValues& values) {
    const CInitStringItem item(frame.GetText());
    store.WriteString(values.ItemValue, item.ToText());
    store.WriteString(values.StringValue, item.String);
}
