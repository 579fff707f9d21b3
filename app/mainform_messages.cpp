// The main window's messages: the calls other programs make on its bus object, the end of the
// session, the program-wide keys (in every window and dialog of the program), files dropped on
// the faxes-to-send list, the tray icon with its menu, minimising and restoring, and the wait
// for the desktop session when the service started the program.

#include "app/appservices.h"
#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/notifydispatch.h"
#include "app/profile.h"
#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/trayicon.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QTreeWidget>

namespace {

constexpr unsigned kTrayMessage = 0x800A;
constexpr unsigned kTrayIconId = 102;
constexpr unsigned kMouseRightDown = 0x0204;

bool isAncestor(const QObject* ancestor, const QObject* child) {
    for (const QObject* o = child ? child->parent() : nullptr; o; o = o->parent())
        if (o == ancestor) return true;
    return false;
}

// The list a drag event is for: a list's viewport stands for its list.
QWidget* dropTarget(QObject* watched) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return nullptr;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
        if (area->viewport() == w) return area;
    return w;
}

} // namespace

void TMainForm::buildMessagesAndHelp() {
    // The tray menu.
    EnableDisable = TrayMenu->addAction("Enable");
    EnableDisable->setObjectName("EnableDisable");
    Show = TrayMenu->addAction("Restore");
    Show->setObjectName("Show");
    Exit = TrayMenu->addAction("Exit");
    Exit->setObjectName("Exit");
    connect(EnableDisable, &QAction::triggered, this, &TMainForm::EnableDisableClick);
    connect(Show, &QAction::triggered, this, &TMainForm::ShowClick);
    connect(Exit, &QAction::triggered, this, &TMainForm::ExitClick);
    popupTrayMenu_ = [](QMenu* menu) -> QAction* {
        // The menu's bottom right corner at the cursor.
        const QPoint at =
            QCursor::pos() - QPoint(menu->sizeHint().width(), menu->sizeHint().height());
        // The menu triggers the chosen item itself: nothing is left to trigger.
        menu->exec(at);
        return nullptr;
    };
    shellCheck_ = [] { return CProcess::IsShellRunning(); };
    shellWaiter_ = std::make_unique<CProcessEvent>();

    FaxOut().SendFaxListView()->setAcceptDrops(true);
    FaxOut().SendFaxListView()->viewport()->setAcceptDrops(true);

    // The help contexts of the window's pages (F1).
    setProperty("helpContext", 4);
    for (QWidget* w : {HistoryTab, static_cast<QWidget*>(Incoming().ListView())})
        w->setProperty("helpContext", 8);
    OCHTab->setProperty("helpContext", 17);
    DialerTab->setProperty("helpContext", 501);
    FaxOut().ToSendFaxPage()->setProperty("helpContext", 110);

    connect(MainHelpMenu, &QAction::triggered, this, &TMainForm::MainHelpMenuClick);
    connect(TroubleshootingMenu, &QAction::triggered, this, &TMainForm::TroubleshootingMenuClick);
    connect(DovrinProWeb1, &QAction::triggered, this, &TMainForm::DovrinProWeb1Click);
    connect(GetProVoices1, &QAction::triggered, this, &TMainForm::GetProVoices1Click);
    connect(MainBackupRestoreMenu, &QAction::triggered, this,
            &TMainForm::MainBackupRestoreMenuClick);
    if (auto* backup = ToolBar3->findChild<QAction*>("BackupButton"))
        connect(backup, &QAction::triggered, this, &TMainForm::MainBackupRestoreMenuClick);
}

// =============================================================================================
// Messages from other programs

void TMainForm::MailResult(int id, bool sent, const std::string& reason) {
    try {
        Notifications().ApplyMailResult(id, sent, reason);
    } catch (...) {
        WriteDebugLine("\t!EMailResult");
    }
}

void TMainForm::BringToTop() {
    raise();
    activateWindow();
}

void TMainForm::ShowNumber(int number) {
    SetStatus(std::to_string(number));
}

void TMainForm::HotKeyDial() {
    Log("KB Hook");
    int ms = setup_.ReadInt("HotTime", "1000");
    if (ms <= 0) ms = 1000;
    Outgoing().StartClipboardTimer(ms);
}

void TMainForm::EndSession() {
    closeWithoutQuestions_ = true;
    Shutdown();
    Program().ExitCode = 0;
    close();
}

// =============================================================================================
// The program's message hook: keys and drops in every window

bool TMainForm::appMessage(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Ctrl+L reaches the hook as a key like any other, not as the menu's shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_L && (key->modifiers() & Qt::ControlModifier)) {
            key->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyRelease:
        lastKey_ = nullptr;
        return false;
    case QEvent::MouseButtonDblClick:
        if (watched == FaxOut().ToolBar4()) ToolBar4DblClick();
        return false;
    case QEvent::KeyPress: {
        if (!watched->isWidgetType()) return false;
        // A key no one took travels up the parents: it is one key, seen once.
        if (event == lastKey_ && lastKeyReceiver_ && isAncestor(watched, lastKeyReceiver_))
            return false;
        lastKey_ = event;
        lastKeyReceiver_ = watched;
        return OnAppKey(watched, static_cast<QKeyEvent*>(event));
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        QWidget* target = dropTarget(watched);
        if (target != FaxOut().SendFaxListView()) return false;
        auto* drag = static_cast<QDropEvent*>(event);
        if (!drag->mimeData() || !drag->mimeData()->hasUrls()) return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!OnDropFiles(dropTarget(watched), drop->mimeData())) return false;
        drop->acceptProposedAction();
        return true;
    }
    default:
        return false;
    }
}

bool TMainForm::OnAppKey(QObject* watched, QKeyEvent* key) {
    const int k = key->key();
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    if ((mods & Qt::KeypadModifier) && k >= Qt::Key_0 && k <= Qt::Key_9) {
        // A touch tone only during a connected call; otherwise the key types as usual.
        if (!Call().State().Line || !Call().State().Line->IsConnected()) return false;
        Call().State().Line->DialDigits(std::string(1, char('0' + (k - Qt::Key_0))));
        return true;
    }
    switch (k) {
    case Qt::Key_F9:
        if (ctrl) {
            if (TakeMessageMenu->isEnabled()) TakeMessageMenu->trigger();
        } else {
            // The answer button's command, whatever the state of the button.
            emit AnswerHangupMenu->triggered(AnswerHangupMenu->isChecked());
        }
        return true;
    case Qt::Key_F11:
        if (FlashMenu->isEnabled()) FlashMenu->trigger();
        return true;
    case Qt::Key_F12:
        if (MainUseSpeakerphoneMenu->isEnabled()) MainUseSpeakerphoneMenu->trigger();
        return false;
    case Qt::Key_L:
        if (ctrl && Call().State().NewMessageCount != 0) ListenToNewMessagesMenu->trigger();
        return false;
    case Qt::Key_F1:
        return ContextHelp(qobject_cast<QWidget*>(watched));
    default:
        return false;
    }
}

bool TMainForm::OnDropFiles(QWidget* target, const QMimeData* drop) {
    if (!target || target != FaxOut().SendFaxListView()) return false;
    std::string files;
    for (const std::string& file : CTFile::DroppedFiles(drop, "tif"))
        files += (files.empty() ? "" : "\n") + file;
    if (!files.empty()) FaxOut().AddFaxFiles(files);
    return true;
}

// =============================================================================================
// Tray, minimising and restoring

void TMainForm::WMTrayIcon(unsigned mouseMessage) {
    try {
        if (mouseMessage == kMouseRightDown || mouseMessage == CTrayIcon::kMouseRightUp) {
            EnableDisable->setText(Call().State().Line ? "Disable" : "Enable");
            activateWindow();
            QAction* chosen = popupTrayMenu_ ? popupTrayMenu_(TrayMenu) : nullptr;
            if (chosen && TrayMenu->actions().contains(chosen)) chosen->trigger();
        } else if (mouseMessage == CTrayIcon::kMouseLeftDoubleClick) {
            RestoreFromTray();
        }
    } catch (...) {
    }
}

void TMainForm::EnableDisableClick() {
    if (trayIcon_) trayIcon_->SetIcon(windowIcons_[0]);
    ConnectMenu->trigger();
}

void TMainForm::ShowClick() {
    RestoreFromTray();
}

void TMainForm::ExitClick() {
    close();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized() && !minimized_)
        AppMinimize();
    else if (!isMinimized() && minimized_)
        AppRestore();
}

void TMainForm::AppMinimize() {
    minimized_ = true;
    if (!(setup_.Record().Flags5 & SETUP_RECORD::kMinimizeToTray)) return;
    // After the minimise has finished showing the window: it then goes to the tray.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (minimized_ && !closing_) CreateTrayIcon();
        },
        Qt::QueuedConnection);
}

void TMainForm::AppRestore() {
    minimized_ = false;
    RestoreFromTray();
}

void TMainForm::CreateTrayIcon() {
    SkinEngineSetFile("");
    hide();
    if (!trayIcon_) {
        trayIcon_ = std::make_unique<CTrayIcon>(this, kTrayMessage, kTrayIconId, windowIcon(),
                                                std::string(" "));
        trayIcon_->SetCallback([this](unsigned, unsigned mouse) { WMTrayIcon(mouse); });
    }
    trayIcon_->Show();
    UpdateStatus();
}

void TMainForm::RestoreFromTray() {
    windowRestoreAt_ = 0;
    ApplySkin();
    if (trayIcon_) {
        try {
            trayIcon_.reset();
        } catch (...) {
            (void)trayIcon_.release();
            WriteDebugLine("\t!ER1");
        }
    }
    minimized_ = false;
    // Back as it was before it went down: a maximised window stays maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::MinimizeWindow() {
    if (Program().StartedByService && shellCheck_ && !shellCheck_()) {
        Log("waiting for the desktop session before minimising");
        shellWaiter_->SetShellCheck(shellCheck_);
        shellWaiter_->WaitForShell(this, &TMainForm::ShellReadyCallback);
        return;
    }
    showMinimized();
}

void TMainForm::ShellReadyCallback(const std::string&, const std::string&, void* user) {
    if (auto* form = static_cast<TMainForm*>(user)) form->showMinimized();
}
