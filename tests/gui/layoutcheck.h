#pragma once

// Checks a shown window as a user would look at it: no two visible controls overlap,
// no control reaches out of its parent, every label's and button's text fits its control, fields
// are as high as their text, trees show their items whole, and the window is at least as large as
// its size hint. Each fault is one line naming the controls.

#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

// The size a window must have: its size hint (as it opens), or its least size (a window that
// keeps its size while another window docks into it).
enum class SizeRule { Hint, Least };
QStringList layoutFaults(QWidget* window, SizeRule rule = SizeRule::Hint);

// A short path of object names ("TMailBoxIOForm/TreeArea/TreeView1") for fault texts.
QString widgetPath(const QWidget* widget);
