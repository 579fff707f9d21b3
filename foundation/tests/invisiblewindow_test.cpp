/*
 * Checks how a hidden message window hands messages to its sink, using the platform's message
 * targets and the test clock in place of a real loop. A sent message is answered at once, while a
 * posted one waits for clock_.runPending and then takes the same path. RecordingSink notes what
 * arrives, so the tests can tell a message that the sink saw from one that took the default path.
 */
#include "foundation/core/invisiblewindow.h"

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr unsigned kHandled = 0x8001; // the sink answers 42
constexpr unsigned kThrows = 0x8002;  // the sink throws

// The message is recorded before it is answered, so one that ends in an exception counts as seen
// too. Other messages go on to the base class, whose answer is 0 in the test below.
struct RecordingSink : InvisibleWindowSink {
    std::vector<unsigned> seen;
    std::intptr_t OnWindowMessage(platform::TargetId window, unsigned message,
                                  std::uintptr_t wParam, std::intptr_t lParam) override {
        seen.push_back(message);
        if (message == kHandled) return 42;
        if (message == kThrows) throw std::runtime_error("handler failed");
        return InvisibleWindowSink::OnWindowMessage(window, message, wParam, lParam);
    }
};

} // namespace

// The suite carries the class's name; inside this namespace it hides the class, which the tests
// name as ::InvisibleWindow.
namespace invisible_window_tests {

class InvisibleWindow : public DovrinTest {};

TEST_F(InvisibleWindow, MessagesReachTheSinkOrTakeTheDefaultPath) {
    auto& targets = platform::messageTargets();
    struct Case {
        const char* what;
        unsigned message;
        bool detach;
        std::intptr_t result;
        bool sinkSees;
    } cases[] = {
        {"handled", kHandled, false, 42, true},
        {"unhandled goes to the default", 0x8003, false, 0, true},
        {"throwing sink", kThrows, false, 0, true},
        {"after detaching", kHandled, true, 0, false},
    };
    // Each case gets a new sink and window, so the counts start from zero and a detached window
    // does not affect the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        ::InvisibleWindow window;
        ASSERT_TRUE(window.Create(&sink));
        // The window finds its sink through this user data. Clearing it leaves the window alive,
        // but its messages then get the default answer 0.
        if (c.detach) targets.setUserData(window.Handle(), nullptr);
        EXPECT_EQ(targets.send(window.Handle(), c.message, 1, 2), c.result);
        // Posted, the message waits for the loop, then takes the same path.
        EXPECT_TRUE(targets.post(window.Handle(), c.message, 1, 2));
        // Still one message at most: posting alone must not call the sink.
        EXPECT_EQ(sink.seen.size(), c.sinkSees ? 1u : 0u);
        clock_.runPending();
        EXPECT_EQ(sink.seen.size(), c.sinkSees ? 2u : 0u);
    }
}

TEST_F(InvisibleWindow, OneWindowPerHolderAndDestructionSkipsTheSink) {
    RecordingSink first, second;
    platform::TargetId handle = 0;
    {
        ::InvisibleWindow window;
        EXPECT_EQ(window.Handle(), 0u);
        ASSERT_TRUE(window.Create(&first));
        handle = window.Handle();
        ASSERT_TRUE(window.Create(&second)); // keeps its window and its sink
        EXPECT_EQ(window.Handle(), handle);
        platform::messageTargets().send(handle, kHandled, 0, 0);
        EXPECT_EQ(first.seen.size(), 1u);
        EXPECT_TRUE(second.seen.empty());
        // The sink outlives the window here, so a late delivery would show up in first.seen
        // instead of touching a dead object.
        platform::messageTargets().post(handle, kHandled, 0, 0); // still queued at destruction
    }
    EXPECT_FALSE(platform::messageTargets().exists(handle));
    clock_.runPending();
    EXPECT_EQ(first.seen,
              std::vector<unsigned>{kHandled}); // neither destroy messages nor late posts
}

// Registration is shared by all holders, so the test must register the class again before it ends.
// The last check shows that a holder whose Create failed can be used again.
TEST_F(InvisibleWindow, CreateFailsWhileTheClassIsNotRegistered) {
    ASSERT_TRUE(::InvisibleWindow::WindowClassRegistered());
    ::InvisibleWindow::UnregisterWindowClass();
    RecordingSink sink;
    ::InvisibleWindow window;
    EXPECT_FALSE(window.Create(&sink));
    EXPECT_EQ(window.Handle(), 0u);
    EXPECT_TRUE(::InvisibleWindow::RegisterWindowClass());
    EXPECT_TRUE(window.Create(&sink));
}

} // namespace invisible_window_tests
