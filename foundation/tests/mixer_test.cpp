/*
 * Checks CMixer against a mixer kept in memory, then against the machine's own ALSA mixer. The
 * fixture builds the lines once and installs a hook that wraps them in a new MemoryMixerDevice for
 * each open, so a test can inspect or change the values through state_ while a CMixer is using
 * them. CMixer reports failure through its return value together with ErrorCode and ErrorText, and
 * the tests check these together. The ALSA tests install no hook and so depend on the hardware
 * present.
 */
#include "foundation/core/mixer.h"

#include "foundation/testsupport/scopedhooks.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <memory>

namespace {

using Line = MemoryMixerDevice::Line;

// A fake mixer: the speaker destination with a wave and a microphone source.
class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<MemoryMixerDevice::State>();
        // The defaults are enough for the speaker: FindLine sees it as the speaker destination
        // with two channels.
        Line speaker;
        speaker.name = "Master Volume";
        speaker_ = MemoryMixerDevice::AddDestination(*state_, speaker);
        Line wave;
        wave.name = "Wave";
        wave.componentType = kMixerSourceWaveOut;
        wave_ = MemoryMixerDevice::AddSource(*state_, speaker_, wave);
        Line mic;
        mic.name = "Microphone";
        mic.componentType = kMixerSourceMicrophone;
        mic.channels = 1;
        // A uniform control holds a single value for all its channels.
        mic.uniform = true;
        mic_ = MemoryMixerDevice::AddSource(*state_, speaker_, mic);
        // Shares its type and the start of its name with Wave but has no volume control, which
        // serves both the search tests and the failure cases.
        Line wave2;
        wave2.name = "Wave 2";
        wave2.componentType = kMixerSourceWaveOut;
        wave2.hasVolume = false;
        wave2_ = MemoryMixerDevice::AddSource(*state_, speaker_, wave2);
        hooks_.set(&FoundationHooks::mixer, [this](int id, std::unique_ptr<MixerDevice>& device) {
            // Only device 0 exists; any other number fails the way a missing device does.
            if (id != 0) return int(kMixerBadDeviceId);
            device = std::make_unique<MemoryMixerDevice>(state_);
            return int(kMixerNoError);
        });
    }

    Line& line(std::uint32_t id) { return state_->lines.at(id); }

    std::shared_ptr<MemoryMixerDevice::State> state_;
    std::uint32_t speaker_ = 0, wave_ = 0, mic_ = 0, wave2_ = 0;
    // Declared last so that it is destroyed first: the hook refers to this fixture and must be
    // gone before the other members are.
    ScopedFoundationHooks hooks_{FoundationHooks{}};
};

} // namespace

TEST_F(Mixer, AMissingMixerStaysClosedAndFindLineSaysInactive) {
    CMixer mixer(3);
    EXPECT_FALSE(mixer.IsOpen());
    EXPECT_EQ(mixer.ErrorCode(), kMixerBadDeviceId);
    EXPECT_EQ(mixer.ErrorText(), "Error Bad Device ID");
    CMixerLine found = mixer.FindLine(kMixerDestinationSpeakers);
    EXPECT_FALSE(found.found);
    // Searching a closed mixer replaces the error from opening it, so the reason must be read
    // before any further call.
    EXPECT_EQ(mixer.ErrorCode(), kMixerInactive);
    EXPECT_EQ(mixer.ErrorText(), "The Mixer Class is inactive");
    EXPECT_EQ(mixer.GetVolume(0, 2), 0);
    EXPECT_FALSE(mixer.SetVolume(50, 0, 0, 2));
    // Opening the right number later works.
    EXPECT_TRUE(mixer.Open(0));
    // An open mixer answers true without trying number 7, which the hook would refuse.
    EXPECT_TRUE(mixer.Open(7)); // already open
    EXPECT_EQ(mixer.ErrorText(), "No Error");
}

TEST_F(Mixer, ResultTexts) {
    // The codes are written as plain numbers, so a changed constant would fail here. 7 has no text
    // of its own.
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "No Error"},
                 {2, "Error Bad Device ID"},
                 {5, "Error Invalid Handle"},
                 {6, "Error No Driver"},
                 {10, "Error Invalid Flag"},
                 {11, "Error Invalid Parameters"},
                 {1024, "Error Invalid Line"},
                 {1025, "Error Invalid Control"},
                 {-16, "The Mixer Class is inactive"},
                 {7, "Unknown Error"}};
    CMixer mixer;
    for (const Case& c : cases) {
        // SetError returns whether the code means success, which lets a caller store a result and
        // test it in one step.
        EXPECT_EQ(mixer.SetError(c.code), c.code == 0);
        EXPECT_EQ(mixer.ErrorText(), c.text);
        EXPECT_EQ(mixer.ErrorCode(), c.code);
    }
}

TEST_F(Mixer, FindLineKeepsWhatItFound) {
    CMixer mixer;
    ASSERT_TRUE(mixer.IsOpen());
    CMixerLine speaker = mixer.FindLine(kMixerDestinationSpeakers);
    EXPECT_TRUE(speaker.found);
    EXPECT_EQ(speaker.lineId, speaker_);
    EXPECT_EQ(speaker.channels, 2u);

    // By name, case ignored: the last match wins.
    CMixer byName;
    // Part of a name is enough: "wave" matches both Wave and Wave 2, and the later one is
    // returned.
    CMixerLine wave = byName.FindLine(kMixerDestinationSpeakers, "wave");
    EXPECT_EQ(wave.lineId, wave2_);
    // A type counts only while nothing was found.
    CMixer byType;
    EXPECT_EQ(byType.FindLine(kMixerDestinationSpeakers, "nothing", kMixerSourceMicrophone).lineId,
              mic_);
    // No name matches, and the type is ignored because this mixer still holds the microphone from
    // the call before.
    EXPECT_EQ(byType.FindLine(kMixerDestinationSpeakers, "nothing", kMixerSourceWaveOut).lineId,
              mic_);
    // A name match, unlike a type, does replace the line found earlier.
    EXPECT_EQ(byType.FindLine(kMixerDestinationSpeakers, "WAVE").lineId, wave2_);
    // A destination that is not there leaves the earlier line.
    CMixerLine none = byType.FindLine(kMixerDestinationWaveIn);
    // The error is the only sign of this failure, as the returned line still says found.
    EXPECT_EQ(byType.ErrorText(), "Error Invalid Line");
    EXPECT_EQ(none.lineId, wave2_);
    EXPECT_TRUE(none.found);
    // A new mixer has no earlier line to fall back on, so an unmatched name gives found as false.
    CMixer fresh;
    EXPECT_FALSE(fresh.FindLine(kMixerDestinationSpeakers, "Headset").found);
}

TEST_F(Mixer, VolumesBalanceAndTheirEdges) {
    CMixer mixer;
    // A negative balance lowers the second channel and a positive one the first, while the other
    // keeps the full volume: 32767 * 0.8 = 26213.6, stored as 26213.
    ASSERT_TRUE(mixer.SetVolume(50, -20, speaker_, 2));
    EXPECT_EQ(line(speaker_).values, (std::vector<std::int64_t>{32767, 26213}));
    ASSERT_TRUE(mixer.SetVolume(50, 20, speaker_, 2));
    EXPECT_EQ(line(speaker_).values, (std::vector<std::int64_t>{26213, 32767}));
    ASSERT_TRUE(mixer.SetVolume(50, 0, speaker_, 2));
    EXPECT_EQ(line(speaker_).values, (std::vector<std::int64_t>{32767, 32767}));
    EXPECT_EQ(mixer.GetVolume(speaker_, 2), 50);
    // Percent and balance beyond their ranges.
    ASSERT_TRUE(mixer.SetVolume(250, -300, speaker_, 2));
    // 250 is limited to 100 percent, and a balance of -300 acts as -100, which silences the second
    // channel.
    EXPECT_EQ(mixer.LastVolume(), 100);
    EXPECT_EQ(line(speaker_).values, (std::vector<std::int64_t>{65534, 0}));
    ASSERT_TRUE(mixer.SetVolume(-5, 0, speaker_, 2));
    EXPECT_EQ(line(speaker_).values, (std::vector<std::int64_t>{0, 0}));

    // A uniform control takes one value whatever the channels; balance does not apply.
    ASSERT_TRUE(mixer.SetVolume(30, 50, mic_, 2));
    EXPECT_EQ(line(mic_).values, (std::vector<std::int64_t>{19660}));

    // Every set writes; the last volume is -1 while it runs.
    int seen = 0;
    // The callback runs during the write, so it catches the value that LastVolume has only while a
    // set is in progress.
    state_->onWrite = [&] { seen = mixer.LastVolume(); };
    const int before = state_->writes;
    EXPECT_TRUE(mixer.SetVolume(40, 0, speaker_, 2));
    // The same volume again is still written, which is why the count rises by two.
    EXPECT_TRUE(mixer.SetVolume(40, 0, speaker_, 2));
    EXPECT_EQ(state_->writes, before + 2);
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(mixer.LastVolume(), 40);
    // A write that fails says so.
    state_->failWrites = kMixerInvalidParam;
    EXPECT_FALSE(mixer.SetVolume(60, 0, speaker_, 2));
    // After a failed write the last volume stays at -1 rather than going back to 40.
    EXPECT_EQ(mixer.LastVolume(), -1);
    EXPECT_EQ(mixer.ErrorText(), "Error Invalid Parameters");
    state_->failWrites = 0;

    // No volume control; an empty range.
    EXPECT_EQ(mixer.GetVolume(wave2_, 2), 0);
    EXPECT_EQ(mixer.ErrorText(), "Error Invalid Control");
    EXPECT_FALSE(mixer.SetVolume(50, 0, wave2_, 2));
    line(wave_).minimum = line(wave_).maximum = 100;
    EXPECT_EQ(mixer.GetVolume(wave_, 2), -1);
}

// Reading a volume and setting it back, as a preset does before and after a prompt, leaves the
// user's volume where it was.
TEST_F(Mixer, GetAndSetBackDoNotDrift) {
    // The ranges cover a control with fewer steps than there are percents, a wide one sampled
    // every 97 values, and one that does not start at zero.
    struct Case {
        std::int64_t minimum, maximum, stride;
    } cases[] = {{0, 31, 1}, {0, 65535, 97}, {10, 87, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        Line& l = line(speaker_);
        l.minimum = c.minimum;
        l.maximum = c.maximum;
        const std::int64_t range = c.maximum - c.minimum;
        CMixer mixer;
        // The bound reaches past the maximum so that the maximum itself is tried. With a stride of
        // 97 the last regular value is 65475; the next, 65572, still passes and is cut to 65535.
        for (std::int64_t raw = c.minimum; raw <= c.maximum + c.stride - 1; raw += c.stride) {
            const std::int64_t start = std::min(raw, c.maximum);
            l.values = {start, start};
            int moves = 0;
            std::int64_t last = start;
            for (int cycle = 0; cycle < 20; ++cycle) {
                int percent = mixer.GetVolume(speaker_, 2);
                ASSERT_TRUE(mixer.SetVolume(percent, 0, speaker_, 2));
                if (l.values[0] != last) ++moves;
                last = l.values[0];
                ASSERT_EQ(l.values[1], last);
            }
            // Rounding to a percent may move the value once, but after that it must stay put for
            // the rest of the 20 cycles.
            EXPECT_LE(moves, 1) << start;
            // On the small ranges this allows no change at all, as 1 percent of 31 is 0.31 of a
            // step. On the wide one the value may end up to 655 away from its start.
            EXPECT_LT(double(std::llabs(last - start)), 0.01 * double(range)) << start;
        }
    }
}

// The real ALSA mixer of this machine.
TEST(MixerAlsa, AMissingCardIsABadDeviceId) {
    // With no hook installed, CMixer opens the ALSA mixer directly.
    CMixer mixer(99);
    EXPECT_FALSE(mixer.IsOpen());
    EXPECT_EQ(mixer.ErrorCode(), kMixerBadDeviceId);
    EXPECT_EQ(mixer.ErrorText(), "Error Bad Device ID");
    EXPECT_FALSE(mixer.FindLine(kMixerDestinationSpeakers).found);
    EXPECT_EQ(mixer.ErrorCode(), kMixerInactive);
}

TEST(MixerAlsa, NoCardIsNoDriver) {
    int card = -1;
    // Starting from -1, snd_card_next gives the first card, or leaves -1 when there is none. With
    // a card present the expected error cannot occur, so the test is skipped.
    if (snd_card_next(&card) == 0 && card >= 0) GTEST_SKIP() << "this machine has a sound card";
    CMixer mixer(0);
    EXPECT_FALSE(mixer.IsOpen());
    EXPECT_EQ(mixer.ErrorCode(), kMixerNoDriver);
    EXPECT_EQ(mixer.ErrorText(), "Error No Driver");
}
