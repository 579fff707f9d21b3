/*
 * Lets the user gather contacts from a source tree on the left into a chosen tree on the right and
 * returns them as one flat list. A timer started by the constructor loads the session's contacts
 * into SourceContacts once and fills the left tree, whose items merely point into that list.
 * Adding copies nodes, so the right tree has nodes of its own, and NodeOf finds the node of an
 * item in either tree. Address rows have no node, and much of the code tells them apart by that.
 * OK merges the right tree into ChosenContacts, fires event 1 and closes the window, which fires
 * event 2.
 */
#include "MAPI/contactsform.h"

#include "MAPI/hooks.h"
#include "MAPI/mailoxlog.h"
#include "MAPI/mapiex.h"
#include "foundation/core/ctstring.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// An item without this data reads as 0, so contacts and address rows never set it. TreeView1Less
// takes any other value as the mark of a container.
constexpr int kStateRole = Qt::UserRole + 1; // 1 closed container, 2 open container, 0 none

QString qs(const std::string& s) { return QString::fromUtf8(s.c_str(), int(s.size())); }

// Colours and bold of the two trees.
class ContactsDelegate : public QStyledItemDelegate {
public:
    ContactsDelegate(TContactsForm* form, bool chosenTree)
        : QStyledItemDelegate(form), form_(form), chosen_(chosenTree) {}

protected:
    // Contacts are bold in both trees, containers only in the right one, address rows in neither.
    // Containers are blue, on the left even while selected; other selected rows are white. The
    // rest leave the colour invalid and keep the palette's own. The font starts from TreeView1's
    // for both trees, so they look alike.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        QTreeWidget* tree = chosen_ ? form_->TreeView2 : form_->TreeView1;
        const QTreeWidgetItem* item = tree->itemFromIndex(index);
        const CMAPIContactNode* node = item ? form_->NodeOf(item) : nullptr;
        const bool selected = option->state & QStyle::State_Selected;
        const bool container = node && node->IsContainer;
        QFont font = form_->TreeView1->font();
        font.setBold(node && (!container || chosen_));
        option->font = font;
        QColor colour;
        if (selected && !(container && !chosen_)) colour = Qt::white;
        else if (container) colour = Qt::blue;
        // Styles draw selected rows with HighlightedText and others with Text, so both get the
        // colour.
        if (colour.isValid()) {
            option->palette.setColor(QPalette::Text, colour);
            option->palette.setColor(QPalette::HighlightedText, colour);
        }
    }

private:
    TContactsForm* form_;
    bool chosen_;
};

QTreeWidget* makeTree(QWidget* parent, const char* name, const char* hint) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setToolTip(hint);
    tree->setHeaderHidden(true);
    tree->setIndentation(19);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes the tree emit customContextMenuRequested, which the constructor connects to the menus.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    return tree;
}

// Visits the item before its children and reads the children afterwards, so fn must not delete the
// item it is given.
void forEachItem(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& fn) {
    fn(item);
    for (int i = 0; i < item->childCount(); ++i) forEachItem(item->child(i), fn);
}

} // namespace

TContactsForm::TContactsForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("ContactsForm");
    setWindowTitle("Choose Contacts");
    // Closing deletes the form, so it has to be created on the heap, and the owner must take what
    // it wants from ChosenContacts before that happens.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(530, 408);
    setMinimumSize(530, 408);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    TreeView1Panel = new QWidget(Panel1);
    TreeView1Panel->setObjectName("TreeView1Panel");
    auto* left = new QVBoxLayout(TreeView1Panel);
    left->setContentsMargins(0, 0, 0, 0);
    AddButton = new QPushButton("Add >", TreeView1Panel);
    AddButton->setObjectName("AddButton");
    AddButton->setEnabled(false);
    AddButton->setCursor(Qt::PointingHandCursor);
    left->addWidget(AddButton, 0, Qt::AlignRight);
    TreeView1 = makeTree(TreeView1Panel, "TreeView1",
                         "Right click for menu or drag contacts to window to the right ->");
    TreeView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    TreeView1->setDragEnabled(true);
    TreeView1->setDragDropMode(QAbstractItemView::DragOnly);
    left->addWidget(TreeView1, 1);
    Panel4 = new QWidget(Panel1);
    Panel4->setObjectName("Panel4");
    Panel4->setFixedWidth(8);
    TreeView2Panel = new QWidget(Panel1);
    TreeView2Panel->setObjectName("TreeView2Panel");
    auto* right = new QVBoxLayout(TreeView2Panel);
    right->setContentsMargins(0, 0, 0, 0);
    TreeView2 = makeTree(TreeView2Panel, "TreeView2", "Right click for menu");
    TreeView2->setAcceptDrops(true);
    TreeView2->viewport()->setAcceptDrops(true);
    TreeView2->setDragDropMode(QAbstractItemView::DropOnly);
    right->addWidget(TreeView2, 1);
    row->addWidget(TreeView1Panel, 1);
    row->addWidget(Panel4);
    row->addWidget(TreeView2Panel, 1);
    outer->addWidget(Panel1, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setMinimumHeight(41);
    auto* buttons = new QHBoxLayout(Panel2);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    OKButton = new QPushButton("OK", Panel2);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", Panel2);
    CancelButton->setObjectName("CancelButton");
    for (QPushButton* b : {OKButton, CancelButton}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    outer->addWidget(Panel2);

    TreeView1Menu = new QMenu(this);
    TreeView1Menu->setObjectName("TreeView1Menu");
    AddMenu = TreeView1Menu->addAction("Add");
    AddMenu->setObjectName("AddMenu");
    AddMenu->setShortcut(Qt::Key_Insert);
    TreeView1Menu->addSeparator();
    TreeView1PropertiesMenu = TreeView1Menu->addAction("Properties");
    TreeView1PropertiesMenu->setObjectName("TreeView1PropertiesMenu");
    TreeView2Menu = new QMenu(this);
    TreeView2Menu->setObjectName("TreeView2Menu");
    Delete1 = TreeView2Menu->addAction("Delete");
    Delete1->setObjectName("Delete1");
    Delete1->setShortcut(Qt::Key_Delete);
    // A widget shortcut fires only while a widget that holds the action has the focus. Giving each
    // tree its action lets Insert work in the left tree and Delete in the right one without
    // opening a menu.
    TreeView1->addAction(AddMenu);
    TreeView2->addAction(Delete1);
    AddMenu->setShortcutContext(Qt::WidgetShortcut);
    Delete1->setShortcutContext(Qt::WidgetShortcut);

    TreeView1->setItemDelegate(new ContactsDelegate(this, false));
    TreeView2->setItemDelegate(new ContactsDelegate(this, true));
    // Drag events arrive at the viewport, not at the tree. The filter handles them ahead of the
    // tree's own drop code, which would not create nodes for the dropped rows.
    TreeView2->viewport()->installEventFilter(this);

    connect(AddButton, &QPushButton::clicked, this, [this] { AddMenuClick(); });
    connect(AddMenu, &QAction::triggered, this, [this] { AddMenuClick(); });
    connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
    connect(TreeView1PropertiesMenu, &QAction::triggered, this,
            [this] { TreeView1PropertiesMenuClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { close(); });
    connect(TreeView1, &QTreeWidget::itemSelectionChanged, this, [this] { TreeView1MenuPopup(); });
    connect(TreeView2, &QTreeWidget::itemSelectionChanged, this, [this] { TreeView1MenuPopup(); });
    // Properties works on the current item, so the item under the pointer is made current before
    // the menu opens. A click on empty space leaves the current item as it was.
    connect(TreeView1, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QTreeWidgetItem* item = TreeView1->itemAt(p)) TreeView1->setCurrentItem(item);
        TreeView1MenuPopup();
        TreeView1Menu->popup(TreeView1->viewport()->mapToGlobal(p));
    });
    connect(TreeView2, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QTreeWidgetItem* item = TreeView2->itemAt(p)) TreeView2->setCurrentItem(item);
        TreeView1MenuPopup();
        TreeView2Menu->popup(TreeView2->viewport()->mapToGlobal(p));
    });
    // Only states 1 and 2 are switched. An expanded contact keeps 0 and so is not mistaken for a
    // container.
    connect(TreeView1, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
        if (item->data(0, kStateRole).toInt() == 1) item->setData(0, kStateRole, 2);
    });
    connect(TreeView1, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
        if (item->data(0, kStateRole).toInt() == 2) item->setData(0, kStateRole, 1);
    });

    // The hooks are fetched, changed in one member and set again, so the others stay as they were.
    MapiHooks hooks = GetMapiHooks();
    hooks.contactDetails = &RunContactDetailsDialog;
    SetMapiHooks(std::move(hooks));
    // A failed session leaves Session null and the window still opens; the code that uses it
    // checks for null first.
    try {
        Session = std::make_unique<CMAPIEX>();
    } catch (const std::exception& e) {
        WriteMailoxLog(std::string("Contacts: the mail session failed: ") + e.what());
    }
    PopulateContactsTimer.setOnTimer([this] { PopulateContactsTimerTimer(); });
    PopulateContactsTimer.start(500);
}

// Members are destroyed before the QWidget base deletes the child trees. Emptying the trees here,
// ahead of the maps, leaves no item for the delegates to look up in a map that is gone.
TContactsForm::~TContactsForm() {
    PopulateContactsTimer.stop();
    TreeView1->clear();
    TreeView2->clear();
    chosenNodes_.clear();
    sourceNodes_.clear();
}

// The item's tree decides which map is searched. A node from the left belongs to SourceContacts
// and one from the right to chosenNodes_, so neither pointer may be kept past a refill or a
// delete.
CMAPIContactNode* TContactsForm::NodeOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    if (item->treeWidget() == TreeView1) {
        auto it = sourceNodes_.find(item);
        return it == sourceNodes_.end() ? nullptr : it->second;
    }
    auto it = chosenNodes_.find(item);
    return it == chosenNodes_.end() ? nullptr : it->second.get();
}

// Calls a copy of Callback, so the owner may replace or clear the member from inside its handler.
// Exceptions stop here and do not travel up through Qt's event handling. p1 is the number of
// contacts for event 1 and 0 for the others.
void TContactsForm::fire(int event, const CMAPIContactNode* contact, int p1) {
    if (!Callback) return;
    try {
        EventCallback cb = Callback;
        cb(event, contact, p1, 0, "", OwnerData);
    } catch (...) {
    }
}

// Stopping the timer first makes this a single run. The tree and the map are emptied before
// SourceContacts is reset, because the map points into it.
void TContactsForm::PopulateContactsTimerTimer() {
    PopulateContactsTimer.stop();
    TreeView1->clear();
    sourceNodes_.clear();
    SourceContacts.reset();
    try {
        if (Session) {
            SourceContacts.reset(Session->BuildContactTree());
            FillSourceTree(nullptr, *SourceContacts);
        }
    } catch (const std::exception& e) {
        // A server shows no exception box: the failure goes to the log, the list stays empty.
        WriteMailoxLog(std::string("Contacts could not be read: ") + e.what());
        // The failure may come halfway through the fill, so the rows already made are dropped as
        // well.
        TreeView1->clear();
        sourceNodes_.clear();
    }
    // Sorting comes first because it takes every item out of the tree, which loses the expanded
    // state, and because only then is it settled which item is on top. A missing session or a
    // failed read ends in the same message as an empty address book.
    if (TreeView1->topLevelItemCount() > 0) {
        SortSourceTree();
        TreeView1->topLevelItem(0)->setExpanded(true);
    } else {
        ShowMsgBoxDefaultOk("No contacts could be found in your EMail client address book", 0,
                            "OK", "");
    }
}

// Handles both nested and flat input. Children of a container are placed under its item by
// recursion; a container met without a parent item is looked up by its parent id among the items
// made so far, so in a flat list parents have to come before their children. Without a match it
// becomes a top-level item.
void TContactsForm::FillSourceTree(QTreeWidgetItem* parent, CMAPIContactNodes& nodes) {
    for (int i = 0; i < nodes.Count(); ++i) {
        CMAPIContactNode& node = *nodes.Items(i);
        if (!node.IsContainer) {
            AddContactItem(parent, node);
            continue;
        }
        QTreeWidgetItem* place = parent;
        if (!place) {
            for (int t = 0; t < TreeView1->topLevelItemCount() && !place; ++t)
                forEachItem(TreeView1->topLevelItem(t), [&](QTreeWidgetItem* it) {
                    const CMAPIContactNode* n = NodeOf(it);
                    if (!place && n &&
                        CTString::EqualsNoCase(n->EntryIdText, node.ParentEntryIdText))
                        place = it;
                });
        }
        auto* item = place ? new QTreeWidgetItem(place) : new QTreeWidgetItem(TreeView1);
        item->setText(0, qs(node.DisplayName));
        item->setData(0, kStateRole, 1);
        item->setIcon(0, QIcon::fromTheme("folder"));
        // Stores the address of the node inside SourceContacts, not a copy, so that list must stay
        // unchanged for as long as the items exist.
        sourceNodes_[item] = &node;
        FillSourceTree(item, *node.Children);
    }
}

// The rows get no map entry: NodeOf returns null for them, and AddMenuClick then reads the address
// from the text and the contact from the parent item.
QTreeWidgetItem* TContactsForm::addAddressItems(QTreeWidgetItem* item,
                                                const CMAPIContactNode& node) {
    for (const auto& address : node.EMailAddresses) {
        auto* child = new QTreeWidgetItem(item);
        child->setText(0, qs(address));
    }
    return item;
}

// With a parent it creates a new item. Without one it refreshes the item that already shows this
// entry id, as after the details dialog, and does nothing if there is none.
void TContactsForm::AddContactItem(QTreeWidgetItem* parent, CMAPIContactNode& node) {
    QTreeWidgetItem* item = nullptr;
    if (parent) {
        item = new QTreeWidgetItem(parent);
        item->setText(0, qs(node.DisplayName));
        sourceNodes_[item] = &node;
    } else {
        item = FindTreeItem(TreeView1, node.EntryIdText);
        if (!item) return;
        item->setText(0, qs(node.DisplayName));
        // takeChildren only detaches the old address rows, so they are deleted here before the new
        // ones are added.
        qDeleteAll(item->takeChildren());
    }
    addAddressItems(item, node);
}

// Works for both trees, since NodeOf picks the right map. Ids are compared without regard to case,
// and the first match from the top wins.
QTreeWidgetItem* TContactsForm::FindTreeItem(QTreeWidget* tree,
                                             const std::string& entryIdText) const {
    QTreeWidgetItem* found = nullptr;
    for (int t = 0; t < tree->topLevelItemCount() && !found; ++t)
        forEachItem(tree->topLevelItem(t), [&](QTreeWidgetItem* it) {
            const CMAPIContactNode* n = NodeOf(it);
            if (!found && n && CTString::EqualsNoCase(n->EntryIdText, entryIdText)) found = it;
        });
    return found;
}

// Byte order puts "Zoe" before "adam", as Z is 90 and a is 97. Equal texts give false both ways,
// as stable_sort requires, and keep their order.
bool TContactsForm::TreeView1Less(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const bool ca = a->data(0, kStateRole).toInt() != 0;
    const bool cb = b->data(0, kStateRole).toInt() != 0;
    if (ca != cb) return ca;
    const QByteArray ta = a->text(0).toUtf8(), tb = b->text(0).toUtf8();
    return std::strcmp(ta.constData(), tb.constData()) < 0;
}

// Moves the same item objects out and back in, so the pointers that serve as keys in sourceNodes_
// stay valid. Address rows are sorted under their contact too.
void TContactsForm::SortSourceTree() {
    std::function<void(QTreeWidgetItem*)> sortChildren = [&](QTreeWidgetItem* parent) {
        QList<QTreeWidgetItem*> kids = parent->takeChildren();
        std::stable_sort(kids.begin(), kids.end(), &TContactsForm::TreeView1Less);
        parent->addChildren(kids);
        for (QTreeWidgetItem* k : kids) sortChildren(k);
    };
    QList<QTreeWidgetItem*> top;
    while (TreeView1->topLevelItemCount() > 0) top.push_back(TreeView1->takeTopLevelItem(0));
    std::stable_sort(top.begin(), top.end(), &TContactsForm::TreeView1Less);
    TreeView1->addTopLevelItems(top);
    for (QTreeWidgetItem* t : top) sortChildren(t);
}

// The selected items are collected in tree order before the first one is added, since each
// addition also calls the owner.
void TContactsForm::AddMenuClick() {
    std::vector<QTreeWidgetItem*> selected;
    for (int t = 0; t < TreeView1->topLevelItemCount(); ++t)
        forEachItem(TreeView1->topLevelItem(t), [&](QTreeWidgetItem* it) {
            if (it->isSelected()) selected.push_back(it);
        });
    for (QTreeWidgetItem* item : selected) {
        const CMAPIContactNode* node = NodeOf(item);
        std::vector<std::string> addresses;
        if (node) {
            // A selected contact or container brings its own address list. A selected address row
            // stands for its contact with that one address: picking the second of three adds the
            // contact with just the second.
            addresses = node->EMailAddresses;
        } else if (item->parent()) {
            node = NodeOf(item->parent());
            addresses = {item->text(0).toStdString()};
        }
        if (node) {
            // The address list is narrowed on a copy, so the source node keeps all of its
            // addresses. The event below passes the source node, not this copy, and passes null
            // when no node was found.
            CMAPIContactNode copy(*node);
            copy.EMailAddresses = addresses;
            AddToChosen(copy, nullptr);
        }
        fire(kAddEvent, node, 0);
    }
}

// Adding something twice merges it: a container already on the right is reused for its children,
// and a contact found anywhere in the right tree gains the new addresses instead of a second item.
// From AddMenuClick the parent is null, so what the user picked lands on the top level, and only
// the contents of a container are nested.
void TContactsForm::AddToChosen(const CMAPIContactNode& node, QTreeWidgetItem* parent) {
    QTreeWidgetItem* item = FindTreeItem(TreeView2, node.EntryIdText);
    if (node.IsContainer) {
        if (!item) {
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView2);
            item->setText(0, qs(node.DisplayName));
            chosenNodes_[item] = std::make_unique<CMAPIContactNode>(node);
        }
        for (int i = 0; i < node.Children->Count(); ++i) AddToChosen(*node.Children->Items(i), item);
    } else {
        if (item) {
            CMAPIContactNode* mine = chosenNodes_[item].get();
            for (const auto& a : node.EMailAddresses) mine->AddEMailAddress(a);
            // The address rows are thrown away and built again below from the merged node, so they
            // match its list.
            qDeleteAll(item->takeChildren());
        } else {
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView2);
            item->setText(0, qs(node.DisplayName));
            auto copy = std::make_unique<CMAPIContactNode>(node);
            // FindTreeItem and OKButtonClick recognise a contact by this id, so the stored copy
            // must carry it.
            copy->EntryIdText = node.EntryIdText;
            chosenNodes_[item] = std::move(copy);
        }
        addAddressItems(item, *chosenNodes_[item]);
        item->setExpanded(true);
        // Opens every level above, or the new contact could sit hidden in a closed container.
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
    }
    // This also runs as each level of the recursion returns, so after adding a container the
    // container itself ends up current, not its last contact.
    TreeView2->clearSelection();
    TreeView2->setCurrentItem(item);
}

// Has to run before the items are deleted. The map is keyed by address, and a new item could be
// given the address of a deleted one and find the old node there.
void TContactsForm::forgetChosen(QTreeWidgetItem* item) {
    forEachItem(item, [&](QTreeWidgetItem* it) { chosenNodes_.erase(it); });
}

void TContactsForm::Delete1Click() {
    QTreeWidgetItem* item = TreeView2->currentItem();
    if (!item) return;
    QTreeWidgetItem* parent = item->parent();
    // Worked out before the delete, since the item cannot be asked afterwards. Only a top-level
    // parent is removed when it is left without children: deleting the last contact of a top-level
    // container removes that container, while an emptied container further down stays.
    const bool secondLevel = parent && !parent->parent();
    forgetChosen(item);
    delete item;
    if (secondLevel && parent->childCount() == 0) {
        forgetChosen(parent);
        delete parent;
    }
}

// Builds a new list on each call. It is complete before event 1 fires, and event 1 comes before
// the event 2 that close() causes, so the owner can read the result in either handler.
void TContactsForm::OKButtonClick() {
    ChosenContacts = std::make_unique<CMAPIContactNodes>();
    for (int t = 0; t < TreeView2->topLevelItemCount(); ++t)
        forEachItem(TreeView2->topLevelItem(t), [&](QTreeWidgetItem* it) {
            const CMAPIContactNode* node = NodeOf(it);
            // This return leaves only the lambda. The walk still goes on to the children, which is
            // how contacts inside a container reach the list.
            if (!node || node->IsContainer) return;
            // One entry per person, whatever way they were chosen.
            for (int i = 0; i < ChosenContacts->Count(); ++i) {
                CMAPIContactNode* have = ChosenContacts->Items(i);
                if (CTString::EqualsNoCase(have->EntryIdText, node->EntryIdText)) {
                    for (const auto& a : node->EMailAddresses) have->AddEMailAddress(a);
                    return;
                }
            }
            ChosenContacts->AddCopy(*node);
            ChosenContacts->Items(ChosenContacts->Count() - 1)->EntryIdText = node->EntryIdText;
        });
    fire(1, nullptr, ChosenContacts->Count());
    close();
}

// An address row opens the details of its contact; containers have none. A non-zero result
// refreshes the item on the left, while copies already on the right keep their earlier data.
void TContactsForm::TreeView1PropertiesMenuClick() {
    QTreeWidgetItem* item = TreeView1->currentItem();
    if (!item || !Session) return;
    CMAPIContactNode* node = NodeOf(item);
    if (!node && item->parent()) node = NodeOf(item->parent());
    if (!node || node->IsContainer) return;
    if (Session->ShowContactDetails(*node) != 0) AddContactItem(nullptr, *node);
}

// Runs on selection changes in either tree and again before a menu opens. Add follows the left
// selection and Delete1 the current item on the right; a disabled action also ignores its
// shortcut.
void TContactsForm::TreeView1MenuPopup() {
    const bool left = !TreeView1->selectedItems().isEmpty();
    AddMenu->setEnabled(left);
    AddButton->setEnabled(left);
    Delete1->setEnabled(TreeView2->currentItem() != nullptr);
}

bool TContactsForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TreeView2->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // Drag-enter and drag-move events both derive from QDropEvent, so the cast holds for
            // either. Returning true keeps the tree from judging the drag itself.
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The dragged data is not read: a drop from a tree widget adds whatever is selected on
            // the left, just like the button. Anything else is accepted but adds nothing.
            if (qobject_cast<QTreeWidget*>(drop->source())) AddMenuClick();
            // A move would make the source view remove the dragged rows after the drop; with a
            // copy they stay.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TContactsForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At the minimum width of 530 the left side gets 530 / 2 - 5 = 260, and the 8-pixel gap leaves
    // 262 for the right tree.
    TreeView1Panel->setFixedWidth(std::max(0, width() / 2 - 5));
}

void TContactsForm::closeEvent(QCloseEvent* event) {
    // The flag is set before the event fires, so a handler that closes the window again does not
    // cause a second event 2.
    if (!closing_) {
        closing_ = true;
        fire(2, nullptr, 0);
    }
    event->accept();
}

// The fields work on texts of their own, so the node is written only after OK; Cancel returns
// false and leaves it as it was.
bool RunContactDetailsDialog(CMAPIContactNode& node) {
    QDialog dialog;
    dialog.setObjectName("ContactDetailsForm");
    dialog.setWindowTitle("Contact Details");
    auto* form = new QFormLayout(&dialog);
    auto line = [&](const char* name, const char* label, const std::string& value) {
        auto* edit = new QLineEdit(qs(value), &dialog);
        edit->setObjectName(name);
        form->addRow(label, edit);
        return edit;
    };
    QLineEdit* fn = line("DisplayNameEdit", "Name", node.DisplayName);
    QLineEdit* home = line("HomeNumberEdit", "Home", node.HomeNumber);
    QLineEdit* mobile = line("MobileNumberEdit", "Mobile", node.MobileNumber);
    QLineEdit* office = line("OfficeNumberEdit", "Office", node.OfficeNumber);
    QLineEdit* fax = line("BusinessFaxNumberEdit", "Business fax", node.BusinessFaxNumber);
    auto* addresses = new QPlainTextEdit(&dialog);
    addresses->setObjectName("EMailAddressesEdit");
    QString all;
    // One address per line. The newline after the last one yields an empty part on reading back,
    // which SkipEmptyParts drops.
    for (const auto& a : node.EMailAddresses) all += qs(a) + "\n";
    addresses->setPlainText(all);
    form->addRow("E-mail addresses", addresses);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (ExecModal(&dialog) != QDialog::Accepted) return false;
    node.DisplayName = fn->text().toStdString();
    node.HomeNumber = home->text().toStdString();
    node.MobileNumber = mobile->text().toStdString();
    node.OfficeNumber = office->text().toStdString();
    node.BusinessFaxNumber = fax->text().toStdString();
    // Cleared first so that addresses whose lines the user removed do not survive; each remaining
    // line is trimmed and added in order.
    node.EMailAddresses.clear();
    for (const QString& a : addresses->toPlainText().split('\n', Qt::SkipEmptyParts))
        node.AddEMailAddress(a.trimmed().toStdString());
    return true;
}
