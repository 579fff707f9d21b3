/*
 * Builds a popup menu from a file section and edits a settings value that a record names. The
 * constructor reads each key's record for its caption; a click finds the key by the index stored
 * in the action and passes a freshly read record to OnItem. ModifyRegistryValue takes such a
 * record, checks its Value and asks for the new text.
 */
#include "foundation/gui/inimenu.h"

#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/stringliststore.h"
#include "foundation/gui/gettextform.h"

#include <QAction>

CINIMenuItem::CINIMenuItem(const std::string& text) {
    CStringListStore list(text);
    ID = list.ReadInt("ID", 0);
    Caption = list.GetValue("Caption");
    Hint = list.GetValue("Hint");
    Value = list.GetValue("Value");
}

CINIMenu::CINIMenu(QWidget* owner, const std::string& fileName, const std::string& section)
    : QMenu(owner), table_(std::make_unique<CINIFile>(fileName)), owner_(owner) {
    setObjectName("CINIMenu");
    table_->SetSection(section);
    keys_ = table_->SectionKeys();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        CINIMenuItem record(table_->ReadString(keys_[i]));
        QAction* action = addAction(QString::fromStdString(record.Caption));
        // keys_ does not change after construction, so this index still fits at the click.
        action->setData(static_cast<int>(i));
        connect(action, &QAction::triggered, this, [this, action] { OnItemClick(action); });
    }
}

CINIMenu::~CINIMenu() = default;

void CINIMenu::OnItemClick(QAction* item) {
    if (!OnItem || !item) return;
    bool ok = false;
    int index = item->data().toInt(&ok);
    if (!ok || index < 0 || static_cast<std::size_t>(index) >= keys_.size()) return;
    // Read again, so an edited file gives the record as it is now.
    CINIMenuItem record(table_->ReadString(keys_[std::size_t(index)]));
    OnItem(record, owner_);
}

bool IsPlainValueName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20; as
        // unsigned it is 195, so UTF-8 names pass.
        auto u = static_cast<unsigned char>(c);
        if (c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool ModifyRegistryValue(QWidget* owner, const CINIMenuItem& item, const std::string& profile) {
    if (!IsPlainValueName(item.Value)) {
        WriteDebugLine("OTHR:RegMod item " + std::to_string(item.ID) +
                       " names no plain settings value; ignored");
        return false;
    }
    CRegSetup setup;
    if (setup.SetProfile(profile).empty()) return false;
    std::string text = setup.ReadValue(item.Value);
    // Cancel, or a dialog that could not be made, returns before anything is written.
    if (InputTextPrompt(owner, text, "Modify Registry Value", item.Hint, "") != 1) return false;
    setup.WriteString(item.Value, text);
    return true;
}
