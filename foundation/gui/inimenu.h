#pragma once

// A popup menu made from one section of a string-table file: each key is an item, each value a
// small name=value record (ID, Caption, Hint, Value). A click hands the record, read afresh from
// the file, to the owner's callback.

#include <QMenu>

#include <memory>
#include <string>
#include <vector>

class CINIFile;
class QAction;

struct CINIMenuItem {
    CINIMenuItem() = default;
    // From a name=value text ("ID" as an integer, 0 when missing; "(null)" reads as empty).
    explicit CINIMenuItem(const std::string& text);

    int ID = 0;
    std::string Caption;
    std::string Hint;
    std::string Value;
};

// Called with the clicked item's record (valid only during the call) and the owner.
using CINIMenuCallback = void (*)(const CINIMenuItem& item, QObject* owner);

class CINIMenu : public QMenu {
    Q_OBJECT
public:
    CINIMenu(QWidget* owner, const std::string& fileName, const std::string& section);
    ~CINIMenu() override;

    CINIMenuCallback OnItem = nullptr;

    void OnItemClick(QAction* item);
    const std::vector<std::string>& Keys() const { return keys_; }

private:
    std::unique_ptr<CINIFile> table_;
    std::vector<std::string> keys_;
    QWidget* owner_;
};

// A name that may be written as a settings value below a profile's key: not empty, no "\",
// no control characters.
bool IsPlainValueName(const std::string& name);

// The setup dialog's "RegMod" item: offers the profile's settings value that the record names
// for editing ("Modify Registry Value", the record's hint as the explanation) and writes it back
// on OK. A record whose value is no plain value name is logged and ignored. True when written.
bool ModifyRegistryValue(QWidget* owner, const CINIMenuItem& item, const std::string& profile);
