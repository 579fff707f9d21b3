/*
 * Keeps the state of an icon in the notification area and mirrors it in a QSystemTrayIcon, which
 * exists only between Show and Hide and only where the desktop has a tray. Changes of icon or tip
 * are stored first and then passed on by update. A click becomes a mouse message and is queued, so
 * the owner's callback runs later, from the event loop.
 */
#include "foundation/gui/trayicon.h"

#include "platform/utf8.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>

CTrayIcon::CTrayIcon(QWidget* window, unsigned callbackMessage, unsigned id, const QIcon& icon,
                     const std::optional<std::string>& tip)
    : window_(window), message_(callbackMessage), id_(id), icon_(icon) {
    flags_ = kFlagMessage | kFlagIcon;
    if (tip) {
        flags_ |= kFlagTip;
        tip_ = CutTip(*tip);
    }
}

CTrayIcon::~CTrayIcon() {
    Hide();
}

std::string CTrayIcon::CutTip(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each byte that is not a continuation byte starts a character.
        if (!platform::utf8::isContinuation(text[i])) {
            // The cut falls before the first byte of character 128, so no character is split: 130
            // ASCII letters are cut to 127 bytes, while 127 two-byte characters keep all 254.
            if (characters == kMaxTipCharacters) return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

void CTrayIcon::Show() {
    if (shown_) return;
    shown_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return; // the state alone is kept
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (!callback_) return;
                         unsigned mouse = kMouseLeftUp;
                         switch (reason) {
                         case QSystemTrayIcon::DoubleClick:
                             mouse = kMouseLeftDoubleClick;
                             break;
                         case QSystemTrayIcon::Context:
                             mouse = kMouseRightUp;
                             break;
                         case QSystemTrayIcon::MiddleClick:
                             mouse = kMouseMiddleUp;
                             break;
                         // A plain click, like each reason not listed above, keeps the left-button
                         // message.
                         default:
                             break;
                         }
                         // The owner may take the icon away (a restore): it hears of the
                         // click once the icon's own mouse handler has returned.
                         QObject* context = window_ ? static_cast<QObject*>(window_) : qApp;
                         QMetaObject::invokeMethod(
                             context,
                             [this, alive = std::weak_ptr<bool>(alive_), mouse] {
                                 // The weak pointer expires when the icon object is destroyed, so
                                 // a click still queued then is dropped before a member is read.
                                 // Hide alone does not drop it.
                                 if (alive.expired() || !callback_) return;
                                 const Callback callback = callback_; // outlives this icon
                                 callback(message_, mouse);
                             },
                             Qt::QueuedConnection);
                     });
    // Icon and tip are set before the tray icon appears.
    update();
    tray_->show();
}

void CTrayIcon::Hide() {
    if (!shown_) return;
    shown_ = false;
    if (tray_) tray_->hide();
    tray_.reset();
}

void CTrayIcon::SetIcon(const QIcon& icon) {
    // An icon passed while hidden is not stored. Equal cache keys mean the same image, so there is
    // nothing to pass on.
    if (!shown_ || icon.cacheKey() == icon_.cacheKey()) return;
    icon_ = icon;
    update();
}

void CTrayIcon::SetTip(const std::optional<std::string>& tip) {
    if (!shown_) return;
    if (tip) {
        flags_ |= kFlagTip;
        tip_ = CutTip(*tip);
    } else {
        flags_ = kFlagMessage | kFlagIcon;
        tip_.clear();
    }
    update();
}

void CTrayIcon::update() {
    // Without a tray icon the stored members are all there is to change.
    if (!tray_) return;
    tray_->setIcon(icon_);
    tray_->setToolTip(ShownTip());
}

QString CTrayIcon::ShownTip() const {
    if (!(flags_ & kFlagTip)) return {};
    // The tip carries callers' names and numbers: always plain text, never markup, however it
    // looks.
    return Qt::convertFromPlainText(QString::fromStdString(tip_), Qt::WhiteSpaceNoWrap);
}
