/*
 * Reads column widths off a tree view's header, passes them through the settings store, and widens
 * columns that are too narrow for what they show. Saving and loading both measure the present
 * widths first; on load these go to the store as the values to fall back on. The fitting routine
 * also accepts sample texts for a column, and the two date routines build such samples.
 */
#include "foundation/gui/listcolumns.h"

#include "foundation/core/regsetup.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {
// The index is the logical section, so a width stays with its column after the user drags columns
// into another order.
std::vector<int> presentWidths(const QTreeView* view) {
    std::vector<int> widths;
    const QHeaderView* header = view->header();
    for (int i = 0; i < header->count(); ++i)
        widths.push_back(header->sectionSize(i));
    return widths;
}
} // namespace

void SaveListColumns(CRegSetup& setup, const std::string& name, const QTreeView* view) {
    if (!view) return;
    setup.SaveListColumns(name, presentWidths(view));
}

void LoadListColumns(CRegSetup& setup, const std::string& name, QTreeView* view) {
    if (!view) return;
    std::vector<int> widths = setup.LoadListColumns(name, presentWidths(view));
    QHeaderView* header = view->header();
    // Stops at the shorter of the two lists, in case the column count differs from the saved one.
    // A hidden column measures 0, and such a width is skipped.
    for (int i = 0; i < header->count() && std::size_t(i) < widths.size(); ++i)
        if (widths[std::size_t(i)] > 0) view->setColumnWidth(i, widths[std::size_t(i)]);
}

void FitListColumns(QTreeView* view, const std::map<int, QStringList>& usual) {
    if (!view) return;
    QHeaderView* header = view->header();
    const QFontMetrics fm = view->fontMetrics();
    // An item's text sits inside the view's cell margins on both sides.
    const int cell =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        int need = header->isHidden() ? 0 : header->sectionSizeHint(c);
        // Without rows only the header and the sample texts decide the width. The cast is needed
        // because QTreeView makes sizeHintForColumn protected, while the base class has it public.
        if (view->model() && view->model()->rowCount(view->rootIndex()) > 0)
            need =
                std::max(need, static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(c));
        const auto texts = usual.find(c);
        if (texts != usual.end())
            for (const QString& text : texts->second)
                need = std::max(need, fm.horizontalAdvance(text) + cell);
        if (view->columnWidth(c) < need) view->setColumnWidth(c, need);
    }
}

QStringList DateTimeSamples(const QString& format) {
    // Every month once, on a two-digit day late in the evening: the longest names show up.
    QStringList samples;
    // Day 28 exists in every month, so no date in the loop is invalid.
    for (int month = 1; month <= 12; ++month)
        samples << QDateTime(QDate(2026, month, 28), QTime(22, 58, 58)).toString(format);
    return samples;
}

QStringList ShortDateTimeSamples() {
    const QLocale locale = QLocale::system();
    QStringList samples;
    for (int month = 1; month <= 12; ++month)
        samples << locale.toString(QDateTime(QDate(2026, month, 28), QTime(22, 58, 58)),
                                   QLocale::ShortFormat);
    return samples;
}
