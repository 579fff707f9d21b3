// The phone book frame: dragging entries onto folders and folders onto folders.

#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/contacttreeframe_p.h"
#include "contacts/hooks.h"
#include "foundation/core/xmlwrap.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>

using contactframe::OwnChange;

// Carries dragged entries by their ThisGUID instead of by address, so an entry deleted during a
// drag is simply not found. A drop parks its target and ids in dropFolder_ and dropIds_, and
// DropListItems takes them from there, looks each id up again and copies or moves the entry.
// Folder drags go through moveFolder instead, which leaves the move to the store and then refills
// the tree.
QMimeData* TContactTreeFrame::RowsMimeData(const QList<QTreeWidgetItem*>& rows) const {
    QByteArray ids;
    for (const QTreeWidgetItem* row : rows)
        if (const CContact* entry = EntryOf(row)) ids += QByteArray::fromStdString(entry->ThisGUID) + '\n';
    auto* data = new QMimeData;
    data->setData(kContactsMime, ids);
    return data;
}

// popup() returns at once, so the two fields must hold the drop until a choice is made.
void TContactTreeFrame::dropOnTree(QTreeWidgetItem* target, const std::vector<std::string>& ids,
                                   const QPoint& globalPos) {
    dropFolder_ = NodeOf(target);
    dropIds_ = ids;
    PopupMenu2->popup(globalPos);
}

void TContactTreeFrame::DropRowsOn(QTreeWidgetItem* target, bool copy) {
    std::vector<std::string> ids;
    for (const CContact* entry : SelectedEntries())
        ids.push_back(entry->ThisGUID);
    dropFolder_ = NodeOf(target);
    dropIds_ = std::move(ids);
    (copy ? DropCopyMenu : DropMoveMenu)->trigger();
}

void TContactTreeFrame::DropListItems(bool copy) {
    CTreeNode* folder = dropFolder_;
    // Taken out and cleared first, so the same drop cannot be carried out twice.
    const std::vector<std::string> ids = std::move(dropIds_);
    dropFolder_ = nullptr;
    dropIds_.clear();
    if (!store_ || !folder) return;
    const CContact* folderRecord = CContacts::RecordOf(folder);
    // A normal folder is treated like one without a record: ApplyCommonFolder gets null.
    if (folderRecord && !folderRecord->IsCommonFolder()) folderRecord = nullptr;
    {
        OwnChange own(ownChanges_);
        for (const std::string& id : ids) {
            CContact* entry = store_->FindByGuid(id);
            CTreeNode* node = store_->FindNode(entry);
            CTreeNode* parent = node ? store_->FindParent(node) : nullptr;
            if (!entry || !parent) continue;
            if (copy) {
                // The copy takes the folder's fields; the dragged entry stays as it was.
                CContact* made = store_->AddContact(folder, entry);
                ApplyCommonFolder(made, folderRecord);
                CTreeNode* madeNode = store_->FindNode(made);
                // Filed again through InsertChild, as a move is, so copies and moves are placed
                // alike.
                folder->RemoveChild(madeNode);
                folder->InsertChild(madeNode);
                store_->Reindex(made);
            } else {
                ApplyCommonFolder(entry, folderRecord);
                // Only an entry that is already this folder's first child stays where it is.
                if (parent != folder || folder->GetChild(0) != node) {
                    parent->RemoveChild(node);
                    folder->InsertChild(node);
                }
                store_->Reindex(entry);
            }
        }
    }
    if (QTreeWidgetItem* item = TreeItemOf(folder)) {
        TreeView1->setCurrentItem(item);
        // Listed explicitly, since choosing the already current item emits no change signal.
        FillList(folder);
    }
    save();
    UpdateConflicts();
    changed();
}

void TContactTreeFrame::moveFolder(QTreeWidgetItem* dragged, QTreeWidgetItem* target) {
    if (!store_) return;
    bool moved = false;
    {
        OwnChange own(ownChanges_);
        moved = store_->MoveFolder(dragged, target);
    }
    if (!moved) return;
    save();
    refillKeeping(folderPath(SelectedFolder()));
}
