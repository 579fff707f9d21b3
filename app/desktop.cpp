// The display at a ring: DPMS power through the X server, the screen saver through the
// desktop's org.freedesktop.ScreenSaver on the session bus, else the X server's own saver.
// Offscreen and on Wayland there is no display to wake: every call does nothing.

#include "app/desktop.h"
#include "app/appservices.h"

#include "foundation/core/log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";

struct XcbDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class RealDisplay : public DisplayLayer {
public:
    // Off X11 it gets no bus and x11 false; both routes then find nothing and the calls return
    // false.
    RealDisplay(std::optional<QDBusConnection> bus, bool x11) : bus_(std::move(bus)), x11_(x11) {}

    // True means that the requests were sent, not that the monitor changed: no answer to them is
    // read.
    bool SetMonitorPower(bool on) override {
        xcb_connection_t* c = connection();
        if (!c) return false;
        // The extension data belongs to xcb and is not freed here. Presence is tested before any
        // DPMS request, because xcb shuts a connection down when a request of a missing extension
        // is sent on it.
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_dpms_id);
        bool capable = ext && ext->present;
        if (capable) {
            std::unique_ptr<xcb_dpms_capable_reply_t, decltype(&std::free)> reply(
                xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr), &std::free);
            capable = reply && reply->capable;
        }
        if (!capable) {
            WriteDebugLine("MAIN: the display has no DPMS; monitor power left as it is");
            return false;
        }
        if (on) {
            xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
        } else {
            // Forcing a level needs DPMS switched on in the server.
            xcb_dpms_enable(c);
            xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_OFF);
        }
        // Requests can sit in xcb's buffer until a flush, and nothing after this would push them
        // out.
        xcb_flush(c);
        return true;
    }

    // A saver service on the bus counts as configured by its mere presence; the X server's timeout
    // is asked only without one.
    bool ScreenSaverConfigured() override { return busSaver() || x11SaverTimeout() > 0; }

    bool WakeScreenSaver() override {
        if (busSaver()) {
            // Fire and forget: a ring never waits on the desktop.
            QDBusMessage call = QDBusMessage::createMethodCall(
                kSaverService, kSaverPath, kSaverService, "SimulateUserActivity");
            // The service may leave the bus after busSaver saw it; this call must not start it
            // again.
            call.setAutoStartService(false);
            return bus_->send(call);
        }
        xcb_connection_t* c = connection();
        // A timeout of 0 means that the X server's saver is off, so there is nothing to reset.
        if (!c || x11SaverTimeout() <= 0) return false;
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        xcb_flush(c);
        return true;
    }

private:
    bool busSaver() {
        if (!bus_ || !bus_->isConnected()) return false;
        QDBusConnectionInterface* iface = bus_->interface();
        // Waits for the bus to answer; a failed query gives false, which sends the callers to the
        // X server's saver.
        return iface && iface->isServiceRegistered(kSaverService).value();
    }

    int x11SaverTimeout() {
        xcb_connection_t* c = connection();
        if (!c) return 0;
        std::unique_ptr<xcb_get_screen_saver_reply_t, decltype(&std::free)> reply(
            xcb_get_screen_saver_reply(c, xcb_get_screen_saver(c), nullptr), &std::free);
        return reply ? reply->timeout : 0;
    }

    xcb_connection_t* connection() {
        if (!x11_) return nullptr;
        // Opened at first use and tried once: a failure is remembered, so later calls return null
        // at once instead of connecting again. xcb hands back an object even for a failed
        // connection, and that too has to be disconnected.
        if (!conn_ && !triedConnect_) {
            triedConnect_ = true;
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            if (c && !xcb_connection_has_error(c))
                conn_.reset(c);
            else if (c)
                xcb_disconnect(c);
        }
        return conn_.get();
    }

    std::optional<QDBusConnection> bus_;
    bool x11_;
    bool triedConnect_ = false;
    std::unique_ptr<xcb_connection_t, XcbDeleter> conn_;
};

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

std::unique_ptr<DisplayLayer> MakeDisplayLayer() {
    return MakeDisplayLayer(QDBusConnection::sessionBus());
}

std::unique_ptr<DisplayLayer> MakeDisplayLayer(const QDBusConnection& bus) {
    if (!onX11()) return std::make_unique<RealDisplay>(std::nullopt, false);
    return std::make_unique<RealDisplay>(bus, true);
}
