// The phone book frame: editing, adding and deleting entries, folders and common folders.

#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/contacttreeframe_p.h"
#include "contacts/getnewname.h"
#include "contacts/hooks.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"

#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using contactframe::OwnChange;
using contactframe::q;

namespace {

// What the entry dialog edits, from the working copy back into the record.
void writeBack(CContact* target, const CContact& edited) {
    // Field by field, because ThisGUID and Group.GUID must stay the record's own: the first is how
    // it is found again, the second names the folder it belongs to.
    target->CName = edited.CName;
    target->Number = edited.Number;
    target->RealName = edited.RealName;
    target->Sound.Assign(edited.Sound);
    target->Greeting = edited.Greeting;
    target->Key = edited.Key;
    target->Action = edited.Action;
    target->Ring = edited.Ring;
    target->GUID = edited.GUID;
    target->Group.GRPS = edited.Group.GRPS;
    target->ID = edited.ID;
}

} // namespace

// --- Editing -------------------------------------------------------------------------------------

bool TContactTreeFrame::EditContact(CContact* entry) {
    if (!entry) return false;
    // A lookup's temporary copy stands for the entry it matched; it may go at any time.
    CContact* record = entry->Source ? entry->Source : entry;
    // Copied by value, since the record may be gone when the dialog closes.
    const std::string id = record->ThisGUID;
    // Decides what happens after the dialog: a record of the store is looked up again by id, while
    // one outside it, such as a new entry's template, belongs to the caller and is written to
    // directly.
    const bool inStore = store_ && store_->FindNode(record) != nullptr;
    // Set on the record before the copy is made, so the working copy carries the same number and
    // writeBack returns it unchanged.
    if (record->ID == 0) record->ID = static_cast<std::int32_t>(platform::clock().unixTime());

    // The dialog edits a copy: callers, automation and the other frames keep running while it
    // waits, and may change or delete the record meanwhile.
    CContact work(record);
    work.ThisGUID = id;
    std::unique_ptr<TGetNewName> dialog = std::make_unique<TGetNewName>(this);
    dialog->Profile = profile_;
    dialog->Speech = speech_;
    dialog->Entry = &work;
    dialog->Prepare();
    const int result = RunDialog ? RunDialog(dialog.get()) : ExecModal(dialog.get());
    dialog.reset();
    if (result != QDialog::Accepted) return false;

    CContact* target = record;
    if (inStore) {
        // The pointer from before the dialog is not used here, as it may be dangling; only the id
        // is still good.
        target = store_ ? store_->FindByGuid(id) : nullptr;
        if (!target) {
            ShowMsgBox("This entry was deleted while it was being edited. Your changes were not "
                       "saved.",
                       0, "OK", MsgBoxDefault::Ok, "");
            return false;
        }
    }
    writeBack(target, work);
    // A member keeps what its folder imposes, whoever opened it.
    if (target->IsMember() && store_) {
        // Group.GUID is the ThisGUID of the folder's record. When that is not found or is no
        // longer a common folder, null is passed.
        const CContact* folder = store_->FindByGuid(target->Group.GUID);
        ApplyCommonFolder(target, folder && folder->IsCommonFolder() ? folder : nullptr);
    }
    // Null when the list does not show the entry, as with a template or an entry of another
    // folder; the row and the conflicts are then left alone.
    QTreeWidgetItem* row = RowOf(target);
    {
        OwnChange own(ownChanges_);
        if (store_) store_->Reindex(target);
        if (row) RefreshRow(row);
    }
    save();
    if (row) UpdateConflicts();
    return true;
}

void TContactTreeFrame::EditItem(QTreeWidgetItem* row) {
    CContact* entry = EntryOf(row);
    if (!entry || !store_) return;
    // Kept for the same reason as in EditContact: after the dialog, neither the entry nor its row
    // can be relied on, so both are looked up afresh. The call to changed() is made here because
    // EditContact does not make it.
    const std::string id = entry->ThisGUID;
    if (!EditContact(entry)) return;
    CContact* edited = store_->FindByGuid(id);
    if (!edited) return;
    if (QTreeWidgetItem* shown = RowOf(edited)) RefreshRow(shown);
    UpdateConflicts();
    changed();
}

// --- Adding --------------------------------------------------------------------------------------

CContact* TContactTreeFrame::AddEntry(CTreeNode* folder, CContact* templ) {
    if (!store_ || !templ) return nullptr;
    const CContact* folderRecord = CContacts::RecordOf(folder);
    // Applied before the dialog opens, so the user already sees the values that the folder
    // imposes.
    if (folderRecord && folderRecord->IsCommonFolder()) ApplyCommonFolder(templ, folderRecord);
    // Nothing has been added to the store yet, so a cancelled dialog leaves no entry to take back.
    if (!EditContact(templ)) return nullptr;
    // The folder may have gone while the dialog was open.
    if (folder && folder != store_->Root() && !store_->Root()->FindParent(folder))
        folder = nullptr;
    CContact* entry = nullptr;
    {
        OwnChange own(ownChanges_);
        entry = store_->AddContact(folder, templ);
    }
    save();
    auto* row = new QTreeWidgetItem(LocalPhoneBookList);
    // The row must hold the store's record and not templ, which in the callers here is a local
    // variable that ends with their call.
    row->setData(0, CContacts::kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
    RefreshRow(row);
    LocalPhoneBookList->clearSelection();
    LocalPhoneBookList->setCurrentItem(row);
    row->setSelected(true);
    changed();
    return entry;
}

// The template only lives for this call. RealName and Key are preset here, while
// NewContactMenuClick leaves them as CContact's constructor set them.
void TContactTreeFrame::NewEntryClick() {
    CContact templ;
    templ.CName = "New Person";
    templ.RealName = "New Person";
    templ.Key = 0;
    templ.Number = TGetNewName::kBlankNumber;
    AddEntry(SelectedFolder(), &templ);
}

void TContactTreeFrame::NewContactMenuClick() {
    CContact templ;
    templ.CName = "New Caller";
    templ.Number = TGetNewName::kBlankNumber;
    AddEntry(SelectedFolder(), &templ);
}

CContact* TContactTreeFrame::AddContactToFolder(const std::string& folderName,
                                                const CContact* templ) {
    if (!store_) return nullptr;
    // AddEntry may change its template, both through the common folder's fields and through the
    // dialog, so the caller's const one is copied.
    CContact work(templ);
    std::string name = folderName;
    // With "" and a tree whose first folder is "Friends", name becomes "Friends" and that folder
    // is searched for. With an empty tree it stays "".
    if (name.empty())
        if (QTreeWidgetItem* first = TreeView1->topLevelItem(0)) name = first->text(0).toStdString();
    CTreeNode* folder = store_->FindFolder(name);
    if (!folder) {
        {
            OwnChange own(ownChanges_);
            // Made before the dialog opens, because AddEntry needs the node to file the entry
            // under.
            folder = store_->AddFolder(store_->Root(), name);
        }
        addTreeItem(folder, nullptr, false);
    }
    CContact* entry = AddEntry(folder, &work);
    if (!entry) return nullptr;
    save();
    // Selecting the folder lists it with the new entry.
    if (QTreeWidgetItem* item = TreeItemOf(store_->FindParent(store_->FindNode(entry))))
        TreeView1->setCurrentItem(item);
    else
        TreeView1->setCurrentItem(nullptr);
    return entry;
}

// --- Deleting entries ----------------------------------------------------------------------------

void TContactTreeFrame::DeleteContactMenuClick() {
    // One question covers the whole selection, however many rows it has; with none selected
    // nothing is asked.
    if (SelectedEntries().empty()) return;
    if (AskContactsQuestion("Are you sure you want to delete this record?")) DeleteSelected();
}

void TContactTreeFrame::DeleteSelected() {
    if (!store_) return;
    // The ids are collected before anything is deleted, because deleting can take away both the
    // records and the rows being walked through.
    std::vector<std::string> ids;
    int lastPosition = -1;
    for (int i = 0; i < LocalPhoneBookList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = LocalPhoneBookList->topLevelItem(i);
        if (!row->isSelected()) continue;
        if (const CContact* entry = EntryOf(row)) {
            ids.push_back(entry->ThisGUID);
            lastPosition = i;
        }
    }
    int deleted = 0;
    {
        OwnChange own(ownChanges_);
        for (const std::string& id : ids)
            if (CContact* entry = store_->FindByGuid(id); entry && store_->DeleteContact(entry))
                ++deleted;
    }
    // When every entry had already gone or was refused, there is nothing to save or report.
    if (deleted == 0) return;
    save();
    UpdateConflicts();
    changed();
    const int rows = LocalPhoneBookList->topLevelItemCount();
    if (rows == 0) return;
    // Selects the row that moved up into the last deleted one's place, or the new last row. With
    // rows 1 and 2 of five deleted, lastPosition is 2 and three rows remain, so row 2 is chosen;
    // with only row 4 deleted, min(4, 3) gives row 3.
    QTreeWidgetItem* next = LocalPhoneBookList->topLevelItem(std::min(lastPosition, rows - 1));
    LocalPhoneBookList->clearSelection();
    LocalPhoneBookList->setCurrentItem(next);
    next->setSelected(true);
}

// --- Folders ---------------------------------------------------------------------------------------

QTreeWidgetItem* TContactTreeFrame::addTreeItem(CTreeNode* folder, QTreeWidgetItem* levelOf,
                                                bool child) {
    // Setting text, data and flags would otherwise emit itemChanged, which is also how a finished
    // rename shows itself.
    const QSignalBlocker block(TreeView1);
    // With child set, the item goes inside levelOf, otherwise beside it. If levelOf is "Work"
    // inside "Office", true puts the new item in "Work" and false puts it in "Office". A null
    // parent means the top level, which covers a top-level levelOf and none at all.
    QTreeWidgetItem* parent = child ? levelOf : (levelOf ? levelOf->parent() : nullptr);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView1);
    item->setText(0, q(folder->GetName()));
    const CContact* record = CContacts::RecordOf(folder);
    item->setData(0, CContacts::kStateImageRole, record && record->IsCommonFolder() ? 1 : 0);
    item->setData(0, CContacts::kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(folder)));
    // Items are not editable by default, and without that flag the editItem calls after making a
    // folder would open no editor.
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    if (parent) parent->setExpanded(true);
    return item;
}

void TContactTreeFrame::NewFolderMenuClick() {
    if (!store_) return;
    QTreeWidgetItem* current = TreeView1->currentItem();
    CTreeNode* folder = nullptr;
    {
        OwnChange own(ownChanges_);
        // The store gets the current folder's node and the tree gets its item, so both place the
        // new folder from the same starting point and stay in step.
        folder = store_->AddFolder(NodeOf(current), "New Folder");
    }
    addTreeItem(folder, current, false);
    save();
}

void TContactTreeFrame::NewChildFolderMenuClick() {
    if (!store_) return;
    CTreeNode* selected = SelectedFolder();
    CTreeNode* folder = nullptr;
    {
        OwnChange own(ownChanges_);
        folder = store_->AddChildFolder(selected, "New Folder");
    }
    QTreeWidgetItem* item = addTreeItem(folder, TreeItemOf(selected), true);
    TreeView1->scrollToItem(item);
    // Saved under the provisional name first. The name typed in the editor opened below arrives
    // later in FolderRenamed, which saves again.
    save();
    TreeView1->editItem(item);
}

void TContactTreeFrame::FolderRenamed(QTreeWidgetItem* item) {
    // Item changes made while the tree is being refilled are not renames by the user.
    if (refilling_ || !store_) return;
    CTreeNode* node = NodeOf(item);
    // The item may still hold a node that is no longer below the root; such a node must not be
    // touched.
    if (!node || !store_->Root()->FindParent(node)) return;
    const std::string name = item->text(0).toStdString();
    // An edit that ends with the same name causes no write.
    if (name == node->GetName()) return;
    node->SetName(name);
    // SetName works on the node alone, so the store has to be told that it now differs from its
    // file.
    store_->SetModified(true);
    // Written at once: the other frames refill from the store's next change.
    save();
}

void TContactTreeFrame::DeleteFolderClick() {
    if (!store_) return;
    CTreeNode* node = NodeOf(TreeView1->currentItem());
    if (!node) return;
    if (!AskContactsQuestion("Are you sure you want to delete this folder?")) return;
    // Emptied before the deletion, since the rows hold the addresses of records that may go with
    // the folder.
    LocalPhoneBookList->clear();
    {
        OwnChange own(ownChanges_);
        store_->DeleteNode(node);
    }
    save();
    if (TreeView1->topLevelItemCount() == 0) {
        // With the last folder gone there is no path to select again, hence the empty one.
        refillKeeping({});
        UpdateConflicts();
    }
    changed();
}

void TContactTreeFrame::PrepareTreeMenu() {
    const CContact* record = CContacts::RecordOf(NodeOf(TreeView1->currentItem()));
    // A folder without a record counts as normal. For a common folder the menu offers its
    // properties and the conversion, but no new folder beside or inside it.
    const bool common = record && record->IsCommonFolder();
    Properties1->setVisible(common);
    ConvertToNormalGroup1->setVisible(common);
    NewFolderMenu->setEnabled(!common);
    NewChildFolderMenu->setEnabled(!common);
}

// --- Common folders ----------------------------------------------------------------------------

void TContactTreeFrame::CommonFolderClick() {
    if (!store_) return;
    CContact record;
    record.CName = "New Common Group";
    record.SetCommonFolder(true);
    // The record is not in the store, so the accepted values are written straight into this local
    // one, and a cancel leaves the store untouched.
    if (!EditContact(&record)) return;
    CTreeNode* folder = nullptr;
    {
        OwnChange own(ownChanges_);
        // A top-level folder, and its item at the top level with it.
        folder = store_->AddFolder(nullptr, record.CName);
        // The record is what makes the folder common; until it is set, this is a plain folder. It
        // must be set before addTreeItem, which reads it to choose the state image.
        store_->SetFolderRecord(folder, &record);
    }
    QTreeWidgetItem* item = addTreeItem(folder, nullptr, false);
    TreeView1->scrollToItem(item);
    save();
    TreeView1->editItem(item);
}

void TContactTreeFrame::PropertiesClick() {
    if (!store_) return;
    CTreeNode* folder = NodeOf(TreeView1->currentItem());
    if (!folder) return;
    CContact* record = CContacts::RecordOf(folder);
    CContact made;
    made.SetCommonFolder(true);
    // A folder without a record is edited through the blank common record above, which is attached
    // only once the dialog is accepted.
    const bool fresh = record == nullptr;
    if (!EditContact(fresh ? &made : record)) return;
    if (!store_->Root()->FindParent(folder)) return; // gone while the dialog was open
    {
        OwnChange own(ownChanges_);
        if (fresh) record = store_->SetFolderRecord(folder, &made);
        // Read from the folder again, because the pointer from before the dialog may be out of
        // date. If there is none, the loop below does nothing.
        record = CContacts::RecordOf(folder);
        for (int i = 0; record && i < folder->ChildCount(); ++i) {
            CTreeNode* child = folder->GetChild(i);
            // Only entries directly in this folder take its fields; subfolders and their entries
            // are left as they are.
            if (CContacts::IsFolder(child)) continue;
            if (CContact* entry = CContacts::RecordOf(child)) {
                ApplyCommonFolder(entry, record);
                // The imposed fields may be ones the store looks entries up by, so each entry is
                // indexed again after the change.
                store_->Reindex(entry);
            }
        }
    }
    FillList(folder);
    save();
    UpdateConflicts();
}

void TContactTreeFrame::ConvertToNormalGroupClick() {
    if (!store_) return;
    CTreeNode* folder = NodeOf(TreeView1->currentItem());
    CContact* record = CContacts::RecordOf(folder);
    if (!folder || !record) return;
    // The flag goes first, then null is applied to the folder's record and to each entry directly
    // in it, so none is treated as belonging to a common folder.
    record->SetCommonFolder(false);
    ApplyCommonFolder(record, nullptr);
    for (int i = 0; i < folder->ChildCount(); ++i) {
        CTreeNode* child = folder->GetChild(i);
        if (CContacts::IsFolder(child)) continue;
        if (CContact* entry = CContacts::RecordOf(child)) ApplyCommonFolder(entry, nullptr);
    }
    {
        OwnChange own(ownChanges_);
        // Must come before LoadPhoneBook, which reads the file again: without this save the
        // conversion would be lost in the reload.
        store_->Save();
    }
    LoadPhoneBook(path_);
}
