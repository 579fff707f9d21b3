/*
 * Checks where a WriteMailoxLog line ends up while ScopedMapiHooks objects nest and end. The
 * innermost scope decides: its sink takes the line, and with no sink set the line goes to the
 * debug log.
 */
#include "MAPI/hooks.h"

#include "MAPI/mailoxlog.h"
#include "MAPI/testsupport/scopedhooks.h"
#include "foundation/core/log.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MapiHooksTest : public DovrinTest {};

TEST_F(MapiHooksTest, TheRequestLogGoesToTheSinkInForceAndBackToTheDebugLogWhenItGoes) {
    CLog log;
    log.Enable(true);
    {
        ScopedMapiHooks outer;
        WriteMailoxLog("to the window");
        {
            // An empty MapiHooks hides the outer sink instead of passing lines on to it, so this
            // line belongs in Debug.log.
            ScopedMapiHooks inner{MapiHooks{}};
            WriteMailoxLog("no window");
        }
        // A sink that fails loses its line, not the caller.
        ScopedMapiHooks failing;
        // If the exception left WriteMailoxLog, the test would end before its checks.
        failing.set(&MapiHooks::log, [](const std::string&) { throw std::runtime_error("x"); });
        WriteMailoxLog("lost");
        EXPECT_EQ(outer.log, std::vector<std::string>{"to the window"});
    }
    EXPECT_FALSE(GetMapiHooks().log);
    WriteMailoxLog("after the window");
    const std::string text = readFileText(homePath("LOGS/Debug.log"));
    EXPECT_EQ(text.find("MAIL:to the window"), std::string::npos) << text;
    EXPECT_NE(text.find("MAIL:no window"), std::string::npos) << text;
    EXPECT_NE(text.find("MAIL:after the window"), std::string::npos) << text;
}

} // namespace
