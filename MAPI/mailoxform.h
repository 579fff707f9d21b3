#pragma once

// The log window of the e-mail reader: every request and its outcome as one timed line. It
// starts minimised to the tray icon, or as a minimised window where the desktop has no tray.

#include <QMargins>
#include <QRect>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CTrayIcon;
class QAction;
class QMenu;
class QPlainTextEdit;

class TMailoxForm : public QWidget {
public:
    explicit TMailoxForm(QWidget* parent = nullptr);
    ~TMailoxForm() override;

    QPlainTextEdit* Memo1 = nullptr;
    std::unique_ptr<CTrayIcon> abfTrayIcon1;
    QMenu* PopupMenu1 = nullptr;
    QAction* RestoreMenu = nullptr;
    QAction* CloseMenu = nullptr;

    // Appends one line: the local time, ": " and the text.
    void AddLine(const std::string& text);
    // To the tray icon where there is a tray, else a minimised window.
    void MinimizeToTray();
    // True when the desktop shows tray icons.
    static bool TrayAvailable();
    // The client area of a window of that size in the bottom-right corner of the work area, with
    // the window manager's frame round it inside the area too (shrunk when it does not fit).
    static QRect CornerPlace(QSize size, const QRect& area, const QMargins& frame);

    void Memo1DblClick();
    void abfTrayIcon1DblClick();
    void RestoreMenuClick();
    void CloseMenuClick();

    // Objects still held by clients (asked before the window closes).
    std::function<std::size_t()> LiveObjects;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The program's log window, none before it is made and after it went.
extern TMailoxForm* MailoxForm;
