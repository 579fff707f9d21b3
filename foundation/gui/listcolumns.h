#pragma once

// The column widths of a list view kept with the settings store: key path + name + "\Columns".

#include <string>

class CRegSetup;
class QTreeView;

// Saves the widths of the view's columns under the store's current key.
void SaveListColumns(CRegSetup& setup, const std::string& name, const QTreeView* view);
// Gives the view the saved widths (the present ones where none are saved).
void LoadListColumns(CRegSetup& setup, const std::string& name, QTreeView* view);
