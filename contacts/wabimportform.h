#pragma once

// The address-book import: the e-mail reader's contacts become rows (one per wanted number of a
// contact), the user prunes the rows, and the rows become caller entries of the phone book,
// merged into the entries there or after the book was emptied (a copy of it kept beside it).
// The phone book changes only in memory; the opener saves it.

#include <QDialog>

#include <cstdint>
#include <string>

class CContacts;
class CTreeNode;
class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;
struct MAPIContact;

// Kinds of number a row carries.
enum ImportKind : std::int32_t {
    kImportHome = 1,
    kImportHomeFax = 2,
    kImportMobile = 3,
    kImportOffice = 4,
    kImportOfficeFax = 5,
    kImportPager = 6, // named, never produced: no source carries pager numbers
};

// One row in the making.
class CImportRecord {
public:
    std::string Greeting;
    std::string NotifySound;
    std::string Name;
    std::string Number;
    std::int32_t Kind = kImportHome;
    CImportRecord* Next = nullptr;
};

// A singly linked list that owns its records.
class CImportRecords {
public:
    CImportRecords() = default;
    ~CImportRecords() { Clear(); }
    CImportRecords(const CImportRecords&) = delete;
    CImportRecords& operator=(const CImportRecords&) = delete;

    // Appends a copy at the tail; the copy.
    CImportRecord* Add(const CImportRecord& record);
    void Clear();
    int Count() const { return count_; }
    CImportRecord* Head() const { return head_; }

private:
    CImportRecord* head_ = nullptr;
    CImportRecord* tail_ = nullptr;
    int count_ = 0;
};

class TWABImportForm : public QDialog {
    Q_OBJECT
public:
    explicit TWABImportForm(QWidget* parent = nullptr);
    ~TWABImportForm() override;

    // The store and the target folder (none: "From Address Book") of "Import to Dovrin".
    void SetPhoneBook(CContacts* store, CTreeNode* folder);

    // Handlers
    void GetNamesClick();   // "Get names from address book"
    void ImportClick();     // "Import to Dovrin"
    void CloseClick();
    void HelpClick();
    void RemoveFromListClick();
    void SortByColumn(int column);
    // Turns one contact into rows as the choices say.
    void TakeContact(const MAPIContact& contact);

    // The number with "(" removed, ")" made "-", and blanks removed.
    static std::string CleanNumber(const std::string& number);
    // The path of the copy a "Remove all" import keeps of the book.
    static std::string BackupPath(const CContacts& store);

    CImportRecords Records;

    // Controls, named as objectName
    QGroupBox* HowGroup = nullptr;
    QRadioButton* ImportAll = nullptr;
    QRadioButton* NumbersOnly = nullptr;
    QCheckBox* HomeNumber = nullptr;
    QCheckBox* HomeFax = nullptr;
    QCheckBox* HomeMobile = nullptr;
    QCheckBox* BusinessNumber = nullptr;
    QCheckBox* BusinessFax = nullptr;
    QCheckBox* BusinessPager = nullptr;
    QLineEdit* HDPhone = nullptr;
    QLineEdit* HDFax = nullptr;
    QLineEdit* HDMobile = nullptr;
    QLineEdit* BDPhone = nullptr;
    QLineEdit* BDHome = nullptr;
    QLineEdit* BDPager = nullptr;
    QCheckBox* AddDescriptions = nullptr;
    QCheckBox* SubFolders = nullptr;
    QGroupBox* ImportGroup = nullptr;
    QRadioButton* RemoveNames = nullptr;
    QRadioButton* MergeNames = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* RemoveFromList1 = nullptr;
    QPushButton* GetNamesButton = nullptr;
    QPushButton* ImportButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void buildControls();
    void readSettings();
    void writeSettings();
    void updateNumberChecks();
    void updateMenu();
    void addRow(const CImportRecord& record);
    bool gatherFromReader();
    void zeroContactsBox();

    CContacts* store_ = nullptr;
    CTreeNode* folder_ = nullptr;
    bool settingsRead_ = false;
};

// The import window for a host window (parent may be none); the window has no phone book until
// its host gives it one.
TWABImportForm* CreateWABForm(QWidget* parent, void* unused);

// Shows the import window modally on the store and the target folder; true after OK (the store
// then holds the rows, unsaved).
bool RunWABImport(QWidget* parent, CContacts& store, CTreeNode* folder);
