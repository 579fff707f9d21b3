// The PC wave devices a profile chose, as ids over a list of named devices.

#include "telephony/wavedevice.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/regsetup.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/tapi/simmodem.h"
#include "tests/support/dovrintest.h"

#include <memory>
#include <string>

namespace {

class CWaveDeviceTest : public DovrinTest {
public:
    // A host of the test's own: the process's host keeps every device that earlier tests'
    // modems registered (ids are never reused), and a name would find the oldest of them.
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
    }
    void TearDown() override {
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    // A PC output device with that name; its id.
    static int addOutput(const std::string& name) {
        platform::PacedDeviceOptions o;
        o.name = name;
        o.formatFlags = platform::kFormat4M16;
        return platform::host().addOutputDevice(
            std::make_shared<platform::ClockPacedOutput>(std::move(o)));
    }
    static int addInput(const std::string& name) {
        platform::PacedDeviceOptions o;
        o.name = name;
        o.formatFlags = platform::kFormat4M16;
        return platform::host().addInputDevice(
            std::make_shared<platform::ClockPacedInput>(std::move(o)));
    }
    static void choose(const std::string& profile, const std::string& out, const std::string& in) {
        CRegSetup setup;
        setup.SetProfile(profile);
        setup.WriteString("OutputDevice", out);
        setup.WriteString("InputDevice", in);
    }
    // A name no other test in this process has used.
    static std::string unique(const std::string& name) {
        static int n = 0;
        return name + " " + std::to_string(++n);
    }

private:
    std::unique_ptr<platform::Host> host_;
};

} // namespace

TEST_F(CWaveDeviceTest, NamesToIds) {
    const std::string speaker = unique("USB Speaker"), mic = unique("USB Mic");
    const int first = addOutput(speaker);
    const int second = addOutput(speaker); // the same product twice
    const int in = addInput(mic);
    ASSERT_LT(first, second);

    struct Case {
        std::string out;
        std::string in;
        int outId;
        int inId;
    };
    const Case cases[] = {
        {speaker, mic, first, in},
        {"Removed Sound Card", "Removed Mic", -1, -1},
        {"Default (recommended)", "My Default Mic", -1, -1},
        {"-1", "-1", -1, -1},
        {"", "", -1, -1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.out);
        choose("Office", tc.out, tc.in);
        CWaveDevice devices("Office");
        EXPECT_EQ(tc.outId, devices.OutputDeviceId());
        EXPECT_EQ(tc.inId, devices.InputDeviceId());
    }

    // Read anew on every call; the default constructor's profile is the settings key itself.
    CWaveDevice devices;
    choose("", speaker, mic);
    EXPECT_EQ(first, devices.OutputDeviceId());
    devices.m_Profile = "Office";
    EXPECT_EQ(-1, devices.OutputDeviceId());
}

TEST_F(CWaveDeviceTest, AMissingValueIsWrittenAsTheMapper) {
    CWaveDevice devices("Fresh");
    EXPECT_EQ(-1, devices.OutputDeviceId());
    EXPECT_EQ(-1, devices.InputDeviceId());
    CRegSetup setup;
    setup.SetProfile("Fresh");
    EXPECT_EQ("-1", setup.ReadValue("OutputDevice"));
    EXPECT_EQ("-1", setup.ReadValue("InputDevice"));
}

TEST_F(CWaveDeviceTest, ALinesVoiceDeviceIsNeverChosen) {
    platform::tapi::SimModem sim;
    int out = -1, in = -1;
    for (unsigned i = 0; i < CtWave::OutputDeviceCount(); ++i)
        if (CtWave::OutputDeviceName(static_cast<int>(i)) == "Simulated Voice Modem Out")
            out = static_cast<int>(i);
    for (unsigned i = 0; i < CtWave::InputDeviceCount(); ++i)
        if (CtWave::InputDeviceName(static_cast<int>(i)) == "Simulated Voice Modem In")
            in = static_cast<int>(i);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    EXPECT_EQ(out, CtWave::OutputDeviceId("Simulated Voice Modem Out"));
    choose("Office", "Simulated Voice Modem Out", "Simulated Voice Modem In");
    CWaveDevice devices("Office");
    EXPECT_EQ(-1, devices.OutputDeviceId());
    EXPECT_EQ(-1, devices.InputDeviceId());
}
