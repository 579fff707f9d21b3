#pragma once

// The incoming call list's model: one row per shown call, each row holding the handle of its
// record's node (never the record's address), so a row whose record went away finds nothing
// rather than freed memory. The records stay owned by the record list; removing a row never
// frees a record by itself: the owner's deletion callback decides. The model is also the list
// that the mailboxes use (IncomingCallRows). The sort proxy orders the rows by the owner's
// compare function and paints the row backgrounds.

#include "mailbox/seams.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QSortFilterProxyModel>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CCallRecordList;
class TIncomingCallModel;

// What a row shows, filled by the owner's refresh.
struct IncomingRowData {
    std::uint64_t Handle = 0;
    std::array<QString, 7> Texts; // caption, then the six columns
    int StateImage = -1;          // -1 = none
    QIcon Image;                  // the mailbox's picture, when shown
    // What the texts and images were made from (0: not made yet): a refresh that finds the
    // same skips the row.
    std::uint64_t Key = 0;
};

// One row as the mailboxes see it.
class TIncomingRow : public IncomingCallRow {
public:
    TIncomingRow(TIncomingCallModel* model, std::uint64_t handle)
        : model_(model), handle_(handle) {}
    RXCALL* Record() const override;
    std::string CallerText() const override;
    std::uint64_t Handle() const { return handle_; }

private:
    TIncomingCallModel* model_;
    std::uint64_t handle_;
};

class TIncomingCallModel : public QAbstractTableModel, public IncomingCallRows {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    enum Role : int { HandleRole = Qt::UserRole + 1, StateImageRole };

    TIncomingCallModel(CCallRecordList* records, QObject* parent);
    ~TIncomingCallModel() override;

    CCallRecordList* Records() const { return records_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // The rows, newest first: one per handle, in this order.
    void SetRows(const std::vector<std::uint64_t>& handles);
    // The same rows as SetRows gives, kept where they are: only the rows that are new or gone
    // are inserted or removed (the deletion callback hears of none). Rows kept keep their
    // texts. Falls back to SetRows when the rows moved or too much changed; false then.
    bool SyncRows(const std::vector<std::uint64_t>& handles);
    // A row at the top.
    void InsertTop(std::uint64_t handle);
    // Takes the row out; the deletion callback hears of it. False when there is no such row.
    bool RemoveRow(std::uint64_t handle);
    int RowOf(std::uint64_t handle) const;
    std::uint64_t HandleAt(int row) const;
    const IncomingRowData& Row(int row) const { return rows_[std::size_t(row)]; }
    IncomingRowData& EditRow(int row) { return rows_[std::size_t(row)]; }
    // Tells the views that every row's texts and images may have changed.
    void RowsChanged();
    // The same for one row.
    void RowChanged(int row);
    std::vector<std::uint64_t> Handles() const;
    // The record of a handle, or none.
    RXCALL* RecordOf(std::uint64_t handle) const;

    void SetOwnerCaption(const QString& caption);
    QString OwnerCaption() const { return headers_[0]; }
    // The row-deletion handler: (handle of the row removed).
    std::function<void(std::uint64_t handle)> OnRowDeleted;
    // The selected rows' handles in view order (the view's selection).
    std::function<std::vector<std::uint64_t>()> SelectedHandles;
    // Rows that have been removed keep their row objects until this runs (no modal walk may
    // still hold one then).
    void DropRetiredRows();

    // IncomingCallRows
    IncomingCallRow* FindItem(const RXCALL* record) override;
    void RemoveItem(IncomingCallRow* item) override;
    std::vector<IncomingCallRow*> SelectedItems() override;
    TIncomingRow* RowObject(std::uint64_t handle);

    // How rows are painted: yellow for callers in the phone book, else the alternate colour
    // on even rows (invalid = none).
    bool HighlightPhoneBook = false;
    QColor AlternateColor;

private:
    void reindex() const;
    // Takes rows first to last out without the deletion callback; their row objects retire.
    void dropRows(int first, int last);

    CCallRecordList* records_;
    std::vector<IncomingRowData> rows_;
    std::array<QString, kColumns> headers_;
    // handle -> row + top_: a row at the top or one off the bottom (a new call, a trimmed old
    // one) leaves the other rows' entries as they are.
    mutable std::unordered_map<std::uint64_t, std::int64_t> index_;
    mutable std::int64_t top_ = 0;
    mutable bool indexDirty_ = true;
    std::unordered_map<std::uint64_t, std::unique_ptr<TIncomingRow>> rowObjects_;
    std::vector<std::unique_ptr<TIncomingRow>> retired_;
};

// Sorts by the owner's compare (negative: left first) and paints the row backgrounds.
class TIncomingSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TIncomingSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {}
    // (left handle, right handle, column) -> order.
    std::function<int(std::uint64_t, std::uint64_t, int)> Compare;
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
