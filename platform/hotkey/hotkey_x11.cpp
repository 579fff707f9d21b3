/*
 * Watches one key combination for the whole X session by a passive grab on the root window, over
 * an X connection of its own. Enabling turns the Qt key into a keycode and grabs it once for each
 * state of the lock keys. A socket notifier on the connection then runs drain(), which reads the
 * queued events and emits pressed() for those that match. If the connection cannot be set up, the
 * object still exists but reports itself unavailable with a reason.
 */
#include "platform/hotkey/hotkey.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr xcb_keysym_t kNumLockSym = 0xff7f;

// The X keysym of a Qt key; 0 for keys without one here.
xcb_keysym_t keysymOf(int key) {
    // Keysyms of printable ASCII equal the character codes. Key_D is 0x44 and becomes 0x64, the
    // symbol of 'd'.
    if (key >= 0x20 && key <= 0x7e) {
        // Qt names letters by their capital; X grabs the key through its lower-case symbol.
        if (key >= 'A' && key <= 'Z') return xcb_keysym_t(key - 'A' + 'a');
        return xcb_keysym_t(key);
    }
    // The function key symbols are consecutive from F1 = 0xffbe, so F5 gives 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return xcb_keysym_t(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    default:
        return 0;
    }
}

// Alt is taken to be Mod1. An unknown code yields 0, the same as no modifier.
std::uint16_t maskOf(int modifier) {
    switch (modifier) {
    case kHotKeyShift:
        return XCB_MOD_MASK_SHIFT;
    case kHotKeyCtrl:
        return XCB_MOD_MASK_CONTROL;
    case kHotKeyAlt:
        return XCB_MOD_MASK_1;
    default:
        return 0;
    }
}

class X11HotKey : public HotKey {
public:
    X11HotKey() {
        int screenNumber = 0;
        conn_ = xcb_connect(nullptr, &screenNumber);
        // xcb_connect reports failure through an error state on the object it returns; that object
        // still has to be disconnected, which the destructor does.
        if (!conn_ || xcb_connection_has_error(conn_)) {
            const char* display = std::getenv("DISPLAY");
            reason_ = std::string("cannot connect to the X display ") + (display ? display : "");
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        // Steps to the screen that the display name selects; rem reaches 0 if there are fewer
        // screens.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            reason_ = "the X display has no screen";
            return;
        }
        root_ = it.data->root;
        symbols_ = xcb_key_symbols_alloc(conn_);
        numLockMask_ = findNumLockMask();
        notifier_ =
            new QSocketNotifier(xcb_get_file_descriptor(conn_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
        // Set last: while it is false, enable() does nothing and the destructor skips the ungrab.
        ok_ = true;
    }

    ~X11HotKey() override {
        if (ok_) ungrab();
        // The notifier goes before the disconnect, which closes the descriptor it watches.
        delete notifier_;
        if (symbols_) xcb_key_symbols_free(symbols_);
        if (conn_) xcb_disconnect(conn_);
    }

    bool available(std::string* reason) const override {
        if (!ok_ && reason) *reason = reason_;
        return ok_;
    }

    void setHotKey(int modifier, int key) override {
        modifier_ = modifier;
        key_ = key;
    }

    bool enable(bool on) override {
        if (!ok_) return false;
        ungrab();
        if (on) grab();
        // The round trips in ungrab() and grab() can pull events from the socket into xcb's queue.
        // The notifier would not fire for those, so they are handled here; pressed() may thus be
        // emitted from within enable().
        drain();
        return active_;
    }

    bool active() const override { return active_; }

private:
    // Finds which modifier bit NumLock sits on, as that depends on the keyboard setup; Mod2 is the
    // fallback when the lookup finds nothing.
    std::uint16_t findNumLockMask() {
        std::uint16_t mask = XCB_MOD_MASK_2;
        xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols_, kNumLockSym);
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
        if (numLock && reply) {
            // The reply is a table of 8 rows, one per modifier, with per keycodes each. With per =
            // 4, a match at index 17 is in row 4 and gives 1 << 4 = 0x10, Mod2. Unused slots are 0
            // and cannot match, since 0 ends the NumLock list.
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
            const int per = reply->keycodes_per_modifier;
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < per; ++k)
                    for (const xcb_keycode_t* n = numLock; *n != XCB_NO_SYMBOL; ++n)
                        if (codes[m * per + k] == *n) mask = std::uint16_t(1u << m);
        }
        std::free(reply);
        std::free(numLock);
        return mask;
    }

    // X matches a grab against the exact modifier state, so CapsLock and NumLock would each hide
    // the key without grabs of their own. For Ctrl with NumLock on 0x10 the masks are 0x04, 0x06,
    // 0x14 and 0x16.
    std::array<std::uint16_t, 4> variants() const {
        const std::uint16_t base = maskOf(modifier_);
        return {base, std::uint16_t(base | XCB_MOD_MASK_LOCK), std::uint16_t(base | numLockMask_),
                std::uint16_t(base | XCB_MOD_MASK_LOCK | numLockMask_)};
    }

    void grab() {
        const xcb_keysym_t sym = keysymOf(key_);
        // A key without a symbol, 0 included, leaves active_ false, which enable() returns as the
        // failure.
        if (!sym) return;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
        if (!codes || codes[0] == XCB_NO_SYMBOL) {
            std::free(codes);
            return;
        }
        // Only the first keycode that carries the symbol is grabbed.
        keycode_ = codes[0];
        std::free(codes);
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t mods : variants())
            cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, mods, keycode_,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        // The requests are all sent before the first check, so the replies are not waited for one
        // by one. Each cookie is checked even after a refusal, so that no error is left to turn up
        // later.
        bool refused = false;
        for (xcb_void_cookie_t cookie : cookies)
            if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
                refused = true;
                std::free(error);
            }
        // Set even when some variants were refused, because ungrab() does its work only with this
        // flag and the accepted ones must be released.
        grabbed_ = true;
        if (refused) {
            // Another program holds the key (BadAccess): take none of the variants.
            ungrab();
            return;
        }
        active_ = true;
    }

    void ungrab() {
        if (grabbed_) {
            for (std::uint16_t mods : variants())
                xcb_ungrab_key(conn_, keycode_, root_, mods);
            // A round trip: the key is free for others once this returns.
            std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        }
        grabbed_ = false;
        active_ = false;
    }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            // The top bit only marks events sent by another client; the rest is the event type.
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS && active_) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                const std::uint16_t ignored = XCB_MOD_MASK_LOCK | numLockMask_;
                // Other state bits, such as those of mouse buttons, are left out of the
                // comparison. Ctrl with NumLock on arrives as 0x14 and is reduced to 0x04, the
                // mask of Ctrl alone.
                const std::uint16_t relevant =
                    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
                if (key->detail == keycode_ &&
                    (key->state & relevant & ~ignored) == maskOf(modifier_)) {
                    // Freed before the signal, as slots run arbitrary code that may come back into
                    // drain() through enable(); continue skips the free at the end of the loop.
                    std::free(event);
                    emit pressed();
                    continue;
                }
            } else if (type == XCB_MAPPING_NOTIFY && symbols_) {
                // Refreshes the cached key table, so that the next grab() looks up the keycode in
                // the new layout.
                xcb_refresh_keyboard_mapping(symbols_,
                                             reinterpret_cast<xcb_mapping_notify_event_t*>(event));
            }
            std::free(event);
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_key_symbols_t* symbols_ = nullptr;
    xcb_window_t root_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::uint16_t numLockMask_ = XCB_MOD_MASK_2;
    std::string reason_;
    bool ok_ = false;
    int modifier_ = 0;
    int key_ = 0;
    xcb_keycode_t keycode_ = 0;
    bool grabbed_ = false;
    bool active_ = false;
};

} // namespace

std::unique_ptr<HotKey> makeX11HotKey() {
    return std::make_unique<X11HotKey>();
}

} // namespace platform
