// The line's voice devices on the real clock, during an answered call on the simulated modem:
// plays and recordings started and stopped at random while the far end sends audio and keys,
// and speech to the line stopped and started again within milliseconds, mixed with greetings
// restarted at once. Nothing may find the line's devices busy, and the call closes.

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "telephony/playaudio.h"
#include "telephony/tapievents.h"
#include "telephony/tsapix.h"
#include "tests/stress/stress.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace line_stress_test {

namespace {

// A line player with its failures kept.
struct Player {
    explicit Player(CallRig& rig) {
        audio.m_pUser = this;
        audio.m_bPhoneLine = true;
        audio.m_nWaveOutId = rig.Tapi().GetDeviceID("wave/out");
        audio.m_nWaveInId = rig.Tapi().GetDeviceID("wave/in");
        audio.m_Callbacks.error = [](void* user, int, int, const std::string& text) {
            static_cast<Player*>(user)->errors.push_back(text);
        };
        audio.m_Callbacks.done = [](void* user, int reason) {
            static_cast<Player*>(user)->done.push_back(reason);
        };
    }
    CPlayAudio audio;
    std::vector<std::string> errors;
    std::vector<int> done;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

class LineStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        if (HasFatalFailure()) return;
        greeting_ = homePath("greeting.wav");
        WriteWave8k(greeting_, ToneSamples(600, 300));
        rig_ = std::make_unique<CallRig>(clock_); // clock_ is not the process clock here
        rig_->AnswerOnRing = 1;
        rig_->OnConnected = [] {};
        ASSERT_EQ(0, rig_->Open());
        rig_->IncomingCall("Stress Caller", "5550100", 1, 100);
        ASSERT_TRUE(pumpUntil([&] { return rig_->ConnectedAt >= 0; }, 10000))
            << "the call was not answered";
    }
    void TearDown() override {
        rig_.reset();
        StressTest::TearDown();
    }

    // The far end hangs up; the call must go idle.
    void hangUpAndExpectIdle() {
        rig_->Far().hangUp();
        EXPECT_TRUE(pumpUntil(
            [&] { return std::count(rig_->Codes.begin(), rig_->Codes.end(), kEvCallIdle) > 0; },
            10000))
            << "the call did not close";
    }

    std::string greeting_;
    std::unique_ptr<CallRig> rig_;
};

} // namespace

TEST_F(LineStress, PlayAndRecordWhileTheFarEndSendsAudioAndKeys) {
    Player play(*rig_), record(*rig_);
    rig_->Tapi().MonitorDigits(true);
    std::vector<std::string> recordings;
    int plays = 0, beeps = 0, keyEvents = 0;
    const auto digits = [&] {
        return std::count(rig_->Codes.begin(), rig_->Codes.end(), kEvDigit);
    };
    while (timeLeft()) {
        switch (pick(0, 7)) {
        case 0:
        case 1:
            EXPECT_NE(0, play.audio.PlayWave(greeting_));
            ++plays;
            break;
        case 2:
            play.audio.Stop();
            break;
        case 3:
            if (record.audio.IsRecording()) {
                EXPECT_TRUE(record.audio.StopRecording());
            } else {
                recordings.push_back(homePath("rec" + std::to_string(recordings.size()) + ".wav"));
                EXPECT_TRUE(record.audio.StartRecording(recordings.back(), 60));
            }
            break;
        case 4:
            rig_->Far().sendTone(pick(300, 2000), pick(20, 400), pick(1000, 12000));
            break;
        case 5: {
            const int mode = pick(platform::tapi::KeysAsEvents, platform::tapi::KeysBoth);
            if (mode != platform::tapi::KeysInband) ++keyEvents;
            rig_->Far().keys(QString::number(pick(0, 9)), mode, 80, 80);
            break;
        }
        case 6:
            // A beep in place of the greeting waits for its end without dispatching, as the
            // messenger's does.
            play.audio.Stop();
            if (!play.audio.PlayBeep()) ADD_FAILURE() << "the beep did not play";
            ++beeps;
            break;
        default:
            rig_->Far().sendNoise(pick(100, 3000), pick(20, 200));
            break;
        }
        pump(pick(0, 40));
    }
    play.audio.Stop();
    if (record.audio.IsRecording()) {
        EXPECT_TRUE(record.audio.StopRecording());
    }
    pump(500); // the last keys arrive
    std::printf("%d plays, %d beeps, %zu recordings, %d keys as events\n", plays, beeps,
                recordings.size(), keyEvents);
    EXPECT_EQ(joined(play.errors) + joined(record.errors), "");
    for (const auto& file : recordings) {
        // Read here, not through sox: a child process does not mix with the thread sanitizer.
        const std::string bytes = readFileText(file);
        EXPECT_TRUE(bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0 &&
                    bytes.compare(8, 4, "WAVE") == 0 && bytes.find("data") != std::string::npos)
            << file << " is not a wave file";
    }
    if (keyEvents > 0) {
        EXPECT_GT(digits(), 0) << "no key reached the line's owner";
    }
    EXPECT_EQ(busyDeviceLines(), "");
    hangUpAndExpectIdle();
}

TEST_F(LineStress, SpeechToTheLineStoppedAndStartedAgainWithinMilliseconds) {
    Player p(*rig_);
    TSAPIX* speech = p.audio.LoadSpeech();
    ASSERT_NE(speech, nullptr);
    int rounds = 0, failed = 0, prompts = 0;
    while (timeLeft()) {
        ++rounds;
        bool started = false;
        switch (pick(0, 3)) {
        case 0:
            // The caller's key cut the speech: the greeting starts again at once.
            started = p.audio.PlayWave(greeting_) != 0;
            break;
        case 1:
            started = speech->Speak("Please leave your message after the tone.");
            break;
        case 2:
            started = p.audio.Speak("Please leave your message.") != 0;
            break;
        default:
            // A prompt spoken to its end, then the greeting at once.
            started = p.audio.PlayOrSayAndWait("One moment.") && p.audio.PlayWave(greeting_) != 0;
            ++prompts;
            break;
        }
        if (!started) ++failed;
        pump(pick(0, 30));
        if (pick(0, 1)) speech->Stop();
        p.audio.Stop();
    }
    std::printf("%d rounds, %d with a prompt waited for, %d failed to start\n", rounds, prompts,
                failed);
    EXPECT_EQ(failed, 0) << joined(p.errors);
    EXPECT_EQ(busyDeviceLines(), "");
    hangUpAndExpectIdle();
}

} // namespace line_stress_test
