#pragma once

// Prints a report-style list view as a simple table: a black header row with the column
// captions in white on every page, then one line per row, the columns scaled from their widths
// on the screen to the page width.

#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPrinter;
class QTreeView;

class CMPrint {
public:
    CMPrint();
    ~CMPrint();
    CMPrint(const CMPrint&) = delete;
    CMPrint& operator=(const CMPrint&) = delete;

    // The print dialog (all or the selected rows), then the job; 0 in every case. A job that
    // cannot start is shown in a box.
    int PrintListView(QTreeView* view);

    // Paints the table on pages of the given size (in the painter's units): starts each further
    // page with newPage (false stops), and each further copy on a new page. The number of pages
    // painted.
    int PrintTable(QPainter& painter, const QSize& page, const QTreeView* view, bool selectionOnly,
                   int copies, const std::function<bool()>& newPage);

    // Paints the header row at the top of the current page; the line height.
    int PrintHeader(const QTreeView* view);

    // The printer of the next job, made on first use (tests point it at a file).
    QPrinter& Printer();

    // The printed width of each shown column and the gap between columns of the last table.
    const std::vector<int>& ColumnWidths() const { return widths_; }
    int Gap() const { return gap_; }

private:
    void layoutColumns(const QTreeView* view, int pageWidth);

    std::unique_ptr<QPrinter> printer_;
    std::vector<int> columns_; // logical columns in their shown order
    std::vector<int> widths_;
    int gap_ = 0;
    int lineHeight_ = 0;
    QPainter* painter_ = nullptr;
};
