#include "foundation/gui/listcolumns.h"

#include "foundation/core/regsetup.h"

#include <QHeaderView>
#include <QTreeView>

namespace {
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
    for (int i = 0; i < header->count() && std::size_t(i) < widths.size(); ++i)
        if (widths[std::size_t(i)] > 0) view->setColumnWidth(i, widths[std::size_t(i)]);
}
