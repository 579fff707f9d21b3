#pragma once

// The program's icon in the notification area. Where the desktop has no notification host the
// icon's state is still kept, so the program behaves the same.

#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSystemTrayIcon;
class QWidget;

class CTrayIcon {
public:
    // What the icon record holds.
    static constexpr unsigned kFlagMessage = 0x1;
    static constexpr unsigned kFlagIcon = 0x2;
    static constexpr unsigned kFlagTip = 0x4;
    static constexpr std::size_t kMaxTipCharacters = 127;

    // The mouse messages with which clicks on the icon reach the owner.
    static constexpr unsigned kMouseLeftUp = 0x0202;
    static constexpr unsigned kMouseLeftDoubleClick = 0x0203;
    static constexpr unsigned kMouseRightUp = 0x0205;
    static constexpr unsigned kMouseMiddleUp = 0x0208;

    // Called with the callback message and the mouse message of a click on the icon.
    using Callback = std::function<void(unsigned callbackMessage, unsigned mouseMessage)>;

    CTrayIcon(QWidget* window, unsigned callbackMessage, unsigned id, const QIcon& icon,
              const std::optional<std::string>& tip);
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    void Show();
    void Hide();
    void SetIcon(const QIcon& icon);
    // A text sets the tip (its first 127 characters); none drops it. Only while shown.
    void SetTip(const std::optional<std::string>& tip);

    void SetCallback(Callback callback) { callback_ = std::move(callback); }

    bool Shown() const { return shown_; }
    unsigned Flags() const { return flags_; }
    const std::string& Tip() const { return tip_; }
    // The tip as the icon shows it: the text as it stands, escaped for the tool tip.
    QString ShownTip() const;
    unsigned Id() const { return id_; }
    unsigned CallbackMessage() const { return message_; }
    const QIcon& Icon() const { return icon_; }

    // The first 127 characters of a text (whole UTF-8 characters).
    static std::string CutTip(const std::string& text);

private:
    void update();

    QWidget* window_;
    unsigned message_;
    unsigned id_;
    unsigned flags_;
    QIcon icon_;
    std::string tip_;
    bool shown_ = false;
    Callback callback_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    // Clicks reach the owner after the icon's own handler; by then the icon may be gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
