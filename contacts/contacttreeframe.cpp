// The phone book frame: its controls, loading, the link to the shared store and the listing.

#include "contacts/contacttreeframe.h"

#include "contacts/contacts.h"
#include "contacts/hooks.h"
#include "contacts/contacttreeframe_p.h"
#include "contacts/scrolltext.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/safeformat.h"
#include "telephony/tsapix.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sstream>

using contactframe::q;

// --- The two views --------------------------------------------------------------------------

// The folder tree: right-pressing selects, folders move by their own drag, and entry rows of
// this frame's list drop on folders.
class ContactTreeView : public QTreeWidget {
public:
    // The frame is kept as a plain pointer because drops are carried out by its methods,
    // moveFolder and dropOnTree. The view itself never changes the store.
    ContactTreeView(TContactTreeFrame* frame, QWidget* parent)
        : QTreeWidget(parent), frame_(frame) {}

protected:
    // The clicked folder is made current before the base class handles the press, so the context
    // menu that follows acts on the folder under the pointer. A right press on empty space leaves
    // the current folder as it was.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton)
            if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) setCurrentItem(item);
        QTreeWidget::mousePressEvent(event);
    }
    // Entering asks only whether the source is acceptable, since the pointer may still be over
    // empty space. dragMoveEvent then adds the condition that an item lies under the pointer.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (acceptable(event->source(), event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (acceptable(event->source(), event->mimeData()) &&
            itemAt(event->position().toPoint()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override {
        // The target is looked up again here, because a drop on empty space has no folder to act
        // on and must be refused like a foreign source.
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        if (!target || !acceptable(event->source(), event->mimeData())) {
            event->ignore();
            return;
        }
        // The frame moves the items itself; the view's own move must not run.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (event->source() == this) {
            // A folder dropped on itself is accepted but moves nothing. The dragged folder is
            // taken from currentItem, not from the drag's data.
            if (QTreeWidgetItem* dragged = currentItem(); dragged && dragged != target)
                frame_->moveFolder(dragged, target);
            return;
        }
        // Rows from the list arrive as identifiers, not pointers, so the receiver has to look the
        // entries up again. The global position goes along with the target folder and the
        // identifiers.
        const std::vector<std::string> ids =
            contactframe::idsOf(event->mimeData()->data(TContactTreeFrame::kContactsMime));
        frame_->dropOnTree(target, ids, mapToGlobal(event->position().toPoint()));
    }

private:
    // Two sources pass: this tree itself, and the list of the same frame when it carries the
    // contacts format. The comparison is by object, so rows dragged from another window's phone
    // book are refused even though their format matches.
    bool acceptable(QObject* source, const QMimeData* data) const {
        if (source == this) return true;
        return source == frame_->LocalPhoneBookList && data &&
               data->hasFormat(TContactTreeFrame::kContactsMime);
    }
    TContactTreeFrame* frame_;
};

// The entry list: rows drag as their entries' identifiers.
class ContactListView : public QTreeWidget {
public:
    ContactListView(TContactTreeFrame* frame, QWidget* parent)
        : QTreeWidget(parent), frame_(frame) {}

protected:
    QStringList mimeTypes() const override { return {TContactTreeFrame::kContactsMime}; }
    // The identifiers are written by the frame's RowsMimeData and read back by
    // contactframe::idsOf, one per line. The two must keep the same line format.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        return frame_->RowsMimeData(items);
    }
    // The frame's type-ahead is the only one.
    void keyboardSearch(const QString&) override {}
    // The base class runs first, so current row and selection are settled before the frame reacts.
    // Double clicks with another button or below the last row stop here and never reach the frame.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTreeWidget::mouseDoubleClickEvent(event);
        if (event->button() != Qt::LeftButton || !itemAt(event->position().toPoint())) return;
        frame_->listDoubleClicked();
    }

private:
    TContactTreeFrame* frame_;
};

namespace contactframe {

// Splits the dragged data at line feeds and drops empty lines, so "a\n\nb\n" gives the two
// identifiers "a" and "b", and empty data gives an empty list.
std::vector<std::string> idsOf(const QByteArray& data) {
    std::vector<std::string> ids;
    std::istringstream in(data.toStdString());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

} // namespace contactframe

// --- Construction ----------------------------------------------------------------------------

TContactTreeFrame::TContactTreeFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("TContactTreeFrame");
    SearchResetTimer = std::make_unique<platform::Timer>([this] { SearchResetTimerTimer(); });
    // The order matters: buildMenus connects the toolbar actions and adds shortcuts to the list,
    // and both are created by buildControls.
    buildControls();
    buildMenus();
    connectViewMenus();
}

TContactTreeFrame::~TContactTreeFrame() {
    // The store is shared: it is not saved here, and the frame stops listening first.
    detach();
}

void TContactTreeFrame::buildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    LocalToolBar = new QToolBar(this);
    LocalToolBar->setObjectName("LocalToolBar");
    // Each call appends to the toolbar, so the order of the calls is the order on screen. That is
    // why SearchEdit is added between the Import and Search actions. The members called buttons
    // are QActions, which lets them share handlers with the menus.
    auto tool = [this](const char* name, const char* text, const char* icon) {
        QAction* a = LocalToolBar->addAction(formkit::themeIcon(icon), text);
        a->setObjectName(name);
        return a;
    };
    AddNewPhoneBookButton = tool("AddNewPhoneBookButton", "New", "contact-new");
    EditPhoneBookItem = tool("EditPhoneBookItem", "Properties", "document-properties");
    DeletePhoneBookEntryButton = tool("DeletePhoneBookEntryButton", "Delete", "edit-delete");
    CallPhoneBookEntryButton = tool("CallPhoneBookEntryButton", "Call", "call-start");
    ToolButton9 = tool("ToolButton9", "Import", "document-import");
    SearchEdit = new QLineEdit(LocalToolBar);
    SearchEdit->setObjectName("SearchEdit");
    LocalToolBar->addWidget(SearchEdit);
    SearchButton = tool("SearchButton", "Search", "edit-find");
    layout->addWidget(LocalToolBar);

    Splitter4 = new QSplitter(Qt::Horizontal, this);
    Splitter4->setObjectName("Splitter4");
    Panel2 = new QFrame(Splitter4);
    Panel2->setObjectName("Panel2");
    auto* panelLayout = new QVBoxLayout(Panel2);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new QLabel("Folders", Panel2));
    TreeView1 = new ContactTreeView(this, Panel2);
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    // No click or key opens the name editor. Renaming starts only through an explicit editItem
    // call, as RenameMenu makes.
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setDragDropMode(QAbstractItemView::DragDrop);
    TreeView1->setDragEnabled(true);
    TreeView1->setAcceptDrops(true);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    panelLayout->addWidget(TreeView1);
    Splitter4->addWidget(Panel2);

    LocalPhoneBookList = new ContactListView(this, Splitter4);
    LocalPhoneBookList->setObjectName("LocalPhoneBookList");
    LocalPhoneBookList->setColumnCount(3);
    LocalPhoneBookList->setHeaderLabels({"Name", "Number", "Greetings"});
    LocalPhoneBookList->setColumnWidth(0, 150);
    LocalPhoneBookList->setColumnWidth(1, 150);
    LocalPhoneBookList->header()->setStretchLastSection(true);
    LocalPhoneBookList->setRootIsDecorated(false);
    LocalPhoneBookList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LocalPhoneBookList->setSelectionBehavior(QAbstractItemView::SelectRows);
    LocalPhoneBookList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LocalPhoneBookList->setDragEnabled(true);
    LocalPhoneBookList->setDragDropMode(QAbstractItemView::DragOnly);
    LocalPhoneBookList->setContextMenuPolicy(Qt::CustomContextMenu);
    Splitter4->addWidget(LocalPhoneBookList);
    // Index 1 is the entry list, so it takes the extra width when the window grows and the folder
    // panel keeps its size.
    Splitter4->setStretchFactor(1, 1);
    layout->addWidget(Splitter4, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    InList = new QLabel(StatusBar1);
    InList->setObjectName("InList");
    InList->setMinimumWidth(100);
    InTotal = new QLabel(StatusBar1);
    InTotal->setObjectName("InTotal");
    InTotal->setMinimumWidth(50);
    ConflictPanel = new TScrollText(StatusBar1);
    ConflictPanel->setObjectName("ConflictPanel");
    ConflictPanel->setMinimumWidth(50);
    // The panel has no click handler connected here; its mouse presses are caught in eventFilter,
    // which opens the list of duplicates.
    ConflictPanel->installEventFilter(this);
    StatusBar1->addWidget(InList);
    StatusBar1->addWidget(InTotal);
    StatusBar1->addWidget(ConflictPanel, 1);
    layout->addWidget(StatusBar1);

    // Choosing a folder lists its entries. While refilling_ is set the tree is being changed by
    // code that fills the list itself, so reacting here would list twice or list a folder that is
    // about to go. A null item, as after clearing the tree, is ignored too.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                if (!refilling_ && item) FillList(NodeOf(item));
            });
    // itemChanged fires for any change to an item, including its flags, not just for an edited
    // name. Code that changes items in bulk therefore has to block the tree's signals, as
    // refillKeeping does around fillTree.
    connect(TreeView1, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int) { FolderRenamed(item); });
    // The menu is prepared before it pops up, since popup returns at once and leaves no later
    // point to adjust it. The position arrives in viewport coordinates, hence the mapping through
    // the viewport.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PrepareTreeMenu();
        PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(at));
    });
    connect(LocalPhoneBookList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                ListViewMenu->popup(LocalPhoneBookList->viewport()->mapToGlobal(at));
            });
}

void TContactTreeFrame::buildMenus() {
    auto item = [](QMenu* menu, const char* name, const char* text,
                   QKeySequence keys = QKeySequence()) {
        QAction* a = menu->addAction(text);
        if (name) a->setObjectName(name);
        if (!keys.isEmpty()) a->setShortcut(keys);
        return a;
    };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    QMenu* newMenu = PopupMenu1->addMenu("New");
    NewContactMenu = item(newMenu, "NewContactMenu", "Contact");
    NewFolderMenu = item(newMenu, "NewFolderMenu", "Folder");
    NewChildFolderMenu = item(newMenu, "NewChildFolderMenu", "Child Folder");
    CommonFolder1 = item(newMenu, "CommonFolder1", "Common Folder");
    Delete1 = item(PopupMenu1, "Delete1", "Delete");
    QMenu* view = PopupMenu1->addMenu("View");
    QMenu* colour = view->addMenu("Color");
    BackgroundMenu = item(colour, "BackgroundMenu", "Background");
    ShadeMenu = item(colour, "ShadeMenu", "Use alternate shade in list");
    ShadeMenu->setCheckable(true);
    FontMenu = item(view, "FontMenu", "Font");
    ShowAllMenu = item(PopupMenu1, "ShowAllMenu", "Show All ");
    QMenu* import = PopupMenu1->addMenu("Import");
    TreeWABImportMenu = item(import, "TreeWABImportMenu", "From Windows Address Book");
    TreeOldPhoneBookMenu = item(import, "TreeOldPhoneBookMenu", "Old Dovrin Phonebook");
    TreeOldFaxNumbersMenu = item(import, "TreeOldFaxNumbersMenu", "Old Dovrin Fax numbers");
    ConvertToNormalGroup1 = item(PopupMenu1, "ConvertToNormalGroup1", "Convert To Normal Group");
    RenameMenu = item(PopupMenu1, "RenameMenu", "Rename", QKeySequence("Ctrl+R"));
    Properties1 = item(PopupMenu1, "Properties1", "Properties", QKeySequence(Qt::Key_F2));

    connect(NewContactMenu, &QAction::triggered, this, [this] { NewContactMenuClick(); });
    connect(NewFolderMenu, &QAction::triggered, this, [this] { NewFolderMenuClick(); });
    connect(NewChildFolderMenu, &QAction::triggered, this, [this] { NewChildFolderMenuClick(); });
    connect(CommonFolder1, &QAction::triggered, this, [this] { CommonFolderClick(); });
    connect(Delete1, &QAction::triggered, this, [this] { DeleteFolderClick(); });
    connect(ShowAllMenu, &QAction::triggered, this, [this] { ShowAllClick(); });
    connect(ConvertToNormalGroup1, &QAction::triggered, this,
            [this] { ConvertToNormalGroupClick(); });
    connect(RenameMenu, &QAction::triggered, this, [this] {
        // editItem works although the edit triggers are off, but only on items with the editable
        // flag that fillTree sets.
        if (QTreeWidgetItem* current = TreeView1->currentItem()) TreeView1->editItem(current);
    });
    connect(Properties1, &QAction::triggered, this, [this] { PropertiesClick(); });

    ListViewMenu = new QMenu(this);
    ListViewMenu->setObjectName("ListViewMenu");
    AddToSendFaxListMenu = item(ListViewMenu, "AddToSendFaxListMenu", "Add To Send Fax List",
                                QKeySequence("Shift+Ins"));
    AddToSendFaxListMenu->setVisible(false);
    CallContactMenu = item(ListViewMenu, "CallContactMenu", "Call", QKeySequence(Qt::Key_F5));
    LookupMenu = ListViewMenu->addMenu("Lookup");
    LookupMenu->setObjectName("LookupMenu");
    LookupItemMenu = item(LookupMenu, "LookupItemMenu", "Lookup");
    LookupSetupMenu = item(LookupMenu, "LookupSetupMenu", "Setup");
    New2 = item(ListViewMenu, "New2", "New", QKeySequence(Qt::Key_Insert));
    CopyMenu = item(ListViewMenu, "CopyMenu", "Copy", QKeySequence("Ctrl+C"));
    SelectAllMenu = item(ListViewMenu, "SelectAllMenu", "Select All", QKeySequence("Ctrl+A"));
    DeleteContactMenu =
        item(ListViewMenu, "DeleteContactMenu", "Delete", QKeySequence(Qt::Key_Delete));
    ViewSelectedMenu = ListViewMenu->addMenu("View Selected Name With");
    ViewSelectedMenu->setObjectName("ViewSelectedMenu");
    NotepadMenu = item(ViewSelectedMenu, "NotepadMenu", "Notepad");
    ExcelMenu = item(ViewSelectedMenu, "ExcelMenu", "Excel");
    TestThisPersonCallingMenu =
        item(ListViewMenu, "TestThisPersonCallingMenu", "Test This Person Calling");
    QMenu* listImport = ListViewMenu->addMenu("Import");
    WABImportMenu = item(listImport, "WABImportMenu", "Your Windows Address Book");
    OldPhoneBookMenu = item(listImport, "OldPhoneBookMenu", "Old Dovrin Phone Book");
    OldFaxNumbersMenu = item(listImport, "OldFaxNumbersMenu", "Old Dovrin Fax Numbers");
    PrintMenu = item(ListViewMenu, "PrintMenu", "Print", QKeySequence("Ctrl+P"));
    ContactPropertiesMenu =
        item(ListViewMenu, "ContactPropertiesMenu", "Properties", QKeySequence(Qt::Key_F2));
    // A shortcut on a popup menu alone would not react while the menu is closed, so these actions
    // are added to the list as well. The context limits them to the list and its children: Delete
    // or Ctrl+C typed in SearchEdit stays with the edit field. Entries that are submenus have no
    // shortcut and are skipped.
    for (QAction* a : ListViewMenu->actions())
        if (!a->shortcut().isEmpty()) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            LocalPhoneBookList->addAction(a);
        }

    connect(New2, &QAction::triggered, this, [this] { NewEntryClick(); });
    connect(AddNewPhoneBookButton, &QAction::triggered, this, [this] { NewEntryClick(); });
    connect(ContactPropertiesMenu, &QAction::triggered, this,
            [this] { EditItem(LocalPhoneBookList->currentItem()); });
    connect(EditPhoneBookItem, &QAction::triggered, this,
            [this] { EditItem(LocalPhoneBookList->currentItem()); });
    connect(DeleteContactMenu, &QAction::triggered, this, [this] { DeleteContactMenuClick(); });
    // The toolbar button triggers the menu action instead of calling the handler, so both go one
    // way. The Call button below is wired to its menu action likewise.
    connect(DeletePhoneBookEntryButton, &QAction::triggered, DeleteContactMenu,
            &QAction::trigger);
    connect(SelectAllMenu, &QAction::triggered, LocalPhoneBookList, &QTreeWidget::selectAll);
    // Takes the current row, not the whole selection, so with several rows selected a call or a
    // test concerns one entry. Without a current row EntryOf gives null and the callers do
    // nothing.
    auto selectedOne = [this]() -> CContact* {
        return EntryOf(LocalPhoneBookList->currentItem());
    };
    connect(CallContactMenu, &QAction::triggered, this, [this, selectedOne] {
        if (CContact* entry = selectedOne(); entry && OnCallContact) OnCallContact(entry);
    });
    connect(CallPhoneBookEntryButton, &QAction::triggered, CallContactMenu, &QAction::trigger);
    connect(TestThisPersonCallingMenu, &QAction::triggered, this, [this, selectedOne] {
        if (CContact* entry = selectedOne(); entry && OnTestThisPersonCalling)
            OnTestThisPersonCalling(entry);
    });
    connect(AddToSendFaxListMenu, &QAction::triggered, this, [this] {
        if (OnAddToSendFaxList) OnAddToSendFaxList();
    });
    connect(ToolButton9, &QAction::triggered, this, [this] { ToolButton9Click(); });

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    DropCopyMenu = item(PopupMenu2, "DropCopyMenu", "Copy");
    DropMoveMenu = item(PopupMenu2, "DropMoveMenu", "Move");
    // Only copying asks first, because it leaves the original in place and the copy may then share
    // its number or name. Moving goes straight ahead.
    connect(DropCopyMenu, &QAction::triggered, this, [this] {
        if (AskContactsQuestion("This may result in duplicate entries. Continue anyway?"))
            DropListItems(true);
    });
    connect(DropMoveMenu, &QAction::triggered, this, [this] { DropListItems(false); });
}

bool TContactTreeFrame::eventFilter(QObject* watched, QEvent* event) {
    // A press on the panel is consumed even when no conflict is shown. The text check keeps an
    // empty panel from replacing the listing with a search for duplicates.
    if (watched == ConflictPanel && event->type() == QEvent::MouseButtonPress) {
        if (ConflictShown()) ConflictPanelClick();
        return true;
    }
    if (watched == LocalPhoneBookList && event->type() == QEvent::KeyPress)
        return LocalPhoneBookListKeyDown(static_cast<QKeyEvent*>(event));
    return QFrame::eventFilter(watched, event);
}

// --- Hosts -------------------------------------------------------------------------------------

void TContactTreeFrame::ToolButton9Click() {
    // Goes through the action, so the toolbar button does whatever is connected to WABImportMenu.
    WABImportMenu->trigger();
}

void TContactTreeFrame::ListDoubleClick() {
    EditItem(LocalPhoneBookList->currentItem());
}

void TContactTreeFrame::listDoubleClicked() {
    // The fax recipients' double click adds to the send list and does nothing else.
    if (HostMode == 2) {
        AddToSendFaxListMenu->trigger();
        return;
    }
    // A host that sets OnListDoubleClick replaces the default, which edits the current entry; the
    // two never run together.
    if (OnListDoubleClick)
        OnListDoubleClick();
    else
        ListDoubleClick();
}

// --- Loading and the shared store ---------------------------------------------------------------

void TContactTreeFrame::LoadPhoneBook(const std::string& path) {
    LocalPhoneBookList->setPalette(TreeView1->palette());
    path_ = path;
    // Reload is announced by the store's signals, and storeAboutToReload and storeReloaded empty
    // and refill this frame's views. Hence the return without touching the views here.
    if (store_ && store_->FileName() == path) {
        // The same file again: read it again for every holder.
        store_->Reload();
        return;
    }
    // The rows and tree items hold bare pointers into the previous store, so both views are
    // emptied before a new store is attached.
    detach();
    LocalPhoneBookList->clear();
    TreeView1->clear();
    // While this is set, FillList and storeChanged return at once, so nothing is listed until the
    // new store is completely attached.
    loading_ = true;
    CFileName names;
    // Conversion is tried only when the path is the profile's own phone book, not for some other
    // file. It comes before ForFile so that the store reads the converted file rather than
    // starting without one.
    if (names.SetProfile(profile_) && names.Contacts == path) CContacts::ConvertOlderFiles(names);
    attach(CContacts::ForFile(path));
    loading_ = false;
    // ForFile returns a store that is already loaded, perhaps long ago for another window, so no
    // Reloaded signal will reach this frame. The handler is called directly to fill the views and
    // check for conflicts.
    storeReloaded();
}

void TContactTreeFrame::attach(std::shared_ptr<CContacts> store) {
    store_ = std::move(store);
    CContacts* s = store_.get();
    // The connections are kept so that detach can undo exactly these. Frame and store live on the
    // same thread, so each handler runs inside the signal: storeAboutToRemove has finished with
    // its pointers before the store frees the nodes.
    connections_.push_back(connect(s, &CContacts::Changed, this, [this] { storeChanged(); }));
    connections_.push_back(
        connect(s, &CContacts::AboutToRemove, this, [this](CTreeNode* n) { storeAboutToRemove(n); }));
    connections_.push_back(
        connect(s, &CContacts::AboutToReload, this, [this] { storeAboutToReload(); }));
    connections_.push_back(connect(s, &CContacts::Reloaded, this, [this] { storeReloaded(); }));
}

void TContactTreeFrame::detach() {
    // Disconnecting comes before the store is released. Other holders may keep the store alive,
    // and it would otherwise go on signalling this frame.
    for (const QMetaObject::Connection& c : connections_)
        disconnect(c);
    connections_.clear();
    store_.reset();
}

void TContactTreeFrame::storeAboutToReload() {
    // The selection is remembered as folder names, because node pointers do not survive the
    // reload. It must be read before the tree is cleared, as folderPath walks the tree items.
    selectedPath_ = folderPath(SelectedFolder());
    loading_ = true;
    dropFolder_ = nullptr;
    refilling_ = true;
    LocalPhoneBookList->clear();
    TreeView1->clear();
    refilling_ = false;
}

void TContactTreeFrame::storeReloaded() {
    // This has to come first: FillList returns without doing anything while loading_ is set, and
    // the list would stay empty.
    loading_ = false;
    if (!store_) return;
    // After a reload the remembered folder is shown again. On a first load the path is normally
    // empty, and refillKeeping falls back to the first folder.
    refillKeeping(selectedPath_);
    selectedPath_.clear();
    UpdateConflicts();
}

void TContactTreeFrame::storeAboutToRemove(CTreeNode* node) {
    if (!node) return;
    if (dropFolder_ && (dropFolder_ == node || node->FindParent(dropFolder_)))
        dropFolder_ = nullptr;
    // Counting down keeps the remaining indexes right, since deleting a row shifts those after it.
    for (int i = LocalPhoneBookList->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = LocalPhoneBookList->topLevelItem(i);
        const CContact* entry = EntryOf(row);
        if (entry && node->FindData(entry)) delete row;
    }
    if (QTreeWidgetItem* item = TreeItemOf(node)) {
        // Deleting the current item makes the tree choose another one. Blocking the signals and
        // setting refilling_ keep that from listing a folder in the middle of the removal.
        const QSignalBlocker block(TreeView1);
        refilling_ = true;
        delete item;
        refilling_ = false;
    }
}

void TContactTreeFrame::storeChanged() {
    // Changes made by this frame reach it too, since the store signals every holder. ownChanges_
    // above 0 marks them, and the frame then does not rebuild its views under its own operation.
    if (ownChanges_ > 0 || loading_ || !store_) return;
    // Another holder changed the store: show it as it is now.
    refillKeeping(folderPath(SelectedFolder()));
    UpdateConflicts();
}

// Collects the captions from the item up to the top level, inserting each in front, so a folder
// "Berlin" under "Work" gives {"Work", "Berlin"}. The path is empty for no node or for one that
// has no tree item.
std::vector<std::string> TContactTreeFrame::folderPath(const CTreeNode* node) const {
    std::vector<std::string> path;
    const QTreeWidgetItem* item = node ? TreeItemOf(node) : nullptr;
    for (; item; item = item->parent())
        path.insert(path.begin(), item->text(0).toStdString());
    return path;
}

// The reverse of folderPath: each name is searched among the children of the item found before.
// With {"Work", "Berlin"}, "Work" is sought at the top level, then "Berlin" below it. Of siblings
// with equal names the first wins. One name missing, for instance after a rename, gives null
// rather than the nearest parent.
CTreeNode* TContactTreeFrame::folderAt(const std::vector<std::string>& path) const {
    if (path.empty()) return nullptr;
    QTreeWidgetItem* item = nullptr;
    for (const std::string& name : path) {
        QTreeWidgetItem* next = nullptr;
        const int count = item ? item->childCount() : TreeView1->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = item ? item->child(i) : TreeView1->topLevelItem(i);
            if (child->text(0).toStdString() == name) next = child;
        }
        if (!next) return nullptr;
        item = next;
    }
    return NodeOf(item);
}

void TContactTreeFrame::refillKeeping(const std::vector<std::string>& path) {
    refilling_ = true;
    {
        // fillTree sets the flags of every item, and each change would otherwise raise itemChanged
        // and be taken for a rename by FolderRenamed.
        const QSignalBlocker block(TreeView1);
        fillTree();
    }
    refilling_ = false;
    if (CTreeNode* kept = folderAt(path)) {
        QTreeWidgetItem* item = TreeItemOf(kept);
        // The list is filled by the explicit call below instead of by the selection signal. This
        // way it is filled exactly once, even if the item was already current and no signal would
        // come.
        refilling_ = true;
        TreeView1->setCurrentItem(item);
        refilling_ = false;
        FillList(kept);
        return;
    }
    listFirstFolder();
}

void TContactTreeFrame::fillTree() {
    store_->FillTree(TreeView1);
    // FillTree makes new items each time, so the flags must be set after every fill. Without them
    // editItem could not rename and folders could not be dropped on.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
        (*it)->setFlags((*it)->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                        Qt::ItemIsDropEnabled);
    TreeView1->expandAll();
}

void TContactTreeFrame::listFirstFolder() {
    QTreeWidgetItem* first = TreeView1->topLevelItem(0);
    if (first) {
        refilling_ = true;
        TreeView1->setCurrentItem(first);
        refilling_ = false;
    }
    // An empty tree passes null, which still clears the list and sets the count to 0.
    FillList(first ? NodeOf(first) : nullptr);
}

// --- Listing -------------------------------------------------------------------------------------

CContact* TContactTreeFrame::EntryOf(const QTreeWidgetItem* row) {
    // The row carries the entry's address as an integer. Nothing checks that the entry still
    // exists, which is why rows are removed in storeAboutToRemove and storeAboutToReload. A row
    // without the data gives 0 and so null.
    if (!row) return nullptr;
    return reinterpret_cast<CContact*>(row->data(0, CContacts::kDataRole).value<quintptr>());
}

CTreeNode* TContactTreeFrame::NodeOf(const QTreeWidgetItem* item) {
    // Tree items keep a folder node under the same role that list rows use for an entry. The cast
    // is right only for items of TreeView1; a list row passed here would be read as the wrong
    // type.
    if (!item) return nullptr;
    return reinterpret_cast<CTreeNode*>(item->data(0, CContacts::kDataRole).value<quintptr>());
}

QTreeWidgetItem* TContactTreeFrame::RowOf(const CContact* entry) const {
    if (!entry) return nullptr;
    for (int i = 0; i < LocalPhoneBookList->topLevelItemCount(); ++i)
        if (EntryOf(LocalPhoneBookList->topLevelItem(i)) == entry)
            return LocalPhoneBookList->topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem* TContactTreeFrame::TreeItemOf(const CTreeNode* node) const {
    if (!node) return nullptr;
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
        if (NodeOf(*it) == node) return *it;
    return nullptr;
}

// Without a current item the first top-level folder stands in, so the result is null only when the
// tree is empty or the item carries no node.
CTreeNode* TContactTreeFrame::SelectedFolder() const {
    if (QTreeWidgetItem* current = TreeView1->currentItem()) return NodeOf(current);
    return NodeOf(TreeView1->topLevelItem(0));
}

std::vector<CContact*> TContactTreeFrame::SelectedEntries() const {
    std::vector<CContact*> out;
    // Walking the rows gives the entries in the order shown, whatever the order in which they were
    // selected.
    for (int i = 0; i < LocalPhoneBookList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = LocalPhoneBookList->topLevelItem(i);
        if (row->isSelected())
            if (CContact* entry = EntryOf(row)) out.push_back(entry);
    }
    return out;
}

void TContactTreeFrame::FillList(CTreeNode* folder) {
    // During a load the call is dropped, not postponed; storeReloaded lists the folder afterwards.
    if (loading_) return;
    LocalPhoneBookList->setUpdatesEnabled(false);
    LocalPhoneBookList->clear();
    // Puts back the caption that ConflictPanelClick changes to "Reason" for the list of
    // duplicates.
    LocalPhoneBookList->headerItem()->setText(2, "Greeting");
    // Lists the entries of the folder and of all folders below it in one flat list: 2 entries in
    // the folder and 3 in a child folder show as 5 items. Folders are tested first, so a folder's
    // own settings record never becomes a row. std::function is needed because the lambda calls
    // itself.
    std::function<void(CTreeNode*)> add = [&](CTreeNode* node) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (CContacts::IsFolder(child)) {
                add(child);
                continue;
            }
            CContact* entry = CContacts::RecordOf(child);
            if (!entry) continue;
            auto* row = new QTreeWidgetItem(LocalPhoneBookList);
            row->setData(0, CContacts::kDataRole,
                         QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
            RefreshRow(row);
        }
    };
    if (folder) add(folder);
    SortList();
    LocalPhoneBookListCustomDrawItem();
    LocalPhoneBookList->setUpdatesEnabled(true);
    InList->setText(q(platform::safeFormat(
        "%s Items", QLocale().toString(LocalPhoneBookList->topLevelItemCount()).toStdString())));
    UpdateButtons();
}

void TContactTreeFrame::RefreshRow(QTreeWidgetItem* row) {
    const CContact* entry = EntryOf(row);
    if (!entry) return;
    row->setText(0, q(entry->CName));
    row->setText(1, q(entry->Number));
    row->setText(2, q(GreetingText(entry->Greeting)));
}

void TContactTreeFrame::ShowAllClick() {
    // Starting from the root, FillList's descent reaches the entries of every folder.
    if (store_) FillList(store_->Root());
}

// --- Saving and telling ----------------------------------------------------------------------

void TContactTreeFrame::save() {
    if (!store_) return;
    store_->Save();
    // The other holders refill once, on what the whole step left.
    ++ownChanges_;
    store_->NotifyChanged(nullptr);
    --ownChanges_;
}

void TContactTreeFrame::changed() {
    if (OnChange) OnChange(1, Host);
}

// --- Conflicts ---------------------------------------------------------------------------------

bool TContactTreeFrame::ConflictShown() const {
    // The panel's text is itself the state; there is no separate flag, so setConflict is the one
    // place that turns the warning on or off.
    return !ConflictPanel->text().isEmpty();
}

void TContactTreeFrame::setConflict(const std::string& text) {
    ConflictPanel->setText(q(text));
    if (text.empty())
        ConflictPanel->StopScrolling();
    else
        ConflictPanel->StartScrolling();
}

void TContactTreeFrame::UpdateConflicts() {
    if (!store_) return;
    if (store_->HasDuplicates(CContacts::KeyKind::Number) ||
        store_->HasDuplicates(CContacts::KeyKind::Name)) {
        // While the warning is showing, further checks leave it alone, so the spoken message is
        // not repeated after every change and the scrolling does not start over.
        if (ConflictShown()) return;
        setConflict(kConflictText);
        if (speech_) speech_->Speak("Check the phone book for conflicting records.");
        return;
    }
    if (ConflictShown()) {
        // The marks are cleared only on the change from conflict to no conflict, before the text
        // that records that state is emptied.
        store_->ClearMarks();
        setConflict("");
    }
}

void TContactTreeFrame::ConflictPanelClick() {
    if (!store_) return;
    LocalPhoneBookList->clear();
    LocalPhoneBookList->headerItem()->setText(2, "Reason");
    // Number duplicates come first and clear the old marks; the name pass must not clear them
    // again, or it would wipe those just set. Both append to the same list, and the second call
    // returns the total: 2 number rows and 3 name rows give 5.
    store_->ListDuplicates(LocalPhoneBookList, CContacts::KeyKind::Number, true);
    const int rows = store_->ListDuplicates(LocalPhoneBookList, CContacts::KeyKind::Name, false);
    // The warning goes away once the duplicates are listed, even if they remain. With the text
    // empty, the next UpdateConflicts that still finds some shows and speaks it again.
    setConflict("");
    // Possible when the duplicates were resolved while the warning was still showing. The list was
    // cleared above, so the first folder is listed again in its place.
    if (rows == 0) {
        ShowMsgBox("No more duplicates", 0, "OK", MsgBoxDefault::Ok, "");
        listFirstFolder();
    }
}
