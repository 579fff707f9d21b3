/*
 * Chooses the hot key backend for the session and holds the fake one for tests. A factory set for
 * the process wins; otherwise the environment decides between the X11 backend and one that only
 * reports why no key can be had.
 */
#include "platform/hotkey/hotkey.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Created on first use, so a factory can be set even during static initialisation.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

std::function<std::unique_ptr<HotKey>()>& factory() {
    static std::function<std::unique_ptr<HotKey>()> f;
    return f;
}

// No way to watch the keyboard of the session.
class NoHotKey : public HotKey {
public:
    explicit NoHotKey(std::string reason) : reason_(std::move(reason)) {}
    bool available(std::string* reason) const override {
        if (reason) *reason = reason_;
        return false;
    }
    void setHotKey(int, int) override {}
    bool enable(bool) override { return false; }
    bool active() const override { return false; }

private:
    std::string reason_;
};

bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

} // namespace

void setHotKeyFactory(std::function<std::unique_ptr<HotKey>()> f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

std::unique_ptr<HotKey> makeHotKey() {
    std::function<std::unique_ptr<HotKey>()> f;
    {
        // Only the copy is made under the lock; the factory runs outside it and may itself call
        // setHotKeyFactory() without a deadlock.
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    if (f) return f();
    // Tested before DISPLAY, because a Wayland session with Xwayland has DISPLAY set too.
    if (waylandSession())
        return std::make_unique<NoHotKey>("a Wayland session lets no program watch keys of others");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::make_unique<NoHotKey>("no X display (DISPLAY is not set)");
    return makeX11HotKey();
}

bool FakeHotKey::available(std::string* reason) const {
    if (!isAvailable && reason) *reason = unavailableReason;
    return isAvailable;
}

void FakeHotKey::setHotKey(int m, int k) {
    modifier = m;
    key = k;
    ++setCalls;
}

bool FakeHotKey::enable(bool on) {
    ++enableCalls;
    // Key 0 is refused as in the X11 backend.
    active_ = on && isAvailable && !refuse && key != 0;
    return active_;
}

void FakeHotKey::press() {
    if (active_) emit pressed();
}

} // namespace platform
