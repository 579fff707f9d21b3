#include "MAPI/mailoxform.h"

#include "MAPI/contactsform.h"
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

TMailoxForm* MailoxForm = nullptr;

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
    SetMailoxLogSink([](const std::string& line) {
        WriteDebugLine("MAIL:" + line);
        if (MailoxForm) MailoxForm->AddLine(line);
    });
    WriteMailoxLog("MAPI window created. Waiting for requests");

    // The bottom-right corner of the work area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = sizeHint().expandedTo(minimumSize());
        resize(size);
        move(area.right() - size.width(), area.bottom() - size.height());
    }
}

TMailoxForm::~TMailoxForm() {
    SetMailoxLogSink({});
    if (MailoxForm == this) MailoxForm = nullptr;
}

bool TMailoxForm::TrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TMailoxForm::AddLine(const std::string& text) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::clock().wallMs());
    Memo1->appendPlainText(QLocale::system().toString(now.time(), QLocale::LongFormat) + ": " +
                           QString::fromStdString(text));
}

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

void TMailoxForm::RestoreMenuClick() {
    showNormal();
    raise();
    abfTrayIcon1->Hide();
}

void TMailoxForm::CloseMenuClick() {
    close();
}

bool TMailoxForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMailoxForm::closeEvent(QCloseEvent* event) {
    const std::size_t live = LiveObjects ? LiveObjects() : 0;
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
    QApplication::quit();
}
