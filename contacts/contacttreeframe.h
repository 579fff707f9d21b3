#pragma once

// The phone book as the user sees it: the folder tree, the entries of the selected folder, a
// tool bar and a status bar. Every frame works on the process's one store of its file (the
// main window's, the schedule editor's and the fax recipients' frames alike), so a change made
// in one is in the others at once and no save of one frame can undo another's change; a
// change that another holder made refills this frame.

#include <QFrame>

#include <QList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CContact;
class CContacts;
class CTreeNode;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPoint;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TGetNewName;
class TSAPIX;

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
    QLabel* ConflictPanel = nullptr;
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
};
