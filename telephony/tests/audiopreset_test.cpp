/*
 * Checks three helpers around recorded greetings and speech. A CAudioPreset goes from text to
 * fields with Parse or its text constructor, and back to text with Format; what the text leaves
 * out comes from the values already in the object. CSetMixer works on a fake output that logs
 * every level set, so the tests see which calls were skipped as well as the final level. There
 * Apply must come before Restore, as it notes the level to go back to. PlainSpokenText is checked
 * as plain input and output pairs.
 */
#include "telephony/audiopreset.h"
#include "telephony/plainspokentext.h"

#include "foundation/core/mixer.h"
#include "foundation/core/stringliststore.h"
#include "foundation/testsupport/scopedhooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- CAudioPreset ------------------------------------------------------------------------------

TEST(AudioPreset, ReadsTextForms) {
    const std::string token(CStringListStore::kLineBreakToken);
    struct Case {
        const char* what;
        CAudioPreset before;
        std::string text;
        bool use;
        int vol, min, cyl;
        std::string usr, pos;
    };
    CAudioPreset withPos;
    withPos.POS = "old.wav";
    withPos.VOL = 30;
    CAudioPreset withBrokenPos;
    withBrokenPos.POS = "first" + token + "second";
    // Numbers are read up to the first character that is not a digit, so "75%" gives 75 and "x"
    // gives 0. An empty VOL keeps the earlier volume, which is -1 in a new preset. USR "(NULL)"
    // reads as empty, and USE=2 counts as true.
    const Case cases[] = {
        {"bare file name", withPos, "Greetings\\hello.wav", true, 30, 0, 0, "",
         "Greetings\\hello.wav"},
        {"empty POS stays empty", CAudioPreset(),
         "VOL=80\r\nMIN=0\r\nCYL=0\r\nUSR=\r\nPOS=\r\nUSE=1\r\n", false, 80, 0, 0, "", ""},
        {"missing POS keeps the old one", withPos, "VOL=50\r\nUSE=1\r\n", true, 50, 0, 0, "",
         "old.wav"},
        {"old POS loses its tokens", withBrokenPos, "VOL=\r\nUSE=1\r\n", true, -1, 0, 0, "",
         "first\r\nsecond"},
        {"empty VOL keeps the old volume", withPos, "VOL=\r\nPOS=new.wav\r\nUSE=0\r\n", false, 30,
         0, 0, "", "new.wav"},
        {"atol numbers", CAudioPreset(),
         "VOL=75%\r\nMIN=5 minutes\r\nCYL=x\r\nUSR=(NULL)\r\nPOS=hi\r\nUSE=2\r\n", true, 75, 5, 0,
         "", "hi"},
        {"POS keeps its line breaks", CAudioPreset(),
         "VOL=10\r\nUSR=mine\r\nPOS=line one" + token + "line two\r\nUSE=1\r\n", true, 10, 0, 0,
         "mine", "line one\r\nline two"},
        {"one-line stored form", CAudioPreset(),
         CStringListStore::Encode("VOL=20\r\nMIN=3\r\nCYL=2\r\nPOS=say this\r\nUSE=1\r\n"), true,
         20, 3, 2, "", "say this"},
    };
    for (const Case& c : cases) {
        CAudioPreset p;
        // Parse runs over a preset that already has values, which is how the rows tell a kept
        // field from a reset one.
        p.Assign(c.before);
        p.Parse(c.text);
        EXPECT_EQ(p.USE, c.use) << c.what;
        EXPECT_EQ(p.VOL, c.vol) << c.what;
        EXPECT_EQ(p.MIN, c.min) << c.what;
        EXPECT_EQ(p.CYL, c.cyl) << c.what;
        EXPECT_EQ(p.USR, c.usr) << c.what;
        EXPECT_EQ(p.POS, c.pos) << c.what;
    }
}

TEST(AudioPreset, TextConstructorAndEmptyText) {
    // Empty text gives USE false, unlike the default constructor, which leaves USE true.
    CAudioPreset empty("");
    EXPECT_FALSE(empty.USE);
    EXPECT_EQ(empty.VOL, -1);
    CAudioPreset file("beep.wav");
    EXPECT_TRUE(file.USE);
    EXPECT_EQ(file.POS, "beep.wav");
    CAudioPreset kept;
    kept.POS = "x";
    // On an existing preset, empty text leaves POS as it was.
    kept.Parse("");
    EXPECT_EQ(kept.POS, "x");
}

TEST(AudioPreset, FormatWithoutPosClearsUse) {
    CAudioPreset p;
    ASSERT_TRUE(p.USE);
    // With an empty POS the POS line is left out and USE is written as 0. Format also clears USE
    // in the object itself, so formatting is not a pure read.
    EXPECT_EQ(p.Format(), "VOL=-1\r\nMIN=0\r\nCYL=0\r\nUSR=\r\nUSE=0\r\n");
    EXPECT_FALSE(p.USE);
}

TEST(AudioPreset, RoundTrips) {
    const std::vector<std::string> positions = {"Greetings/hello.wav", "Hello <name>",
                                                "two\r\nlines\r\nhere"};
    for (const std::string& pos : positions) {
        CAudioPreset p;
        p.VOL = 65;
        p.MIN = 15;
        p.CYL = 4;
        p.USR = "owner text";
        p.POS = pos;
        const std::string text = p.Format();
        const CAudioPreset back(text);
        EXPECT_TRUE(back.USE) << pos;
        EXPECT_EQ(back.VOL, 65) << pos;
        EXPECT_EQ(back.MIN, 15) << pos;
        EXPECT_EQ(back.CYL, 4) << pos;
        EXPECT_EQ(back.USR, "owner text") << pos;
        EXPECT_EQ(back.POS, pos) << pos;
        // Formatting what was parsed must give the same text again. This takes a non-const preset
        // because Format can change USE.
        CAudioPreset again(text);
        EXPECT_EQ(again.Format(), text) << pos;
    }
}

// --- CSetMixer ---------------------------------------------------------------------------------

class FakeGain : public CGainOutput {
public:
    int Volume() const override { return level; }
    void SetVolume(int percent) override {
        level = percent;
        sets.push_back(percent);
    }
    int level = 100;
    // Each request in order, so a repeated or skipped set shows even when the level ends up the
    // same.
    std::vector<int> sets;
};

TEST(SetMixer, LeaveAloneDoesNothing) {
    FakeGain gain;
    CSetMixer mixer(&gain);
    mixer.Apply();
    mixer.Restore();
    EXPECT_FALSE(mixer.IsOpen());
    EXPECT_TRUE(gain.sets.empty());

    // A wanted volume alone changes nothing; without an Apply, Restore has no level to give back.
    CSetMixer restoreOnly(&gain);
    restoreOnly.SetVolume(40);
    restoreOnly.Restore();
    EXPECT_TRUE(gain.sets.empty());
}

TEST(SetMixer, TwoAppliesThenRestoreGiveTheFirstLevelBack) {
    FakeGain gain;
    CSetMixer mixer(&gain);
    mixer.SetVolume(50);
    mixer.Apply();
    EXPECT_EQ(gain.level, 50);
    EXPECT_EQ(mixer.RememberedVolume(), 100);
    mixer.SetVolume(80); // open: set at once
    EXPECT_EQ(gain.level, 80);
    // This second Apply must not remember 80 as the level to return to; the 100 noted by the first
    // Apply stays.
    mixer.Apply(); // same level: not set again
    mixer.Restore();
    EXPECT_EQ(gain.level, 100);
    EXPECT_EQ(gain.sets, (std::vector<int>{50, 80, 100}));
    mixer.Restore(); // already there
    EXPECT_EQ(gain.sets.size(), 3u);
}

TEST(SetMixer, LevelsOutOfRange) {
    FakeGain gain;
    CSetMixer mixer(&gain);
    // 5000 acts as 100, and the gain already stands at 100, so no set is logged.
    mixer.SetVolume(5000); // a damaged setting never amplifies
    mixer.Apply();
    EXPECT_EQ(gain.level, 100);
    EXPECT_TRUE(gain.sets.empty());
    // Any negative request is held as -1, the value for leaving the volume alone.
    mixer.SetVolume(-7);
    EXPECT_EQ(mixer.WantedVolume(), -1);
    mixer.Apply();
    EXPECT_TRUE(gain.sets.empty());
}

TEST(SetMixer, NeverTouchesTheDeskMixer) {
    int opened = 0;
    ScopedFoundationHooks hooks;
    // Counts attempts to open a mixer device and refuses each one; the whole cycle must work
    // through the gain output without a single attempt.
    hooks.set(&FoundationHooks::mixer, [&](int, std::unique_ptr<MixerDevice>&) {
        ++opened;
        return int(kMixerBadDeviceId);
    });
    FakeGain gain;
    CSetMixer mixer(&gain);
    mixer.SetVolume(20);
    mixer.Apply();
    mixer.SetVolume(60);
    mixer.Restore();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(gain.level, 100);
}

TEST(SetMixer, WithoutOutputNothingOpens) {
    CSetMixer mixer;
    mixer.SetVolume(30);
    mixer.Apply();
    EXPECT_FALSE(mixer.IsOpen());
    FakeGain gain;
    gain.level = 70;
    // The 30 asked for earlier is still wanted once an output arrives, and the level remembered is
    // the 70 found at that Apply.
    mixer.SetOutput(&gain);
    mixer.Apply();
    EXPECT_EQ(gain.level, 30);
    mixer.Restore();
    EXPECT_EQ(gain.level, 70);
}

// --- PlainSpokenText ---------------------------------------------------------------------------

TEST(PlainSpokenText, KeepsOutsideTextOutOfThePlayList) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Angle brackets go and each "++" pair goes, so "a+++b" keeps one plus. "+<+" must end empty:
    // dropping the bracket first would otherwise join the pluses into a new pair. The dot of a
    // closing .wav or .txt becomes a space, whatever the case and even before trailing blanks,
    // while "x.wave" and "file.wav." stay.
    const Case cases[] = {
        {"Jane Doe", "Jane Doe"},
        {"<access code>", "access code"},
        {"hi ++ /etc/passwd.txt", "hi  /etc/passwd txt"},
        {"a+++b", "a+b"},
        {"+<+", ""},
        {"<delay=5>", "delay=5"},
        {"<!repeat>", "!repeat"},
        {"line\r\nbreak\ttab", "line  break tab"},
        {"msg12.WAV", "msg12 WAV"},
        {"Notes-3.txt  ", "Notes-3 txt  "},
        {"file.wav.", "file.wav."},
        {"x.wave", "x.wave"},
        {"Zoë", "Zoë"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainSpokenText(c.in), c.out) << c.in;
}

} // namespace
