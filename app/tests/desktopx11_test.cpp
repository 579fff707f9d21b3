// The display at a ring on a real X server (run under xvfb-run): the X server's screen saver is
// woken without changing its settings, monitor power needs DPMS, and the desktop's
// org.freedesktop.ScreenSaver on the bus is told of the user's activity instead.

#include "app/appservices.h"
#include "app/desktop.h"
#include "foundation/core/log.h"
#include "tests/support/privatebus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// The test's own connection to the X server.
class XServer {
public:
    XServer() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XServer() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }
    void setSaverTimeout(int seconds) {
        xcb_set_screen_saver(c_, static_cast<std::int16_t>(seconds), 600, XCB_BLANKING_PREFERRED,
                             XCB_EXPOSURES_ALLOWED);
        sync();
    }
    void activateSaver() {
        xcb_force_screen_saver(c_, XCB_SCREEN_SAVER_ACTIVE);
        sync();
    }
    // The MIT-SCREEN-SAVER state of the first screen.
    int saverState() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> info(
            xcb_screensaver_query_info_reply(c_, xcb_screensaver_query_info(c_, screen->root),
                                             nullptr),
            &std::free);
        return info ? info->state : -1;
    }
    int saverTimeout() {
        std::unique_ptr<xcb_get_screen_saver_reply_t, decltype(&std::free)> r(
            xcb_get_screen_saver_reply(c_, xcb_get_screen_saver(c_), nullptr), &std::free);
        return r ? r->timeout : -1;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    // Asks until the saver is in that state. What another client asked of the server is done
    // in the server's own time, not before our next request.
    bool waitForSaverState(int state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (saverState() != state) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    xcb_connection_t* c_;
};

// The desktop's screen saver, counting what it is told.
class FakeSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int activity = 0;
public slots:
    Q_SCRIPTABLE void SimulateUserActivity() { ++activity; }
};

} // namespace

class DesktopX11 : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        ASSERT_TRUE(x_.ok());
        log_ = std::make_unique<CLog>();
        log_->Enable(true);
    }
    void TearDown() override {
        x_.setSaverTimeout(0);
        log_.reset();
        BusTest::TearDown();
    }
    XServer x_;
    std::unique_ptr<CLog> log_;
};

TEST_F(DesktopX11, TheXServersSaverIsWokenWithItsSettingsKept) {
    std::unique_ptr<DisplayLayer> display = MakeDisplayLayer(bus().connect());
    x_.setSaverTimeout(0);
    EXPECT_FALSE(display->ScreenSaverConfigured()) << "no time-out, no saver";

    x_.setSaverTimeout(300);
    x_.activateSaver();
    ASSERT_EQ(x_.saverState(), XCB_SCREENSAVER_STATE_ON);
    EXPECT_TRUE(display->ScreenSaverConfigured());
    EXPECT_TRUE(display->WakeScreenSaver());
    EXPECT_TRUE(x_.waitForSaverState(XCB_SCREENSAVER_STATE_OFF)) << "the saver stays on";
    EXPECT_EQ(x_.saverTimeout(), 300) << "the user's setting stays";
}

TEST_F(DesktopX11, MonitorPowerWithoutDpmsDoesNothingAndSaysSo) {
    std::unique_ptr<DisplayLayer> display = MakeDisplayLayer(bus().connect());
    EXPECT_FALSE(display->SetMonitorPower(false));
    EXPECT_FALSE(display->SetMonitorPower(true));
    EXPECT_NE(readFileText(log_->LogFileName()).find("no DPMS"), std::string::npos);
}

TEST_F(DesktopX11, TheDesktopsSaverOnTheBusIsToldOnce) {
    QDBusConnection service = bus().connect();
    FakeSaver saver;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                       QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
    x_.setSaverTimeout(0);
    std::unique_ptr<DisplayLayer> display = MakeDisplayLayer(bus().connect());
    EXPECT_TRUE(display->ScreenSaverConfigured());
    EXPECT_TRUE(display->WakeScreenSaver());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (saver.activity == 0 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(saver.activity, 1);
}

#include "desktopx11_test.moc"
