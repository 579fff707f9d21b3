#include "foundation/core/hooks.h"

#include "foundation/core/log.h"
#include "foundation/core/mixer.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <memory>
#include <string>

namespace {

class FoundationHooksTest : public DovrinTest {};

TEST_F(FoundationHooksTest, AnEmptyStructGivesTheDefaults) {
    ScopedFoundationHooks hooks{FoundationHooks{}};
    CLog log;
    log.Enable(true);

    // A box goes to the debug log and answers OK.
    EXPECT_EQ(ShowPlainBox("Copy failed", "Files", kBoxIconError), kBoxResultOk);
    // No window for the log.
    EXPECT_EQ(MakeDebugView(), nullptr);
    // The fax viewer server cannot be used: the user is told, and a missing file is no fax.
    CRegistry settings;
    settings.SetSubKey("Office");
    settings.WriteString("FView", "5");
    EXPECT_FALSE(CShell().ViewFax("Office", homePath("gone.tif")));

    const std::string text = readFileText(homePath("LOGS/Debug.log"));
    EXPECT_NE(text.find("OTHR:Box \"Files\": Copy failed"), std::string::npos);
    EXPECT_NE(text.find("Unable to use this fax viewer."), std::string::npos);
    EXPECT_NE(text.find("Fax file " + homePath("gone.tif") + " does not exist."),
              std::string::npos);

    // The mixer is ALSA's: the same answer as opening it directly.
    std::unique_ptr<MixerDevice> device;
    const int alsa = OpenAlsaMixer(99, device);
    CMixer mixer(99);
    EXPECT_EQ(mixer.ErrorCode(), alsa == kMixerNoError && !device ? int(kMixerNoDriver) : alsa);
}

TEST_F(FoundationHooksTest, AScopedFillerRestoresThePreviousHooks) {
    FoundationHooks outer;
    outer.plainBox = [](const std::string&, const std::string&, unsigned) { return 7; };
    ScopedFoundationHooks first(outer);
    EXPECT_EQ(ShowPlainBox("a", "", kBoxOk), 7);
    {
        ScopedFoundationHooks second;
        second.boxAnswer = 3;
        second.set(&FoundationHooks::debugView, [] { return std::shared_ptr<DebugView>(); });
        EXPECT_EQ(ShowPlainBox("b", "Title", kBoxSystemModal), 3);
        ASSERT_EQ(second.boxes.size(), 1u);
        EXPECT_EQ(second.boxes[0].text, "b");
        EXPECT_EQ(second.boxes[0].title, "Title");
        EXPECT_EQ(second.boxes[0].flags, unsigned(kBoxSystemModal));
        EXPECT_TRUE(GetFoundationHooks().debugView);
    }
    EXPECT_EQ(ShowPlainBox("c", "", kBoxOk), 7);
    EXPECT_FALSE(GetFoundationHooks().debugView);
}

} // namespace
