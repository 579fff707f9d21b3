/*
 * Places, sizes and raises windows through Qt and keeps their rectangles as fixed-size binary
 * values in the registry. Loading reads a record, applies it, then pulls the window back if too
 * little of it lies on any screen; without a usable record the window is centred. The screen
 * rectangles come from one function whose source can be replaced, so that the placing works
 * against made-up screens too. The main form is a shared weak pointer, tested before each use.
 */
#include "foundation/gui/twindow.h"

#include "foundation/core/registry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <mutex>

namespace {

constexpr int kEdge = 10;
constexpr int kControlGap = 5;
constexpr const char* kWinPosKey = "WinPos";

// Guards screenSource, which is read when the screens are asked for and replaced by
// SetScreenSource.
std::mutex screenMutex;
CTWindow::ScreenSource screenSource;

// QPointer turns null when the widget is destroyed, so the functions below do nothing once the
// form is gone.
QPointer<QWidget> mainForm;

bool usable(QWidget* window) {
    return window != nullptr;
}

} // namespace

std::string FormTraceName(const char* className) {
    if (!className || !*className) return "No InstanceClass";
    std::string name = className;
    if (name.front() == 'T') name.erase(0, 1);
    return name;
}

QRect KeepOnScreenRect(const QRect& window, const std::vector<QRect>& screens) {
    if (screens.empty()) return window;
    const int left = window.x();
    const int top = window.y();
    // x + width is one past the last pixel, unlike QRect::right(), which is one less.
    const int right = window.x() + window.width();
    const int bottom = window.y() + window.height();
    for (const QRect& s : screens) {
        const int sRight = s.x() + s.width();
        const int sBottom = s.y() + s.height();
        // On a screen from 0 to 1920, a left edge of 1910 still counts and 1911 does not; a window
        // 100 wide may start at -90, as its right edge is then 10.
        if (left <= sRight - kEdge && top <= sBottom - kEdge && right >= s.x() + kEdge &&
            bottom >= s.y() + kEdge)
            return window;
    }
    return QRect(screens.front().topLeft(), window.size());
}

std::vector<QRect> CTWindow::ScreenRects() {
    {
        std::lock_guard lock(screenMutex);
        // The source runs while the mutex is held, so it must not call ScreenRects, WorkArea or
        // SetScreenSource itself.
        if (screenSource) return screenSource();
    }
    std::vector<QRect> rects;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) rects.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) rects.push_back(s->availableGeometry());
    return rects;
}

QRect CTWindow::WorkArea() {
    std::vector<QRect> rects = ScreenRects();
    // The fixed rectangle gives centring something to work with when no screen is reported.
    return rects.empty() ? QRect(0, 0, 800, 600) : rects.front();
}

void CTWindow::SetScreenSource(ScreenSource source) {
    std::lock_guard lock(screenMutex);
    screenSource = std::move(source);
}

bool CTWindow::ReadWinPos(const std::string& name, WinPosRecord& record) {
    try {
        CRegistry reg;
        if (reg.SetSubKey(kWinPosKey) == "0") return false;
        // Reads into a local, so the caller's record keeps its values on failure.
        WinPosRecord read;
        std::size_t got = 0;
        if (!reg.ReadBinary(name, &read, sizeof read, &got) || got != sizeof read) return false;
        // A record without a size cannot be a window's last place.
        if (read.Width <= 0 || read.Height <= 0) return false;
        record = read;
        return true;
    } catch (...) {
        return false;
    }
}

bool CTWindow::WriteWinPos(const std::string& name, const WinPosRecord& record) {
    try {
        CRegistry reg;
        if (reg.SetSubKey(kWinPosKey) == "0") return false;
        return reg.WriteBinary(name, &record, sizeof record);
    } catch (...) {
        return false;
    }
}

bool CTWindow::LoadWinPos(QWidget* window, const std::string& name) {
    if (!usable(window)) return false;
    WinPosRecord record;
    if (!ReadWinPos(name, record)) {
        CenterOnScreen(window);
        return false;
    }
    window->move(record.Left, record.Top);
    window->resize(record.Width, record.Height);
    // Comes after move and resize because the check uses both the new place and the new size.
    KeepOnScreen(window);
    return true;
}

bool CTWindow::SaveWinPos(QWidget* window, const std::string& name) {
    if (!usable(window) || window->isMinimized()) return false;
    WinPosRecord record;
    record.Left = window->x();
    record.Top = window->y();
    record.Width = window->width();
    record.Height = window->height();
    WriteWinPos(name, record); // a failed write is silent
    return true;
}

void CTWindow::CenterOnScreen(QWidget* window, WinPosRecord* record) {
    if (!usable(window)) return;
    QRect screen = WorkArea();
    // A window of 800 x 600 in a work area of 1920 x 1080 at 0,0 lands at 560,240.
    int left = screen.x() + screen.width() / 2 - window->width() / 2;
    int top = screen.y() + screen.height() / 2 - window->height() / 2;
    window->move(left, top);
    window->update();
    if (record) {
        record->Left = left;
        record->Top = top;
        record->Width = window->width();
        record->Height = window->height();
    }
}

void CTWindow::KeepOnScreen(QWidget* window) {
    if (!usable(window) || window->isMinimized()) return;
    QRect now(window->pos(), window->size());
    QRect kept = KeepOnScreenRect(now, ScreenRects());
    if (kept.topLeft() != now.topLeft()) window->move(kept.topLeft());
}

namespace {
bool setStaysOnTop(QWidget* window, bool on) {
    if (!window) return false;
    // Changing the flags re-creates the native window, so the place is put back afterwards.
    QRect place(window->pos(), window->size());
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    window->move(place.topLeft());
    window->resize(place.size());
    // Changing the flags hides the window, so it must be shown again; one that was hidden before
    // becomes visible too.
    window->show();
    return true;
}
} // namespace

bool CTWindow::SetTopMost(QWidget* window) {
    return setStaysOnTop(window, true);
}

bool CTWindow::SetNotTopMost(QWidget* window) {
    return setStaysOnTop(window, false);
}

void CTWindow::CenterControls(const std::vector<QWidget*>& controls) {
    if (controls.empty() || !controls.front()) return;
    QWidget* parent = controls.front()->parentWidget();
    if (!parent) return;
    // isHidden() looks at the control's own state, so a row can be laid out before its parent is
    // shown.
    auto shown = [](QWidget* c) { return c && !c->isHidden(); };
    int row = 0;
    int count = 0;
    for (QWidget* c : controls)
        if (shown(c)) {
            row += c->width();
            ++count;
        }
    if (count == 0) return;
    // Three buttons 80 wide take 240 + 10 = 250; in a parent 400 wide they start at 75, 160 and
    // 245.
    row += kControlGap * (count - 1);
    int left = parent->width() / 2 - row / 2;
    for (QWidget* c : controls) {
        if (!shown(c)) continue;
        c->move(left, c->y());
        left += c->width() + kControlGap;
    }
}

void SetApplicationMainForm(QWidget* form) {
    mainForm = form;
}

QWidget* ApplicationMainForm() {
    return mainForm.data();
}

void HideApplication() {
    if (QWidget* form = mainForm.data()) form->hide();
}

void ShowApplication() {
    QWidget* form = mainForm.data();
    if (!form) return;
    // show() alone would leave a minimised window minimised.
    if (form->isMinimized())
        form->showNormal();
    else
        form->show();
    form->raise();
    form->activateWindow();
}

void RestoreApplication() {
    QWidget* form = mainForm.data();
    if (form && form->isMinimized()) form->showNormal();
}
