// The outgoing call history ("TX Calls.log"): the tree of names and calls, the call list with
// its totals and menus; the Dialer tab with its number history ("Dialer history.log"); and the
// wiring of the to-call list's and the history's controls.

#include "app/outgoingcalls.h"

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/tocall.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/shell.h"
#include "foundation/gui/faxlist.h"
#include "foundation/gui/listcolumns.h"
#include "foundation/gui/mprint.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Qt::UserRole is 0x0100, so this is the application role 2 above it. The row holds the record's
// address as a quintptr and does not own it, so a row must leave the list before its record is
// destroyed.
constexpr int kRecordRole = 0x0100 + 2; // the record a call-list row shows

// A call node of the history tree: it owns its record.
class THistoryNode : public QTreeWidgetItem {
public:
    // HistoryRecordOf picks its static_cast by this number alone, so no other kind of item in
    // these lists may use the same type value.
    static constexpr int kType = QTreeWidgetItem::UserType + 32;
    THistoryNode() : QTreeWidgetItem(kType) {}
    std::unique_ptr<TOCALL> Record;
};

// Tells whether a text holds more than blanks and control characters. The bytes are read as
// unsigned, so the bytes of UTF-8 letters, which are above 127, count as visible; as signed chars
// they would be negative and fail the test.
bool hasVisible(std::string_view text) {
    for (unsigned char c : text)
        if (c > ' ') return true;
    return false;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// =============================================================================================
// Durations

std::int64_t OutgoingCalls::DurationText(std::string& text, double days) {
    // Rounding happens once, on the whole duration, so the parts below always agree with each
    // other. For example 93784 seconds give d = 1, h = 26 % 24 = 2, m = 1563 % 60 = 3 and s = 4,
    // shown as "1 days 02:03:04".
    const std::int64_t total = std::llround(days * 86400.0);
    const std::int64_t d = total / 86400, h = total / 3600 % 24, m = total / 60 % 60,
                       s = total % 60;
    if (d != 0)
        text = platform::safeFormat("%d days %02d:%02d:%02d", d, h, m, s);
    else
        text = platform::safeFormat("%02d:%02d:%02d", h, m, s);
    // Kept in 64 bits: a long call does not wrap.
    return d * 86400 + h * 3600 + m * 60 + s;
}

std::int64_t OutgoingCalls::DurationBetween(std::string& text, TDateTime end, TDateTime start) {
    // A time of 0 stands for "not set". Without this test, a call that lacks one of its times
    // would get a length counted from the zero date, many thousands of days long.
    if (end.value == 0 || start.value == 0) {
        text.clear();
        return 0;
    }
    return DurationText(text, end - start);
}

// =============================================================================================
// The tree and its file

TOCALL* OutgoingCalls::HistoryRecordOf(QTreeWidgetItem* item) {
    // Accepts items of both widgets: a call node hands out the record it owns, and a list row the
    // address kept under kRecordRole. The root and the name nodes have no data there, which reads
    // as 0, so they give null and callers can pass any item.
    if (!item) return nullptr;
    if (item->type() == THistoryNode::kType) return static_cast<THistoryNode*>(item)->Record.get();
    return reinterpret_cast<TOCALL*>(item->data(0, kRecordRole).value<quintptr>());
}

namespace {

// The name node of a name: only the names below the root count, so a call named like a date
// or like the root gets a name node of its own.
QTreeWidgetItem* nameNode(QTreeWidgetItem* root, const std::string& name) {
    // The comparison is exact, including upper and lower case, so "Bob" and "bob" are two nodes. A
    // null root gives null.
    const QString text = q(name);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == text) return root->child(i);
    return nullptr;
}

// A fax copy that lies in the program folder's "Sent Faxes": the only files the history
// deletes with its records.
bool isSentFaxCopy(const std::string& programFolder, const std::string& stored) {
    if (stored.empty()) return false;
    std::error_code ec;
    // Both paths are resolved before they are compared, so "..", relative parts and links cannot
    // make a file elsewhere look as if it lay in the folder, or the reverse. Any error while
    // resolving means "not a copy", and the file stays.
    const fs::path file = fs::weakly_canonical(platform::diskPath(stored), ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(fs::path(programFolder) / "Sent Faxes", ec);
    if (ec) return false;
    const fs::path parent = file.parent_path();
    // The file must lie directly in the folder, not in a subfolder, and must exist as a regular
    // file; a missing file or a directory gives false.
    return parent == folder && fs::is_regular_file(fs::symlink_status(file, ec));
}

void deleteSentFax(const std::string& programFolder, const TOCALL& record) {
    // MessageFile is not always a fax path, as AddOutgoingRow shows it as the message sent for
    // paged calls. The folder test therefore decides, not the field being filled. A failed removal
    // is ignored and the record goes all the same.
    const std::string stored = TOCALL::FieldText(record.MessageFile);
    if (!isSentFaxCopy(programFolder, stored)) return;
    std::error_code ec;
    fs::remove(platform::diskPath(stored), ec);
}

} // namespace

// Rebuilds the tree from the file and returns how many records were read, including those dropped
// for age or for a blank name. The root is made before the file is opened, so a missing file still
// leaves a usable empty tree and returns 0.
int OutgoingCalls::LoadOutgoingHistory() {
    TreeView1->clear();
    PlaceCallHistoryList->clear();
    HistoryRoot = new QTreeWidgetItem(QStringList{QStringLiteral("Calls")});
    TreeView1->addTopLevelItem(HistoryRoot);
    const int days = window_.Setup().ReadInt("OCHDays", "30");
    QFile file(q(platform::diskPath(window_.FileNames().TXCalls)));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // The file is a plain row of TOCALL images without a header, so the size and layout of TOCALL
    // are the file format: changing the struct makes existing files unreadable. The division drops
    // an incomplete record at the end.
    const std::int64_t count = file.size() / std::int64_t(sizeof(TOCALL));
    const TDateTime now = TDateTime::Now();
    int read = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::unique_ptr<TOCALL> record = NewToCall();
        if (file.read(reinterpret_cast<char*>(record.get()), sizeof(TOCALL)) !=
            qint64(sizeof(TOCALL)))
            break;
        ++read;
        record->ItemSlot = 0;
        // A record is kept while its due time plus the days still lies ahead. With 30 days, a call
        // due on the 1st at 10:00 is dropped by a load on the 31st at 10:00 or later. Its fax copy
        // goes at once, but the record itself leaves the file only with the next
        // SaveOutgoingHistory.
        if (!(record->DueTime + double(days) > now)) {
            deleteSentFax(window_.ProgramFolder(), *record);
            continue;
        }
        const std::string name = TOCALL::FieldText(record->Name);
        QTreeWidgetItem* parent = nameNode(HistoryRoot, name);
        if (!parent) {
            // No name node is ever made for a blank name, so such a record has no place in the
            // tree and is skipped. AddOutgoingHistory avoids this by storing "Unknown" instead.
            if (!hasVisible(name)) continue;
            parent = new QTreeWidgetItem(HistoryRoot, QStringList{q(name)});
        }
        auto* node = new THistoryNode;
        // The text is taken from the record before the next line moves it into the node; after the
        // move the local pointer is null.
        node->setText(0, q(ToCallDateText(record->DueTime)));
        node->Record = std::move(record);
        parent->addChild(node);
    }
    // Sorts all levels by their shown text: THistoryNode has no comparison of its own, so call
    // nodes follow the text of ToCallDateText and not DueTime itself.
    TreeView1->sortItems(0, Qt::AscendingOrder);
    HistoryRoot->setExpanded(true);
    return read;
}

void OutgoingCalls::SaveOutgoingHistory() {
    // QSaveFile writes to a temporary file and replaces the old one only in commit(). If opening
    // or writing fails, the previous history file stays as it was.
    QSaveFile file(q(platform::diskPath(window_.FileNames().TXCalls)));
    if (!file.open(QIODevice::WriteOnly)) return;
    const std::function<void(QTreeWidgetItem*)> write = [&](QTreeWidgetItem* item) {
        // Only call nodes are written; the root and the names are rebuilt from each record's Name
        // at the next load. The walk goes depth first, so the file follows the order of the tree,
        // not the order in which the calls were made.
        if (const TOCALL* record = item->type() == THistoryNode::kType ? HistoryRecordOf(item)
                                                                       : nullptr) {
            TOCALL copy = *record;
            copy.ItemSlot = 0;
            file.write(reinterpret_cast<const char*>(&copy), sizeof(copy));
        }
        for (int i = 0; i < item->childCount(); ++i)
            write(item->child(i));
    };
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
        write(TreeView1->topLevelItem(i));
    file.commit();
}

// Stores a copy of the finished call, so the history never depends on how long the caller's record
// lives. Each addition rewrites the whole file at once, so the call is on disk before the method
// returns.
void OutgoingCalls::AddOutgoingHistory(const TOCALL& source) {
    // The root is missing until LoadOutgoingHistory has run, and a call may be added before that.
    if (!HistoryRoot) {
        HistoryRoot = new QTreeWidgetItem(QStringList{QStringLiteral("Calls")});
        TreeView1->addTopLevelItem(HistoryRoot);
    }
    std::unique_ptr<TOCALL> record = NewToCall();
    *record = source;
    record->ItemSlot = 0;
    // The replacement must come before the name is read back on the next line: the node's text has
    // to equal the record's Name, because DeleteOutgoingRecord finds the name node by that text.
    if (!hasVisible(TOCALL::FieldText(record->Name))) TOCALL::SetField(record->Name, "Unknown");
    const std::string name = TOCALL::FieldText(record->Name);
    auto* node = new THistoryNode;
    node->setText(0, q(ToCallDateText(record->DueTime)));
    node->Record = std::move(record);
    if (QTreeWidgetItem* parent = nameNode(HistoryRoot, name)) {
        parent->addChild(node);
        SaveOutgoingHistory();
        // The name may be the one on show, so the list is filled again from the current node.
        // Clearing it first avoids double rows, as AddOutgoingRows only appends.
        PlaceCallHistoryList->clear();
        if (QTreeWidgetItem* current = TreeView1->currentItem()) {
            if (current->childCount() > 0)
                AddOutgoingRows(current);
            else if (const TOCALL* r = HistoryRecordOf(current))
                AddOutgoingRow(r);
        }
    } else {
        auto* parentNode = new QTreeWidgetItem(HistoryRoot, QStringList{q(name)});
        parentNode->addChild(node);
        SaveOutgoingHistory();
    }
    TreeView1->sortItems(0, Qt::AscendingOrder);
}

// Appends one row for the record, with the columns name, number, status, date, length and cost.
// RestoreColumns, the sorting and the column fitting refer to these positions by number, so moving
// a column means changing them too.
void OutgoingCalls::AddOutgoingRow(const TOCALL* record) {
    if (!record) return;
    auto* row = new QTreeWidgetItem;
    row->setText(0, q(TOCALL::FieldText(record->Name)));
    row->setText(1, q(TOCALL::FieldText(record->Number)));
    std::string status;
    // Faxes get image 3 while their file still exists and 4 when it is gone or was never stored.
    // For other calls -1 means that no image is set.
    int image = -1;
    if (record->IsFax) {
        status = TOCALL::FieldText(record->StatusText);
        std::error_code ec;
        const std::string fax = TOCALL::FieldText(record->MessageFile);
        image = !fax.empty() && fs::exists(platform::diskPath(fax), ec) ? 3 : 4;
    } else if (record->Result == kToCallDone) {
        status = record->Paged ? "Sent: " + TOCALL::FieldText(record->MessageFile) : "Success";
    } else if (record->Result == kToCallFailed) {
        status = TOCALL::FieldText(record->StatusText);
    } else {
        status = "Failed";
    }
    if (image >= 0) row->setData(0, kToCallStateRole, image);
    row->setText(2, q(status));
    row->setText(3, q(ToCallDateText(record->DueTime)));
    std::string length = "0";
    // Both times are needed for a length; a call that never connected keeps the "0".
    if (record->ConnectTime.value != 0 && record->EndTime.value != 0)
        DurationText(length, record->EndTime - record->ConnectTime);
    row->setText(4, q(length));
    row->setText(5, q(CTString::FormatCurrency(record->FirstPeriodCost + record->SecondPeriodCost)));
    // The row borrows the record from its tree node. Whoever deletes that node must first drop the
    // row through removeRowsOf or by clearing the list.
    row->setData(0, kRecordRole, QVariant::fromValue(quintptr(record)));
    PlaceCallHistoryList->addTopLevelItem(row);
}

// Adds a row for every call below the node, at any depth: a name gives its own calls and the root
// gives all of them. It does not clear the list, so callers do that first.
void OutgoingCalls::AddOutgoingRows(QTreeWidgetItem* node) {
    const std::function<void(QTreeWidgetItem*)> add = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (child->type() == THistoryNode::kType) AddOutgoingRow(HistoryRecordOf(child));
            add(child);
        }
    };
    add(node);
    // Each refill goes back to sorting by the date column, whatever header was clicked before. The
    // flag is set to 1 and -3 leaves it so; passing 3 would flip it to 0 and reverse what was just
    // set.
    window_.Setup().Record().OutSort[3] = 1;
    PlaceCallHistoryListColumnClick(-3);
}

void OutgoingCalls::PlaceCallHistoryListColumnClick(int column) {
    // A negative column sorts by that column without toggling its flag.
    const bool toggle = column >= 0;
    // Column 0 has no negative form, as -0 is 0, so sorting by the name column always toggles its
    // flag.
    if (!toggle) column = -column;
    if (column < 0 || column >= 10) return;
    if (toggle) window_.Setup().Record().OutSort[column] ^= 1;
    QList<QTreeWidgetItem*> rows;
    // The rows are taken out, not deleted, and belong to this method until they are added again.
    // Taking them from the front keeps their present order, which the stable sort needs: rows
    // equal in the new column stay in the order of the previous sort.
    while (PlaceCallHistoryList->topLevelItemCount() > 0)
        rows.push_back(PlaceCallHistoryList->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return ToCallListViewCompare(a, b, column) < 0;
    });
    PlaceCallHistoryList->addTopLevelItems(rows);
}

// Runs whenever the tree's current item changes: it refills the list from that node, selects the
// first row and then computes the totals from the rows now shown. An empty root has neither
// children nor a record and gives an empty list with zero totals.
void OutgoingCalls::TreeView1Change() {
    PlaceCallHistoryList->clear();
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (node) {
        if (node->childCount() > 0)
            AddOutgoingRows(node);
        else if (const TOCALL* record = HistoryRecordOf(node))
            AddOutgoingRow(record);
    }
    if (QTreeWidgetItem* top = PlaceCallHistoryList->topLevelItem(0))
        PlaceCallHistoryList->setCurrentItem(top);
    double cost = 0, time = 0;
    const int rows = PlaceCallHistoryList->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        const TOCALL* r = HistoryRecordOf(PlaceCallHistoryList->topLevelItem(i));
        if (!r) continue;
        cost += r->FirstPeriodCost + r->SecondPeriodCost;
        // The whole part of a TDateTime is its day, so a value holding only a time of day counts
        // as not set, and the call adds nothing to the total time.
        if (std::floor(r->ConnectTime.value) != 0 && std::floor(r->EndTime.value) != 0)
            time += r->EndTime - r->ConnectTime;
    }
    std::string text;
    TotalCostLabel->setText(q(CTString::FormatCurrency(cost)));
    // The means divide by all rows, including calls that never connected. Three calls of which one
    // lasted 6 minutes give a total of 00:06:00 and a mean of 360 / 3 = 120 seconds, 00:02:00.
    // With no rows the mean is 0 instead of a division by zero.
    MeanCostLabel->setText(q(CTString::FormatCurrency(rows ? cost / rows : 0)));
    DurationText(text, time);
    TotalLengthLabel->setText(q(text));
    DurationText(text, rows ? time / rows : 0);
    MeanLengthLabel->setText(q(text));
    FitListColumns(PlaceCallHistoryList, {{3, ShortDateTimeSamples()}});
}

namespace {

// Removes the call-list rows that show the record, before the record goes.
void removeRowsOf(QTreeWidget* list, const TOCALL* record) {
    // Going from the last row to the first keeps the indexes still to be visited valid when a row
    // is taken out. A taken row no longer belongs to the list, hence the delete.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        if (OutgoingCalls::HistoryRecordOf(list->topLevelItem(i)) == record)
            delete list->takeTopLevelItem(i);
}

} // namespace

// Removes one call, found by its address and not by its contents, so an identical second call
// stays. The file is not written here; the caller saves when it has finished with all its records.
void OutgoingCalls::DeleteOutgoingRecord(const TOCALL* record) {
    if (!record || !HistoryRoot) return;
    for (int n = 0; n < HistoryRoot->childCount(); ++n) {
        QTreeWidgetItem* name = HistoryRoot->child(n);
        if (name->text(0) != q(TOCALL::FieldText(record->Name))) continue;
        for (int c = 0; c < name->childCount(); ++c) {
            QTreeWidgetItem* node = name->child(c);
            if (HistoryRecordOf(node) != record) continue;
            // The order matters: the fax copy and the rows both need the record, and deleting the
            // node destroys it. After that, the caller's pointer must not be used again.
            deleteSentFax(window_.ProgramFolder(), *record);
            removeRowsOf(PlaceCallHistoryList, record);
            delete node;
            // A name without calls is not kept, in line with loading, which makes a name node only
            // for a record.
            if (name->childCount() == 0) delete name;
            return;
        }
    }
}

void OutgoingCalls::OCHMenuDeleteClick() {
    // The tree's selection must not refill the list while its rows and nodes go.
    const QSignalBlocker block(TreeView1);
    for (;;) {
        // The selection is read anew in each round, because deleting a record also deletes its
        // rows and an earlier list of selected rows would hold pointers to them.
        const QList<QTreeWidgetItem*> selected = PlaceCallHistoryList->selectedItems();
        if (selected.isEmpty()) break;
        QTreeWidgetItem* row = selected.first();
        const TOCALL* record = HistoryRecordOf(row);
        if (record)
            DeleteOutgoingRecord(record); // also removes the row
        // Normally the row went with its record, and a second delete would be an error, so it is
        // looked up first. A row whose record is null or not in the tree is still there and is
        // deleted here; otherwise it would stay selected and the loop would not end.
        if (PlaceCallHistoryList->indexOfTopLevelItem(row) >= 0) delete row;
    }
    SaveOutgoingHistory();
}

// Deletes a node with everything below it, children first. The file is not written here, so the
// change reaches it with the next SaveOutgoingHistory, which also runs in SaveOnShutdown.
void OutgoingCalls::DeleteHistoryNode(QTreeWidgetItem* node) {
    if (!node) return;
    // Each level of the recursion has its own blocker. On leaving, a blocker restores the state it
    // found, so the inner ones do not switch the signals on again while an outer level is still
    // deleting.
    const QSignalBlocker block(TreeView1);
    // The root is emptied but kept, as HistoryRoot goes on pointing to it and new calls are added
    // below it.
    if (node == HistoryRoot) {
        while (HistoryRoot->childCount() > 0)
            DeleteHistoryNode(HistoryRoot->child(0));
        return;
    }
    while (node->childCount() > 0)
        DeleteHistoryNode(node->child(0));
    if (const TOCALL* record = HistoryRecordOf(node)) {
        removeRowsOf(PlaceCallHistoryList, record);
        if (record->IsFax) deleteSentFax(window_.ProgramFolder(), *record);
    }
    delete node;
}

void OutgoingCalls::TreeViewDeleteMenuItemClick() {
    DeleteHistoryNode(TreeView1->currentItem());
}

void OutgoingCalls::OCHForwardFaxMenuClick() {
    const QList<QTreeWidgetItem*> selected = PlaceCallHistoryList->selectedItems();
    // Only the first selected row is forwarded, and only if it is a fax. When AddFax reports
    // failure, the page stays as it is and nothing is announced.
    const TOCALL* record = selected.isEmpty() ? nullptr : HistoryRecordOf(selected.first());
    if (!record || !record->IsFax) return;
    if (!CFaxList().AddFax(platform::diskPath(TOCALL::FieldText(record->MessageFile)),
                           window_.FaxOut().SendFaxListView()))
        return;
    Pages->setCurrentWidget(window_.FaxOut().ToSendFaxPage());
    PlayOrSayAnnounce(window_.GetString(1), 0, 5);
}

void OutgoingCalls::OCHCallMenuClick() {
    for (QTreeWidgetItem* row : PlaceCallHistoryList->selectedItems()) {
        const TOCALL* record = HistoryRecordOf(row);
        if (!record) continue;
        // A fax is opened for viewing in place of a call, so with a mixed selection the faxes are
        // shown and the other calls are queued.
        if (record->IsFax) {
            CShell().ViewFax(window_.Profile(), TOCALL::FieldText(record->MessageFile));
            continue;
        }
        // The call is queued from a copy, so the history record keeps its own due time. The copy
        // is due now, and its DialAsIs mark is cleared even if the number was first dialled from
        // the Dialer, which queues with that mark.
        TOCALL copy = *record;
        copy.ItemSlot = 0;
        copy.DueTime = TDateTime::Now();
        copy.DialAsIs = 0;
        AddToCallList(&copy);
    }
}

// =============================================================================================
// The Dialer

namespace {
// The file is a row of 64-byte slots, each with at most 63 bytes of text and a closing zero. With
// 20 slots it is at most 1280 bytes long.
constexpr int kDialerSlot = 64;
constexpr int kDialerSlots = 20;
} // namespace

void OutgoingCalls::LoadDialerHistory() {
    QFile file(q(platform::diskPath(window_.FileNames().DialerHistory)));
    if (!file.open(QIODevice::ReadOnly)) return;
    char slot[kDialerSlot];
    bool first = true;
    // Only full slots are taken, so a cut-off end of the file is ignored. The length is bounded by
    // strnlen, as a slot from the file need not contain a closing zero.
    while (file.read(slot, kDialerSlot) == kDialerSlot) {
        const std::string text(slot, ::strnlen(slot, kDialerSlot));
        NumberToDial->addItem(q(text));
        if (first) {
            // The first slot is the number dialled last, since DialDigitsButtonClick inserts new
            // numbers at the top.
            NumberToDial->setEditText(q(text));
            DialButton->setEnabled(true);
            first = false;
        }
    }
}

void OutgoingCalls::SaveDialerHistory() {
    QSaveFile file(q(platform::diskPath(window_.FileNames().DialerHistory)));
    if (!file.open(QIODevice::WriteOnly)) return;
    // Only the 20 newest numbers reach the file; older ones stay in the box until the program
    // ends.
    for (int i = 0; i < NumberToDial->count() && i < kDialerSlots; ++i) {
        // The zero fill supplies both the closing zero and the padding. The copy below has no
        // check of its own and relies on the text being cut to 63 bytes.
        char slot[kDialerSlot] = {};
        const std::string text =
            CTString::CutText(NumberToDial->itemText(i).toStdString(), kDialerSlot - 1);
        std::memcpy(slot, text.data(), text.size());
        file.write(slot, kDialerSlot);
    }
    file.commit();
}

void OutgoingCalls::DialDigitsButtonClick() {
    // Remembered before connecting, because ConnectMenuClick may open a line. Only a line that was
    // already there takes the digits directly; after a fresh connect the number always goes
    // through the to-call list.
    const bool hadLine = window_.Call().State().Line != nullptr;
    if (!hadLine) {
        window_.Call().ConnectMenuClick();
        if (!window_.Call().State().Line) return;
    }
    const std::string text = NumberToDial->currentText().toStdString();
    if (hadLine && window_.Call().State().Line->IsConnected()) {
        // During a connected call the text is sent one character at a time into that call. It is
        // neither queued nor added to the number history.
        for (char c : text)
            window_.Call().State().Line->DirectDial(std::string(1, c));
        return;
    }
    QueueCall("Direct Dial", CTString::CutText(text, 63), TDateTime::Now(), true);
    const std::string first = NumberToDial->count() > 0 ? NumberToDial->itemText(0).toStdString()
                                                        : std::string();
    // Only the newest entry is compared, so redialling it adds nothing, while an older number is
    // put on top again: from A, B, dialling B gives B, A, B.
    if (text != first) {
        NumberToDial->insertItem(0, q(text));
        NumberToDial->setEditText(q(text));
        SaveDialerHistory();
    }
}

void OutgoingCalls::DialerKey(const std::string& key) {
    const bool connected =
        window_.Call().State().Line && window_.Call().State().Line->IsConnected();
    // The key goes into the number box only if no line is connected and the menu does not read
    // "Hangup"; otherwise it is dialled into the call. The caption serves as the state here, so
    // rewording or translating it changes where keys go.
    if (!connected && window_.Call().Menu().AnswerHangupMenu->text() != QStringLiteral("Hangup")) {
        NumberToDial->setEditText(NumberToDial->currentText() + q(key));
        DialButton->setEnabled(true);
    } else {
        // A hang-up still waiting in the command queue is withdrawn first, so that it does not end
        // the call in which the user is pressing keys.
        window_.Call().State().CommandQueue.RemoveCode(CCmdQue::kHangUp);
        if (window_.Call().State().Line) window_.Call().State().Line->DialDigits(key);
    }
    NumberToDialChange();
}

void OutgoingCalls::NumberToDialChange() {
    const bool visible = hasVisible(NumberToDial->currentText().toStdString());
    DialButton->setEnabled(visible);
    EraseButton->setEnabled(visible);
}

void OutgoingCalls::DialerTabShow() {
    DialButton->setEnabled(hasVisible(NumberToDial->currentText().toStdString()));
}

void OutgoingCalls::ClearButtonClick() {
    NumberToDial->setEditText(QString());
}

// =============================================================================================
// Controls

void OutgoingCalls::ConnectOutgoingControls(const Controls& controls) {
    // The other methods use these pointers without testing them, so this must run before the
    // history is loaded, columns are restored or calls are added.
    TreeView1 = controls.TreeView1;
    ToCallListView = controls.ToCallListView;
    PlaceCallHistoryList = controls.PlaceCallHistoryList;
    DeleteToCallButton = controls.DeleteToCallButton;
    CallOutgoingButton = controls.CallOutgoingButton;
    PauseCallsButton = controls.PauseCallsButton;
    TotalCostLabel = controls.TotalCostLabel;
    TotalLengthLabel = controls.TotalLengthLabel;
    MeanCostLabel = controls.MeanCostLabel;
    MeanLengthLabel = controls.MeanLengthLabel;
    NumberToDial = controls.NumberToDial;
    DialButton = controls.DialButton;
    EraseButton = controls.EraseButton;
    Pages = controls.Pages;
    DialerTab = controls.DialerTab;
    OCList = new QMenu(&window_);
    OCList->setObjectName("OCList");
    OCHCallNowMenu = OCList->addAction("Call Now");
    OCHCallNowMenu->setObjectName("OCHCallNowMenu");
    OCHDeleteMenu = OCList->addAction("Delete");
    OCHDeleteMenu->setObjectName("OCHDeleteMenu");
    connect(OCHCallNowMenu, &QAction::triggered, this, [this] { OCHCallNowMenuClick(); });
    connect(OCHDeleteMenu, &QAction::triggered, this, [this] { OCHDeleteMenuClick(); });
    ToCallListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ToCallListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The actions' states are brought up to date before the menu opens, so they fit the
        // selection at that moment.
        OCListPopup();
        OCList->popup(ToCallListView->viewport()->mapToGlobal(p));
    });
    connect(ToCallListView, &QTreeWidget::itemSelectionChanged, this,
            [this] { ToCallListViewSelectItem(); });
    connect(PlaceCallHistoryList, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateToCallButtons(); });
    connect(DeleteToCallButton, &QAction::triggered, this, [this] { DeleteToCallButtonClick(); });
    connect(CallOutgoingButton, &QAction::triggered, this, [this] { CallOutgoingButtonClick(); });
    ToCallListView->setMinimumHeight(20);
    // Calling back a caller of the incoming list.
    window_.Incoming().SetQueueCallBack([this](const std::string& name, const std::string& number) {
        ContactTreeFrame1CallContactMenuClick(name, number);
    });
    UpdateToCallButtons();

    TreeView1->setIndentation(28);
    // The tree is sorted explicitly after loading and adding. Automatic sorting would move nodes
    // while they are still being inserted.
    TreeView1->setSortingEnabled(false);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Change(); });
    PlaceCallHistoryList->header()->setSectionsClickable(true);
    connect(PlaceCallHistoryList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { PlaceCallHistoryListColumnClick(column); });

    auto* ochMenu = new QMenu(&window_);
    ochMenu->setObjectName("OCHMenu");
    QAction* call = ochMenu->addAction("Call");
    call->setObjectName("OCHCallMenu");
    QAction* forward = ochMenu->addAction("Forward Fax");
    forward->setObjectName("OCHForwardFaxMenu");
    connect(forward, &QAction::triggered, this, [this] { OCHForwardFaxMenuClick(); });
    QAction* del = ochMenu->addAction("Delete");
    del->setObjectName("OCHMenuDelete");
    QMenu* viewWith = ochMenu->addMenu("View Selected Calls With");
    QAction* notepad = viewWith->addAction("Notepad");
    notepad->setObjectName("OutgoingViewNotepadMenu");
    QAction* excel = viewWith->addAction("Excel");
    excel->setObjectName("OutgoingViewExcelMenu");
    // Checked each time the menu opens, so a change of the Excel command takes effect without a
    // restart.
    connect(ochMenu, &QMenu::aboutToShow, this,
            [this, excel] { excel->setEnabled(!window_.ExcelCommand().empty()); });
    connect(notepad, &QAction::triggered, this,
            [this] { window_.Incoming().ViewListInProgram(PlaceCallHistoryList, false); });
    connect(excel, &QAction::triggered, this,
            [this] { window_.Incoming().ViewListInProgram(PlaceCallHistoryList, true); });
    QAction* print = ochMenu->addAction("Print...");
    print->setObjectName("OCHMenuPrint");
    connect(print, &QAction::triggered, this, [this] { CMPrint().PrintListView(PlaceCallHistoryList); });
    connect(call, &QAction::triggered, this, [this] { OCHCallMenuClick(); });
    connect(del, &QAction::triggered, this, [this] { OCHMenuDeleteClick(); });
    PlaceCallHistoryList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PlaceCallHistoryList, &QWidget::customContextMenuRequested, this,
            [this, ochMenu, call, forward](const QPoint& p) {
                // Call starts disabled and Forward Fax hidden at every opening; only a selected
                // row with a record turns them on. The captions describe the first selected row,
                // while Call works on all selected rows.
                call->setEnabled(false);
                forward->setVisible(false);
                const QList<QTreeWidgetItem*> selected = PlaceCallHistoryList->selectedItems();
                if (const TOCALL* r = selected.isEmpty() ? nullptr : HistoryRecordOf(selected[0])) {
                    const std::string name = selected[0]->text(0).toStdString();
                    std::error_code ec;
                    bool enable = true;
                    if (r->IsFax) {
                        call->setText(q(platform::safeFormat("View \"%s\" fax", name)));
                        // A fax whose file is gone can be neither viewed nor forwarded.
                        enable = fs::exists(
                            platform::diskPath(TOCALL::FieldText(r->MessageFile)), ec);
                        forward->setVisible(enable);
                    } else {
                        call->setText(q(platform::safeFormat(
                            "Call \"%s\"", name.empty() ? TOCALL::FieldText(r->Number) : name)));
                    }
                    call->setEnabled(enable);
                }
                ochMenu->popup(PlaceCallHistoryList->viewport()->mapToGlobal(p));
            });

    auto* treeMenu = new QMenu(&window_);
    treeMenu->setObjectName("TreeView1Menu");
    QAction* treeCall = treeMenu->addAction("Call");
    QAction* treeDelete = treeMenu->addAction("Delete");
    treeDelete->setObjectName("TreeViewDeleteMenuItem");
    // This uses the call list's selection and not the tree node. It works because making a node
    // current runs TreeView1Change, which fills the list and selects its first row.
    connect(treeCall, &QAction::triggered, this, [this] { OCHCallMenuClick(); });
    connect(treeDelete, &QAction::triggered, this, [this] { TreeViewDeleteMenuItemClick(); });
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeView1, &QWidget::customContextMenuRequested, this,
            [this, treeMenu, treeCall, treeDelete](const QPoint& p) {
                // A right click makes the node under the pointer current, which also refills the
                // call list before the menu is shown. A click on empty space keeps the current
                // node.
                if (QTreeWidgetItem* under = TreeView1->itemAt(p)) TreeView1->setCurrentItem(under);
                QTreeWidgetItem* node = TreeView1->currentItem();
                if (node && node->type() == THistoryNode::kType) node = node->parent();
                treeCall->setEnabled(node != nullptr);
                treeDelete->setEnabled(node != nullptr);
                if (node) {
                    treeCall->setText(q(platform::safeFormat("Call \"%s\"",
                                                             node->text(0).toStdString())));
                    treeDelete->setText(q(platform::safeFormat("Delete \"%s\"",
                                                               node->text(0).toStdString())));
                }
                treeMenu->popup(TreeView1->viewport()->mapToGlobal(p));
            });

    connect(DialButton, &QPushButton::clicked, this, [this] { DialDigitsButtonClick(); });
    connect(EraseButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    connect(NumberToDial, &QComboBox::editTextChanged, this, [this] { NumberToDialChange(); });
    connect(Pages, &QTabWidget::currentChanged, this, [this] {
        if (Pages->currentWidget() == DialerTab) DialerTabShow();
    });
    // Sets the two buttons for the text present now, as the signal connected above fires only on
    // later edits.
    NumberToDialChange();
}

void OutgoingCalls::RestoreColumns(const SETUP_RECORD& record) {
    LoadListColumns(window_.Setup(), "ToCall", ToCallListView);
    // The 6 matches the columns filled by AddOutgoingRow. A stored -1 means that no width was
    // saved, so the column keeps its present one.
    for (int i = 0; i < PlaceCallHistoryList->columnCount() && i < 6; ++i)
        if (record.OutColumns[i] != -1)
            PlaceCallHistoryList->setColumnWidth(i, record.OutColumns[i]);
    // Stored widths narrower than their header or their dates are widened.
    FitListColumns(PlaceCallHistoryList, {{3, ShortDateTimeSamples()}});
    FitListColumns(ToCallListView, {{2, ShortDateTimeSamples()}});
}

void OutgoingCalls::SaveColumns(SETUP_RECORD& record) const {
    for (int i = 0; i < PlaceCallHistoryList->columnCount() && i < 6; ++i)
        record.OutColumns[i] = PlaceCallHistoryList->columnWidth(i);
}

void OutgoingCalls::SaveOnShutdown() {
    SaveOutgoingHistory();
    SaveListColumns(window_.Setup(), "ToCall", ToCallListView);
}

std::vector<QTreeView*> OutgoingCalls::ListViews() const {
    return {ToCallListView, PlaceCallHistoryList};
}
