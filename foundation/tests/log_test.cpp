/*
 * Checks the debug log from end to end: what CLog puts in LOGS/Debug.log, how each line is
 * stamped, and how lines reach an optional live window. Lines go in through free functions such as
 * WriteDebugLine, which use the process log, so a test first makes a CLog and enables it, then
 * reads the file back. The stamps follow the test clock, which the tests move by hand. FakeView
 * stands in for the window and is supplied through the debugView hook.
 */
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// A window that records what it is given.
class FakeView : public DebugView {
public:
    bool IsWindow() const override { return alive; }
    // A closed view is not visible even though its visible flag stays set.
    bool Visible() const override { return alive && visible; }
    void AddLine(const std::string& text) override {
        lines.push_back(text);
        if (onAddLine) onAddLine();
    }
    void SetText(const std::string& t) override { text = t; }
    void SetCaption(const std::string& c) override { caption = c; }
    bool RestorePlacement(const std::string& key) override {
        placementKey = key;
        return false;
    }
    // Only marks the window as gone, so a test can still look at what it was given.
    void Close() override { alive = false; }

    bool alive = true;
    bool visible = true;
    std::vector<std::string> lines;
    std::string text, caption, placementKey;
    // Runs in the middle of AddLine, which lets a test write to the log while another write is
    // under way.
    std::function<void()> onAddLine;
};

class DebugLogTest : public DovrinTest {
protected:
    std::string logPath() const { return homePath("LOGS/Debug.log"); }
    // The entries of the log file (split at CR LF).
    std::vector<std::string> entries() const {
        // Text after the last CR LF is left out, so an entry counts only once its line ending has
        // been written.
        std::vector<std::string> out;
        std::string text = readFileText(logPath());
        std::size_t start = 0;
        for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
            out.push_back(text.substr(start, at - start));
        return out;
    }
    std::vector<std::shared_ptr<FakeView>> useFakeViews() {
        // Each window is added to views at the moment the log asks for it, so tests look there
        // after ShowView.
        hooks_.set(&FoundationHooks::debugView, [this] {
            auto view = std::make_shared<FakeView>();
            views.push_back(view);
            return view;
        });
        return views;
    }

    // Nothing filled: boxes go to the log.
    ScopedFoundationHooks hooks_{FoundationHooks{}};
    std::vector<std::shared_ptr<FakeView>> views;
};

TEST_F(DebugLogTest, EnableKeepsTheTailThenWritesTheBanner) {
    // The log would make this folder itself, but the old file has to be in place before the log is
    // enabled.
    ASSERT_EQ(::mkdir(homePath("LOGS").c_str(), 0700), 0);
    std::string old;
    for (int i = 0; i < 30000; ++i)
        old += char('a' + i % 26);
    writeFileText(logPath(), old);

    CLog log;
    EXPECT_EQ(log.LogFileName(), logPath());
    log.Enable(true);
    std::string text = readFileText(logPath());
    ASSERT_GT(text.size(), 20000u);
    // Of the 30000 old bytes the last 20000 are kept, so the file now begins with old byte 10000.
    EXPECT_EQ(text.substr(0, 20000), old.substr(10000));
    // The banner follows the kept tail directly: a 14-character stamp, three line ends and 13
    // characters of START text make the 33 compared here.
    EXPECT_EQ(text.substr(20000, 33), "000000:000000 \r\n\r\n\r\n****** START ");
    EXPECT_EQ(text.substr(text.size() - 12), "******\r\n\r\n\r\n");
}

TEST_F(DebugLogTest, NewLogFolderAndFileAreOwnerOnly) {
    CLog log;
    log.Enable(true);
    struct stat st {};
    ASSERT_EQ(::stat(homePath("LOGS").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LinesCarryBaseAndDeltaMilliseconds) {
    CLog log;
    log.Enable(true);
    WriteDebugLine("OTHR:first");
    clock_.advance(1500);
    WriteDebugLine("OTHR:second");
    clock_.advance(20 * 60 * 1000);
    WriteDebugLine("OTHR:after a pause");
    clock_.advance(10);
    WriteDebugLine("OTHR:soon after");

    std::vector<std::string> lines = entries();
    ASSERT_GE(lines.size(), 4u);
    std::vector<std::string> tail(lines.end() - 4, lines.end());
    // The first number counts from a base time, the second from the previous line. After the pause
    // of twenty minutes the base starts again at 0, while the second number shows the whole gap of
    // 1200000 ms; six digits are a minimum width, not a limit. The last line, 10 ms later, counts
    // from the new base.
    EXPECT_EQ(tail[0], "000000:000000 OTHR:first");
    EXPECT_EQ(tail[1], "001500:001500 OTHR:second");
    EXPECT_EQ(tail[2], "000000:1200000 OTHR:after a pause");
    EXPECT_EQ(tail[3], "000010:000010 OTHR:soon after");
}

TEST_F(DebugLogTest, NothingIsWrittenWhileOff) {
    CLog log;
    // The text comes back unchanged even when nothing is logged, so callers can use the call
    // inside an expression.
    EXPECT_EQ(WriteDebugLine("lost"), "lost");
    log.Enable(true);
    log.Enable(false);
    WriteDebugLine("lost too");
    std::string text = readFileText(logPath());
    // This search covers both lines, as "lost too" contains "lost" as well.
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("START"), std::string::npos);
}

TEST_F(DebugLogTest, VersionMarkGivesTwoVersionLines) {
    CLog log;
    log.Enable(true);
    std::size_t before = entries().size();
    // The mark replaces the whole line: two version lines are written and the text around the mark
    // is dropped.
    WriteDebugLine("text with <VINFO> inside");
    std::vector<std::string> lines = entries();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_NE(lines[before].find(" Application Version 1.0.0 "), std::string::npos);
    EXPECT_NE(lines[before].find(__DATE__), std::string::npos);
    // Position 13 is just past the stamp, six digits, a colon and six digits. Tests that compare
    // only the text start at 14 to skip the blank too.
    EXPECT_EQ(lines[before + 1].substr(13), " WinVer ");
    EXPECT_EQ(readFileText(logPath()).find("text with"), std::string::npos);
}

TEST_F(DebugLogTest, TheFirstLogIsTheProcessLog) {
    EXPECT_EQ(CLog::ProcessLog(), nullptr);
    EXPECT_EQ(WriteDebugLine("no log"), "no log");
    {
        CLog first;
        CLog second;
        // A second log does not take over while the first one lives.
        EXPECT_EQ(CLog::ProcessLog(), &first);
        first.Enable(true);
        EXPECT_EQ(AddCallNote(326, "YAC sent"), "YAC sent");
        // Unlike the other two writers, this one returns an empty string, though its text is
        // logged.
        EXPECT_EQ(WriteDebugLineAndMark("marked"), "");
        std::vector<std::string> lines = entries();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2].substr(14), "YAC sent");
        EXPECT_EQ(lines.back().substr(14), "marked");
    }
    EXPECT_EQ(CLog::ProcessLog(), nullptr);
    // The enabled log closed with the version lines and the end banner.
    std::string text = readFileText(logPath());
    EXPECT_NE(text.find("\r\n******** END "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 21), "*************\r\n\r\n\r\n\r\n");
}

// Complete lines and the right count are not enough, since one line could be lost and another
// doubled. The set therefore collects the texts without their stamps, and all 4000 must differ.
TEST_F(DebugLogTest, FourThreadsGiveWholeLines) {
    CLog log;
    log.Enable(true);
    std::size_t before = entries().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i)
                WriteDebugLine("T" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();

    std::vector<std::string> lines = entries();
    ASSERT_EQ(lines.size(), before + 4000);
    std::regex whole(R"(\d{6}:\d{6} T(\d)-(\d+))");
    std::set<std::string> seen;
    for (std::size_t i = before; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
        seen.insert(lines[i].substr(14));
    }
    EXPECT_EQ(seen.size(), 4000u);
}

TEST_F(DebugLogTest, LiveWindowShowsTheLogAndLaterLines) {
    useFakeViews();
    CLog log;
    log.Enable(true);
    WriteDebugLine("OTHR:before the window");
    EXPECT_FALSE(DetailedLogging());
    log.ShowView();
    ASSERT_EQ(views.size(), 1u);
    auto view = views[0];
    EXPECT_TRUE(log.ViewVisible());
    EXPECT_TRUE(DetailedLogging());
    // The log so far as the window's text (the file is not written again), then the version lines.
    EXPECT_NE(view->text.find("OTHR:before the window"), std::string::npos);
    // These are the two version lines. The earlier log came through SetText, so it is not among
    // them.
    ASSERT_EQ(view->lines.size(), 2u);
    EXPECT_NE(view->lines[0].find("Application Version"), std::string::npos);
    // The first and last places where the line is found are the same, so it stands in the file
    // once.
    EXPECT_EQ(readFileText(homePath("LOGS/Debug.log")).find("OTHR:before the window"),
              readFileText(homePath("LOGS/Debug.log")).rfind("OTHR:before the window"));

    WriteDebugLine("OTHR:shown");
    EXPECT_EQ(view->lines.back().substr(14), "OTHR:shown");

    // A line from a worker thread reaches the window on the UI thread.
    std::thread([] { WriteDebugLine("OTHR:from a worker"); }).join();
    // The worker has already been joined, yet the window still ends with the older line: its copy
    // waits for the UI thread to run pending work.
    EXPECT_EQ(view->lines.back().substr(14), "OTHR:shown");
    clock_.runPending();
    EXPECT_EQ(view->lines.back().substr(14), "OTHR:from a worker");

    log.ToggleView(); // closes
    EXPECT_FALSE(view->alive);
    EXPECT_FALSE(log.ViewVisible());
    // Closing the window does not turn detailed logging off again.
    EXPECT_TRUE(DetailedLogging());
    log.ToggleView(); // a new window
    ASSERT_EQ(views.size(), 2u);
    EXPECT_TRUE(log.ViewVisible());
}

TEST_F(DebugLogTest, AWriteInsideAWriteIsDropped) {
    useFakeViews();
    CLog log;
    log.Enable(true);
    log.ShowView();
    ASSERT_EQ(views.size(), 1u);
    // The view calls back while the outer line is being written. That nested write is dropped, so
    // it can neither recurse without end nor mix into the outer line.
    views[0]->onAddLine = [] { WriteDebugLine("OTHR:nested"); };
    WriteDebugLine("OTHR:outer");
    std::string text = readFileText(logPath());
    EXPECT_NE(text.find("OTHR:outer"), std::string::npos);
    EXPECT_EQ(text.find("OTHR:nested"), std::string::npos);
    views[0]->onAddLine = nullptr;
    // Shows that the block ends with the outer write and later lines are logged as usual.
    WriteDebugLine("OTHR:next");
    EXPECT_NE(readFileText(logPath()).find("OTHR:next"), std::string::npos);
}

TEST_F(DebugLogTest, AWindowThatCannotBeMadeEndsTheProcessLog) {
    hooks_.set(&FoundationHooks::debugView,
               []() -> std::shared_ptr<DebugView> { throw std::runtime_error("no"); });
    CLog log;
    log.ShowView();
    // The log object still exists at this point, but it has given up its place as the process log,
    // so later lines have nowhere to go.
    EXPECT_EQ(CLog::ProcessLog(), nullptr);
    EXPECT_FALSE(DetailedLogging());
    EXPECT_FALSE(log.ViewVisible());
}

TEST_F(DebugLogTest, BoxesWithoutAHookGoToTheLog) {
    CLog log;
    log.Enable(true);
    // The quotes in the text reach the log as they are, without escaping.
    EXPECT_EQ(ShowPlainBox("Open failed \"x\"", "Dovrin Pro", kBoxOk), kBoxResultOk);
    EXPECT_NE(readFileText(logPath()).find("Open failed \"x\""), std::string::npos);
}

} // namespace
