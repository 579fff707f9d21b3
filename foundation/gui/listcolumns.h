#pragma once

// The column widths of a list view kept with the settings store: key path + name + "\Columns".

#include <QString>
#include <QStringList>

#include <map>
#include <string>

class CRegSetup;
class QTreeView;

// Saves the widths of the view's columns under the store's current key.
void SaveListColumns(CRegSetup& setup, const std::string& name, const QTreeView* view);
// Gives the view the saved widths (the present ones where none are saved).
void LoadListColumns(CRegSetup& setup, const std::string& name, QTreeView* view);

// Widens every visible column that is narrower than what it must show whole: its header, the
// texts of the rows in view, and the texts given for it (the widest a column's values usually
// are, such as a date in the list's date format). Wider columns keep their width.
void FitListColumns(QTreeView* view, const std::map<int, QStringList>& usual = {});
// Sample texts of a date-time format: the widest month and day names with two-digit fields.
QStringList DateTimeSamples(const QString& format);
// The same in the system's short date-time format.
QStringList ShortDateTimeSamples();
