#pragma once

// Window helpers every window uses: creating a form with a trace in the debug log, window
// positions kept in the registry, centring, keeping a window on the screens, the top-most state,
// rows of buttons, and hiding or restoring the whole program for the tray mode. Placing windows
// works where the window system lets programs do it (X11, offscreen); Wayland ignores it.

#include "foundation/core/log.h"

#include <QRect>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A window's position and size, stored byte for byte as a binary value under "WinPos".
struct WinPosRecord {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
static_assert(sizeof(WinPosRecord) == 16);
static_assert(offsetof(WinPosRecord, Left) == 0);
static_assert(offsetof(WinPosRecord, Top) == 4);
static_assert(offsetof(WinPosRecord, Width) == 8);
static_assert(offsetof(WinPosRecord, Height) == 12);

// The form's class name as the trace shows it: without a leading "T".
std::string FormTraceName(const char* className);

// Creates a form (a top-level window owned by nobody but itself) and stores it in the variable.
// A failure is written to the debug log and never reaches the caller: the variable is then
// null and the result false.
template <class T, class... Args> bool SafeCreateForm(T*& form, Args&&... args) {
    try {
        WriteDebugLine("OTHR:Creating form " + FormTraceName(T::staticMetaObject.className()));
    } catch (...) {
    }
    try {
        form = new T(std::forward<Args>(args)...);
        return true;
    } catch (...) {
        form = nullptr;
        try {
            WriteDebugLine("OTHR:Failed CreateForm");
        } catch (...) {
        }
        return false;
    }
}

// Where a window lands when it is no longer on any screen: the screen rectangles, the primary
// first. A window that reaches less than 10 pixels into every screen goes to the primary
// screen's top-left corner, its size kept. Pure, for the window helpers and their tests.
QRect KeepOnScreenRect(const QRect& window, const std::vector<QRect>& screens);

class CTWindow {
public:
    // Reads the record; when there is one, applies it and keeps the window on the screens
    // (true); otherwise centres the window (false).
    bool LoadWinPos(QWidget* window, const std::string& name);
    // Writes the window's position and size; false (nothing written) while it is minimised or
    // when it no longer exists.
    bool SaveWinPos(QWidget* window, const std::string& name);
    // The record of that name; false when there is none or it is damaged.
    static bool ReadWinPos(const std::string& name, WinPosRecord& record);
    static bool WriteWinPos(const std::string& name, const WinPosRecord& record);

    // Centres the window on the primary screen, size kept; fills the record when given.
    void CenterOnScreen(QWidget* window, WinPosRecord* record = nullptr);
    // Unless minimised: a window that lies off every screen goes to the primary's corner.
    void KeepOnScreen(QWidget* window);
    bool SetTopMost(QWidget* window);
    bool SetNotTopMost(QWidget* window);
    // Lays the visible controls side by side, 5 pixels apart, centred in the parent of the
    // first; hidden controls keep their place.
    void CenterControls(const std::vector<QWidget*>& controls);

    // The screens: the primary first. Tests put fake screens in (an empty function restores
    // the real ones).
    static std::vector<QRect> ScreenRects();
    // The work area of the primary screen (without panels).
    static QRect WorkArea();
    using ScreenSource = std::function<std::vector<QRect>()>;
    static void SetScreenSource(ScreenSource source);
};

// The debug window's unit knows the same class under this name.
using CSaveWindow = CTWindow;

// The program's main form, which the tray mode hides and shows; set by the main program.
void SetApplicationMainForm(QWidget* form);
QWidget* ApplicationMainForm();
void HideApplication();
void ShowApplication();
// A minimised program comes back (a hidden one stays hidden).
void RestoreApplication();
