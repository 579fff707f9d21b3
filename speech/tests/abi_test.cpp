// An importer of the shared library that uses the header and the interface's seventeen symbols
// only, as the main program does.

#include "speech/dvs5.h"

#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "tests/support/dovrintest.h"

#include <cstring>
#include <vector>

namespace {

std::vector<int> g_events;
std::vector<bool> g_speaking;

// Each call adds one entry to both vectors, so the same index in g_events and g_speaking describes
// one event. The user pointer must be the one handed to _CreateSAPI5.
void onEvent(int event, CALLBACK_PARAMS*, void*, const char*, const char*, void* user,
             CSAPI5* object) {
    EXPECT_EQ(user, &g_events);
    g_events.push_back(event);
    g_speaking.push_back(object->Speaking());
}

} // namespace

class Dvs5Abi : public DovrinTest {};

TEST_F(Dvs5Abi, SpeaksOnTheVirtualSpeakerThroughTheInterface) {
    auto host = platform::createHost({"virtual"});
    platform::setHost(host.get());
    auto speaker = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host->outputDevice(0));
    ASSERT_TRUE(speaker);

    // With both arguments null the factory gives null instead of an object.
    EXPECT_EQ(_CreateSAPI5(nullptr, nullptr), nullptr);
    CSAPI5* o = _CreateSAPI5(host.get(), &g_events);
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->InitializeTTS());
    o->callback = &onEvent;
    ASSERT_TRUE(o->SetAudioOut(6, 0)) << o->GetLastError();

    char voice[80];
    ASSERT_GT(o->CountVoices(), 0);
    ASSERT_TRUE(o->GetVoice(0, voice, 80));
    ASSERT_TRUE(o->SetVoice(voice));
    char current[80] = "";
    EXPECT_EQ(o->GetCurrentVoice(current, 80), int(std::strlen(voice)));
    EXPECT_STREQ(current, voice);

    o->SetPitch(0);
    o->SetSpeed(0);
    o->SetVolume(100);
    o->SetNotifyFlags(27);
    o->callback = &onEvent;
    speaker->startCapture();
    ASSERT_TRUE(o->Speak("Hello from the speech library.")) << o->GetLastError();
    // Time moves only through advance, in steps of 10 up to 10000 ticks, and the loop ends early
    // once the end event is the latest one recorded.
    for (int t = 0; t < 10000 && (g_events.empty() || g_events.back() != SAPI5_EVENT_END); t += 10)
        clock_.advance(10);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.front(), SAPI5_EVENT_START);
    EXPECT_EQ(g_events.back(), SAPI5_EVENT_END);
    EXPECT_TRUE(g_speaking.front());
    EXPECT_FALSE(o->Speaking());
    // At 8 kHz, mono, 16 bits, a second takes 16000 bytes, so this asks for more than half a
    // second of sound.
    EXPECT_GT(speaker->capture().size(), 8000u);

    EXPECT_TRUE(o->SpeakAndWait("And goodbye."));
    EXPECT_TRUE(o->Speak("Stopped at once."));
    EXPECT_TRUE(o->StopSpeaking());
    EXPECT_FALSE(o->Speaking());
    EXPECT_STREQ(o->GetLastError(), "");

    _DestroySAPI5(o);
    _DestroySAPI5(nullptr);
    // Work still queued after the destruction runs while the host is set. The host is withdrawn
    // before the local pointer frees it at the end of the scope.
    clock_.runPending();
    platform::setHost(nullptr);
}
