#pragma once

// The phone book as the user sees it: the folder tree, the entries of the selected folder, a
// tool bar and a status bar. Every frame works on the process's one store of its file (the
// main window's, the schedule editor's and the fax recipients' frames alike), so a change made
// in one is in the others at once and no save of one frame can undo another's change; a
// change that another holder made refills this frame.

#include <QFrame>

#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CContact;
class CRegistry;
class CContacts;
class CTreeNode;
class QAction;
class QColor;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPoint;
class QSplitter;
class QStatusBar;
class TScrollText;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TGetNewName;
class TSAPIX;
namespace platform {
class Timer;
}

class TContactTreeFrame : public QFrame {
    Q_OBJECT
public:
    // The drag type of entry rows: their ThisGUIDs, one a line (UTF-8). The schedule editor
    // and the fax recipients dialog accept it too.
    static constexpr const char* kContactsMime = "application/x-dovrin-contacts";
    static constexpr const char* kConflictText =
        "There are conflicting records click here to see them.";

    explicit TContactTreeFrame(QWidget* parent = nullptr);
    ~TContactTreeFrame() override;

    // --- Set by the host before it loads
    int HostMode = 0;        // 0 main window, 2 fax recipients dialog, 3 schedule editor
    void* Host = nullptr;    // given back with the change callback
    void (*OnChange)(int code, void* host) = nullptr; // code 1: the phone book changed
    void SetSpeech(TSAPIX* speech) { speech_ = speech; }
    TSAPIX* Speech() const { return speech_; }

    // Host handlers of "Call", "Test This Person Calling", "Add To Send Fax List" and the
    // list's double click (none: the frame's own double-click handler).
    std::function<void(CContact* entry)> OnCallContact;
    std::function<void(CContact* entry)> OnTestThisPersonCalling;
    std::function<void()> OnAddToSendFaxList;
    std::function<void()> OnListDoubleClick;
    // How the entry dialog is shown; empty: modally. Tests answer here.
    std::function<int(TGetNewName* dialog)> RunDialog;

    void LoadSettings(const std::string& profile);
    // Attaches the frame to the shared store of the file (older phone books of the profile
    // converted first when it does not exist) and lists it; again: the file is read again.
    void LoadPhoneBook(const std::string& path);
    // Column widths, then the store when it is modified.
    void SaveSettings();

    // --- Used from outside
    // Opens the entry dialog on the entry (a lookup's temporary copy: on the entry it stands
    // for); true when accepted and written.
    bool EditContact(CContact* entry);
    // A new entry from the template in the named folder ("" : the first folder), made under the
    // root when there is none; the new entry, or null when the dialog was cancelled.
    CContact* AddContactToFolder(const std::string& folderName, const CContact* templ);
    void DeleteContactMenuClick();
    void ToolButton9Click();
    // The frame's own double-click handler: edits the row.
    void ListDoubleClick();
    CContacts* Store() const { return store_.get(); }
    std::shared_ptr<CContacts> SharedStore() const { return store_; }
    const std::string& Profile() const { return profile_; }
    const std::string& PhoneBookPath() const { return path_; }

    // --- Internal operations, public for the hosts' and the tests' sake
    CTreeNode* SelectedFolder() const;
    void FillList(CTreeNode* folder);
    void RefreshRow(QTreeWidgetItem* row);
    void EditItem(QTreeWidgetItem* row);
    CContact* AddEntry(CTreeNode* folder, CContact* templ);
    void DeleteSelected();
    void DropListItems(bool copy);
    void UpdateConflicts();
    // The entries of the selected rows, top to bottom.
    std::vector<CContact*> SelectedEntries() const;
    // The row and the tree item that show a record or a folder node, or none.
    QTreeWidgetItem* RowOf(const CContact* entry) const;
    QTreeWidgetItem* TreeItemOf(const CTreeNode* node) const;
    static CContact* EntryOf(const QTreeWidgetItem* row);
    static CTreeNode* NodeOf(const QTreeWidgetItem* item);
    // The drag data of rows, and the drop of such data on a tree item (the drop menu's choice).
    QMimeData* RowsMimeData(const QList<QTreeWidgetItem*>& rows) const;
    void DropRowsOn(QTreeWidgetItem* target, bool copy);
    // The third status panel: the conflict text while it is shown, and a press on it.
    bool ConflictShown() const;
    void ConflictPanelClick();
    // Finishing the in-place edit of a folder's name.
    void FolderRenamed(QTreeWidgetItem* item);

    // --- The list's view, search and appearance (contacttreeframe_view.cpp)
    // Writes the shade flag and colour, takes the stored font, gives the list the tree's colour
    // and font and repaints it.
    void ApplyColours();
    // The states of "Call", "Test This Person Calling", the fax item and the tool buttons.
    void UpdateButtons();
    // The next row below the focused one (wrapping, never the focused one) whose text in the
    // column starts alike with the text; none without a focused row.
    QTreeWidgetItem* FindRowByPrefix(const std::string& text, int column) const;
    // Adds a row for every entry below the node whose display name or number holds the text.
    void SearchIn(CTreeNode* node, const std::string& text);
    // The greeting as the list shows it: the name alone for one in the greetings folder.
    std::string GreetingText(const std::string& greeting) const;
    // The shade of a colour number (red in the low byte): each of the three low bytes times
    // 0.9375, at least 128; the top byte kept.
    static std::uint32_t ShadeColour(std::uint32_t colour);
    // Colour numbers (0x00BBGGRR) and colours, converted here only.
    static QColor ColourOf(std::uint32_t number);
    static std::uint32_t ColourNumber(const QColor& colour);
    // Sorts by the column; the list's order.
    int LocalPhoneBookListCompare(const QTreeWidgetItem* a, const QTreeWidgetItem* b) const;
    void LocalPhoneBookListColumnClick(int column);
    void SortList();
    // Every row's background: its mark, else the shade on even rows, else the list's colour.
    void LocalPhoneBookListCustomDrawItem();
    // A key in the list; true when it was used up here.
    bool LocalPhoneBookListKeyDown(QKeyEvent* event);
    void SearchResetTimerTimer();
    void SearchButtonClick();
    void ListViewMenuPopup();
    void BackgroundClick();
    void FontClick();
    void ShadeClick();
    void CopyClick();
    void NotepadClick();
    void ExcelClick();
    void PrintClick();
    void LookupItemClick();
    void LookupSetupClick();
    void AddressBookImportClick();
    void OldPhoneBookClick();
    void OldFaxNumbersClick();
    // The imports of a chosen file; true when the phone book took it.
    bool ImportOldPhoneBook(const std::string& oldFile);
    bool ImportOldFaxNumbers(const std::string& oldFile);
    // The export files in the program folder.
    static std::string NotepadFile();
    static std::string ExcelFile();

    bool ShadeOn() const { return shade_; }
    int SortColumn() const { return sortColumn_; }
    bool SortReversed() const { return reversed_; }
    std::uint32_t BackgroundNumber() const { return colour_; }
    const std::string& TypeAheadText() const { return typeAhead_; }
    std::unique_ptr<platform::Timer> SearchResetTimer;

    // Menu handlers
    void NewEntryClick();        // list menu "New", AddNewPhoneBookButton
    void NewContactMenuClick();  // tree menu "New" > "Contact"
    void NewFolderMenuClick();
    void NewChildFolderMenuClick();
    void CommonFolderClick();
    void DeleteFolderClick();
    void PropertiesClick();
    void ConvertToNormalGroupClick();
    void ShowAllClick();
    void PrepareTreeMenu();

    // --- Controls, named as objectName
    QFrame* Panel2 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QSplitter* Splitter4 = nullptr;
    QTreeWidget* LocalPhoneBookList = nullptr;
    QToolBar* LocalToolBar = nullptr;
    QAction* AddNewPhoneBookButton = nullptr;
    QAction* EditPhoneBookItem = nullptr;
    QAction* DeletePhoneBookEntryButton = nullptr;
    QAction* CallPhoneBookEntryButton = nullptr;
    QAction* ToolButton9 = nullptr;
    QLineEdit* SearchEdit = nullptr;
    QAction* SearchButton = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* InList = nullptr;
    QLabel* InTotal = nullptr;
    TScrollText* ConflictPanel = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* NewContactMenu = nullptr;
    QAction* NewFolderMenu = nullptr;
    QAction* NewChildFolderMenu = nullptr;
    QAction* CommonFolder1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* ShadeMenu = nullptr;
    QAction* ShowAllMenu = nullptr;
    QAction* ConvertToNormalGroup1 = nullptr;
    QAction* RenameMenu = nullptr;
    QAction* Properties1 = nullptr;
    QMenu* ListViewMenu = nullptr;
    QAction* AddToSendFaxListMenu = nullptr;
    QAction* CallContactMenu = nullptr;
    QAction* New2 = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* SelectAllMenu = nullptr;
    QAction* DeleteContactMenu = nullptr;
    QAction* ExcelMenu = nullptr;
    QAction* TestThisPersonCallingMenu = nullptr;
    QAction* ContactPropertiesMenu = nullptr;
    QMenu* LookupMenu = nullptr;
    QAction* LookupItemMenu = nullptr;
    QAction* LookupSetupMenu = nullptr;
    QMenu* ViewSelectedMenu = nullptr;
    QAction* NotepadMenu = nullptr;
    QAction* PrintMenu = nullptr;
    QAction* WABImportMenu = nullptr;
    QAction* OldPhoneBookMenu = nullptr;
    QAction* OldFaxNumbersMenu = nullptr;
    QAction* BackgroundMenu = nullptr;
    QAction* FontMenu = nullptr;
    QAction* TreeWABImportMenu = nullptr;
    QAction* TreeOldPhoneBookMenu = nullptr;
    QAction* TreeOldFaxNumbersMenu = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* DropCopyMenu = nullptr;
    QAction* DropMoveMenu = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ContactTreeView;
    friend class ContactListView;

    void buildControls();
    void buildMenus();
    void connectViewMenus();
    void listDoubleClicked();
    bool afterImport(bool ok);
    CRegistry* settings();
    void attach(std::shared_ptr<CContacts> store);
    void detach();
    void fillTree();
    void listFirstFolder();
    void changed();
    void storeChanged();
    void storeAboutToRemove(CTreeNode* node);
    void storeAboutToReload();
    void storeReloaded();
    std::vector<std::string> folderPath(const CTreeNode* node) const;
    CTreeNode* folderAt(const std::vector<std::string>& path) const;
    void refillKeeping(const std::vector<std::string>& path);
    void save();
    void setConflict(const std::string& text);
    QTreeWidgetItem* addTreeItem(CTreeNode* folder, QTreeWidgetItem* levelOf, bool child);
    void moveFolder(QTreeWidgetItem* dragged, QTreeWidgetItem* target);
    void dropOnTree(QTreeWidgetItem* target, const std::vector<std::string>& ids,
                    const QPoint& globalPos);

    std::shared_ptr<CContacts> store_;
    std::string profile_ = "Default";
    std::string path_;
    TSAPIX* speech_ = nullptr;
    bool loading_ = false;
    int ownChanges_ = 0; // > 0 while the frame itself changes the store
    bool refilling_ = false;
    std::vector<std::string> dropIds_;
    std::vector<std::string> selectedPath_;
    CTreeNode* dropFolder_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;
    // View state
    bool shade_ = true;
    int sortColumn_ = 0;
    bool reversed_ = false;
    std::uint32_t colour_ = 0xFFFFFF;
    std::uint32_t shadeColour_ = 0xEFEFEF;
    std::string typeAhead_;
    std::unique_ptr<CRegistry> settings_;
};
