// The phone device of the line engine: speakerphone, volume, gain and the phone's events.

#include "telephony/tests/tapitest.h"

using namespace platform::tapi;

namespace {

class CTAPIPhoneTest : public TapiFixture {
public:
    // Builds a line whose phone has just the given controls, then opens the line. The phone itself
    // stays closed until SpeakerPhone needs it.
    void phone(bool micSpeaker, bool volume = true, bool gain = true) {
        LineSpec spec;
        spec.phone = PhoneSpec{};
        spec.phone->micSpeaker = micSpeaker;
        spec.phone->volume = volume;
        spec.phone->gain = gain;
        make({spec});
        open();
    }
    // Gives the first event with the code, or null. The pointer goes into phoneEvents, so it must
    // not be kept across a clear or further events, and a test that repeats a request has to clear
    // the list first.
    const Event* phoneEvent(int code) const {
        for (const auto& e : phoneEvents)
            if (e.code == code) return &e;
        return nullptr;
    }
};

} // namespace

TEST_F(CTAPIPhoneTest, ACapableSpeakerphoneSwitchesOnAndOff) {
    phone(true);
    // 0 only asks whether the phone can do it and leaves the phone closed; 1 switches on and 2
    // switches off.
    EXPECT_TRUE(tapi->SpeakerPhone(0));
    EXPECT_TRUE(logged("phone supports speaker phone"));
    EXPECT_FALSE(sim->farEnd(0).phone().open);
    auto negotiate = sim->lastOp(Op::PhoneNegotiateAPIVersion);
    ASSERT_NE(nullptr, negotiate);
    // Both ends of the range are the same, major 1 in the high word and minor 4 in the low one, so
    // only TAPI version 1.4 is accepted.
    EXPECT_EQ(0x00010004, negotiate->arg("low"));
    EXPECT_EQ(0x00010004, negotiate->arg("high"));

    ASSERT_TRUE(tapi->SpeakerPhone(1));
    EXPECT_TRUE(logged("Opened phone"));
    EXPECT_EQ(PHONEPRIVILEGE_OWNER, sim->lastOp(Op::PhoneOpen)->arg("privilege"));
    // The true returned above only means that the request was accepted. The outcome, with kPhReply
    // before kPhSpeakerOn, comes with the reply delivered here.
    clock_.runPending();
    EXPECT_EQ("Phone reply success: Request speakerphone ON", phoneEvent(kPhReply)->text);
    ASSERT_NE(nullptr, phoneEvent(kPhSpeakerOn));
    EXPECT_EQ("1", phoneEvent(kPhSpeakerOn)->text);
    EXPECT_EQ(PHONEHOOKSWITCHMODE_MICSPEAKER, sim->farEnd(0).phone().speakerHookSwitchMode);
    EXPECT_EQ(1, tapi->SpeakerPhoneState());
    // The switch's own state change comes as the one state bit it names.
    ASSERT_NE(nullptr, phoneEvent(PHONESTATE_SPEAKERHOOKSWITCH));
    EXPECT_EQ("State Speaker Hook Switch", phoneEvent(PHONESTATE_SPEAKERHOOKSWITCH)->text);

    // Without this, the lookup of kPhReply below would find the earlier reply for switching on.
    phoneEvents.clear();
    ASSERT_TRUE(tapi->SpeakerPhone(2));
    clock_.runPending();
    EXPECT_EQ("Phone reply success: Request speakerphone OFF", phoneEvent(kPhReply)->text);
    EXPECT_EQ("1", phoneEvent(kPhSpeakerOff)->text);
    EXPECT_EQ(0, tapi->SpeakerPhoneState());

    // Closing the line closes its phone too; from then on the state is -1, which is distinct from
    // 0 for switched off.
    tapi->CloseLine();
    EXPECT_FALSE(sim->farEnd(0).phone().open);
    EXPECT_EQ(-1, tapi->SpeakerPhoneState());
    EXPECT_EQ("No phone device", tapi->m_LastError);
}

TEST_F(CTAPIPhoneTest, AnIncapableOrFailingSpeakerphone) {
    phone(false);
    // The capability is checked first, so the refusal comes at once, the phone is closed again and
    // no hook switch request is sent.
    EXPECT_FALSE(tapi->SpeakerPhone(1));
    EXPECT_TRUE(logged("phone does not support speaker phone"));
    EXPECT_TRUE(logged("Set speakerphone failed reason: Phone failed. Function: Set speakerphone "
                       "Reason: unknown"));
    EXPECT_EQ("Phone failed. Function: Set speakerphone Reason: unknown", tapi->m_LastError);
    EXPECT_FALSE(sim->farEnd(0).phone().open);
    EXPECT_EQ(0u, sim->count(Op::PhoneSetHookSwitch));

    // The switch refused in its reply.
    phone(true);
    // The request itself is accepted, so SpeakerPhone still returns true; the failure shows only
    // in the reply and in the "0" of kPhSpeakerOn.
    sim->failNext(Op::PhoneSetHookSwitch, PHONEERR_OPERATIONFAILED, FailWhen::InReply);
    ASSERT_TRUE(tapi->SpeakerPhone(1));
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kPhReply, kPhSpeakerOn}), phoneCodes());
    EXPECT_EQ("Phone reply failed: Phone failed. Function: Set speakerphone Reason: operation "
              "failed",
              phoneEvents[0].text);
    EXPECT_EQ("0", phoneEvents[1].text);

    // No phone opened: 0, and no switch is tried.
    phone(true);
    sim->failNext(Op::PhoneOpen, PHONEERR_RESOURCEUNAVAIL);
    EXPECT_EQ(0, tapi->OpenPhone());
    // Each failure set up is used once, so it is set again for the second attempt to open.
    sim->failNext(Op::PhoneOpen, PHONEERR_RESOURCEUNAVAIL);
    EXPECT_FALSE(tapi->SpeakerPhone(1));
    EXPECT_EQ(0u, sim->count(Op::PhoneSetHookSwitch));
}

TEST_F(CTAPIPhoneTest, VolumeAndGain) {
    phone(true);
    ASSERT_TRUE(tapi->SpeakerPhone(1));
    clock_.runPending();
    phoneEvents.clear();

    tapi->SetVolume(50);
    // The percentage is scaled to 0..65535 and cut down: 50 gives 32767.5, sent as 32767.
    EXPECT_EQ(32767, sim->lastOp(Op::PhoneSetVolume)->arg("volume"));
    EXPECT_EQ(50, tapi->m_nVolume);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kPhReply, kPhVolumeSet, PHONESTATE_SPEAKERVOLUME}), phoneCodes());
    EXPECT_EQ("Phone reply success: Set volume 50", phoneEvents[0].text);

    // A failed reply puts the volume back.
    phoneEvents.clear();
    sim->failNext(Op::PhoneSetVolume, PHONEERR_OPERATIONFAILED, FailWhen::InReply);
    tapi->SetVolume(80);
    // The new value counts as soon as the request is accepted. The reply has not come yet, so the
    // engine must still know the 50 to return to.
    EXPECT_EQ(80, tapi->m_nVolume);
    clock_.runPending();
    EXPECT_EQ(50, tapi->m_nVolume);
    EXPECT_EQ((std::vector<int>{kPhReply, kPhVolumeRefused}), phoneCodes());
    EXPECT_EQ("0", phoneEvents[1].text);

    // The same for the gain, which goes back to where it was before.
    phoneEvents.clear();
    tapi->SetGain(30);
    clock_.runPending();
    EXPECT_EQ(30, tapi->m_nGain);
    EXPECT_EQ((std::vector<int>{kPhReply, kPhGainSet, PHONESTATE_SPEAKERGAIN}), phoneCodes());
    phoneEvents.clear();
    sim->failNext(Op::PhoneSetGain, PHONEERR_OPERATIONFAILED, FailWhen::InReply);
    // The gain goes from 30 to 70 and back to 30, so the value restored is the last one that
    // succeeded and not the starting 100.
    tapi->SetGain(70);
    clock_.runPending();
    EXPECT_EQ(30, tapi->m_nGain);
    EXPECT_EQ((std::vector<int>{kPhReply, kPhGainRefused}), phoneCodes());

    // A refusal at once: the line event with the text, the value unchanged.
    sim->failNext(Op::PhoneSetVolume, PHONEERR_OPERATIONFAILED);
    // Refused in the call itself, so the event is there without running the clock, and it goes to
    // the line callback and not the phone one.
    tapi->SetVolume(10);
    ASSERT_NE(nullptr, find(kEvVolumeRefused));
    EXPECT_EQ("Set volume 10 failed", find(kEvVolumeRefused)->text);
    EXPECT_EQ(50, tapi->m_nVolume);
    sim->failNext(Op::PhoneSetGain, PHONEERR_OPERATIONFAILED);
    tapi->SetGain(10);
    EXPECT_EQ("Set Gain to 10 failed", find(kEvGainRefused)->text);
    EXPECT_EQ(30, tapi->m_nGain);

    // Percentages outside 0..100 are taken at the nearest end.
    tapi->SetVolume(150);
    EXPECT_EQ(65535, sim->lastOp(Op::PhoneSetVolume)->arg("volume"));
    EXPECT_EQ(100, tapi->m_nVolume);
    tapi->SetGain(-20);
    EXPECT_EQ(0, sim->lastOp(Op::PhoneSetGain)->arg("gain"));
    EXPECT_EQ(0, tapi->m_nGain);
    // Lets the replies to both clamped requests arrive, so that none of them falls into the reset
    // check below.
    clock_.runPending();

    // Reset: both to 0, the gain first, a second apart.
    tapi->SetGain(40);
    clock_.runPending();
    // Leaves only the requests of the reset in the log, so the lookups below cannot find older
    // ones.
    sim->clearOps();
    const std::int64_t start = clock_.ticks();
    EXPECT_TRUE(tapi->ResetGainVolume());
    ASSERT_NE(nullptr, sim->lastOp(Op::PhoneSetGain));
    ASSERT_NE(nullptr, sim->lastOp(Op::PhoneSetVolume));
    EXPECT_EQ(0, sim->lastOp(Op::PhoneSetGain)->arg("gain"));
    EXPECT_EQ(0, sim->lastOp(Op::PhoneSetVolume)->arg("volume"));
    // The test does not advance the clock here, so the second passes inside ResetGainVolume,
    // between the two requests.
    EXPECT_EQ(1000, sim->lastOp(Op::PhoneSetVolume)->time - start);
}

TEST_F(CTAPIPhoneTest, NoControlNoRequest) {
    // The phone has a speakerphone but neither control, so both percentages keep their starting
    // 100.
    phone(true, false, false);
    ASSERT_TRUE(tapi->SpeakerPhone(1));
    clock_.runPending();
    tapi->SetVolume(30);
    tapi->SetGain(30);
    EXPECT_EQ(0u, sim->count(Op::PhoneSetVolume));
    EXPECT_EQ(0u, sim->count(Op::PhoneSetGain));
    EXPECT_EQ(100, tapi->m_nVolume);
    EXPECT_EQ(100, tapi->m_nGain);

    // Before the speakerphone was ever asked about, nothing is known of the controls.
    phone(true);
    // This phone does have a volume control, but the engine learns that only through SpeakerPhone,
    // so the request is dropped.
    tapi->SetVolume(30);
    EXPECT_EQ(0u, sim->count(Op::PhoneSetVolume));
}

TEST_F(CTAPIPhoneTest, PhoneMessages) {
    phone(true);
    ASSERT_TRUE(tapi->SpeakerPhone(1));
    clock_.runPending();
    phoneEvents.clear();
    struct Case {
        std::uint32_t msg;
        std::int64_t p1;
        int code; // 0: nothing
        const char* text;
    };
    // Button messages are told apart by p1 and an unlisted value such as 5 is ignored. Close and
    // remove share a text, so only the codes 15 and 20 tell them apart. A state with two bits, or
    // with the unlisted bit 0x1000000, gives nothing.
    const Case cases[] = {
        {PHONE_BUTTON, 2, kPhRinging, "Ringing"},
        {PHONE_BUTTON, 0x40000, kPhReinit, "Reinit"},
        {PHONE_BUTTON, 5, 0, nullptr},
        {PHONE_CLOSE, 0, kPhClose, "Line Close"},
        {PHONE_DEVSPECIFIC, 0, kPhDeviceSpecific, "Phone Device specific"},
        {PHONE_REMOVE, 0, kPhRemoved, "Line Close"},
        {PHONE_STATE, PHONESTATE_RINGVOLUME, 256, "State Ringvolumn"},
        {PHONE_STATE, PHONESTATE_REMOVED, 0x800000, "State Removed"},
        {PHONE_STATE, PHONESTATE_OTHER | PHONESTATE_CONNECTED, 0, nullptr},
        {PHONE_STATE, 0x1000000, 0, nullptr},
        {PHONE_CREATE, 0, 0, nullptr},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.msg << " " << tc.p1);
        // Each row starts with an empty list, so exactly one event, or none, must come from its
        // own message.
        phoneEvents.clear();
        sim->farEnd(0).rawPhoneMessage(tc.msg, tc.p1, 0, 0);
        clock_.runPending();
        if (tc.code == 0) {
            EXPECT_TRUE(phoneEvents.empty());
        } else {
            ASSERT_EQ(1u, phoneEvents.size());
            EXPECT_EQ(tc.code, phoneEvents[0].code);
            EXPECT_EQ(tc.text, phoneEvents[0].text);
        }
    }
}
