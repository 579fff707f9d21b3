// The X11 hot key on a virtual X server: a grab on the root window that an XTest press reaches,
// with and without NumLock, and a key another client holds left alone. Real-clock test: the
// events come from the X server.

#include "platform/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kLowerD = 'd';

// A second client: presses keys through XTest and grabs keys of its own.
class OtherClient {
public:
    OtherClient() {
        conn_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        symbols_ = xcb_key_symbols_alloc(conn_);
    }
    ~OtherClient() {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(conn_);
    }
    bool ok() const { return conn_ && !xcb_connection_has_error(conn_); }

    xcb_keycode_t code(xcb_keysym_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
        const xcb_keycode_t c = codes ? codes[0] : 0;
        std::free(codes);
        return c;
    }
    void key(xcb_keysym_t sym, bool down) {
        xcb_test_fake_input(conn_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(sym),
                            XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    void tap(xcb_keysym_t sym) {
        key(sym, true);
        key(sym, false);
    }
    void ctrlD() {
        key(kControlL, true);
        tap(kLowerD);
        key(kControlL, false);
        sync();
    }
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    bool grab(xcb_keysym_t sym, std::uint16_t mods) {
        auto cookie = xcb_grab_key_checked(conn_, 1, root_, mods, code(sym), XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
        std::free(error);
        return !error;
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

// A connection held for the whole run: an X server that resets when its last client leaves
// would refuse the next test's connections while it does.
class HoldDisplay : public ::testing::Environment {
public:
    void SetUp() override { conn_ = xcb_connect(nullptr, nullptr); }
    void TearDown() override {
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
    }

private:
    xcb_connection_t* conn_ = nullptr;
};
const auto* const kHoldDisplay = ::testing::AddGlobalTestEnvironment(new HoldDisplay);

// Lets the X server's events in for up to ms of real time, until count presses came.
void waitForPresses(const int& presses, int count, int ms = 2000) {
    QElapsedTimer timer;
    timer.start();
    while (presses < count && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A little longer, so that a second press would be seen.
    const qint64 settle = timer.elapsed() + 150;
    while (timer.elapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(HotKeyX11, GrabsCtrlDAndSeesOnePressAlsoWithNumLock) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    std::unique_ptr<platform::HotKey> hotKey = platform::makeX11HotKey();
    std::string reason;
    ASSERT_TRUE(hotKey->available(&reason)) << reason;
    int presses = 0;
    QObject::connect(hotKey.get(), &platform::HotKey::pressed, [&] { ++presses; });
    hotKey->setHotKey(platform::kHotKeyCtrl, Qt::Key_D);
    ASSERT_TRUE(hotKey->enable(true));

    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.ctrlD();
    waitForPresses(presses, 1);
    EXPECT_EQ(presses, 1);

    // D alone is not the sequence.
    other.tap(kLowerD);
    other.sync();
    waitForPresses(presses, 2, 300);
    EXPECT_EQ(presses, 1);

    other.tap(kNumLock);
    other.ctrlD();
    waitForPresses(presses, 2);
    EXPECT_EQ(presses, 2);
    other.tap(kNumLock);
    other.sync();

    // Switched off, the key is the other programs' again.
    EXPECT_FALSE(hotKey->enable(false));
    EXPECT_TRUE(other.grab(kLowerD, XCB_MOD_MASK_CONTROL));
}

TEST(HotKeyX11, KeyHeldByAnotherClientIsRefused) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab('x', XCB_MOD_MASK_SHIFT));
    std::unique_ptr<platform::HotKey> hotKey = platform::makeX11HotKey();
    ASSERT_TRUE(hotKey->available());
    hotKey->setHotKey(platform::kHotKeyShift, Qt::Key_X);
    EXPECT_FALSE(hotKey->enable(true));
    EXPECT_FALSE(hotKey->active());
    // The same key with another modifier is free.
    hotKey->setHotKey(platform::kHotKeyAlt, Qt::Key_X);
    EXPECT_TRUE(hotKey->enable(true));
}

TEST(HotKeyX11, NoDisplayIsNotAvailable) {
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":4711", 1);
    std::unique_ptr<platform::HotKey> hotKey = platform::makeHotKey();
    ::setenv("DISPLAY", display.c_str(), 1);
    std::string reason;
    EXPECT_FALSE(hotKey->available(&reason));
    EXPECT_NE(reason.find(":4711"), std::string::npos) << reason;
    hotKey->setHotKey(platform::kHotKeyCtrl, Qt::Key_D);
    EXPECT_FALSE(hotKey->enable(true));
}

} // namespace
