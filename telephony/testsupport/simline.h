#pragma once

// One connected call on the simulated modem's first line, driven as a raw client, with the
// ids of the line's voice devices as the line gives them ("wave/out", "wave/in"). Make it after
// the test's audio host is installed: the line registers its devices there.

#include "platform/clock.h"
#include "platform/tapi/simmodem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class SimLineCall {
public:
    SimLineCall() : sim(std::make_unique<platform::tapi::SimModem>()) {}

    // Opens the line, answers an offered call and reads the voice devices' ids.
    void connect(platform::ManualClock& clock) {
        using namespace platform::tapi;
        std::uint32_t n = 0;
        ASSERT_EQ(0, sim->lineInitialize(
                         &app, "CallAudioTest", [](const TapiMessage&) {}, &n));
        std::uint32_t version = 0;
        ASSERT_EQ(0, sim->lineNegotiateAPIVersion(app, 0, kApiVersion14, kApiVersion14, &version));
        ASSERT_EQ(0, sim->lineOpen(app, 0, &line, version, 1,
                                   LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER,
                                   LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE));
        far().offer();
        clock.runPending();
        ASSERT_TRUE(far().call());
        call = far().call()->handle;
        ASSERT_GT(sim->lineAnswer(call), 0);
        clock.runPending();
        ASSERT_EQ(LINECALLSTATE_CONNECTED, far().call()->state);
        waveOut = deviceId("wave/out");
        waveIn = deviceId("wave/in");
        ASSERT_GE(waveOut, 0);
    }

    int deviceId(const std::string& deviceClass) {
        using namespace platform::tapi;
        VarString id;
        if (sim->lineGetID(line, 0, call, LINECALLSELECT_CALL, deviceClass, &id) != 0) return -1;
        if (id.format == STRINGFORMAT_BINARY && id.data.size() >= 4) {
            std::uint32_t v = 0;
            std::memcpy(&v, id.data.data(), 4);
            return int(v);
        }
        return std::stoi(id.data);
    }

    platform::tapi::FarEnd& far() { return sim->farEnd(0); }

    // The samples the far end heard from `fromMs` (clock ticks) on.
    std::vector<std::int16_t> heardSince(std::int64_t fromMs) {
        const auto all = far().sentAudio();
        const std::int64_t start = far().sentAudioStart();
        const std::int64_t skip = std::max<std::int64_t>(0, (fromMs - start) * 8);
        if (skip >= std::int64_t(all.size())) return {};
        return {all.begin() + skip, all.end()};
    }

    std::unique_ptr<platform::tapi::SimModem> sim;
    platform::tapi::LineApp app = 0;
    platform::tapi::LineHandle line = 0;
    platform::tapi::CallHandle call = 0;
    int waveOut = -1;
    int waveIn = -1;
};
