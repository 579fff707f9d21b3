/*
 * Turns a list of call record handles into a table for the views and into row objects for the
 * mailboxes. SetRows, SyncRows and InsertTop bring in handles with empty texts; the owner fills
 * these through EditRow and announces them with RowsChanged or RowChanged. Lookups by handle go
 * through one index, which changes to the rows either adjust or mark dirty for the next RowOf. Row
 * objects are made on demand and, once their row goes, wait in a retired list until
 * DropRetiredRows. The sort proxy orders and colours rows by handle, not by text.
 */
#include "app/incominglist.h"

#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"

#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <unordered_set>

namespace {

// The state images: no message, new and heard voice messages, new and viewed faxes, a failed
// fax, a removed message.
QIcon callStateIcon(int state) {
    // Each icon is drawn on first use and then kept, so data() can ask for it at every repaint. A
    // null icon in the array means not drawn yet.
    static std::array<QIcon, 7> icons;
    if (state < 0 || state > 6) return {};
    QIcon& icon = icons[std::size_t(state)];
    if (!icon.isNull()) return icon;
    static const QColor colors[7] = {
        QColor(200, 200, 200), QColor(30, 160, 60), QColor(120, 170, 130), QColor(40, 90, 210),
        QColor(130, 150, 200), QColor(200, 40, 40), QColor(150, 150, 150)};
    static const char* marks[7] = {"", "\u266a", "\u266a", "F", "F", "!", "x"};
    // Both sizes go into the one icon and everything scales with size: the mark is 10 pixels high
    // at 16 (16 * 2 / 3) and 21 at 32.
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(colors[state].darker(150));
        p.setBrush(state == 0 ? QColor(Qt::transparent) : colors[state]);
        p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        QFont font = p.font();
        font.setPixelSize(size * 2 / 3);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUtf8(marks[state]));
        // Painting ends before the pixmap is copied into the icon; p would otherwise stay active
        // on it until the end of the loop body.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// --- Rows as the mailboxes see them ---------------------------------------------------------

RXCALL* TIncomingRow::Record() const {
    return model_->RecordOf(handle_);
}

// Reads the shown text, not the record, so it is empty until the owner has filled the row and
// again once the row is gone. Record() needs no row and still answers for a retired row object
// while its record lives.
std::string TIncomingRow::CallerText() const {
    const int row = model_->RowOf(handle_);
    return row < 0 ? std::string() : model_->Row(row).Texts[1].toStdString();
}

// --- The model ------------------------------------------------------------------------------

TIncomingCallModel::TIncomingCallModel(CCallRecordList* records, QObject* parent)
    : QAbstractTableModel(parent),
      records_(records), headers_{"Owner",  "Caller",       "Number", "When",
                                  "Length", "Action Taken", "Notes"} {}

TIncomingCallModel::~TIncomingCallModel() = default;

// The table is flat: a valid parent is a cell, and cells have no children.
int TIncomingCallModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TIncomingCallModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TIncomingCallModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const IncomingRowData& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.Texts[std::size_t(index.column())];
    case Qt::DecorationRole:
        if (index.column() == 0 && row.StateImage >= 0) return callStateIcon(row.StateImage);
        if (index.column() == 1 && !row.Image.isNull()) return row.Image;
        return {};
    case HandleRole:
        // Stored as qulonglong because the sort proxy reads it back with toULongLong.
        return QVariant::fromValue<qulonglong>(row.Handle);
    case StateImageRole:
        return row.StateImage;
    default:
        return {};
    }
}

QVariant TIncomingCallModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns)
        return {};
    return headers_[std::size_t(section)];
}

Qt::ItemFlags TIncomingCallModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TIncomingCallModel::mimeTypes() const {
    return {kCallRecordsMimeType};
}

// A selected row arrives as one index per column, up to seven, so rows already seen are skipped
// and each message id goes in once. A row whose record is gone adds nothing.
QMimeData* TIncomingCallModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<std::int32_t> ids;
    std::vector<int> seen;
    for (const QModelIndex& i : indexes) {
        if (std::find(seen.begin(), seen.end(), i.row()) != seen.end()) continue;
        seen.push_back(i.row());
        if (RXCALL* r = RecordOf(HandleAt(i.row()))) ids.push_back(r->MessageId);
    }
    return NewCallRecordsMimeData(ids);
}

Qt::DropActions TIncomingCallModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

// The new rows start without texts, images or key, even for handles shown before, so a refresh has
// to fill them all. Row objects of handles that stay are kept, and pointers to them remain valid.
void TIncomingCallModel::SetRows(const std::vector<std::uint64_t>& handles) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(handles.size());
    for (std::uint64_t h : handles) {
        IncomingRowData row;
        row.Handle = h;
        rows_.push_back(std::move(row));
    }
    // Marked before endResetModel, since views react to that signal and may call RowOf at once.
    indexDirty_ = true;
    // Row objects of records that are no longer shown retire (a walk may still hold them).
    const std::unordered_set<std::uint64_t> kept(handles.begin(), handles.end());
    for (auto it = rowObjects_.begin(); it != rowObjects_.end();) {
        if (!kept.count(it->first)) {
            retired_.push_back(std::move(it->second));
            it = rowObjects_.erase(it);
        } else {
            ++it;
        }
    }
    endResetModel();
}

bool TIncomingCallModel::SyncRows(const std::vector<std::uint64_t>& handles) {
    // The same handles in the same order need no signal at all, so selection and scroll position
    // are left alone.
    if (handles.size() == rows_.size() &&
        std::equal(handles.begin(), handles.end(), rows_.begin(),
                   [](std::uint64_t h, const IncomingRowData& r) { return h == r.Handle; }))
        return true;
    // Beyond a few runs of rows a reset is cheaper for the views than one signal per run.
    constexpr int kMaxRuns = 16;
    const std::unordered_set<std::uint64_t> wanted(handles.begin(), handles.end());
    std::vector<std::uint64_t> kept;
    kept.reserve(rows_.size());
    int runs = 0;
    bool inRun = false;
    // Counts the removals first: neighbouring rows that go form one run, as each run will cost one
    // signal. With rows 5 4 3 2 and new handles 6 5 4 3, kept becomes 5 4 3 and runs is 1.
    for (const IncomingRowData& r : rows_) {
        const bool stays = wanted.count(r.Handle) != 0;
        if (stays) kept.push_back(r.Handle);
        if (!stays && !inRun) ++runs;
        inRun = !stays;
    }
    // The rows that stay must come in the same order among the new ones.
    std::size_t k = 0;
    inRun = false;
    for (std::uint64_t h : handles) {
        // k points at the next kept row expected. In the same example 6 is new and makes the
        // second run, then 5, 4 and 3 match in turn and k ends at 3, the size of kept.
        const bool old = k < kept.size() && kept[k] == h;
        if (old) ++k;
        if (!old && !inRun) ++runs;
        inRun = !old;
    }
    // A moved row leaves k short: with rows 3 2 1 and handles 2 3 1, only 3 is matched, k stays at
    // 1 and the model resets. Nothing has been changed up to here, so falling back is still
    // possible.
    if (k != kept.size() || runs > kMaxRuns) {
        SetRows(handles);
        return false;
    }
    // Goes from the bottom up, so that removing a run does not shift the rows still to be looked
    // at.
    for (int last = rowCount() - 1; last >= 0;) {
        if (wanted.count(rows_[std::size_t(last)].Handle)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !wanted.count(rows_[std::size_t(first - 1)].Handle))
            --first;
        dropRows(first, last);
        last = first - 1;
    }
    // The rows left are now the kept ones in their new order. Each position either holds its
    // handle already or starts a run of new ones, which ends where the row now at that position
    // comes up in handles, or at the end of handles when no row is left.
    for (std::size_t at = 0; at < handles.size();) {
        if (at < rows_.size() && rows_[at].Handle == handles[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < handles.size() && (at >= rows_.size() || handles[end] != rows_[at].Handle))
            ++end;
        beginInsertRows({}, int(at), int(end) - 1);
        std::vector<IncomingRowData> added(end - at);
        for (std::size_t i = at; i < end; ++i)
            added[i - at].Handle = handles[i];
        rows_.insert(rows_.begin() + std::ptrdiff_t(at), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        indexDirty_ = true;
        endInsertRows();
        at = end;
    }
    return true;
}

// The row objects are moved out before the rows are erased, because the handles to find them by
// are read from those rows.
void TIncomingCallModel::dropRows(int first, int last) {
    beginRemoveRows({}, first, last);
    for (int i = first; i <= last; ++i) {
        auto it = rowObjects_.find(rows_[std::size_t(i)].Handle);
        if (it == rowObjects_.end()) continue;
        retired_.push_back(std::move(it->second));
        rowObjects_.erase(it);
    }
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    indexDirty_ = true;
    endRemoveRows();
}

void TIncomingCallModel::InsertTop(std::uint64_t handle) {
    beginInsertRows({}, 0, 0);
    IncomingRowData row;
    row.Handle = handle;
    rows_.insert(rows_.begin(), std::move(row));
    // Lowering top_ shifts all other rows down without touching their entries. With top_ 0 and a
    // row stored as 0, the new row is stored as -1 and top_ becomes -1, so RowOf gives 0 for the
    // new row and 0 - (-1) = 1 for the old one. A dirty index is left for reindex. The handle must
    // not have a row yet.
    if (!indexDirty_) index_[handle] = --top_;
    endInsertRows();
}

bool TIncomingCallModel::RemoveRow(std::uint64_t handle) {
    const int row = RowOf(handle);
    if (row < 0) return false;
    beginRemoveRows({}, row, row);
    const bool top = row == 0;
    const bool bottom = row == rowCount() - 1;
    rows_.erase(rows_.begin() + row);
    // RowOf has just made the index current, so an end row needs only its own entry erased. Off
    // the top, top_ goes up by one and the rest move up; off the bottom, the others keep their
    // numbers. A row from the middle would change only those below it, which one offset can't
    // express, so the index is rebuilt later.
    if (top || bottom) {
        index_.erase(handle);
        if (top && !bottom) ++top_;
    } else {
        indexDirty_ = true;
    }
    endRemoveRows();
    auto it = rowObjects_.find(handle);
    if (it != rowObjects_.end()) {
        retired_.push_back(std::move(it->second));
        rowObjects_.erase(it);
    }
    // Called last, when the row is out of the model and its object retired, so the owner may
    // change the records or the model from here.
    if (OnRowDeleted) OnRowDeleted(handle);
    return true;
}

// Runs only when a row is looked up, so several runs inserted or dropped by SyncRows cost one
// rebuild. Should a handle occur twice, emplace keeps the upper row.
void TIncomingCallModel::reindex() const {
    if (!indexDirty_) return;
    index_.clear();
    index_.reserve(rows_.size());
    top_ = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_.emplace(rows_[i].Handle, std::int64_t(i));
    indexDirty_ = false;
}

int TIncomingCallModel::RowOf(std::uint64_t handle) const {
    reindex();
    auto it = index_.find(handle);
    return it == index_.end() ? -1 : int(it->second - top_);
}

// 0 stands for no handle, and RecordOf answers it with null, so the two can be chained without
// checking the row first.
std::uint64_t TIncomingCallModel::HandleAt(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].Handle : 0;
}

void TIncomingCallModel::RowsChanged() {
    // Without rows there is no valid top left or bottom right index to report.
    if (rows_.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void TIncomingCallModel::RowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

std::vector<std::uint64_t> TIncomingCallModel::Handles() const {
    std::vector<std::uint64_t> out;
    out.reserve(rows_.size());
    for (const IncomingRowData& r : rows_)
        out.push_back(r.Handle);
    return out;
}

RXCALL* TIncomingCallModel::RecordOf(std::uint64_t handle) const {
    CallRecordNode* node = records_ && handle ? records_->FindByHandle(handle) : nullptr;
    return node ? &node->Record : nullptr;
}

void TIncomingCallModel::SetOwnerCaption(const QString& caption) {
    if (headers_[0] == caption) return;
    headers_[0] = caption;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void TIncomingCallModel::DropRetiredRows() {
    retired_.clear();
}

// Repeated calls for a shown row give the same object, which the model owns. If a handle leaves
// and comes back, a new object is made and the old one stays retired.
TIncomingRow* TIncomingCallModel::RowObject(std::uint64_t handle) {
    if (RowOf(handle) < 0) return nullptr;
    auto& slot = rowObjects_[handle];
    if (!slot) slot = std::make_unique<TIncomingRow>(this, handle);
    return slot.get();
}

IncomingCallRow* TIncomingCallModel::FindItem(const RXCALL* record) {
    const std::uint64_t handle = records_ ? records_->HandleOf(record) : 0;
    return handle ? RowObject(handle) : nullptr;
}

// The item stays valid after this call: RemoveRow moves it to the retired list and does not delete
// it.
void TIncomingCallModel::RemoveItem(IncomingCallRow* item) {
    auto* row = dynamic_cast<TIncomingRow*>(item);
    if (row) RemoveRow(row->Handle());
}

std::vector<IncomingCallRow*> TIncomingCallModel::SelectedItems() {
    std::vector<IncomingCallRow*> out;
    if (!SelectedHandles) return out;
    // A selected handle that no longer has a row is left out, so the result holds no null
    // pointers.
    for (std::uint64_t h : SelectedHandles())
        if (TIncomingRow* row = RowObject(h)) out.push_back(row);
    return out;
}

// --- Sorting and painting -------------------------------------------------------------------

bool TIncomingSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Both indexes belong to the source model, so without a compare function the rows keep the
    // model's own order.
    if (!Compare) return left.row() < right.row();
    const auto l = left.data(TIncomingCallModel::HandleRole).toULongLong();
    const auto r = right.data(TIncomingCallModel::HandleRole).toULongLong();
    return Compare(l, r, sortColumn()) < 0;
}

QVariant TIncomingSortProxy::data(const QModelIndex& index, int role) const {
    if (role != Qt::BackgroundRole) return QSortFilterProxyModel::data(index, role);
    auto* model = qobject_cast<TIncomingCallModel*>(sourceModel());
    if (!model || !index.isValid()) return {};
    const std::uint64_t handle = model->HandleAt(mapToSource(index).row());
    CallRecordNode* node = model->Records() ? model->Records()->FindByHandle(handle) : nullptr;
    if (model->HighlightPhoneBook && node && node->InPhoneBook) return QColor(Qt::yellow);
    // The parity is that of the proxy's row, so the stripes keep alternating on screen however the
    // rows are sorted. The handle above needs mapToSource because the model counts its rows in its
    // own order.
    if (model->AlternateColor.isValid() && index.row() % 2 == 0) return model->AlternateColor;
    return {};
}
