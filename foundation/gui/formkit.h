#pragma once

// The small kit the windows build their controls with: each control carries its name as
// objectName, as the tests and the system's code find it.

class QLabel;
class QPushButton;
class QWidget;

namespace formkit {

// A push button that the Enter key of the window does not press.
QPushButton* button(const char* name, const char* caption, QWidget* parent);
// A label that shows a value as plain text: values come from files, settings and callers, and
// are never markup.
QLabel* valueLabel(const char* name, QWidget* parent, const char* text = "");

} // namespace formkit
