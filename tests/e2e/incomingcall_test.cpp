// An incoming call from ring to hang-up on the simulated modem: the telephony engine rings and
// answers, a line player greets the caller, beeps and records a message that silence ends, and
// the far end hears the greeting as it is. The call rig stands in for the main window and a
// small greeter for the messenger. The call spans well over 20 s of clock time, so it only passes
// on the manual clock.

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/tapievents.h"
#include "tests/support/callrig.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace incomingcall_test {

namespace {

// Marker tones: 300 ms each of 600, 900 and 1400 Hz.
std::vector<std::int16_t> greeting() {
    std::vector<std::int16_t> s;
    for (double hz : {600.0, 900.0, 1400.0})
        for (int i = 0; i < 2400; ++i)
            s.push_back(std::int16_t(std::lround(10000 * std::sin(2 * M_PI * hz * i / 8000))));
    return s;
}

std::vector<std::int16_t> readSamples(const std::string& path) {
    CtWave w;
    if (!w.Load(path)) return {};
    std::vector<std::int16_t> s(w.DataSize() / 2);
    std::memcpy(s.data(), w.Data(), s.size() * 2);
    return s;
}

// What the messenger would do with the answered call: greet, beep, record. The rig stands in
// for the main window and hands it the connected line.
struct Greeter {
    CallRig* rig = nullptr;
    CPlayAudio* player = nullptr;
    std::string greetingPath;
    std::string messagePath;
    std::vector<int> done;
    bool beeped = false;
    bool recording = false;
    std::int64_t beepAt = 0;
    std::int64_t recordAt = 0;

    void connected() {
        player->m_nWaveOutId = rig->Tapi().GetDeviceID("wave/out");
        player->m_nWaveInId = rig->Tapi().GetDeviceID("wave/in");
        player->PlayWave(greetingPath);
    }
    static void onDone(void* user, int reason) {
        auto* o = static_cast<Greeter*>(user);
        o->done.push_back(reason);
        if (reason != CPlayAudio::kWavePlayed || o->beeped) return;
        o->beeped = true;
        o->beepAt = platform::clock().ticks();
        o->player->PlayBeep();
        o->player->m_bSilenceDetect = true;
        o->player->m_nSilenceSeconds = 8;
        o->player->SetSilenceThreshold(10); // a sensitivity of 90
        o->recording = o->player->StartRecording(o->messagePath, 120);
        o->recordAt = platform::clock().ticks();
        o->rig->Far().sendTone(1000, 5000); // the caller speaks
    }
};

class IncomingCallRecorded : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        rig_ = std::make_unique<CallRig>(clock_);
        player_ = std::make_unique<CPlayAudio>();
        player_->m_pUser = &greeter_;
        player_->m_Callbacks.done = &Greeter::onDone;
        player_->m_bPhoneLine = true;
        greeter_.rig = rig_.get();
        greeter_.player = player_.get();
        greeter_.greetingPath = homePath("greeting.wav");
        greeter_.messagePath = homePath("message.wav");
        rig_->OnConnected = [this] { greeter_.connected(); };
        WriteWave8k(greeter_.greetingPath, greeting());
    }
    void TearDown() override {
        player_.reset();
        rig_.reset();
        DovrinTest::TearDown();
    }

    platform::tapi::FarEnd& far() { return rig_->Far(); }

    std::unique_ptr<CallRig> rig_;
    std::unique_ptr<CPlayAudio> player_;
    Greeter greeter_;
};

} // namespace

TEST_F(IncomingCallRecorded, RingAnswerGreetBeepRecordHangUp) {
    ASSERT_EQ(0, rig_->Open());

    // 1-2. Two rings 6 s apart with the caller's ID; answered at the second.
    rig_->IncomingCall("Ann Smith", "7135551212", 2, 6000);
    clock_.advance(6500);
    const CallRig& owner = *rig_;
    ASSERT_EQ(owner.RingsAt.size(), 2u);
    EXPECT_EQ(owner.RingsAt[1] - owner.RingsAt[0], 6000);
    ASSERT_EQ(owner.CallerIds.size(), 1u);
    EXPECT_EQ(owner.CallerIds[0].name, "Ann Smith");
    EXPECT_EQ(owner.CallerIds[0].number, "7135551212");
    EXPECT_LE(owner.CallerIds[0].at, owner.RingsAt[1]);
    auto at = [&](int code) {
        return std::find(owner.Codes.begin(), owner.Codes.end(), code) - owner.Codes.begin();
    };
    ASSERT_LT(at(kEvAnswered), std::ptrdiff_t(owner.Codes.size()));
    ASSERT_LT(at(kEvConnected), std::ptrdiff_t(owner.Codes.size()));
    EXPECT_LT(at(kEvAnswered), at(kEvConnected));
    EXPECT_EQ(std::count(owner.Codes.begin(), owner.Codes.begin() + at(kEvAnswered), kEvRing), 2);

    // 3-4. The greeting, the beep, then the recording; the caller speaks a 5 s tone.
    clock_.advance(3000);
    ASSERT_TRUE(greeter_.beeped);
    ASSERT_TRUE(greeter_.recording);

    // 5. Silence ends the recording.
    clock_.advance(30000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(greeter_.done, (std::vector<int>{1, 2}));
    ASSERT_TRUE(CTFile::FileExists(greeter_.messagePath));

    const std::string info = SoxInfo(greeter_.messagePath);
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;

    // The 5 s tone and about a second of the silence after it.
    const auto message = readSamples(greeter_.messagePath);
    const double seconds = double(message.size()) / 8000;
    EXPECT_NEAR(seconds, 6, 1);
    int loud = 0, crossings = 0;
    for (std::size_t i = 1; i < message.size(); ++i) {
        if (std::abs(int(message[i])) > 4000) ++loud;
        if ((message[i - 1] < 0) != (message[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(double(loud) / 8000, 5 * 0.66, 0.5) << "about 5 s of the tone";
    EXPECT_NEAR(crossings, 2 * 1000 * 5, 200) << "the tone is 1 kHz";
    const auto greet = greeting();
    EXPECT_EQ(std::search(message.begin(), message.end(), greet.begin(), greet.begin() + 400),
              message.end())
        << "the greeting was recorded";

    // 6. The far end heard the greeting sample for sample, then the 200 Hz beep.
    const auto heard = far().sentAudio();
    const auto g = std::search(heard.begin(), heard.end(), greet.begin(), greet.end());
    ASSERT_NE(g, heard.end()) << "the greeting did not reach the line as it is";
    EXPECT_TRUE(far().heardTone(200, greeter_.beepAt + 100, greeter_.beepAt + 900));

    // 7. The caller hangs up; the owner closes the line.
    const std::size_t before = owner.Codes.size();
    far().hangUp();
    clock_.advance(1000);
    const std::vector<int> after(owner.Codes.begin() + std::ptrdiff_t(before), owner.Codes.end());
    const auto d = std::find(after.begin(), after.end(), int(kEvDisconnected));
    ASSERT_NE(d, after.end());
    const auto idle = std::find(d, after.end(), int(kEvCallIdle));
    ASSERT_NE(idle, after.end());
    EXPECT_NE(std::find(idle, after.end(), int(kEvClosing)), after.end()) << "the line is closed";
    EXPECT_FALSE(rig_->Tapi().IsCallAlive());
}

} // namespace incomingcall_test
