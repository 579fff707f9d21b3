/*
 * Reads and switches Num Lock over an XCB connection of its own, through the X server's keyboard
 * extension. The factories hand out an object only after the connection and the extension have
 * both answered, so its methods use the connection without testing it again.
 */
#include "app/numlock.h"

#include "foundation/core/log.h"

#include <QGuiApplication>

// The XKB header has a struct member called explicit, a C++ keyword, so the word is renamed for
// this include alone.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

class X11NumLock : public NumLockLight {
public:
    explicit X11NumLock(xcb_connection_t* c) : c_(c) {}
    ~X11NumLock() override { xcb_disconnect(c_); }

    bool IsOn() override {
        // XCB replies come from malloc, hence free as the deleter. A missing reply reads as off.
        std::unique_ptr<xcb_xkb_get_state_reply_t, decltype(&std::free)> state(
            xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr),
            &std::free);
        return state && (state->lockedMods & numLockMask()) != 0;
    }

    void Toggle() override {
        const std::uint8_t mask = numLockMask();
        const bool on = IsOn();
        xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, mask, on ? 0 : mask, 0, 0, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    // The real modifier Num Lock is bound to: Mod2 on the layouts X servers ship.
    static std::uint8_t numLockMask() { return XCB_MOD_MASK_2; }

    xcb_connection_t* c_;
};

} // namespace

std::unique_ptr<NumLockLight> MakeX11NumLockLight(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // xcb_connect returns an object even when it fails, and that object must still be released.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    // XKB must be negotiated on a connection before its other requests are used.
    std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&std::free)> use(
        xcb_xkb_use_extension_reply(
            c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr),
        &std::free);
    if (!use || !use->supported) {
        WriteDebugLine("MAIN: the X server has no keyboard extension; Num Lock is not flashed");
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<X11NumLock>(c);
}

std::unique_ptr<NumLockLight> MakeNumLockLight() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return MakeX11NumLockLight(nullptr);
}
