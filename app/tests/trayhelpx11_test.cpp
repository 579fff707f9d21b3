// The tray icon and the help as a user meets them, on a real X server (run under xvfb-run) with
// a notification-area host (trayer): minimising puts the icon into the host, a right click on
// it pops the menu whose items work, and Help > Dovrin Pro opens the help page through xdg-open
// in the desktop's browser (a stand-in that records the address it was given).

#include "app/appservices.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "foundation/core/hooks.h"
#include "foundation/gui/trayicon.h"
#include "platform/clock.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

extern char** environ;

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The test's own client of the X server: finds windows and clicks through XTest.
class XClient {
public:
    XClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XClient() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // The window that holds the notification area of the first screen, none without a host.
    xcb_window_t trayOwner() {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(
                c_, xcb_get_selection_owner(c_, atom("_NET_SYSTEM_TRAY_S0")), nullptr),
            &std::free);
        return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
    }
    xcb_window_t parentOf(xcb_window_t w) {
        Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr),
                                        &std::free);
        return r ? r->parent : xcb_window_t(XCB_WINDOW_NONE);
    }
    // The top-level window (a child of the root) that holds the window.
    xcb_window_t topLevelOf(xcb_window_t w) {
        for (xcb_window_t p = parentOf(w); p != XCB_WINDOW_NONE && p != root_; p = parentOf(w))
            w = p;
        return w;
    }
    bool viewable(xcb_window_t w) {
        Reply<xcb_get_window_attributes_reply_t> r(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr),
            &std::free);
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    std::string windowClass(xcb_window_t w) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c_,
                                   xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                                    0, 256),
                                   nullptr),
            &std::free);
        if (!r) return {};
        std::string text(static_cast<const char*>(xcb_get_property_value(r.get())),
                         std::size_t(xcb_get_property_value_length(r.get())));
        for (char& ch : text)
            if (ch == '\0') ch = ' ';
        return text;
    }
    // The middle of a window in root coordinates.
    bool centreOf(xcb_window_t w, int& x, int& y) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr),
                                          &std::free);
        Reply<xcb_translate_coordinates_reply_t> t(
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0),
                                            nullptr),
            &std::free);
        if (!g || !t) return false;
        x = t->dst_x + g->width / 2;
        y = t->dst_y + g->height / 2;
        return true;
    }
    void click(int x, int y, std::uint8_t button) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x),
                            std::int16_t(y), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                            0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0,
                            0, 0);
        xcb_flush(c_);
    }
    void click(const QPoint& at, std::uint8_t button) { click(at.x(), at.y(), button); }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Lets the X server's events in until the condition holds; false after 10 s of real time.
template <class Pred> bool waitFor(Pred pred) {
    platform::RealClock real;
    const std::int64_t start = real.ticks();
    while (!pred()) {
        if (real.ticks() - start > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        real.sleep(10);
    }
    return true;
}

// The window Qt puts into the notification area for an icon.
QWidget* trayIconWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) return w;
    return nullptr;
}

class TrayHelpX11 : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        ASSERT_TRUE(x_.ok()) << "no X server: run under xvfb-run";
        // The notification-area host of the desktop.
        const char* argv[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype",
                              "request", "--heighttype", "pixel", "--height", "32", nullptr};
        ASSERT_EQ(::posix_spawnp(&tray_, "trayer", nullptr, nullptr, const_cast<char**>(argv),
                                 environ),
                  0)
            << "trayer is missing: run scripts/deps --test";
        ASSERT_TRUE(waitFor([this] { return x_.trayOwner() != XCB_WINDOW_NONE; }))
            << "the tray host did not come up";
        // The desktop's browser for web pages: a stand-in that records the address it was
        // given, registered for text/html; the real xdg-open between.
        bin_ = homePath("bin");
        std::filesystem::create_directories(bin_);
        writeFileText(bin_ + "/browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && "
                                         "mv \"$0.tmp\" \"$0.out\"\n");
        ::chmod((bin_ + "/browser").c_str(), 0755);
        const std::string apps = homePath("xdg/data/applications");
        std::filesystem::create_directories(apps);
        writeFileText(apps + "/testbrowser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + bin_ +
                          "/browser %u\nMimeType=text/html;\n");
        std::filesystem::create_directories(homePath("xdg/config"));
        writeFileText(homePath("xdg/config/mimeapps.list"),
                      "[Default Applications]\ntext/html=testbrowser.desktop\n");
        std::filesystem::create_directories(homePath("xdg/system"));
        std::error_code ignored;
        std::filesystem::create_directory_symlink("/usr/share/mime", homePath("xdg/system/mime"),
                                                  ignored);
        setEnv("XDG_DATA_HOME", homePath("xdg/data"));
        setEnv("XDG_CONFIG_HOME", homePath("xdg/config"));
        setEnv("XDG_CONFIG_DIRS", homePath("xdg/none"));
        setEnv("XDG_DATA_DIRS", homePath("xdg/system"));
        setEnv("XDG_CURRENT_DESKTOP", "");
        for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "BROWSER"})
            unsetEnv(name);
        // The help as the program opens it.
        hooks_.set(&FoundationHooks::showHelp, OpenHelpTopic);
    }
    void TearDown() override {
        FormTest::TearDown();
        if (tray_ > 0) {
            ::kill(tray_, SIGTERM);
            int status = 0;
            ::waitpid(tray_, &status, 0);
        }
    }

    // Clicks the item of the menu that pops up next (within 10 s).
    void clickInNextPopup(const QString& text) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [this, timer, text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            for (QAction* a : menu->actions())
                if (a->text().remove('&') == text) {
                    timer->stop();
                    timer->deleteLater();
                    x_.click(menu->mapToGlobal(menu->actionGeometry(a).center()), 1);
                    return;
                }
        });
        timer->start();
    }
    std::string opened() {
        const std::string out = bin_ + "/browser.out";
        waitFor([&out] { return std::filesystem::exists(out); });
        const std::string text = readFileText(out);
        std::filesystem::remove(out);
        return text;
    }

    XClient x_;
    pid_t tray_ = 0;
    std::string bin_;
};

TEST_F(TrayHelpX11, MinimisingPutsTheIconInTheTrayWhoseMenuWorks) {
    prepareProfile([](CRegSetup& s) {
        s.Record().Flags5 |= SETUP_RECORD::kMinimizeToTray;
        SetRecordText(s.Record().ModemName, "Simulated Voice Modem");
    });
    TMainForm& f = makeForm();
    startUp();
    f.show();
    ASSERT_TRUE(waitFor([&f] { return f.isVisible(); }));
    int connects = 0;
    QObject::connect(named<QAction>(f, "ConnectMenu"), &QAction::triggered, [&] { ++connects; });

    f.showMinimized();
    ASSERT_TRUE(waitFor([] { return trayIconWidget() && trayIconWidget()->isVisible(); }));
    QWidget* icon = trayIconWidget();
    const xcb_window_t iconWindow = xcb_window_t(icon->winId());
    // The host has taken the icon in: its window now lies inside the host's.
    ASSERT_TRUE(waitFor([&] {
        return x_.topLevelOf(iconWindow) != iconWindow && x_.viewable(iconWindow);
    }));
    EXPECT_NE(x_.windowClass(x_.topLevelOf(iconWindow)).find("trayer"), std::string::npos)
        << x_.windowClass(x_.topLevelOf(iconWindow));
    EXPECT_FALSE(f.isVisible());
    ASSERT_NE(f.TrayIcon(), nullptr);

    // A right click pops the menu; "Enable" presses Connect once.
    int x = 0, y = 0;
    ASSERT_TRUE(x_.centreOf(iconWindow, x, y));
    clickInNextPopup("Enable");
    x_.click(x, y, 3);
    ASSERT_TRUE(waitFor([&] { return connects > 0; }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(connects, 1);

    // "Restore" brings the window back and takes the icon away.
    clickInNextPopup("Restore");
    x_.click(x, y, 3);
    ASSERT_TRUE(waitFor([&f] { return f.TrayIcon() == nullptr && f.isVisible(); }));
    EXPECT_FALSE(f.Minimized());
    if (f.Call().State().Line) {
        f.Call().State().Line->ShutdownLine();
        f.Call().State().Line.reset();
    }
}

TEST_F(TrayHelpX11, HelpDovrinProOpensTheHelpPageInTheBrowser) {
    prepareProfile();
    TMainForm& f = makeForm();
    startUp();
    f.show();
    ASSERT_TRUE(waitFor([&f] { return f.isVisible() && f.menuBar()->isVisible(); }));
    QAction* help = nullptr;
    for (QAction* a : f.menuBar()->actions())
        if (a->text().remove('&') == "Help") help = a;
    ASSERT_NE(help, nullptr);
    // Through the menu bar as a user does it: "Help", then "Dovrin Pro".
    clickInNextPopup("Dovrin Pro");
    x_.click(f.menuBar()->mapToGlobal(f.menuBar()->actionGeometry(help).center()), 1);
    EXPECT_EQ(opened(), HelpPagePath("Main_Screen") + "\n") << logText();
    EXPECT_TRUE(std::filesystem::exists(HelpPagePath("Main_Screen")));
}

} // namespace
