// The mailbox window's tree view, its popup menus and the commands behind them.

#include "mailbox/mailboxform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "telephony/playorsayque.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

namespace mailboxform {
bool ChooseColor(QWidget* owner, QColor& color);
}

// --- Tree view -----------------------------------------------------------------------------------

TMailBoxTreeWidget::TMailBoxTreeWidget(TMailBoxForm* form) : QTreeWidget(form), form_(form) {
    setObjectName("TreeView1");
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(32, 16));
    setToolTip("Right click for menu");
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setDefaultDropAction(Qt::MoveAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette white = palette();
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
}

void TMailBoxTreeWidget::Clear() {
    clear();
}

CMailboxViewNode* TMailBoxTreeWidget::AddNode(CMailboxViewNode* parent, const std::string& text,
                                              CTreeNode* data) {
    auto* item = new TMailBoxTreeItem(data, text);
    if (auto* p = dynamic_cast<TMailBoxTreeItem*>(parent))
        p->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

std::vector<CMailboxViewNode*> TMailBoxTreeWidget::Children(CMailboxViewNode* parent) const {
    std::vector<CMailboxViewNode*> out;
    if (auto* p = dynamic_cast<TMailBoxTreeItem*>(parent)) {
        for (int i = 0; i < p->childCount(); ++i)
            out.push_back(static_cast<TMailBoxTreeItem*>(p->child(i)));
    } else {
        for (int i = 0; i < topLevelItemCount(); ++i)
            out.push_back(static_cast<TMailBoxTreeItem*>(topLevelItem(i)));
    }
    return out;
}

void TMailBoxTreeWidget::MoveNode(CMailboxViewNode* node, CMailboxViewNode* newParent) {
    auto* item = dynamic_cast<TMailBoxTreeItem*>(node);
    if (!item) return;
    const bool wasCurrent = currentItem() == item;
    QTreeWidgetItem* oldParent = item->parent();
    QSignalBlocker block(this);
    if (oldParent)
        oldParent->removeChild(item);
    else
        takeTopLevelItem(indexOfTopLevelItem(item));
    if (auto* p = dynamic_cast<TMailBoxTreeItem*>(newParent))
        p->addChild(item);
    else
        addTopLevelItem(item);
    item->setExpanded(true);
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    if (wasCurrent) setCurrentItem(item);
}

std::vector<TMailBoxTreeItem*> TMailBoxTreeWidget::AllItems() const {
    std::vector<TMailBoxTreeItem*> out;
    auto walk = [&out](auto& self, QTreeWidgetItem* item) -> void {
        out.push_back(static_cast<TMailBoxTreeItem*>(item));
        for (int i = 0; i < item->childCount(); ++i)
            self(self, item->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(walk, topLevelItem(i));
    return out;
}

TMailBoxTreeItem* TMailBoxTreeWidget::TopItem() const {
    return topLevelItemCount() > 0 ? static_cast<TMailBoxTreeItem*>(topLevelItem(0)) : nullptr;
}

TMailBoxTreeItem* TMailBoxTreeWidget::Selected() const {
    return static_cast<TMailBoxTreeItem*>(currentItem());
}

TMailBoxTreeItem* TMailBoxTreeWidget::ItemAtPoint(const QPoint& viewportPoint) const {
    return static_cast<TMailBoxTreeItem*>(itemAt(viewportPoint));
}

void TMailBoxTreeWidget::mousePressEvent(QMouseEvent* event) {
    TMailBoxTreeItem* item = ItemAtPoint(event->position().toPoint());
    if (item && !form_->TreeView1MouseDown(item)) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TMailBoxTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    form_->TreeView1DblClick();
}

void TMailBoxTreeWidget::keyPressEvent(QKeyEvent* event) {
    if (event->text() == "p" && event->modifiers() == Qt::NoModifier) {
        form_->TreeView1KeyPress('p');
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// --- Window: menus -------------------------------------------------------------------------------

void TMailBoxForm::buildMenus() {
    auto action = [this](QMenu* menu, const char* name, const char* caption,
                         void (TMailBoxForm::*handler)(), QKeySequence shortcut = {}) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        if (!shortcut.isEmpty()) {
            a->setShortcut(shortcut);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        menu->addAction(a);
        return a;
    };
    auto submenu = [this](QMenu* parent, const char* name, const char* caption) {
        auto* m = new QMenu(QString::fromUtf8(caption), parent);
        m->setObjectName(name);
        parent->addMenu(m);
        return m;
    };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    New1 = submenu(PopupMenu1, "New1", "New");
    NewMailBoxMenu = action(New1, "NewMailBoxMenu", "Mailbox", &TMailBoxForm::NewMailBoxMenuClick,
                            QKeySequence(Qt::Key_Insert));
    NewMainMailboxMenu =
        action(New1, "NewMainMailboxMenu", "Main Mailbox", &TMailBoxForm::NewMainMailboxMenuClick);
    PopupMenu1->addSeparator();
    DeleteMenu = action(PopupMenu1, "DeleteMenu", "Delete", &TMailBoxForm::DeleteMenuClick,
                        QKeySequence(Qt::Key_Delete));
    ExclusivelyActiveMenu =
        action(PopupMenu1, "ExclusivelyActiveMenu", "Exclusively Active",
               &TMailBoxForm::ExclusivelyActiveMenuClick, QKeySequence(Qt::CTRL | Qt::Key_E));
    ExclusivelyActiveMenu->setCheckable(true);
    LogOffMenu = action(PopupMenu1, "LogOffMenu", "Log Off", &TMailBoxForm::LogOffMenuClick);
    LogOffMenu->setVisible(false);
    StopAudioNotificationMenu =
        action(PopupMenu1, "StopAudioNotificationMenu", "Stop Audio Notification",
               &TMailBoxForm::StopAudioNotificationMenuClick);
    StopAudioNotificationMenu->setCheckable(true);
    StopAudioNotificationMenu->setVisible(false);
    PopupMenu1->addSeparator();
    CopyMenu = action(PopupMenu1, "CopyMenu", "Copy", &TMailBoxForm::CopyMenuClick,
                      QKeySequence(Qt::CTRL | Qt::Key_C));
    PasteMenu = action(PopupMenu1, "PasteMenu", "Paste", &TMailBoxForm::PasteMenuClick,
                       QKeySequence(Qt::CTRL | Qt::Key_V));
    PopupMenu1->addSeparator();
    View1 = submenu(PopupMenu1, "View1", "View");
    Color = submenu(View1, "Color", "Color");
    ColorMenu = action(Color, "ColorMenu", "Background", &TMailBoxForm::ColorMenuClick);
    UseAlternateShadeMenu = action(Color, "UseAlternateShadeMenu", "Use alternate shade in list",
                                   &TMailBoxForm::UseAlternateShadeMenuClick);
    UseAlternateShadeMenu->setCheckable(true);
    FontMenu = action(View1, "FontMenu", "Font", &TMailBoxForm::FontMenuClick);
    LegendMenu = action(View1, "LegendMenu", "Legend", nullptr);
    LegendMenu->setCheckable(true);
    // The click handler toggles the item itself, as Hide1 does.
    connect(LegendMenu, &QAction::triggered, this, [this](bool checked) {
        LegendMenu->setChecked(!checked);
        LegendMenuClick();
    });
    Sort1 = submenu(View1, "Sort1", "Sort");
    SortByNameMenu = action(Sort1, "SortByNameMenu", "By Name", &TMailBoxForm::SortByNameMenuClick);
    SortByNameMenu->setCheckable(true);
    SortByKeyMenu =
        action(Sort1, "SortByKeyMenu", "By Access Key", &TMailBoxForm::SortByKeyMenuClick);
    SortByKeyMenu->setCheckable(true);
    SortByKeyMenu->setToolTip("Sort the mailbox treeview by the mailbox access number i.e. to "
                              "activate");
    PopupMenu1->addSeparator();
    TestMenu = action(PopupMenu1, "TestMenu", "Test This Menu", &TMailBoxForm::TestMenuClick);
    // No key: the window sits inside the main window, whose Ctrl+F is "Family Message", and a key
    // bound twice runs neither command.
    ForceToVoiceMailNow = action(PopupMenu1, "ForceToVoiceMailNow", "Force Call Here",
                                 &TMailBoxForm::ForceToVoiceMailNowClick);
    PopupMenu1->addSeparator();
    Import1 = submenu(PopupMenu1, "Import1", "Import");
    ImportOldMailboxesMenu = action(Import1, "ImportOldMailboxesMenu", "Old Version 2.3 Mailboxes",
                                    &TMailBoxForm::ImportOldMailboxesMenuClick);
    OldCallHistoryMenu = action(Import1, "OldCallHistoryMenu", "Old Version 2.3 Call History",
                                &TMailBoxForm::OldCallHistoryMenuClick);
    AutoCreateMenu = action(Import1, "AutoCreateMenu", "Auto create by file",
                            &TMailBoxForm::AutoCreateMenuClick);
    AutoCreateMenu->setVisible(false);
    PopupMenu1->addSeparator();
    PropertiesMenu = action(PopupMenu1, "PropertiesMenu", "Properties",
                            &TMailBoxForm::PropertiesMenuClick, QKeySequence(Qt::Key_F2));
    PropertiesMenu->setIcon(formkit::themeIcon("document-properties"));
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(at));
    });

    LegendPopupMenu = new QMenu(this);
    LegendPopupMenu->setObjectName("LegendPopupMenu");
    Hide1 = action(LegendPopupMenu, "Hide1", "Hide", &TMailBoxForm::LegendMenuClick);
    connect(LegendListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        LegendPopupMenu->popup(LegendListView->viewport()->mapToGlobal(at));
    });

    DragDropMenu = new QMenu(this);
    DragDropMenu->setObjectName("DragDropMenu");
    Copy1 = action(DragDropMenu, "Copy1", "Copy", &TMailBoxForm::Copy1Click);
    Move1 = action(DragDropMenu, "Move1", "Move", &TMailBoxForm::Move1Click);
}

bool TMailBoxForm::isAccessible(const CMailBoxNode* mailbox) const {
    return !mailbox || !(mailbox->SecurityFlags & kSecPassword) || mailbox->LogOnMoment != 0;
}

void TMailBoxForm::PopupMenu1Popup() {
    UseAlternateShadeMenu->setChecked(shade_);
    StopAudioNotificationMenu->setVisible(false);
    TMailBoxTreeItem* selected = TreeView1->Selected();
    CMailBoxNode* mailbox = selected ? selected->MailBox() : nullptr;
    const bool accessible = isAccessible(mailbox);
    if (mailbox) {
        ExclusivelyActiveMenu->setChecked(!exclusiveGuid_.empty() &&
                                          mailbox->GUID == exclusiveGuid_);
        if (mailbox->UnreadCount > 0 && mailbox->AlertMsg.USE) {
            StopAudioNotificationMenu->setVisible(true);
            StopAudioNotificationMenu->setChecked(mailbox->AlertStopped);
        }
    }
    New1->setEnabled(accessible);
    NewMailBoxMenu->setEnabled(accessible);
    if (static_cast<int>(TreeView1->AllItems().size()) < 2) {
        ExclusivelyActiveMenu->setEnabled(false);
        exclusiveGuid_.clear();
    } else {
        ExclusivelyActiveMenu->setEnabled(true);
    }
    if (mailbox && accessible) {
        LogOffMenu->setVisible(!LogOutButton->isHidden());
        PropertiesMenu->setEnabled(true);
        DeleteMenu->setEnabled(true);
        CopyMenu->setEnabled(true);
        PasteMenu->setEnabled(tree_ && tree_->FindByGUID(copiedGuid_) != nullptr);
        ForceToVoiceMailNow->setEnabled(send(MailBoxFormEvent::CanForceCall, "") != 0);
    } else {
        LogOffMenu->setVisible(false);
        PropertiesMenu->setEnabled(false);
        DeleteMenu->setEnabled(false);
        CopyMenu->setEnabled(false);
        PasteMenu->setEnabled(false);
        ForceToVoiceMailNow->setEnabled(false);
    }
    SortByNameMenu->setChecked(sortMode_ == kSortByName);
    SortByKeyMenu->setChecked(sortMode_ == kSortByKey);
}

// --- Window: tree events -------------------------------------------------------------------------

TMailBoxTreeItem* TMailBoxForm::itemOf(const CMailBoxNode* mailbox) const {
    if (!mailbox) return nullptr;
    for (TMailBoxTreeItem* item : TreeView1->AllItems())
        if (item->MailBox() == mailbox) return item;
    return nullptr;
}

void TMailBoxForm::TreeView1Change(TMailBoxTreeItem* item) {
    if (loading_ || !tree_ || !item) return;
    if (!PasswordOK(item, false)) return;
    CMailBoxNode* mailbox = item->MailBox();
    if (!mailbox) return;
    tree_->SetCurrentPicture(mailbox->PictureIndex);
    selectedGuid_ = item == TreeView1->TopItem() ? std::string() : mailbox->GUID;
    send(MailBoxFormEvent::MailBoxSelected, selectedGuid_, mailbox);
}

int TMailBoxForm::TreeView1Compare(const TMailBoxTreeItem* a, const TMailBoxTreeItem* b) const {
    const CMailBoxNode* x = a ? a->MailBox() : nullptr;
    const CMailBoxNode* y = b ? b->MailBox() : nullptr;
    if (!x || !y) return 0;
    const std::string* l = nullptr;
    const std::string* r = nullptr;
    if (sortMode_ == kSortByName) {
        l = &x->Name;
        r = &y->Name;
    } else if (sortMode_ == kSortByKey) {
        l = &x->ToActivate;
        r = &y->ToActivate;
    } else {
        return 0;
    }
    const int c = l->compare(*r);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TMailBoxForm::SortTree() {
    QSignalBlocker block(TreeView1);
    TreeView1->sortItems(0, Qt::AscendingOrder);
}

void TMailBoxForm::TreeView1DblClick() {
    if (ForceToVoiceMailNow->isEnabled()) ForceToVoiceMailNow->trigger();
}

void TMailBoxForm::TreeView1KeyPress(char key) {
    if (key == 'p') ShowHelp("Mailbox_Tree_View");
}

bool TMailBoxForm::TreeView1MouseDown(TMailBoxTreeItem* item) {
    // A protected mailbox is selected only once its password was given.
    return !item || item == TreeView1->Selected() || PasswordOK(item, false);
}

void TMailBoxForm::deleteItem(TMailBoxTreeItem* item) {
    if (!item) return;
    if (!loading_ && tree_) {
        // A deleted mailbox must not go on reminding of its messages.
        std::vector<std::string> guids;
        auto walk = [&guids](auto& self, QTreeWidgetItem* i) -> void {
            if (CMailBoxNode* m = static_cast<TMailBoxTreeItem*>(i)->MailBox())
                guids.push_back(m->GUID);
            for (int c = 0; c < i->childCount(); ++c)
                self(self, i->child(c));
        };
        walk(walk, item);
        if (CPlayOrSayQue* queue = PlayOrSayQue())
            for (const std::string& guid : guids)
                queue->RemoveByKey(guid);
        // Calls must not go on being routed to a mailbox that is gone.
        if (std::find(guids.begin(), guids.end(), exclusiveGuid_) != guids.end())
            exclusiveGuid_.clear();
        tree_->DeleteMailbox(item->Data());
    }
    bool selectedGoes = false;
    for (QTreeWidgetItem* p = TreeView1->currentItem(); p && !selectedGoes; p = p->parent())
        selectedGoes = p == item;
    {
        QSignalBlocker block(TreeView1);
        delete item;
    }
    // The selection moved on without a change event: the owner must not keep routing to the
    // mailbox that is gone.
    if (selectedGoes && !loading_) TreeView1Change(TreeView1->Selected());
}

// --- Window: commands ----------------------------------------------------------------------------

void TMailBoxForm::newMailbox(bool below) {
    if (!tree_) return;
    TMailBoxTreeItem* selected = below ? TreeView1->Selected() : nullptr;
    // Below a protected mailbox only after its password: the new mailbox's log-on without a
    // prompt would otherwise log its parent on.
    if (selected && !PasswordOK(selected, false)) return;
    CTreeNode* node = tree_->NewMailbox(selected ? selected->Data() : nullptr);
    auto* item = static_cast<TMailBoxTreeItem*>(tree_->AddToTreeView(TreeView1, node));
    if (!item) {
        tree_->DeleteMailbox(node);
        return;
    }
    if (item->parent()) item->parent()->setExpanded(true);
    if (below) TreeView1->setCurrentItem(item);
    CMailBoxNode* mailbox = item->MailBox();
    const std::string guid = mailbox ? mailbox->GUID : std::string();
    CMailBoxNodes* tree = tree_.get();
    if (EditProperties(item)) {
        PasswordOK(item, true);
        if (below)
            item->setText(0, QString::fromStdString(mailbox->Name));
        else
            item->setText(0, QString::fromStdString(mailbox->Name + " (" +
                                                    std::to_string(mailbox->UnreadCount) + ")"));
        SortTree();
    } else if (tree_.get() == tree && tree_->FindByGUID(guid) == mailbox) {
        deleteItem(item);
    }
}

void TMailBoxForm::NewMailBoxMenuClick() {
    newMailbox(true);
}

void TMailBoxForm::NewMainMailboxMenuClick() {
    newMailbox(false);
}

void TMailBoxForm::DeleteMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    if (!tree_ || !selected) return;
    const std::string guid = selected->MailBox() ? selected->MailBox()->GUID : std::string();
    // The row may be gone once a question or prompt has waited: it is found again by its
    // mailbox, and only while it is still the selected one.
    auto stillSelected = [this, &guid]() -> TMailBoxTreeItem* {
        TMailBoxTreeItem* row = tree_ ? itemOf(tree_->FindByGUID(guid)) : nullptr;
        return row && row == TreeView1->Selected() ? row : nullptr;
    };
    if (AskYesNo("Delete this mailbox?")) {
        selected = stillSelected();
        if (!selected || !PasswordOK(selected, false)) return;
        selected = stillSelected();
        if (!selected) return;
        deleteItem(selected);
        if (TreeView1->topLevelItemCount() == 0) {
            ShowPlainBox("A new main mailbox will be created.", "", kBoxSystemModal);
            CTreeNode* node = tree_->NewMailbox(nullptr);
            if (auto* item = static_cast<TMailBoxTreeItem*>(tree_->AddToTreeView(TreeView1, node)))
                TreeView1->setCurrentItem(item);
        }
        SaveMailBoxes();
    }
    UpdateTreeImages();
}

void TMailBoxForm::PropertiesMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    if (!tree_ || !selected) return;
    if (PasswordOK(selected, false) && EditProperties(selected)) {
        if (CMailBoxNode* mailbox = selected->MailBox())
            selected->setText(0, QString::fromStdString(mailbox->Caption()));
        Panel2->hide();
        SortTree();
        CheckGreetings();
    }
}

void TMailBoxForm::CopyMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    CMailBoxNode* mailbox = selected ? selected->MailBox() : nullptr;
    copiedGuid_ = mailbox ? mailbox->GUID : std::string();
}

void TMailBoxForm::PasteMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    CMailBoxNode* source = tree_ ? tree_->FindByGUID(copiedGuid_) : nullptr;
    if (!selected || !source) return;
    CTreeNode* node = tree_->NewMailbox(selected->Data());
    CMailBoxNode* copy = CMailBoxNodes::MailboxOf(node);
    const std::string guid = copy->GUID;
    copy->Assign(*source);
    copy->GUID = guid; // the one the tree's index knows
    copy->Name = "Copy of " + source->Name;
    copy->RemoveLinkedGUID(kListMsgGUID, source->GUID);
    copy->AddLinkedGUID(kListMsgGUID, copy->GUID);
    copy->RemoveLinkedGUID(kListCopyTo, source->GUID);
    copy->AddLinkedGUID(kListCopyTo, copy->GUID);
    SaveMailBoxes();
    auto* item = static_cast<TMailBoxTreeItem*>(tree_->AddToTreeView(TreeView1, node));
    if (!item) return;
    if (item->parent()) item->parent()->setExpanded(true);
    SortTree();
    TreeView1->setCurrentItem(item);
}

void TMailBoxForm::ExclusivelyActiveMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    CMailBoxNode* mailbox = selected ? selected->MailBox() : nullptr;
    if (!mailbox || !PasswordOK(selected, false)) return;
    if (!exclusiveGuid_.empty() && exclusiveGuid_ == mailbox->GUID)
        exclusiveGuid_.clear();
    else
        exclusiveGuid_ = mailbox->GUID;
    UpdateTreeImages();
}

void TMailBoxForm::StopAudioNotificationMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    CMailBoxNode* mailbox = selected ? selected->MailBox() : nullptr;
    if (!mailbox || !PasswordOK(selected, false)) return;
    mailbox->AlertStopped = !mailbox->AlertStopped;
    UpdateAlert(mailbox, true);
}

void TMailBoxForm::ColorMenuClick() {
    QColor color = TreeView1->palette().color(QPalette::Base);
    if (!mailboxform::ChooseColor(this, color)) return;
    QPalette palette = TreeView1->palette();
    palette.setColor(QPalette::Base, color);
    TreeView1->setPalette(palette);
    ApplyListLook();
}

void TMailBoxForm::FontMenuClick() {
    CFontX fonts;
    fonts.Profile = Profile;
    fonts.ValueName = "MBTree";
    StoredFont current;
    if (StoredFont* stored = fonts.GetFont("MBTree")) current = *stored;
    std::optional<StoredFont> chosen = fonts.ChooseFont(current, true, this);
    if (!chosen) return;
    TreeView1->setFont(chosen->ToQFont());
    QPalette palette = TreeView1->palette();
    palette.setColor(QPalette::Text, chosen->ToQColor());
    TreeView1->setPalette(palette);
    ApplyListLook();
}

void TMailBoxForm::UseAlternateShadeMenuClick() {
    shade_ = !shade_;
    settings().WriteString("MBShade", shade_ ? "1" : "0");
    ApplyListLook();
}

void TMailBoxForm::LegendMenuClick() {
    LegendMenu->setChecked(!LegendMenu->isChecked());
    settings().WriteString("ShowLegend", LegendMenu->isChecked() ? "1" : "0");
    UpdateLegend();
}

void TMailBoxForm::SortByNameMenuClick() {
    sortMode_ = kSortByName;
    SortTree();
}

void TMailBoxForm::SortByKeyMenuClick() {
    sortMode_ = kSortByKey;
    SortTree();
}

void TMailBoxForm::TestMenuClick() {
    send(MailBoxFormEvent::TestMailBox, selectedGuid_);
}

void TMailBoxForm::ForceToVoiceMailNowClick() {
    send(MailBoxFormEvent::ForceCallHere, selectedGuid_);
}
