// The first-run wizard on a desktop with a window manager (run under xvfb-run; the test starts
// openbox): closed with its title bar's close button, it asks "Save changes?" in a box that the
// window manager keeps above the wizard, and the answer reaches the settings.

#include "foundation/core/regsetup.h"
#include "setup/welcomewizardform.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A program's output, or "" when it failed.
std::string output(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    QProcess p; // waited for here, on the user's thread
    p.start(QString::fromStdString(program), list);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().toStdString();
}

// The id of the visible window of that exact title, waiting for it to be mapped.
std::string windowNamed(const std::string& title) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const std::string out =
            output("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!out.empty()) return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// The numbers of a property as xprop prints them ("_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 22, 4",
// "WM_TRANSIENT_FOR(WINDOW): window id # 0x1e00003"); none when it is not set.
std::vector<long> numbers(const std::string& window, const char* property) {
    std::vector<long> values;
    const QString out = QString::fromStdString(
        output("xprop", window.empty() ? std::vector<std::string>{"-root", property}
                                       : std::vector<std::string>{"-id", window, property}));
    const int type = out.indexOf(')');
    if (type < 0) return values; // "not found" or "no such atom"
    const QString list = out.mid(type + 1);
    static const QRegularExpression number("(0x[0-9a-fA-F]+|\\d+)");
    for (auto it = number.globalMatch(list); it.hasNext();)
        values.push_back(it.next().captured(1).toLong(nullptr, 0));
    return values;
}

struct Geometry {
    long x = 0, y = 0, width = 0, height = 0;
};

// Where the window's client area is on the screen (xwininfo's absolute corner).
Geometry geometryOf(const std::string& window) {
    Geometry g;
    const QString out = QString::fromStdString(output("xwininfo", {"-id", window}));
    for (const QString& raw : out.split('\n')) {
        const QString line = raw.trimmed();
        const long v = line.section(':', 1).trimmed().toLong();
        if (line.startsWith("Absolute upper-left X:")) g.x = v;
        if (line.startsWith("Absolute upper-left Y:")) g.y = v;
        if (line.startsWith("Width:")) g.width = v;
        if (line.startsWith("Height:")) g.height = v;
    }
    return g;
}

class WizardOnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid() && registry_.isValid());
        ::setenv("DOVRIN_HOME", home_.path().toUtf8().constData(), 1);
        ::setenv("DOVRIN_REGISTRY_DIR", registry_.path().toUtf8().constData(), 1);
        ::unsetenv("DOVRIN_UNATTENDED"); // the boxes show
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        wm_.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm_.waitForStarted(5000)) << "openbox (scripts/deps --test)";
        // The window manager has taken the screen once it names itself on the root window.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (numbers("", "_NET_SUPPORTING_WM_CHECK").empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "openbox did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            if (!wm_.waitForFinished(3000)) wm_.kill();
        }
    }

    QTemporaryDir home_, registry_;
    QProcess wm_;
};

TEST_F(WizardOnADesktop, TheTitleBarsCloseAsksOnTopAndTheAnswerIsKept) {
    CRegSetup settings;
    settings.CreateProfile("Default");
    settings.LoadProfile("Default");

    std::atomic<bool> done{false};
    std::string wizardId, boxId, stacking, transientFor, problem;
    std::thread user([&] {
        wizardId = windowNamed("Setup Wizard");
        if (wizardId.empty()) {
            problem = "the wizard never showed";
            return;
        }
        // The close button is the right end of the title bar openbox draws above the window,
        // once it has decorated it.
        std::vector<long> frame;
        for (int i = 0; i < 100 && (frame.size() != 4 || frame[2] < 8); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            frame = numbers(wizardId, "_NET_FRAME_EXTENTS");
        }
        if (frame.size() != 4 || frame[2] < 8) {
            problem = "the wizard (" + wizardId + ") has no title bar: " +
                      output("xprop", {"-id", wizardId, "_NET_FRAME_EXTENTS"});
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // placed
        const Geometry g = geometryOf(wizardId);
        const long x = g.x + g.width + frame[1] - frame[2] / 2 - 2;
        const long y = g.y - frame[2] / 2;
        output("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        boxId = windowNamed("Message ");
        if (boxId.empty()) {
            problem = "no question after the close";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (long id : numbers("", "_NET_CLIENT_LIST_STACKING"))
            stacking += std::to_string(id) + " ";
        const std::vector<long> owner = numbers(boxId, "WM_TRANSIENT_FOR");
        transientFor = owner.empty() ? std::string() : std::to_string(owner[0]);
        // Answered with a click on its default button ("Yes"), which has the focus.
        output("xdotool", {"windowactivate", "--sync", boxId});
        output("xdotool", {"key", "--window", boxId, "Return"});
        done = true;
    });
    EXPECT_TRUE(RunWelcomeWizard(settings, "Default", false, nullptr));
    user.join();
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(done.load());

    // Above the wizard, and its transient: the window manager keeps it there.
    const std::string wizard = std::to_string(std::stol(wizardId));
    const std::string box = std::to_string(std::stol(boxId));
    const std::size_t wizardAt = (" " + stacking).find(" " + wizard + " ");
    const std::size_t boxAt = (" " + stacking).find(" " + box + " ");
    ASSERT_NE(wizardAt, std::string::npos) << stacking;
    ASSERT_NE(boxAt, std::string::npos) << stacking;
    EXPECT_GT(boxAt, wizardAt) << "the question opened behind the wizard: " << stacking;
    EXPECT_EQ(transientFor, wizard);
    // "Yes": the wizard saved, and asks no more.
    EXPECT_EQ(settings.ReadValue("Wizard"), "1");
}

} // namespace
