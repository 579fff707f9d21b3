// The mailbox window's drag and drop (calls from the incoming list, mailboxes inside the tree),
// the imports of older data and the mailboxes made from a folder of wave files.

#include "mailbox/mailboxform.h"

#include "foundation/core/convertxml.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "mailbox/callrecords.h"
#include "platform/paths.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mailboxform {
std::string ChooseFile(QWidget* owner, const MailBoxFileRequest& request);
std::unique_ptr<MailboxImportDialog> MakeImportForm();
} // namespace mailboxform

namespace {

// "pid:window:GUID": a mailbox drag is only taken by the window it started in.
std::string mailboxDragToken(const TMailBoxForm* form) {
    // The process id tells two running copies of the program apart, the form's address two windows
    // in one process. For process 4242 and a form at address 16 the token is "4242:16:", and the
    // closing colon keeps it from matching a longer number that starts with the same digits.
    return std::to_string(::getpid()) + ":" +
           std::to_string(reinterpret_cast<std::uintptr_t>(form)) + ":";
}

std::string draggedGuid(const TMailBoxForm* form, const QMimeData* data) {
    if (!data || !data->hasFormat(kMailboxMimeType)) return {};
    // The GUID is whatever follows the token. A text shorter than the token compares unequal, so
    // substr is only reached when the whole prefix is there. An empty result means a drag this
    // window doesn't take.
    const std::string text = data->data(kMailboxMimeType).toStdString();
    const std::string token = mailboxDragToken(form);
    if (text.compare(0, token.size(), token) != 0) return {};
    return text.substr(token.size());
}

bool isSameOrBelow(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    // The walk starts at the item itself, so a row counts as below itself. A null item or a null
    // ancestor gives false.
    for (const QTreeWidgetItem* p = item; p; p = p->parent())
        if (p == ancestor) return true;
    return false;
}

// Creates the file only when no file of that name exists; true when it was made here.
bool createExclusive(const std::string& path) {
    // O_EXCL makes the existence test and the creation one step, so two callers can't both get the
    // same name. The new file is empty and only its owner may read or write it.
    int fd =
        ::open(platform::diskPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // On failure nothing else is called here, so errno still tells the caller why open refused;
    // CopyOrMoveMessages tries another name only for EEXIST.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

QMimeData* NewCallRecordsMimeData(const std::vector<std::int32_t>& ids) {
    std::string text;
    // Ids are written as decimal text with single spaces between them: 12, 15 and 9 become "12 15
    // 9". CallRecordIds splits at the same space, so both must change together.
    for (std::int32_t id : ids) {
        if (!text.empty()) text += ' ';
        text += std::to_string(id);
    }
    auto* data = new QMimeData;
    data->setData(kCallRecordsMimeType, QByteArray::fromStdString(text));
    return data;
}

std::vector<std::int32_t> CallRecordIds(const QMimeData* data) {
    std::vector<std::int32_t> ids;
    if (!data || !data->hasFormat(kCallRecordsMimeType)) return ids;
    const QList<QByteArray> parts = data->data(kCallRecordsMimeType).split(' ');
    for (const QByteArray& part : parts) {
        // A part that is no number, or doesn't fit an int, is skipped and the rest are still read.
        // Empty data splits into one empty part and so yields no ids.
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (ok) ids.push_back(id);
    }
    return ids;
}

QMimeData* NewMailboxMimeData(const TMailBoxForm* form, const std::string& guid) {
    auto* data = new QMimeData;
    data->setData(kMailboxMimeType, QByteArray::fromStdString(mailboxDragToken(form) + guid));
    return data;
}

// --- Tree view drag and drop ---------------------------------------------------------------------

QStringList TMailBoxTreeWidget::mimeTypes() const {
    return {QString(kMailboxMimeType), QString(kCallRecordsMimeType)};
}

QMimeData* TMailBoxTreeWidget::mimeData(const QList<QTreeWidgetItem*>& items) const {
    // Only the first item is used, as one drag carries one mailbox. A null result makes startDrag
    // give up before a drag exists.
    if (items.isEmpty()) return nullptr;
    CMailBoxNode* mailbox = static_cast<TMailBoxTreeItem*>(items.front())->MailBox();
    if (!mailbox) return nullptr;
    return NewMailboxMimeData(form_, mailbox->GUID);
}

void TMailBoxTreeWidget::startDrag(Qt::DropActions) {
    TMailBoxTreeItem* item = Selected();
    if (!item) return;
    QMimeData* data = mimeData({item});
    if (!data) return;
    // The drop moves the mailbox itself; whatever the drag answers, the view must not take
    // the dragged row out as a plain item view would.
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, so it isn't deleted here.
    drag->setMimeData(data);
    // 32 by 16 pixels holds the row's two 16-pixel slots, state and picture, side by side.
    drag->setPixmap(item->icon(0).pixmap(32, 16));
    // This waits until the drag ends. Its answer is dropped on purpose, since the tree has already
    // been changed by the drop handler.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void TMailBoxTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Entering only tests the format; whether the row under the mouse can take the drop is decided
    // on each move.
    if (data && (data->hasFormat(kMailboxMimeType) || data->hasFormat(kCallRecordsMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMailBoxTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (form_->TreeView1DragOver(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMailBoxTreeWidget::dropEvent(QDropEvent* event) {
    const QPoint point = event->position().toPoint();
    // The drop is tested at its own position, with the same rule the moves used, before anything
    // is changed.
    if (!form_->TreeView1DragOver(event->mimeData(), point)) {
        event->ignore();
        return;
    }
    // Answering "copy" tells the source that nothing was moved away, so it has no reason to remove
    // its rows. For calls the real choice between copying and moving comes later, from the menu.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    form_->TreeView1DragDrop(event->mimeData(), point);
}

// --- Window: drag and drop -----------------------------------------------------------------------

bool TMailBoxForm::TreeView1DragOver(const QMimeData* data, const QPoint& point) {
    if (!tree_ || !data) return false;
    TMailBoxTreeItem* target = TreeView1->ItemAtPoint(point);
    if (!target || !target->MailBox()) return false;
    // Calls may land on any row that has a mailbox, provided at least one id can be read.
    if (data->hasFormat(kCallRecordsMimeType)) return !CallRecordIds(data).empty();
    const std::string guid = draggedGuid(this, data);
    if (guid.empty()) return false;
    TMailBoxTreeItem* dragged = itemOf(tree_->FindByGUID(guid));
    // Onto itself or one of its own sub mailboxes the subtree would leave the tree.
    return dragged && !isSameOrBelow(target, dragged);
}

void TMailBoxForm::TreeView1DragDrop(const QMimeData* data, const QPoint& point) {
    if (!tree_ || !data) return;
    if (data->hasFormat(kCallRecordsMimeType)) {
        // The mime data doesn't outlive the drop and popup returns at once, so the ids and the
        // point are kept in the form. CopyOrMoveMessages picks them up when a menu entry is
        // chosen.
        dropPoint_ = point;
        droppedIds_ = CallRecordIds(data);
        DragDropMenu->popup(TreeView1->viewport()->mapToGlobal(point));
        return;
    }
    const std::string guid = draggedGuid(this, data);
    TMailBoxTreeItem* target = TreeView1->ItemAtPoint(point);
    TMailBoxTreeItem* dragged = itemOf(tree_->FindByGUID(guid));
    if (!target || !dragged || isSameOrBelow(target, dragged)) return;
    // A refused move ends here: nothing is sorted, saved or reported.
    if (!tree_->MoveMailbox(TreeView1, dragged, target)) return;
    SortTree();
    SaveMailBoxes();
    send(MailBoxFormEvent::MailBoxSelected, selectedGuid_);
    send(MailBoxFormEvent::SaveHistory, "");
}

void TMailBoxForm::CopyOrMoveMessages(bool copy) {
    // The ids are taken out of the form first, so each drop is carried out at most once, even when
    // the target turns out to be missing.
    const std::vector<std::int32_t> ids = std::move(droppedIds_);
    droppedIds_.clear();
    TMailBoxTreeItem* targetItem = TreeView1->ItemAtPoint(dropPoint_);
    CMailBoxNode* target = targetItem ? targetItem->MailBox() : nullptr;
    CCallRecordList* records = ProcessCallRecords();
    if (!target || !records) return;

    // The records first, so that removing rows during the walk cannot skip any.
    std::vector<CallRecordNode*> sources;
    for (std::int32_t id : ids) {
        // Ids without a record are dropped, and an id that was sent twice gives one source, so a
        // message isn't copied twice.
        CallRecordNode* node = records->FindById(id);
        if (node && std::find(sources.begin(), sources.end(), node) == sources.end())
            sources.push_back(node);
    }

    // Numbering starts from the current time in seconds. Each copy then moves the counter to its
    // own id, so the next search begins one above it: after 1700000001 it asks from 1700000002.
    std::int32_t counter = static_cast<std::int32_t>(platform::clock().unixTime());
    for (CallRecordNode* source : sources) {
        if (!records->NodeOf(&source->Record)) continue; // gone meanwhile
        // A message already in the target mailbox is left alone, for a move as well as for a copy.
        if (RXCALL::FieldText(source->Record.MailBoxGUID) == target->GUID) continue;

        // The copy is a full duplicate placed right behind its source; only the mailbox, the id
        // and, where there is a recording, the file path are changed afterwards.
        CallRecordNode* copyNode = records->InsertAfter(source);
        if (!copyNode) continue;
        copyNode->Record = source->Record;
        copyNode->InPhoneBook = source->InPhoneBook;
        RXCALL::SetField(copyNode->Record.MailBoxGUID, target->GUID);

        // Ids come from the list's allocator, and the copy's file is made only where no file
        // is: neither may meet another record's id or recording.
        const std::string file = RXCALL::FieldText(source->Record.MessageFile);
        const bool hasFile = !file.empty() && CTFile::FileExists(file);
        // Without a recording there is nothing to lose, so such a message counts as copied and a
        // move may remove its source.
        bool recordingCopied = !hasFile;
        std::int32_t id = records->NextFreeId(counter + 1);
        if (hasFile) {
            const std::string folder = CTFile::FolderOf(file);
            const std::string extension = CTFile::ExtensionOf(file);
            // The copy stays in the source's folder and keeps its extension, as in
            // "msg1700000001.wav". The number is also the record's id, which is why a taken name
            // leads to a new id and not just a new name.
            auto nameFor = [&](std::int32_t n) {
                return folder + "msg" + std::to_string(n) +
                       (extension.empty() ? "" : "." + extension);
            };
            std::string copyFile = nameFor(id);
            bool made = false;
            bool fits = true;
            for (int tries = 0; tries < 100000 && !made; ++tries) {
                // A name the record cannot hold whole is not made.
                fits = RXCALL::FieldFits(copyNode->Record.MessageFile, copyFile);
                if (!fits) break;
                made = createExclusive(copyFile);
                // Only a name already in use is worth another try. Any other error, such as a
                // missing folder or a full disk, would meet the next name too.
                if (made || errno != EEXIST) break;
                id = records->NextFreeId(id + 1);
                copyFile = nameFor(id);
            }
            // Saved at once, because the calls that follow may overwrite errno before it is
            // reported.
            const int madeError = errno;
            // The copy never shares the source's file, even when its own could not be made.
            RXCALL::SetPath(copyNode->Record.MessageFile, copyFile);
            // The file made above is an empty placeholder that Copy fills. When Copy fails it is
            // deleted again, so no empty recording stays behind; the copied record itself remains
            // in the list.
            CTFile files;
            files.ShowErrors = 1;
            if (!fits)
                files.ReportOwnError("Copy", RXCALL::PathTooLongText(copyFile));
            else if (!made)
                files.ReportSystemError("Copy", madeError);
            else if (!files.Copy(file, copyFile))
                ::unlink(platform::diskPath(copyFile).c_str());
            else
                recordingCopied = true;
        }
        copyNode->Record.MessageId = id;
        counter = id;

        // A move whose recording could not be copied keeps its source: else the message
        // would be left with a record that names no file.
        if (!copy && recordingCopied) {
            // A source shown in the incoming list is removed through its row; without a list or a
            // row, the record is taken out of the call records directly.
            IncomingCallRow* row = IncomingList ? IncomingList->FindItem(&source->Record) : nullptr;
            if (row)
                IncomingList->RemoveItem(row);
            else
                records->Remove(source);
        }
    }

    if (tree_ && itemOf(target)) TreeView1->setCurrentItem(itemOf(target));
    if (tree_) tree_->RecountFlag = true;
    send(MailBoxFormEvent::SaveHistory, "");
}

// --- Window: imports -----------------------------------------------------------------------------

void TMailBoxForm::ImportOldMailboxesMenuClick() {
    if (!AskYesNo("Importing will replace your existing mailboxes. Continue?")) return;
    MailBoxFileRequest request;
    request.Title = "Import old Dovrin Mailbox File";
    request.Filter = "Old Mailbox File(*.cmb)|*.cmb";
    request.StartFolder = CTFile().AppFolder();
    const std::string file = mailboxform::ChooseFile(this, request);
    if (file.empty()) return;
    try {
        CConvertXML convert;
        // The conversion writes into the window's own mailbox file, so the tree must be reloaded
        // from it. If it returns false or throws, the tree in memory stays as it was.
        if (convert.ConvertOldMailBoxes(file, mailboxFile_, 0)) LoadMailBoxes();
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("OTHR:Old mailboxes not imported: ") + e.what());
    }
}

void TMailBoxForm::OldCallHistoryMenuClick() {
    MailBoxFileRequest request;
    request.Title = "Import old call history File";
    request.Filter = "RX Call History.log|RX Call History.log";
    request.StartFolder = QDir::homePath().toStdString();
    const std::string file = mailboxform::ChooseFile(this, request);
    if (file.empty()) return;
    CFileName names;
    if (!names.SetProfile(Profile)) return;
    // Canonical paths resolve links and relative parts, so the own history is recognised under
    // another spelling. They are empty for a file that doesn't exist, hence the test for empty:
    // two missing files must not count as the same one.
    const QString chosen =
        QFileInfo(QString::fromStdString(platform::diskPath(file))).canonicalFilePath();
    const QString own = QFileInfo(QString::fromStdString(names.RXCallHistory)).canonicalFilePath();
    if (CTString::EqualsNoCase(platform::diskPath(file), names.RXCallHistory) ||
        (!chosen.isEmpty() && chosen == own)) {
        ShowPlainBox("Your using this call history file now, select a different one.", "", kBoxOk);
        return;
    }
    CConvertXML convert;
    if (convert.ImportOldMessages(file, names.RXCallHistory))
        send(MailBoxFormEvent::HistoryImported, selectedGuid_);
}

void TMailBoxForm::AutoCreateMenuClick() {
    TMailBoxTreeItem* selected = TreeView1->Selected();
    if (!tree_ || !selected || !selected->MailBox()) {
        ShowPlainBox("Select a mailbox to inherit from first", "", kBoxSystemModal);
        return;
    }
    // The dialogs below wait: the template and the parent are looked up again after each.
    const std::string templateGuid = selected->MailBox()->GUID;
    std::string folder;
    {
        // The inner block destroys the dialog before the search and the question that follow; only
        // the folder is kept.
        std::unique_ptr<MailboxImportDialog> form = mailboxform::MakeImportForm();
        if (!form || form->ShowModal() != 1) return;
        folder = form->Folder;
    }
    const std::vector<std::string> files =
        CTFile::ListFiles(platform::joinPath(platform::diskPath(folder), "*.wav"));
    if (files.empty() || !tree_) return;

    CMailBoxNode* templateBox = tree_->FindByGUID(templateGuid);
    // The selected mailbox only supplies the attributes. The new mailboxes go below the tree's top
    // row, whichever mailbox was selected.
    TMailBoxTreeItem* top = TreeView1->TopItem();
    CTreeNode* parent = top ? top->Data() : nullptr;
    if (!templateBox || !parent) return;

    const std::string question =
        std::to_string(files.size()) +
        " wave files found. This import may take a few minutes.\rExcept for the greeting, "
        "access code and name, the new mailboxes will inherit the attributes of " +
        templateBox->Name + ".\rClick OK to begin.";
    if (!AskYesNo(question)) return;
    templateBox = tree_->FindByGUID(templateGuid);
    top = TreeView1->TopItem();
    parent = top ? top->Data() : nullptr;
    if (!templateBox || !parent) return;

    const std::string greetings = platform::joinPath(platform::programFolder(), "Greetings");
    CTFile fileOps;
    fileOps.ShowErrors = 1;
    platform::makeFolders(greetings);
    int counter = 0;
    int made = 0;
    for (const std::string& file : files) {
        CTreeNode* node = tree_->NewMailbox(parent);
        CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(node);
        // Stops the whole import, but mailboxes made so far are kept, saved and counted.
        if (!mailbox) break;
        const std::string guid = mailbox->GUID;
        mailbox->Assign(*templateBox);
        mailbox->GUID = guid; // the one the tree's index knows

        // Never over a different file of the same name: that one gets a free name.
        const std::string name = CTFile::NameOf(file);
        std::string greeting = platform::joinPath(greetings, name);
        // A wave file already in the greetings folder is used where it is. Otherwise an identical
        // file of that name is shared, and a copy is made only when the chosen name is free.
        if (!CTString::EqualsNoCase(platform::diskPath(file), greeting)) {
            if (CTFile::FileExists(greeting) && CTFile::FilesDiffer(file, greeting))
                greeting = CTFile::UniqueFileName(name, CTFile::ExtensionOf(name), greetings);
            if (!CTFile::FileExists(greeting)) fileOps.Copy(file, greeting);
        }
        mailbox->Greeting = greeting;

        // A file called "Box 0042.wav" gives the name "0042" and the key "42". For "000" the
        // search finds no other digit, so the minimum picks the last position and the key is "0"
        // rather than empty.
        const std::string digits = CTString::DigitsOnly(name);
        if (!digits.empty()) {
            mailbox->Name = digits;
            std::string key =
                digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
            mailbox->ToActivate = key;
        } else {
            // The counter advances only for files without digits, so the first of these becomes
            // "MailBox 0" with key "0", however many numbered files came before it.
            mailbox->ToActivate = std::to_string(counter);
            mailbox->Name = "MailBox " + std::to_string(counter);
            ++counter;
        }
        // The row is added last, once the mailbox has its name, key and greeting.
        tree_->AddToTreeView(TreeView1, node);
        ++made;
    }
    // Saving and sorting are done once for the whole batch, and not at all when nothing was made.
    if (made > 0) {
        SaveMailBoxes();
        SortTree();
        TreeView1->expandAll();
    }
    ShowPlainBox(std::to_string(made) + " mailboxes created", "", kBoxSystemModal);
}
