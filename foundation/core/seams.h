#pragma once

// The two seams through which the Qt-free core reaches windows: the plain message box of file
// errors and the windows that show the debug log and the call notes. Their hooks are members of
// FoundationHooks (plainBox, debugView); these functions are the one place that runs them.
// Until a hook is filled the core still works: box texts go to the debug log and no window is
// shown.

#include "foundation/core/hooks.h"

#include <memory>
#include <string>

// Flags of a plain box (the values of the classic message box flags).
enum PlainBoxFlags : unsigned {
    kBoxOk = 0x0000,
    kBoxIconError = 0x0010,
    kBoxSystemModal = 0x1000,
};

// Button result of a plain box.
inline constexpr int kBoxResultOk = 1;

// Shows a plain box through the hook; without one the text goes to the debug log and the
// result is OK.
int ShowPlainBox(const std::string& text, const std::string& title, unsigned flags);

// A window that shows a log or the call notes. The window belongs to the application and frees
// itself when the user closes it; this object stays behind and then answers IsWindow() false.
// All calls are made on the UI thread.
class DebugView {
public:
    virtual ~DebugView() = default;
    // False once the window has been closed and freed; every other call then does nothing.
    virtual bool IsWindow() const = 0;
    virtual bool Visible() const = 0;
    // Appends one line (which may hold line breaks) and repaints at once.
    virtual void AddLine(const std::string& text) = 0;
    // Replaces the whole text.
    virtual void SetText(const std::string& text) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Restores the window's placement kept under the key name and saves it there on close;
    // false when none was kept (the window then takes a default place).
    virtual bool RestorePlacement(const std::string& keyName) = 0;
    // Closes the window (it frees itself).
    virtual void Close() = 0;
};

// A new window from the factory; none while no factory is installed.
std::shared_ptr<DebugView> MakeDebugView();

// Opens the help page of a topic through the program's help hook; false without one.
bool ShowHelp(const std::string& topic);
