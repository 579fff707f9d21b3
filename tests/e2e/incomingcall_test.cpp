// An incoming call from ring to hang-up on the simulated modem: the telephony engine rings and
// answers, a line player greets the caller, beeps and records a message that silence ends, and
// the far end hears the greeting as it is. A small owner stands in for the main window and the
// messenger. The call spans well over 20 s of clock time, so it only passes on the manual clock.

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "telephony/tapievents.h"
#include "tests/support/dovrintest.h"

#include <QProcess>
#include <QStringList>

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

void put16(std::ofstream& o, std::uint16_t v) {
    o.write(reinterpret_cast<const char*>(&v), 2);
}
void put32(std::ofstream& o, std::uint32_t v) {
    o.write(reinterpret_cast<const char*>(&v), 4);
}

void writeWave8k(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream o(path, std::ios::binary);
    const auto data = std::uint32_t(samples.size() * 2);
    o.write("RIFF", 4);
    put32(o, 36 + data);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 1);
    put32(o, 8000);
    put32(o, 16000);
    put16(o, 2);
    put16(o, 16);
    o.write("data", 4);
    put32(o, data);
    o.write(reinterpret_cast<const char*>(samples.data()), data);
}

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

// The owner of the line and the player, as the main window and the messenger would be.
struct Owner {
    CTAPI* tapi = nullptr;
    CPlayAudio* player = nullptr;
    platform::tapi::FarEnd* far = nullptr;
    std::string greetingPath;
    std::string messagePath;
    std::vector<int> codes; // line events, without log lines
    std::vector<std::int64_t> ringsAt;
    struct Id {
        std::string name, number;
        std::int64_t at;
    };
    std::vector<Id> callerIds;
    std::vector<int> done;
    bool beeped = false;
    bool recording = false;
    std::int64_t beepAt = 0;
    std::int64_t recordAt = 0;

    static void onLine(int code, const char*, void* user) {
        auto* o = static_cast<Owner*>(user);
        if (code == kEvLog) return;
        o->codes.push_back(code);
        if (code == kEvRing) {
            o->ringsAt.push_back(platform::clock().ticks());
            if (o->ringsAt.size() == 2) o->tapi->Answer();
        } else if (code == kEvConnected) {
            o->player->m_nWaveOutId = o->tapi->GetDeviceID("wave/out");
            o->player->m_nWaveInId = o->tapi->GetDeviceID("wave/in");
            o->player->PlayWave(o->greetingPath);
        } else if (code == kEvDisconnected) {
            o->tapi->HangUp();
        } else if (code == kEvCallIdle) {
            o->tapi->CloseLine();
        }
    }
    static void onPhone(int, const char*, void*) {}
    static void onCallerId(int, const char* name, const char* number, void* user) {
        static_cast<Owner*>(user)->callerIds.push_back(
            {name ? name : "", number ? number : "", platform::clock().ticks()});
    }
    static void onDone(void* user, int reason) {
        auto* o = static_cast<Owner*>(user);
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
        o->far->sendTone(1000, 5000); // the caller speaks
    }
};

class IncomingCallRecorded : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        sim_ = std::make_unique<platform::tapi::SimModem>();
        tapi_ = std::make_unique<CTAPI>(sim_.get());
        player_ = std::make_unique<CPlayAudio>();
        callbacks_.OnLineEvent = &Owner::onLine;
        callbacks_.OnPhoneEvent = &Owner::onPhone;
        callbacks_.OnCallerID = &Owner::onCallerId;
        tapi_->m_pUser = &owner_;
        tapi_->m_pCallbacks = &callbacks_;
        player_->m_pUser = &owner_;
        player_->m_Callbacks.done = &Owner::onDone;
        player_->m_bPhoneLine = true;
        owner_.tapi = tapi_.get();
        owner_.player = player_.get();
        owner_.far = &far();
        owner_.greetingPath = homePath("greeting.wav");
        owner_.messagePath = homePath("message.wav");
        writeWave8k(owner_.greetingPath, greeting());
    }
    void TearDown() override {
        player_.reset();
        tapi_.reset();
        sim_.reset();
        clock_.runPending();
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    platform::tapi::FarEnd& far() { return sim_->farEnd(0); }

    std::unique_ptr<platform::Host> host_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<CTAPI> tapi_;
    std::unique_ptr<CPlayAudio> player_;
    CTAPICallbacks callbacks_;
    Owner owner_;
};

} // namespace

TEST_F(IncomingCallRecorded, RingAnswerGreetBeepRecordHangUp) {
    ASSERT_EQ(0, tapi_->InitLine());
    ASSERT_EQ(0, tapi_->OpenLine(0));
    clock_.runPending();

    // 1-2. Two rings 6 s apart with the caller's ID; answered at the second.
    far().offer();
    far().callerId("Ann Smith", "7135551212");
    far().rings(2, 6000);
    clock_.advance(6500);
    ASSERT_EQ(owner_.ringsAt.size(), 2u);
    EXPECT_EQ(owner_.ringsAt[1] - owner_.ringsAt[0], 6000);
    ASSERT_EQ(owner_.callerIds.size(), 1u);
    EXPECT_EQ(owner_.callerIds[0].name, "Ann Smith");
    EXPECT_EQ(owner_.callerIds[0].number, "7135551212");
    EXPECT_LE(owner_.callerIds[0].at, owner_.ringsAt[1]);
    auto at = [&](int code) {
        return std::find(owner_.codes.begin(), owner_.codes.end(), code) - owner_.codes.begin();
    };
    ASSERT_LT(at(kEvAnswered), std::ptrdiff_t(owner_.codes.size()));
    ASSERT_LT(at(kEvConnected), std::ptrdiff_t(owner_.codes.size()));
    EXPECT_LT(at(kEvAnswered), at(kEvConnected));
    EXPECT_EQ(std::count(owner_.codes.begin(), owner_.codes.begin() + at(kEvAnswered), kEvRing), 2);

    // 3-4. The greeting, the beep, then the recording; the caller speaks a 5 s tone.
    clock_.advance(3000);
    ASSERT_TRUE(owner_.beeped);
    ASSERT_TRUE(owner_.recording);

    // 5. Silence ends the recording.
    clock_.advance(30000);
    EXPECT_FALSE(player_->IsRecording());
    EXPECT_EQ(owner_.done, (std::vector<int>{1, 2}));
    ASSERT_TRUE(CTFile::FileExists(owner_.messagePath));

    QProcess soxi;
    soxi.start("soxi", {QString::fromStdString(owner_.messagePath)});
    ASSERT_TRUE(soxi.waitForFinished(5000));
    const std::string info = soxi.readAllStandardOutput().toStdString();
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;

    // The 5 s tone and the silence up to the close, less the 7 s cut: the silence counts from
    // the first silent buffer's stamp and the close comes one buffer after the stop.
    const auto message = readSamples(owner_.messagePath);
    const double seconds = double(message.size()) / 8000;
    EXPECT_NEAR(seconds, 9, 1);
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
    EXPECT_TRUE(far().heardTone(200, owner_.beepAt + 100, owner_.beepAt + 900));

    // 7. The caller hangs up; the owner closes the line.
    const std::size_t before = owner_.codes.size();
    far().hangUp();
    clock_.advance(1000);
    const std::vector<int> after(owner_.codes.begin() + std::ptrdiff_t(before), owner_.codes.end());
    const auto d = std::find(after.begin(), after.end(), int(kEvDisconnected));
    ASSERT_NE(d, after.end());
    const auto idle = std::find(d, after.end(), int(kEvCallIdle));
    ASSERT_NE(idle, after.end());
    EXPECT_NE(std::find(idle, after.end(), int(kEvClosing)), after.end()) << "the line is closed";
    EXPECT_FALSE(tapi_->IsCallAlive());
}

} // namespace incomingcall_test
