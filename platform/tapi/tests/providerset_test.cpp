// The provider set: the serial line and the simulated modem's as one provider.

#include "platform/tapi/providerset.h"
#include "platform/tapi/simmodem.h"
#include "platform/tapi/tests/serialtest.h"

using namespace platform::tapi;

namespace {

constexpr std::uint32_t kVersion = 0x00010004;
constexpr std::uint32_t kVoice = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;

class ProviderSetTest : public SerialFixture {};

TEST_F(ProviderSetTest, EachLinesMessagesReachTheApplicationThatOpenedIt) {
    make();
    SimModem sim;
    // Each entry gives a provider, its first handle and the end of its range, which is not
    // included. The simulator has the numbers from 0 up to kHandleBase, the serial modem those
    // from kHandleBase up to 0x80000000. The ranges must not overlap, because a handle's number
    // alone tells the set whose it is. The upper end also keeps request ids positive as signed
    // numbers.
    ProviderSet set({{modem.get(), SerialModem::kHandleBase, 0x80000000u},
                     {&sim, 0, SerialModem::kHandleBase}});

    std::vector<TapiMessage> a, b;
    LineApp appA = 0, appB = 0;
    std::uint32_t n = 0;
    ASSERT_EQ(0, set.lineInitialize(&appA, "a", [&](const TapiMessage& m) { a.push_back(m); }, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(0, set.lineInitialize(&appB, "b", [&](const TapiMessage& m) { b.push_back(m); }, &n));

    LineDevCaps caps;
    ASSERT_EQ(0, set.lineGetDevCaps(appA, 0, kVersion, &caps));
    EXPECT_EQ("Voice Modem (" + linkPath() + ")", caps.lineName.value_or(""));
    ASSERT_EQ(0, set.lineGetDevCaps(appA, 1, kVersion, &caps));
    EXPECT_EQ("Simulated Voice Modem", caps.lineName.value_or(""));
    // Device ids run on across the providers in the order of the list: 0 is the serial line, 1 the
    // simulated one, so 2 is the first id with no device.
    EXPECT_EQ(LINEERR_BADDEVICEID, set.lineGetDevCaps(appA, 2, kVersion, &caps));

    LineHandle serialLine = 0, simLine = 0;
    // The instances 1 and 2 come back in every message of the line, which lets the loops below
    // detect one that went to the wrong application.
    ASSERT_EQ(0, set.lineOpen(appA, 0, &serialLine, kVersion, 1,
                              LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, kVoice));
    ASSERT_EQ(0, set.lineOpen(appB, 1, &simLine, kVersion, 2,
                              LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, kVoice));
    EXPECT_GE(serialLine, SerialModem::kHandleBase);
    EXPECT_LT(simLine, SerialModem::kHandleBase);
    ASSERT_EQ(0, set.lineSetStatusMessages(serialLine, LINEDEVSTATE_RINGING, 0));
    ASSERT_EQ(0, set.lineSetStatusMessages(simLine, LINEDEVSTATE_RINGING, 0));

    emulator->ring();
    sim.farEnd(0).offer();
    sim.farEnd(0).ring();
    // The simulated line owes two messages, the offer and the ring. On both sides the first must
    // be the offer, since its device is taken as the call handle.
    ASSERT_TRUE(pump([&] { return !a.empty() && b.size() >= 2; }));
    for (const auto& m : a)
        EXPECT_EQ(1u, m.instance);
    for (const auto& m : b)
        EXPECT_EQ(2u, m.instance);

    // A call's requests go to its own provider, its reply to its own application.
    CallHandle serialCall = a.front().device;
    CallHandle simCall = b.front().device;
    LineCallStatus st;
    ASSERT_EQ(0, set.lineGetCallStatus(serialCall, &st));
    EXPECT_EQ(LINECALLSTATE_OFFERING, st.callState);
    ASSERT_EQ(0, set.lineGetCallStatus(simCall, &st));
    std::int32_t id = set.lineDrop(simCall);
    ASSERT_GT(id, 0);
    // Request ids keep to the provider's range as handles do, so replies from two providers cannot
    // be confused.
    EXPECT_LT(id, static_cast<std::int32_t>(SerialModem::kHandleBase));
    ASSERT_TRUE(pump([&] {
        return std::any_of(b.begin(), b.end(),
                           [&](const auto& m) { return m.msg == LINE_REPLY && m.p1 == id; });
    }));

    // The configuration goes to the provider whose id it names.
    int configured = 0;
    modem->setConfigHook([&](void*) {
        ++configured;
        return 0;
    });
    VarString pid;
    ASSERT_EQ(0, set.lineGetID(serialLine, 0, 0, LINECALLSELECT_LINE, "tapi/providerid", &pid));
    EXPECT_EQ(0, set.lineConfigProvider(nullptr, SerialModem::kProviderId));
    EXPECT_EQ(1, configured);

    // Neither line was closed by hand: shutting the application down has to close the serial port
    // too.
    EXPECT_EQ(0, set.lineShutdown(appA));
    EXPECT_EQ(0, set.lineShutdown(appB));
    EXPECT_FALSE(modem->portOpen());
}

} // namespace
