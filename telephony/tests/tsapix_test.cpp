// The speech front end: pause tags, loading with fallback, voices, settings, the older
// interface's texts and results, event routing, and real speech through the speech library on
// an 8 kHz line device and on the PC's virtual speaker.

#include "telephony/tsapix.h"

#include "foundation/core/registry.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "telephony/testsupport/fakespeech.h"
#include "telephony/testsupport/simline.h"
#include "tests/support/dovrintest.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using fakespeech::FakeSapi4;
using fakespeech::Sapi4Script;
using fakespeech::Sapi5Fake;

// The suites carry the names of the classes they test.
namespace tsapix_test {

namespace {

// The fixture has the same name as the class under test, so inside this namespace the tested class
// must be written ::TSAPIX. Each test gets a virtual host whose output device 0 plays at the pace
// of the test clock, which lets speech be timed and captured.
class TSAPIX : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        // The global setting takes a raw pointer while host_ keeps the ownership, so TearDown has
        // to clear the setting before it frees the host.
        platform::setHost(host_.get());
        speaker_ = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host_->outputDevice(0));
        ASSERT_TRUE(speaker_);
    }
    void TearDown() override {
        // Work still queued on the clock runs while the host is in place, since it may use the
        // host's devices.
        clock_.runPending();
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    // A value that was never written reads as an empty string, and the settings test relies on
    // this to show that a key was not created.
    static std::string readSetting(const std::string& profile, const std::string& name) {
        CRegistry reg;
        reg.SetSubKey(profile);
        return reg.ReadString(name);
    }
    static void writeSetting(const std::string& profile, const std::string& name,
                             const std::string& value) {
        CRegistry reg;
        reg.SetSubKey(profile);
        reg.WriteString(name, value);
    }

    std::unique_ptr<platform::Host> host_;
    std::shared_ptr<platform::ClockPacedOutput> speaker_;
};

// Converts to UTF-8 so that texts sent to the older interface can be compared with plain string
// literals.
std::string narrow(const std::u16string& s) {
    return QString::fromStdU16String(s).toStdString();
}

} // namespace

// Version 5 puts an XML silence in place of the tag, version 4 a \Pau mark with a space on both
// sides. That is why "Hello <delay=500>world" has two spaces before the mark in version 4: one
// from the text, one from the mark.
TEST_F(TSAPIX, ExpandDelays) {
    struct Case {
        int version;
        std::string text, expected;
    } cases[] = {
        {5, "Hello <delay=500>world", "Hello <SILENCE MSEC='500'/>world"},
        {4, "Hello <delay=500>world", "Hello  \\Pau=500\\ world"},
        {5, "A <delay=1> B <delay=2> C", "A <SILENCE MSEC='1'/> B <SILENCE MSEC='2'/> C"},
        // A tag without its ">" leaves the whole text as it was, earlier tags too.
        {5, "A <delay=1> B <delay=2", "A <delay=1> B <delay=2"},
        {4, "A <delay=1> B <delay=2", "A <delay=1> B <delay=2"},
        // Only a number becomes a pause; anything else is dropped with its tag.
        {5, "Hi <delay=5'/><audio src='x'>there", "Hi <audio src='x'>there"},
        {4, "Hi <delay=-3>there <delay=>now", "Hi there now"},
        {5, "no tags at all", "no tags at all"},
    };
    ::TSAPIX s(nullptr, nullptr);
    // A tag runs to the first ">", so in "<delay=5'/><audio src='x'>" the value is "5'/". It is no
    // number and goes with its tag, while the audio tag after it stays.
    for (const auto& c : cases) {
        s.m_nVersion = c.version;
        EXPECT_EQ(s.ExpandDelays(c.text), c.expected) << c.version << " " << c.text;
    }
}

// m_nVersion is both input and result: before the load it holds the preferred interface,
// afterwards the one that loaded, or 0 when none did.
TEST_F(TSAPIX, LoadingFallsBackInItsOrder) {
    enum class Sapi5 { Works, NoObject, InitFails };
    enum class Sapi4 { None, Works };
    struct Case {
        const char* name;
        int preferred;
        Sapi5 sapi5;
        Sapi4 sapi4;
        bool loaded;
        int version;
        // Refused attempts count as well. With 5 preferred and no object to be had, the count
        // reaches 2 although 4 is what loads; with 4 preferred and no engine, 5 is tried once.
        int created;                      // library objects made
        std::vector<std::string> voices5; // SetVoice calls
        // The older interface is searched twice: first with an empty name to get some engine, then
        // with the wanted voice.
        std::vector<std::string> finds4;  // the older interface's finds
        // This text does not tell success from failure. When 4 gives way to 5 the load succeeds
        // and the text of the failed 4 remains, but when 5 gives way to 4 it is empty.
        std::string error;
    } cases[] = {
        {"5 loads with the voice",
         5,
         Sapi5::Works,
         Sapi4::None,
         true,
         5,
         1,
         {"Fake Voice Two"},
         {},
         ""},
        {"5 without a library object ends with 4 and the voice",
         5,
         Sapi5::NoObject,
         Sapi4::Works,
         true,
         4,
         2,
         {},
         {"", "Fake Voice Two"},
         ""},
        {"5 and 4 both fail",
         5,
         Sapi5::InitFails,
         Sapi4::None,
         false,
         0,
         2,
         {},
         {},
         "Error during call to Co Create\rReason: Can't Initalize speech engine."},
        {"4 without an engine tries 5 with the voice only",
         4,
         Sapi5::NoObject,
         Sapi4::None,
         false,
         0,
         1,
         {},
         {},
         "Error during call to Co Create\rReason: Can't Initalize speech engine."},
        {"4 without an engine loads 5",
         4,
         Sapi5::Works,
         Sapi4::None,
         true,
         5,
         1,
         {"Fake Voice Two"},
         {},
         "Error during call to Co Create\rReason: Can't Initalize speech engine."},
        {"4 loads", 4, Sapi5::Works, Sapi4::Works, true, 4, 0, {}, {"", "Fake Voice Two"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sapi5Fake fake5;
        fake5.script.createFails = c.sapi5 == Sapi5::NoObject;
        fake5.script.initFails = c.sapi5 == Sapi5::InitFails;
        std::unique_ptr<FakeSapi4> fake4;
        if (c.sapi4 == Sapi4::Works) {
            fake4 = std::make_unique<FakeSapi4>();
            // The second mode takes the wanted name, so the same voice can be found through either
            // interface.
            fake4->script.modes[1].modeName = "Fake Voice Two";
        }
        ::TSAPIX s(nullptr, nullptr);
        s.m_nVersion = c.preferred;
        EXPECT_EQ(s.LoadVoice("Fake Voice Two"), c.loaded);
        EXPECT_EQ(s.m_nVersion, c.version);
        EXPECT_EQ(fake5.script.created, c.created);
        EXPECT_EQ(fake5.script.setVoiceCalls, c.voices5);
        if (fake4) {
            EXPECT_EQ(fake4->script.finds, c.finds4);
            EXPECT_EQ(fake4->script.engines, c.version == 4 ? 1 : 0);
        }
        EXPECT_EQ(s.HasSapi5(), c.version == 5);
        EXPECT_EQ(s.HasSapi4(), c.version == 4);
        EXPECT_EQ(s.m_LastError, c.error);
    }
}

TEST_F(TSAPIX, VoiceNamesDecideAndReload) {
    Sapi5Fake fake;
    ::TSAPIX s(nullptr, nullptr);
    ASSERT_TRUE(s.LoadVoice("Let Dovrin decide"));
    ASSERT_TRUE(s.LoadVoice("decide"));
    EXPECT_TRUE(fake.script.setVoiceCalls.empty()); // the engine's default voice
    // Case matters here: "decide" left the choice to the engine, while "Decide" is passed on as
    // the name of a voice.
    ASSERT_TRUE(s.LoadVoice("Decide"));
    EXPECT_EQ(fake.script.setVoiceCalls, (std::vector<std::string>{"Decide"}));
    // Every load on the same object keeps its library object and sets output and voice again.
    EXPECT_EQ(fake.script.created, 1);
    // Three loads set the output three times, though the library object was created once.
    EXPECT_EQ(fake.script.audioOuts.size(), 3u);

    EXPECT_EQ(s.Voices(), fake.script.voices);
    EXPECT_EQ(s.CurrentVoice(), "Fake Voice One");
    ASSERT_TRUE(s.SelectVoice("Fake Voice Two"));
    EXPECT_EQ(s.CurrentVoice(), "Fake Voice Two");
    EXPECT_EQ(s.VoiceFeatures(0), 0xFFFFu);
    EXPECT_EQ(s.VoiceFeatures(30), 0xFFFFu);

    // The phone-line flag picks the telephone format for the device.
    s.m_bPhoneLine = true;
    s.m_nWaveOutId = 3;
    // Changing the two fields does nothing by itself; this load applies them. The recorded pair is
    // the format and then the device, here 6 and 3.
    ASSERT_TRUE(s.LoadSapi5(""));
    EXPECT_EQ(fake.script.audioOuts.back(), std::make_pair(6, 3));
    s.m_bPhoneLine = false;
    s.m_nWaveOutId = 0;
    // Speak notices that the output fields have changed since the load and sets the output again
    // first, so no reload is needed.
    ASSERT_TRUE(s.Speak("moved"));
    EXPECT_EQ(fake.script.audioOuts.back(), std::make_pair(34, 0));

    EXPECT_TRUE(s.Unload());
    EXPECT_EQ(s.m_nVersion, 0);
    EXPECT_FALSE(s.HasSapi5());
    EXPECT_FALSE(s.Speak("gone"));
    EXPECT_EQ(s.CurrentVoice(), "");
}

TEST_F(TSAPIX, SettingsLiveUnderDefaultWithTheirDefaultsWritten) {
    Sapi5Fake fake;
    writeSetting("Default", "TTSVolume", "40");
    writeSetting("Default", "Speech Engine", "Fake Voice Two");
    writeSetting("Office", "TTSVolume", "90");
    ::TSAPIX s(nullptr, nullptr);
    // The profile name passed in does not choose where the values come from: the volume is 40 from
    // Default, not 90 from Office.
    s.LoadSettings("Office");
    EXPECT_EQ(s.m_nVolume, 40);
    EXPECT_EQ(s.m_VoiceName, "Fake Voice Two");
    EXPECT_EQ(s.m_nVersion, 5);
    EXPECT_EQ(s.m_nPitch, 120); // no library object yet: the older interface's pair
    EXPECT_EQ(s.m_nSpeed, 140);
    EXPECT_EQ(readSetting("Default", "SAPIV"), "5");
    EXPECT_EQ(readSetting("Default", "Pitch"), "120");
    EXPECT_EQ(readSetting("Default", "Speed"), "140");
    // Pitch and speed have separate keys for each interface. Those of version 5 are not written
    // before its library object exists, even though m_nVersion is already 5.
    EXPECT_EQ(readSetting("Default", "Pitch5"), "");
    EXPECT_EQ(readSetting("Office", "SAPIV"), "");

    ASSERT_TRUE(s.Load());
    EXPECT_EQ(fake.script.setVoiceCalls, (std::vector<std::string>{"Fake Voice Two"}));
    // Loading the library object switches to the version 5 pair. Its key was missing, so the pitch
    // goes from 120 to the default 0, which is then written back.
    EXPECT_EQ(s.m_nPitch, 0);
    EXPECT_EQ(readSetting("Default", "Pitch5"), "0");
    EXPECT_EQ(readSetting("Default", "Speed5"), "0");

    s.m_nVolume = 70;
    s.m_nPitch = 12;
    s.SaveSettings();
    EXPECT_EQ(readSetting("Default", "TTSVolume"), "70");
    // With version 5 loaded, the pitch is saved under Pitch5.
    EXPECT_EQ(readSetting("Default", "Pitch5"), "12");
    EXPECT_EQ(readSetting("Default", "Speech Engine"), "Fake Voice Two");
    EXPECT_EQ(readSetting("Office", "TTSVolume"), "90");

    // A loaded engine keeps its version when the preference changes.
    writeSetting("Default", "SAPIV", "4");
    s.LoadSettings("Default");
    EXPECT_EQ(s.m_nVersion, 5);
}

TEST_F(TSAPIX, OlderInterfaceTextsAndResults) {
    FakeSapi4 fake;
    ::TSAPIX s(nullptr, nullptr);
    s.m_nVersion = 4;
    s.m_nWaveOutId = 2;
    ASSERT_TRUE(s.LoadVoice("Sam"));
    EXPECT_EQ(s.CurrentVoice(), "Sam");
    EXPECT_EQ(fake.script.engines, 1); // the first engine gave way to Sam's
    EXPECT_EQ(s.Voices(), (std::vector<std::string>{"Mary", "Sam"}));
    // Both voices report their own features. Index 2, just past them, gives 0, while 30 gives
    // 0xFFFF, the value version 5 gave for the indexes tried there.
    EXPECT_EQ(s.VoiceFeatures(0), sapi4::kFeatureTelephone);
    EXPECT_EQ(s.VoiceFeatures(1), 0x1u);
    EXPECT_EQ(s.VoiceFeatures(2), 0u);
    EXPECT_EQ(s.VoiceFeatures(30), 0xFFFFu);
    // Two engines were opened on the way to Sam, and each was given the wave device, hence two
    // entries.
    EXPECT_EQ(fake.script.devices, (std::vector<int>{2, 2}));

    // A name that matches no mode leaves the engine in use.
    EXPECT_FALSE(s.SelectVoice("Nobody"));
    EXPECT_EQ(s.CurrentVoice(), "Sam");
    // Mode names are matched without regard to case.
    EXPECT_TRUE(s.SelectVoice("SAM"));

    s.m_nPitch = 100;
    s.m_nSpeed = 150;
    // The three settings go in front of the text as control tags, even when the text is empty. The
    // volume is scaled from 0..100 to 0..65535 and cut to a whole number: 50 gives 65535 * 50 /
    // 100 = 32767.
    struct Speech {
        int volume;
        std::string text, sent;
    } speech[] = {
        {100, "Hi <delay=300>there", "\\pit=100\\ \\spd=150\\ \\vol=65535\\Hi  \\Pau=300\\ there"},
        {50, "x", "\\pit=100\\ \\spd=150\\ \\vol=32767\\x"},
        {0, "", "\\pit=100\\ \\spd=150\\ \\vol=0\\"},
    };
    for (const auto& c : speech) {
        s.m_nVolume = c.volume;
        ASSERT_TRUE(s.Speak(c.text));
        EXPECT_EQ(narrow(fake.script.texts.back()), c.sent);
        // The size is passed in bytes, two for each UTF-16 unit, with no terminator counted.
        EXPECT_EQ(fake.script.textBytes.back(), fake.script.texts.back().size() * 2);
    }
    // The sink reports start and end as events 1 and 2.
    std::vector<int> events;
    s.m_pOwner = &events;
    s.OnSpeechEvent = [](int event, CALLBACK_PARAMS* params, std::int32_t, void* owner) {
        EXPECT_EQ(params, nullptr);
        static_cast<std::vector<int>*>(owner)->push_back(event);
    };
    // The speaking state follows the sink's notifications: the start sets it and the done call
    // clears it.
    s.m_Sink.TextDataStarted(0);
    EXPECT_TRUE(s.IsSpeaking());
    s.m_Sink.TextDataDone(0, 0);
    EXPECT_FALSE(s.IsSpeaking());
    s.m_Sink.TextDataDone(0, 7); // not a done flag the owner hears
    EXPECT_EQ(events, (std::vector<int>{1, 2}));
    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(fake.script.resets, 1);

    struct Refusal {
        sapi4::Result result;
        const char* reason;
    } refusals[] = {
        {sapi4::kFail, "EFail"},
        {sapi4::kDeviceBusy, "Device busy"},
        {sapi4::kInvalidChar, "Invalid char"},
        {sapi4::kQueueFull, "Que full"},
        {sapi4::kOutOfMemory, "Out of memory"},
        {sapi4::kInvalidArg, "Invalid arg"},
        {sapi4::Result(0x80001234), "unknown"},
    };
    // The object stays usable after a refusal, and each new reason replaces the last. A result
    // without a text of its own, such as 0x80001234, becomes "unknown".
    for (const auto& r : refusals) {
        fake.script.textResult = r.result;
        EXPECT_FALSE(s.Speak("no"));
        EXPECT_EQ(s.m_LastError, std::string("Error during call to Speak\rReason: ") + r.reason);
    }

    // The sink answers for itself only.
    void* out = &fake;
    // The pointer starts out non-null and is then set to the sink, so the null after the unknown
    // interface shows that a refused query clears it.
    EXPECT_EQ(s.m_Sink.QueryInterface(kIID_ITTSBufNotifySink, &out), sapi4::kOk);
    EXPECT_EQ(out, &s.m_Sink);
    EXPECT_EQ(s.m_Sink.QueryInterface(SpeechGuid{1, 2, 3, {}}, &out), sapi4::kNoInterface);
    EXPECT_EQ(out, nullptr);
    // Both calls return 1 because the sink is a member of the speech object: its lifetime follows
    // that object, not a reference count.
    EXPECT_EQ(s.m_Sink.AddRef(), 1u);
    EXPECT_EQ(s.m_Sink.Release(), 1u);
}

TEST_F(TSAPIX, OlderInterfaceOpenFailures) {
    struct Case {
        // The step that fails is chosen here; with Nothing, the device result decides, and its
        // code picks the reason.
        Sapi4Script::FailAt failAt;
        sapi4::Result device;
        std::string error;
    } cases[] = {
        {Sapi4Script::FailAt::Create, 0, "Co Create\rReason: Can't Initalize speech engine."},
        {Sapi4Script::FailAt::Find, 0, "Find\rReason: Can't find a speech engine."},
        {Sapi4Script::FailAt::Audio, 0, "Open\rReason: Can't Initalize audio"},
        {Sapi4Script::FailAt::Nothing, sapi4::kFail, "Set device\rReason: E fail"},
        {Sapi4Script::FailAt::Nothing, sapi4::kDeviceBusy, "Set device\rReason: Device busy"},
        {Sapi4Script::FailAt::Nothing, sapi4::kBadDevice, "Set device\rReason: Bad device 7"},
        {Sapi4Script::FailAt::Nothing, sapi4::kWaveDeviceNotSupported,
         "Set device\rReason: Wave device not supported"},
        {Sapi4Script::FailAt::Nothing, sapi4::kSyncNotAllowed,
         "Set device\rReason: Sync not allowed"},
        {Sapi4Script::FailAt::Select, 0, "Select\rReason: Can't Select an audio device."},
    };
    Sapi5Fake fake5;
    // A failed 4 falls back to 5, so 5 must fail too or Load would succeed. The expected texts
    // also show that the failed fallback does not replace the older interface's error.
    fake5.script.createFails = true;
    for (const auto& c : cases) {
        FakeSapi4 fake;
        fake.script.failAt = c.failAt;
        fake.script.deviceResult = c.device;
        ::TSAPIX s(nullptr, nullptr);
        s.m_nVersion = 4;
        // This number appears again in the text for a bad device, "Bad device 7".
        s.m_nWaveOutId = 7;
        EXPECT_FALSE(s.Load());
        EXPECT_EQ(s.m_LastError, "Error during call to " + c.error);
        // Whichever step failed, no engine may be left alive.
        EXPECT_EQ(fake.script.engines, 0);
    }
    // Without a stand-in this system has no such engine at all.
    ::TSAPIX s(nullptr, nullptr);
    EXPECT_EQ(s.OpenSapi4Engine(Sapi4ModeInfo{}), nullptr);
    EXPECT_EQ(s.m_LastError,
              "Error during call to Co Create\rReason: Can't Initalize speech engine.");
}

TEST_F(TSAPIX, EventsReachTheOwnerAndItsFaultsStayThere) {
    struct Seen {
        std::vector<std::string> calls;
        bool throwing = false;
    } seen;
    ::TSAPIX s(nullptr, &seen);
    s.m_nUser = 42;
    s.OnSpeechStart = [](int event, std::int32_t user, void* owner) {
        auto* o = static_cast<Seen*>(owner);
        o->calls.push_back("start " + std::to_string(event) + " " + std::to_string(user));
        // The call is recorded before the throw, so a round with throwing handlers can be compared
        // with the same list as a quiet one.
        if (o->throwing) throw std::runtime_error("owner");
    };
    s.OnSpeechDone = [](int event, std::int32_t, void* owner) {
        auto* o = static_cast<Seen*>(owner);
        o->calls.push_back("done " + std::to_string(event));
        // An int is not a std::exception, so a handler for that type alone would let it through.
        if (o->throwing) throw 5;
    };
    s.OnSpeechEvent = [](int event, CALLBACK_PARAMS* params, std::int32_t, void* owner) {
        auto* o = static_cast<Seen*>(owner);
        o->calls.push_back("event " + std::to_string(event) + " " +
                           std::to_string(params ? params->lParam : -1));
        if (o->throwing) throw std::logic_error("owner");
    };
    s.OnRecognition = [](int event, void* extra, const char* text, void* owner) {
        static_cast<Seen*>(owner)->calls.push_back("reco " + std::to_string(event) + " " + text +
                                                   " " + static_cast<const char*>(extra));
    };
    CALLBACK_PARAMS p;
    p.lParam = 9;
    for (bool throwing : {false, true}) {
        seen.calls.clear();
        seen.throwing = throwing;
        // Event 1 goes to OnSpeechStart and then OnSpeechEvent, event 2 to OnSpeechDone and then
        // OnSpeechEvent, event 11 to OnRecognition alone, and 16 and 100 to OnSpeechEvent alone.
        // In the second round "event 1" must still follow "start 1", so a throw from the first
        // handler may not keep the second from being called.
        for (int event : {1, 16, 2, 11, 100})
            ::TSAPIX::DispatchEvent(event, &p, const_cast<char*>("x"), "yes", nullptr, &s, nullptr);
        EXPECT_EQ(seen.calls,
                  (std::vector<std::string>{"start 1 42", "event 1 9", "event 16 9", "done 2",
                                            "event 2 9", "reco 11 yes x", "event 100 9"}));
    }
    ::TSAPIX::DispatchEvent(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); // no object
}

TEST_F(TSAPIX, SpeakingThroughTheLibraryStandIn) {
    Sapi5Fake fake;
    std::vector<std::pair<int, std::int64_t>> events;
    ::TSAPIX s(nullptr, &events);
    s.OnSpeechEvent = [](int event, CALLBACK_PARAMS*, std::int32_t, void* owner) {
        static_cast<std::vector<std::pair<int, std::int64_t>>*>(owner)->emplace_back(
            event, platform::clock().ticks());
    };
    ASSERT_TRUE(s.Load());
    s.m_nVolume = 80;
    speaker_->startCapture();
    const std::int64_t t0 = clock_.ticks();
    // The second argument is a gain in percent applied to m_nVolume: 80 * 50 / 100 = 40.
    ASSERT_TRUE(s.Speak("one two three", 50));
    EXPECT_TRUE(s.IsSpeaking());
    EXPECT_EQ(fake.script.volumes.back(), 40); // the utterance's gain on the set volume
    // The speech lasts 300 ms, so 400 ms is enough for the end event to arrive.
    clock_.advance(400);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, 1);
    EXPECT_EQ(events.back().first, 2);
    EXPECT_EQ(events.size(), 5u); // start, three words, end
    EXPECT_NEAR(double(events.back().second - t0), 300, 25);
    EXPECT_FALSE(s.IsSpeaking());
    // The captured size is 300 ms of 16-bit mono at 44100 Hz: 13230 samples, or 26460 bytes.
    EXPECT_EQ(speaker_->capture().size(), 44100u * 3 / 10 * 2);

    fake.script.speakFails = true;
    EXPECT_FALSE(s.Speak("refused"));
    EXPECT_EQ(s.m_LastError, "Error during call to Speak\rReason: Fake refusal");
    EXPECT_TRUE(s.SpeakAndWait("waited"));
    EXPECT_EQ(fake.script.spokenAndWaited, (std::vector<std::string>{"waited"}));
}

// --- The speech library itself (espeak-ng) ---------------------------------------------------

namespace {

struct Heard {
    std::vector<std::pair<int, std::int64_t>> events;
};

void heardEvent(int event, CALLBACK_PARAMS*, std::int32_t, void* owner) {
    static_cast<Heard*>(owner)->events.emplace_back(event, platform::clock().ticks());
}

std::vector<std::int16_t> samples16(const std::vector<std::uint8_t>& bytes) {
    // Two bytes make one sample; an odd last byte is dropped by the division.
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

int peakOf(const std::vector<std::int16_t>& s) {
    int peak = 0;
    // Samples are widened to int first, because the absolute value of -32768 does not fit in 16
    // bits.
    for (auto v : s)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

} // namespace

TEST_F(TSAPIX, HelloThroughTheSpeechLibrary) {
    // On a telephone line in the line's own format, 8 kHz; on the PC's speaker at 44.1 kHz.
    SimLineCall call;
    call.connect(clock_);
    struct Case {
        const char* name;
        bool phoneLine;
        int device;
        std::uint32_t rate;
    } cases[] = {
        {"simulated line", true, call.waveOut, 8000},
        {"virtual PC speaker", false, 0, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the speech object, so it still exists while that object is being
        // destroyed and might report to it.
        Heard heard;
        ::TSAPIX s(host_.get(), &heard);
        s.m_bPhoneLine = c.phoneLine;
        s.m_nWaveOutId = c.device;
        s.OnSpeechEvent = &heardEvent;
        ASSERT_TRUE(s.Load()) << s.m_LastError;
        speaker_->startCapture();
        const std::int64_t t0 = clock_.ticks();
        ASSERT_TRUE(s.Speak("hello")) << s.m_LastError;
        auto ended = [&] {
            for (const auto& e : heard.events)
                if (e.first == SAPI5_EVENT_END) return true;
            return false;
        };
        // Advances in steps of 10 ms and gives up after 1000 of them, 10 s of virtual time, so a
        // missing end event fails the test and does not hang it.
        for (int i = 0; i < 1000 && !ended(); ++i)
            clock_.advance(10);
        // A little more time lets audio still on its way after the end event reach the capture.
        clock_.advance(100);
        speaker_->stopCapture();
        ASSERT_TRUE(ended());
        ASSERT_EQ(heard.events.front().first, SAPI5_EVENT_START);
        EXPECT_LE(heard.events.front().second, heard.events.back().second);
        EXPECT_LE(double(heard.events.back().second - t0), 3000 + 100);

        // What was heard: the line's audio includes the silence around the speech.
        std::vector<std::int16_t> got;
        if (c.phoneLine) {
            got = call.heardSince(t0);
            EXPECT_TRUE(speaker_->capture().empty()); // nothing went to the PC
        } else {
            EXPECT_EQ(speaker_->captureFormat().samplesPerSec, c.rate);
            got = samples16(speaker_->capture());
        }
        // Finds the first and last sample louder than 300, which cuts off the silence around the
        // word. Starting first at the size marks "nothing found". At 8000 Hz, a first of 800 and a
        // last of 4000 give 3200 / 8000 = 0.4 s.
        std::size_t first = got.size(), last = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::abs(int(got[i])) > 300) {
                first = std::min(first, i);
                last = i;
            }
        ASSERT_LT(first, got.size()) << "nothing was heard";
        const double seconds = double(last - first) / c.rate;
        EXPECT_GE(seconds, 0.2);
        EXPECT_LE(seconds, 3.0);
        EXPECT_GT(peakOf(got), 1000);
    }
}

} // namespace tsapix_test
