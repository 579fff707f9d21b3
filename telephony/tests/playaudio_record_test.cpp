// Recording a caller on the simulated line's "wave/in" device with silence detection: the
// threshold's edge, the stop after the silence, the cut or deleted file, the countdown reports,
// adjusting, and an owner that stops the recording from its level callback.

#include "telephony/playaudio.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "platform/audio.h"
#include "telephony/testsupport/simline.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace playaudio_record_test {

namespace {

struct Owner {
    std::vector<int> done;
    std::vector<int> levels;
    std::function<void(int)> onLevel;
};

void onDone(void* user, int reason) {
    static_cast<Owner*>(user)->done.push_back(reason);
}
void onLevel(void* user, int value) {
    auto* o = static_cast<Owner*>(user);
    o->levels.push_back(value);
    if (o->onLevel) o->onLevel(value);
}

class CPlayAudioRecord : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        call_ = std::make_unique<SimLineCall>();
        call_->connect(clock_);
        ASSERT_GE(call_->waveIn, 0);
        player_ = std::make_unique<::CPlayAudio>();
        player_->m_pUser = &owner_;
        player_->m_Callbacks.done = &onDone;
        player_->m_Callbacks.level = &onLevel;
        player_->m_nWaveInId = call_->waveIn;
        player_->m_nWaveOutId = call_->waveOut;
        player_->m_bPhoneLine = true;
        player_->m_bSilenceDetect = true;
        player_->m_nSilenceSeconds = 8;
        file_ = homePath("message.wav");
    }
    void TearDown() override {
        player_.reset();
        call_.reset();
        clock_.runPending();
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    std::uint32_t fileSeconds() {
        CtWave w;
        return w.FileSeconds(file_);
    }

    std::unique_ptr<platform::Host> host_;
    std::unique_ptr<SimLineCall> call_;
    std::unique_ptr<::CPlayAudio> player_;
    Owner owner_;
    std::string file_;
};

} // namespace

TEST_F(CPlayAudioRecord, ThresholdEdgeAtSeventyFivePercent) {
    EXPECT_EQ(::CPlayAudio::BufferPeak(nullptr, 0, 16), 0);
    const std::uint8_t s8[] = {128, 255, 0, 130};
    EXPECT_EQ(::CPlayAudio::BufferPeak(s8, 4, 8), 128 * 256);

    struct Case {
        int peak;
        bool stopsBySilence;
    } cases[] = {{24575, true}, {24576, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        owner_ = {};
        player_->m_nSilenceSeconds = 3;
        call_->far().sendPeak(c.peak, 12000);
        ASSERT_TRUE(player_->StartRecording(file_, 120));
        clock_.advance(9000);
        EXPECT_EQ(player_->IsRecording(), !c.stopsBySilence);
        if (player_->IsRecording()) {
            EXPECT_TRUE(player_->StopRecording());
        }
        clock_.advance(2000);
        EXPECT_FALSE(player_->IsRecording());
        EXPECT_EQ(owner_.done, std::vector<int>{2});
        clock_.advance(4000); // the rest of the far end's audio
    }
}

// Whether the caller made a sound at the threshold, with silence detection on or off, for the
// owner that must tell a message from a dead line's silence.
TEST_F(CPlayAudioRecord, RecordedSoundIsTheThresholdEdge) {
    struct Case {
        int peak;
        bool silenceDetect;
        bool sound;
    } cases[] = {
        {24575, true, false}, {24576, true, true}, {24575, false, false}, {24576, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.peak) + (c.silenceDetect ? " detecting" : ""));
        player_->m_bSilenceDetect = c.silenceDetect;
        call_->far().sendSilence(1500);
        call_->far().sendPeak(c.peak, 1000);
        ASSERT_TRUE(player_->StartRecording(file_, 120));
        EXPECT_FALSE(player_->RecordedSound());
        clock_.advance(4000);
        EXPECT_TRUE(player_->StopRecording());
        clock_.advance(2000);
        EXPECT_EQ(player_->RecordedSound(), c.sound);
    }
}

TEST_F(CPlayAudioRecord, TalkThenSilenceIsCutWithCountdown) {
    call_->far().sendPeak(30000, 20000);
    ASSERT_TRUE(player_->StartRecording(file_, 120));
    clock_.advance(1500);
    EXPECT_EQ(player_->m_nMaxPeak, 2000) << "the first buffer counts as 2000";
    clock_.advance(40000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, std::vector<int>{2});
    // Stopped about 8 s into the silence.
    // The silence counts from the first silent buffer's stamp, the stop comes at the buffer 8 s
    // later and the close one buffer after that: the 20 s talk reaches into a 21st buffer.
    const int recorded = player_->RecordedSeconds();
    EXPECT_NEAR(recorded, 31, 1);
    // The countdown after the talk: 8, 7, ... 1, then the stop.
    std::vector<int> countdown;
    for (int v : owner_.levels) {
        if (v == 8) countdown.clear();
        if (v >= 0) countdown.push_back(v);
    }
    EXPECT_EQ(countdown, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    // The silence recorded is cut but one second: what stays is the talk and one second.
    ASSERT_TRUE(CTFile::FileExists(file_));
    const auto samples = SoxSamples(file_);
    EXPECT_NEAR(double(samples.size()) / 8000, 21.0, 0.05);
}

TEST_F(CPlayAudioRecord, PureSilenceIsDeletedAndNoLimitKeepsTheFileUncut) {
    ASSERT_TRUE(player_->StartRecording(file_, 120));
    clock_.advance(15000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, std::vector<int>{2});
    EXPECT_FALSE(CTFile::FileExists(file_));

    owner_ = {};
    call_->far().sendPeak(30000, 10000);
    ASSERT_TRUE(player_->StartRecording(file_, 0));
    clock_.advance(30000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, std::vector<int>{2});
    ASSERT_TRUE(CTFile::FileExists(file_));
    EXPECT_NEAR(double(fileSeconds()), 21, 1); // 10 s of sound, then the silence
}

TEST_F(CPlayAudioRecord, AdjustingNeverStops) {
    player_->m_bAdjusting = true;
    ASSERT_TRUE(player_->StartRecording(file_, 0));
    clock_.advance(20000);
    EXPECT_TRUE(player_->IsRecording());
    ASSERT_GE(owner_.levels.size(), 12u);
    EXPECT_EQ(owner_.levels.back(), 0);
    EXPECT_TRUE(player_->StopRecording());
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, std::vector<int>{2});
    EXPECT_FALSE(player_->StopRecording());
}

TEST_F(CPlayAudioRecord, StopFromTheLevelCallbackClosesOnce) {
    call_->far().sendPeak(30000, 20000);
    int calls = 0;
    owner_.onLevel = [&](int) {
        if (++calls == 3) {
            EXPECT_TRUE(player_->StopRecording());
        }
    };
    ASSERT_TRUE(player_->StartRecording(file_, 120));
    clock_.advance(10000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, std::vector<int>{2});
    EXPECT_TRUE(CTFile::FileExists(file_));
    clock_.advance(5000);
    EXPECT_EQ(owner_.done, std::vector<int>{2});
}

TEST_F(CPlayAudioRecord, ARecordingThatCannotStartLeavesThePlayerIdle) {
    player_->m_nWaveInId = 4242;
    EXPECT_FALSE(player_->StartRecording(file_, 120));
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(player_->LastErrorCode(), 1);
    EXPECT_FALSE(player_->LastError().empty());
    EXPECT_FALSE(player_->StopRecording());
    clock_.advance(3000);
    EXPECT_TRUE(owner_.done.empty());
}

} // namespace playaudio_record_test
