// Num Lock on a real X server: the window's flash switches it, and another client of the server
// sees the change.

#include "app/numlock.h"

#include <gtest/gtest.h>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Num Lock as a client of its own reads it.
bool numLockSeenByAnotherClient() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        ADD_FAILURE() << "no X server";
        return false;
    }
    std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    std::unique_ptr<xcb_xkb_get_state_reply_t, decltype(&std::free)> state(
        xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr),
        &std::free);
    const bool on = state && (state->lockedMods & XCB_MOD_MASK_2);
    xcb_disconnect(c);
    return on;
}

} // namespace

TEST(NumLockX11, FlashTogglesTheLightAnotherClientReads) {
    std::unique_ptr<NumLockLight> light = MakeX11NumLockLight(nullptr);
    ASSERT_NE(light, nullptr);
    const bool before = numLockSeenByAnotherClient();
    EXPECT_EQ(light->IsOn(), before);
    light->Toggle();
    EXPECT_EQ(numLockSeenByAnotherClient(), !before);
    light->Toggle();
    EXPECT_EQ(numLockSeenByAnotherClient(), before);
}
