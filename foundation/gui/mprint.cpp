/*
 * Prints the top-level rows of a tree view as a plain table. PrintListView runs the print dialog,
 * opens a painter on the printer and hands it to PrintTable, which measures the font, lets
 * layoutColumns share out the page width and paints row by row, calling PrintHeader at the top of
 * each page. Line height, gap, columns and painter pass between these methods as members, so
 * PrintHeader draws only while PrintTable runs.
 */
#include "foundation/gui/mprint.h"

#include "foundation/core/seams.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

// The list's font in points, so that it keeps its size on the printer's finer grid.
QFont printFont(const QTreeView* view) {
    QFont font = view->font();
    // A font set in pixels has no point size (Qt reports -1). The pixels are converted with the
    // screen's resolution: 16 pixels at 96 dpi give 16 * 72 / 96 = 12 points.
    if (font.pointSizeF() <= 0 && font.pixelSize() > 0) {
        int dpi = view->logicalDpiY() > 0 ? view->logicalDpiY() : 96;
        font.setPointSizeF(font.pixelSize() * 72.0 / dpi);
    }
    return font;
}

QString cellText(const QAbstractItemModel* model, const QModelIndex& index) {
    // Each printed row is one line high, so line breaks inside a cell become spaces; a CR LF pair
    // leaves two.
    QString text = model->data(index, Qt::DisplayRole).toString();
    text.replace(QChar('\r'), QChar(' '));
    text.replace(QChar('\n'), QChar(' '));
    return text;
}

} // namespace

CMPrint::CMPrint() = default;
CMPrint::~CMPrint() = default;

QPrinter& CMPrint::Printer() {
    // The same object serves later jobs, so what a caller or the dialog has set on it stays set.
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

int CMPrint::PrintListView(QTreeView* view) {
    if (!view || !view->model()) return 0;
    QPrinter& printer = Printer();
    printer.setFromTo(1, 1);
    QPrintDialog* created = nullptr;
    if (!SafeCreateForm(created, &printer, nullptr)) return 0;
    QPointer<QPrintDialog> dialog(created);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog->setOption(QAbstractPrintDialog::PrintSelection, true);
    dialog->setMinMax(1, 1);
    if (ExecModal(dialog) != QDialog::Accepted) return 0;

    // The accepted dialog has written its choices into the printer, so range and copies are read
    // from there and not from the dialog.
    const bool selectionOnly = printer.printRange() == QPrinter::Selection;
    // A printer that makes copies itself is given the table once.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    QPainter painter;
    if (!painter.begin(&printer)) {
        std::string where = printer.outputFileName().isEmpty()
                                ? printer.printerName().toStdString()
                                : printer.outputFileName().toStdString();
        ShowPlainBox("The print job could not be started on \"" + where + "\".", "Print",
                     kBoxIconError);
        return 0;
    }
    // The printable area in device pixels at the printer's own resolution, which are the units the
    // painter draws in.
    QSize page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    PrintTable(painter, page, view, selectionOnly, copies,
               [&printer] { return printer.newPage(); });
    painter.end();
    return 0;
}

void CMPrint::layoutColumns(const QTreeView* view, int pageWidth) {
    columns_.clear();
    widths_.clear();
    const QHeaderView* header = view->header();
    const int count = view->model()->columnCount(view->rootIndex());
    std::vector<int> screen;
    long long total = 0;
    // Goes through the columns in their order on the screen, which can differ from the model's
    // order, and leaves out hidden ones and sections for which the model has no column.
    for (int visual = 0; visual < header->count(); ++visual) {
        int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= count || header->isSectionHidden(logical)) continue;
        columns_.push_back(logical);
        int w = std::max(0, header->sectionSize(logical));
        screen.push_back(w);
        total += w;
    }
    if (columns_.empty()) return;
    // The gaps are taken from the page first, so the last column ends on the page.
    const int n = static_cast<int>(columns_.size());
    // Page 1000 wide, gap 10, screen widths 100, 200 and 100: 980 units remain and the columns get
    // 245, 490 and 245, which with the two gaps is 1000 again. The lower bound n keeps the amount
    // positive on a very narrow page.
    const int available = std::max(n, pageWidth - gap_ * (n - 1));
    for (int i = 0; i < n; ++i) {
        // Never laid out or all zero: equal widths.
        double share = total > 0 ? double(screen[std::size_t(i)]) / double(total) : 1.0 / n;
        widths_.push_back(static_cast<int>(std::lround(available * share)));
    }
}

int CMPrint::PrintHeader(const QTreeView* view) {
    // Without a painter nothing is drawn and the line height of the last table is returned.
    if (!painter_ || !view || !view->model()) return lineHeight_;
    QPainter& p = *painter_;
    const QAbstractItemModel* model = view->model();
    int left = 0;
    p.save();
    p.setPen(Qt::white);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        QRect rect(left, 0, widths_[i], lineHeight_);
        QString caption =
            model->headerData(columns_[i], Qt::Horizontal, Qt::DisplayRole).toString();
        // The clip cuts a caption wider than its column. Saving and restoring around it lifts the
        // clip again, so it does not limit the next column. Only the column itself is filled, so
        // the gaps stay unpainted.
        p.save();
        p.setClipRect(rect);
        p.fillRect(rect, Qt::black);
        p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
        p.restore();
        left = rect.x() + rect.width() + gap_;
    }
    p.restore();
    p.setPen(Qt::black);
    p.setBackground(Qt::white);
    return lineHeight_;
}

int CMPrint::PrintTable(QPainter& painter, const QSize& page, const QTreeView* view,
                        bool selectionOnly, int copies, const std::function<bool()>& newPage) {
    if (!view || !view->model()) return 0;
    // The painter belongs to the caller and is only borrowed for PrintHeader; both ways out below
    // clear the pointer again.
    painter_ = &painter;
    const QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    const QItemSelectionModel* selection = view->selectionModel();

    QFont font = printFont(view);
    painter.setFont(font);
    painter.setBrush(Qt::white);
    painter.setBackground(Qt::white);
    painter.setPen(Qt::black);
    // Measured for the painter's device, not the screen: the same point size covers more units on
    // a finer grid.
    QFontMetrics metrics(font, painter.device());
    lineHeight_ = std::max(1, std::abs(metrics.height()));
    gap_ = metrics.horizontalAdvance(QChar('x'));
    layoutColumns(view, page.width());

    int pages = 1;
    const int rows = model->rowCount(root);
    // Each copy paints the whole table again from the first row. If no page can be had for a
    // further copy, the pages painted so far are still counted.
    for (int copy = 0; copy < std::max(1, copies); ++copy) {
        if (copy > 0) {
            if (!newPage()) break;
            ++pages;
        }
        int top = PrintHeader(view);
        int rowsOnPage = 0;
        for (int row = 0; row < rows; ++row) {
            // One selected cell is enough for its row to be printed.
            if (selectionOnly && !(selection && selection->rowIntersectsSelection(row, root)))
                continue;
            // A page always takes one row, however small it is.
            if (rowsOnPage > 0 && top + lineHeight_ >= page.height()) {
                // With lines of 100 on a page of 1000, the header takes 0 to 100 and rows start at
                // 100 to 800. The row due at 900 moves to the next page, since 900 + 100 reaches
                // the page height, so a page holds eight rows.
                if (!newPage()) {
                    painter_ = nullptr;
                    return pages;
                }
                ++pages;
                top = PrintHeader(view);
                rowsOnPage = 0;
            }
            int left = 0;
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                QRect rect(left, top, widths_[i], lineHeight_);
                painter.save();
                painter.setClipRect(rect);
                painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 cellText(model, model->index(row, columns_[i], root)));
                painter.restore();
                left = rect.x() + rect.width() + gap_;
            }
            top += lineHeight_;
            ++rowsOnPage;
        }
    }
    painter_ = nullptr;
    return pages;
}
