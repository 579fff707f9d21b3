/*
 * Shows the log window of the mail interface, which can shrink to a tray icon. The constructor
 * builds the controls, publishes the window as MailoxForm and installs a log hook that sends each
 * line to the debug log and to AddLine; the destructor takes both back. placeInCorner and
 * CornerKeeper put the window in the bottom-right corner, the second time with the real frame
 * size. Closing ends the application, after a question while clients still hold objects.
 */
#include "MAPI/mailoxform.h"

#include "MAPI/contactsform.h"
#include "MAPI/hooks.h"
#include "MAPI/mailoxlog.h"
#include "foundation/core/log.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/trayicon.h"
#include "platform/clock.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QIcon>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

// Set by the constructor and cleared by the destructor; the log hook goes through it and so must
// test it for null.
TMailoxForm* MailoxForm = nullptr;

namespace {

// Before the native window exists there is no handle, and the frame counts as zero.
QMargins frameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Returns the frame it placed the window with.
QMargins placeInCorner(QWidget* window) {
    const QMargins frame = frameOf(window);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return frame;
    // setGeometry takes the area inside the frame, which is why CornerPlace has to leave room for
    // the frame.
    window->setGeometry(TMailoxForm::CornerPlace(
        window->sizeHint().expandedTo(window->minimumSize()), screen->availableGeometry(), frame));
    return frame;
}

// Until the window first shows with the frame the window manager gives it: the frame's size
// is not known before, and a window placed without it reaches below the screen.
class CornerKeeper : public QObject {
public:
    explicit CornerKeeper(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returns false throughout: it only watches, and the window still has to handle its events
        // itself.
        if (watched != window_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show) {
            shown_ = true;
            // Remembers the frame used now. A later move or resize with a different frame shows
            // that the window manager has added its own, and the window is placed once more.
            placed_ = placeInCorner(window_);
        } else if (shown_ && (type == QEvent::Move || type == QEvent::Resize) &&
                   frameOf(window_) != placed_) {
            placeInCorner(window_);
            // Framed and placed: where the user moves it from now on is theirs.
            window_->removeEventFilter(this);
            // Deleted later because this object's own method is still running.
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
    QMargins placed_;
    bool shown_ = false;
};

} // namespace

TMailoxForm::TMailoxForm(QWidget* parent) : QWidget(parent) {
    setObjectName("MailoxForm");
    setWindowTitle("Dovrin Mapi Interface");
    const QIcon icon = QIcon::fromTheme("mail-message", QIcon::fromTheme("mail-read"));
    setWindowIcon(icon);
    setMinimumSize(391, 145);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Mouse events of a text edit arrive at its viewport, so the filter has to sit there for the
    // double click to be seen.
    Memo1->viewport()->installEventFilter(this);
    layout->addWidget(Memo1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    RestoreMenu = PopupMenu1->addAction("Restore");
    RestoreMenu->setObjectName("RestoreMenu");
    CloseMenu = PopupMenu1->addAction("Close");
    CloseMenu->setObjectName("CloseMenu");
    connect(RestoreMenu, &QAction::triggered, this, [this] { RestoreMenuClick(); });
    connect(CloseMenu, &QAction::triggered, this, [this] { CloseMenuClick(); });

    abfTrayIcon1 = std::make_unique<CTrayIcon>(this, 0x800A, 1, icon,
                                               std::optional<std::string>("Dovrin Mapi Interface"));
    abfTrayIcon1->SetCallback([this](unsigned, unsigned mouse) {
        if (mouse == CTrayIcon::kMouseLeftDoubleClick) abfTrayIcon1DblClick();
        if (mouse == CTrayIcon::kMouseRightUp) PopupMenu1->popup(QCursor::pos());
    });

    MailoxForm = this;
    // Takes the current hooks, changes one and puts them back, so the others stay as they are.
    MapiHooks hooks = GetMapiHooks();
    // Captures nothing and looks the window up on each line, so a copy of the hook that outlives
    // the window still writes to the debug log.
    hooks.log = [](const std::string& line) {
        WriteDebugLine("MAIL:" + line);
        if (MailoxForm) MailoxForm->AddLine(line);
    };
    SetMapiHooks(std::move(hooks));
    WriteMailoxLog("MAPI window created. Waiting for requests");

    // The bottom-right corner of the work area; placed again once the window manager has framed
    // it, when the frame is known.
    placeInCorner(this);
    // The keeper is a child of the window, so it goes with it even if the frame never changes.
    installEventFilter(new CornerKeeper(this));
}

// With a work area of 1920x1040 at 0,0, a frame of 1 left, right and below and 30 above, a size of
// 391x145 lands at 1528,894: 894 + 145 + 1 reaches exactly 1040. A size larger than the room
// inside the frame is cut to it first.
QRect TMailoxForm::CornerPlace(QSize size, const QRect& area, const QMargins& frame) {
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    size = size.boundedTo(room);
    return {QPoint(area.x() + area.width() - frame.right() - size.width(),
                   area.y() + area.height() - frame.bottom() - size.height()),
            size};
}

// The hook goes before the pointer, so no new line is sent towards a window being destroyed.
TMailoxForm::~TMailoxForm() {
    MapiHooks hooks = GetMapiHooks();
    hooks.log = {};
    SetMapiHooks(std::move(hooks));
    if (MailoxForm == this) MailoxForm = nullptr;
}

bool TMailoxForm::TrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Changes a widget, so it has to run on the GUI thread.
void TMailoxForm::AddLine(const std::string& text) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::clock().wallMs());
    Memo1->appendPlainText(QLocale::system().toString(now.time(), QLocale::LongFormat) + ": " +
                           QString::fromStdString(text));
}

// Hidden without a tray, the window would leave the user no icon to bring it back with, so it is
// then minimized the usual way.
void TMailoxForm::MinimizeToTray() {
    if (TrayAvailable()) {
        abfTrayIcon1->Show();
        hide();
    } else {
        showMinimized();
    }
}

void TMailoxForm::Memo1DblClick() {
    // A chooser without an owner: its events go nowhere.
    auto* form = new TContactsForm(nullptr);
    form->show();
}

void TMailoxForm::abfTrayIcon1DblClick() {
    showNormal();
    raise();
}

// Also takes away the tray icon that MinimizeToTray showed.
void TMailoxForm::RestoreMenuClick() {
    showNormal();
    raise();
    abfTrayIcon1->Hide();
}

// Goes the same way as the window's close button, so closeEvent can still ask and refuse.
void TMailoxForm::CloseMenuClick() {
    close();
}

bool TMailoxForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        // Swallows the double click, so the text edit does not select a word as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMailoxForm::closeEvent(QCloseEvent* event) {
    // Without a LiveObjects callback the count is 0 and the window closes without asking.
    const std::size_t live = LiveObjects ? LiveObjects() : 0;
    // Any answer but Ok, which is the button labelled "Yes", keeps the window open.
    if (live > 0 &&
        ShowMsgBox("There are still active COM objects in this application. One or more clients "
                   "may have references to these objects, so manually closing this application "
                   "may cause those client application(s) to fail.\r\rAre you sure you want to "
                   "close this application?",
                   0, "Yes", MsgBoxDefault::Cancel, "No") != MsgBoxResult::Ok) {
        event->ignore();
        return;
    }
    event->accept();
    // Ends the whole application, not just this window.
    QApplication::quit();
}
