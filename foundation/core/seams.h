#pragma once

// Two hooks through which the Qt-free core reaches windows: the plain message box of file
// errors and the windows that show the debug log and the call notes. The windows library fills
// them at start-up; tests fill them with fakes. Until a hook is filled the core still works:
// box texts go to the debug log and no window is shown.

#include <functional>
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

// Shows text in a box with the title and flags; returns the button pressed.
using PlainBoxHook =
    std::function<int(const std::string& text, const std::string& title, unsigned flags)>;

// Installs the box hook (an empty function removes it).
void SetPlainBoxHook(PlainBoxHook hook);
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

// Makes a new debug window, already shown. May throw when the window cannot be made.
using DebugViewFactory = std::function<std::shared_ptr<DebugView>()>;

// Installs the window factory (an empty function removes it).
void SetDebugViewFactory(DebugViewFactory factory);
// A new window from the factory; none while no factory is installed.
std::shared_ptr<DebugView> MakeDebugView();
