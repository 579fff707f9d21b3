#pragma once

// A key sequence that reaches the program from whichever window has the keyboard. Backends:
// the X11 one (its own connection to $DISPLAY, a grab on the root window) and a fake for tests.
// Under Wayland or without a display no backend is available, and the key stays inactive.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The modifier codes the hot key is set with: one modifier at most.
inline constexpr int kHotKeyNoModifier = 0;
inline constexpr int kHotKeyShift = 16;
inline constexpr int kHotKeyCtrl = 17;
inline constexpr int kHotKeyAlt = 18;

class HotKey : public QObject {
    Q_OBJECT
public:
    ~HotKey() override = default;

    // Whether a global key can be had here; why not when it cannot.
    virtual bool available(std::string* reason = nullptr) const = 0;
    // The sequence: a modifier code and a Qt key (Qt::Key_D). Takes effect at enable(true).
    virtual void setHotKey(int modifier, int key) = 0;
    // Takes the key (true) or lets it go; whether the key is active afterwards. Taking fails
    // when no backend is available, for key 0, and when another program holds the key.
    virtual bool enable(bool on) = 0;
    virtual bool active() const = 0;

signals:
    void pressed();
};

// The backend for this session: X11 when a display is there and the session is no Wayland one,
// else one that is never available. A factory set for the process (tests) comes first.
std::unique_ptr<HotKey> makeHotKey();
void setHotKeyFactory(std::function<std::unique_ptr<HotKey>()> factory);
// The X11 backend on $DISPLAY (not available when it cannot connect).
std::unique_ptr<HotKey> makeX11HotKey();

// The test backend: records what it is given and presses on request.
class FakeHotKey : public HotKey {
    Q_OBJECT
public:
    bool available(std::string* reason = nullptr) const override;
    void setHotKey(int modifier, int key) override;
    bool enable(bool on) override;
    bool active() const override { return active_; }
    // Emits pressed() while active.
    void press();

    bool isAvailable = true;
    std::string unavailableReason = "no display";
    bool refuse = false; // another program holds the key
    int modifier = -1;
    int key = 0;
    int setCalls = 0;
    int enableCalls = 0;

private:
    bool active_ = false;
};

} // namespace platform
