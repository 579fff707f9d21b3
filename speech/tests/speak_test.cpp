// Speaking: settings, voices, errors, events on the virtual speaker, and two objects at once.

#include "speech/tests/speechtest.h"

#include <cstring>
#include <set>

using Access = CSAPI5Access;

namespace {

// One row of the table test: a name for the failure trace and a check that gets a new object and
// the running test.
struct Case {
    const char* name;
    std::function<void(CSAPI5&, SpeechTest&)> check;
};

} // namespace

// Makes these fixture members public, since the checks in the table are lambdas that reach the
// test through a reference.
class Dvs5Speak : public SpeechTest {
public:
    using SpeechTest::addOutput;
    using SpeechTest::lastDeviceId_;
};

TEST_F(Dvs5Speak, SettingsVoicesAndErrors) {
    // With its terminator the first name fills a buffer of 80 exactly, and the second leaves one
    // byte over. The two sit on either side of the copying limit tested below.
    const std::string long79(79, 'A'), long78(78, 'B');
    // Replaces the installed voices, so the count of 3, the name at index 0 and the long names do
    // not depend on the machine.
    dvs5::Engine::instance().setVoicesForTest(std::vector<dvs5::VoiceInfo>{
        {"Voice One", "gmw/en"}, {long79, "gmw/en"}, {long78, "gmw/en-US"}});

    const std::vector<Case> cases = {
        {"values are clamped",
         [](CSAPI5& o, SpeechTest&) {
             // Pitch is held within -50 to 50, speed within -30 to 30 and volume within 0 to 100,
             // so 80 becomes 50, -45 becomes -30 and 150 becomes 100.
             o.SetPitch(80);
             o.SetSpeed(-45);
             o.SetVolume(150);
             EXPECT_EQ(Access::pitch(o), 50);
             EXPECT_EQ(Access::rate(o), -30);
             EXPECT_EQ(Access::volume(o), 100);
             o.SetVolume(-1);
             EXPECT_EQ(Access::volume(o), 0);
             // One step past the remaining limits, -50 for pitch and 30 for speed.
             o.SetPitch(-51);
             o.SetSpeed(31);
             EXPECT_EQ(Access::pitch(o), -50);
             EXPECT_EQ(Access::rate(o), 30);
         }},
        {"a null text is refused and leaves the wait flag",
         [](CSAPI5& o, SpeechTest&) {
             // Both calls refuse the null before they touch the flag. It is checked first while
             // false and again after a real SpeakAndWait has set it, since either check alone
             // would miss a call that writes one fixed value.
             EXPECT_FALSE(o.Speak(nullptr));
             EXPECT_FALSE(o.SpeakAndWait(nullptr));
             EXPECT_FALSE(Access::waitFlag(o));
             EXPECT_TRUE(o.SpeakAndWait("a"));
             EXPECT_TRUE(Access::waitFlag(o));
             EXPECT_FALSE(o.Speak(nullptr));
             EXPECT_FALSE(o.SpeakAndWait(nullptr));
             EXPECT_TRUE(Access::waitFlag(o));
         }},
        {"an error text of 256 characters keeps the old text, not the old code",
         [](CSAPI5& o, SpeechTest&) {
             EXPECT_STREQ(o.GetLastError(), "");
             EXPECT_EQ(o.SetError(5, "first"), 5);
             // The longest text kept is 255 characters. With 256 the code is stored but the text
             // is not, so code 7 stands beside the text of code 5.
             EXPECT_EQ(o.SetError(7, std::string(256, 'x').c_str()), 7);
             EXPECT_STREQ(o.GetLastError(), "first");
             EXPECT_EQ(Access::lastErrorCode(o), 7);
             o.SetError(8, std::string(255, 'y').c_str());
             EXPECT_EQ(std::string(o.GetLastError()), std::string(255, 'y'));
         }},
        {"the current voice is copied only when it fits with room to spare",
         [long79, long78](CSAPI5& o, SpeechTest&) {
             char buffer[80];
             std::strcpy(buffer, "untouched");
             ASSERT_TRUE(o.SetVoice(long79.c_str()));
             // The length is returned even when nothing is copied, so a caller has to compare it
             // with the buffer size before using the buffer. Here 79 characters and a terminator
             // would fit in 80, yet the copy is refused; 78 are copied.
             EXPECT_EQ(o.GetCurrentVoice(buffer, 80), 79);
             EXPECT_STREQ(buffer, "untouched");
             ASSERT_TRUE(o.SetVoice(long78.c_str()));
             EXPECT_EQ(o.GetCurrentVoice(buffer, 80), 78);
             EXPECT_EQ(std::string(buffer), long78);
         }},
        {"a voice name matches with its letter case only",
         [](CSAPI5& o, SpeechTest&) {
             // Sets a known error first, to show that an unknown voice name changes neither the
             // text nor the code.
             o.SetError(3, "before");
             EXPECT_FALSE(o.SetVoice("voice one"));
             EXPECT_STREQ(o.GetLastError(), "before");
             EXPECT_EQ(Access::lastErrorCode(o), 3);
             EXPECT_TRUE(o.SetVoice("Voice One"));
         }},
        {"a voice index past the end is out of bounds; a text is cut to the buffer",
         [](CSAPI5& o, SpeechTest&) {
             char buffer[80];
             const int count = o.CountVoices();
             ASSERT_EQ(count, 3);
             // The count itself is the first index past the end. The failure sets a text, but its
             // code is 0, so the code alone does not reveal it.
             EXPECT_FALSE(o.GetVoice(count, buffer, 80));
             EXPECT_STREQ(o.GetLastError(), "Index out of bounds");
             EXPECT_EQ(Access::lastErrorCode(o), 0);
             EXPECT_FALSE(o.GetVoice(-1, buffer, 80));
             // A size of 6 leaves five characters and the terminator, which cuts "Voice One" to
             // "Voice". Unlike GetCurrentVoice, this call shortens the text instead of refusing
             // it.
             ASSERT_TRUE(o.GetVoice(0, buffer, 6));
             EXPECT_STREQ(buffer, "Voice");
         }},
        {"speaking failures give their texts",
         [](CSAPI5& o, SpeechTest&) {
             const std::vector<std::pair<std::int32_t, const char*>> table = {
                 {dvs5::kPointer, "Invalid pointer"},
                 {dvs5::kInvalidFlags, "Invalid flags specified for this operation"},
                 {dvs5::kDeviceBusy, "Timeout occurred on synchronous call device probably busy"},
                 {dvs5::kOutOfMemory, "Exceeded available memory"},
                 {dvs5::kInvalidArg, "One or more parameters are invalid"},
                 {dvs5::kFail, "Unknown"},
             };
             for (const auto& [code, text] : table) {
                 // A scripted failure is used up by one Speak: the loop sets it anew for each
                 // code, and the plain Speak after the loop succeeds without any reset.
                 dvs5::scriptFailure(dvs5::Step::Speak, code);
                 EXPECT_FALSE(o.Speak("hello"));
                 EXPECT_STREQ(o.GetLastError(), text);
                 EXPECT_EQ(Access::lastErrorCode(o), code);
             }
             EXPECT_TRUE(o.Speak("hello"));
             EXPECT_TRUE(o.StopSpeaking());
         }},
        {"the bound device keeps its format; a refused format gives 101",
         [](CSAPI5& o, SpeechTest& t) {
             // The table knows only the base fixture. The cast holds because these checks are run
             // by a Dvs5Speak test alone.
             auto& self = static_cast<Dvs5Speak&>(t);
             EXPECT_TRUE(o.SetAudioOut(6, 0));
             // Asking again for the device already bound succeeds without changing anything, so
             // the format stays 6. Success here does not mean that the requested format is in use.
             EXPECT_TRUE(o.SetAudioOut(34, 0));
             EXPECT_EQ(Access::audioOutFormat(o), 6);
             // This device offers a single format, so 34 is refused on it and 6 is accepted.
             self.addOutput("Line", {platform::pcmFormat(8000, 1, 16)});
             // Read at once, because the next addOutput would overwrite it.
             const int line = self.lastDeviceId_;
             EXPECT_FALSE(o.SetAudioOut(34, line));
             EXPECT_EQ(Access::lastErrorCode(o), dvs5::kDeviceNotSupported);
             EXPECT_STREQ(o.GetLastError(), "Device not supported");
             EXPECT_FALSE(o.SetAudioOut(99, line));
             EXPECT_EQ(Access::audioOutDevice(o), 0); // the old binding stands
             EXPECT_TRUE(o.SetAudioOut(6, line));
             EXPECT_EQ(Access::audioOutDevice(o), line);
             platform::WaveFormatEx* best = o.GetBestWaveFormat(line);
             ASSERT_TRUE(best);
             EXPECT_TRUE(platform::sameFormat(*best, platform::pcmFormat(8000, 1, 16)));
             // The caller owns the returned format and gives it back through FreeWaveFormat. An
             // unknown device gives null.
             CSAPI5::FreeWaveFormat(best);
             EXPECT_EQ(o.GetBestWaveFormat(77), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps its error, flags and settings from reaching the next
        // one. A failed assertion inside a check leaves only that lambda, so destroy still runs.
        CSAPI5* o = make();
        ASSERT_TRUE(o);
        c.check(*o, *this);
        destroy(o);
    }

    // Before its voice exists an object has nothing to stop.
    CSAPI5* bare = make(false);
    // Stopping succeeds because there is nothing to stop, while speaking fails and the current
    // voice has length 0.
    EXPECT_TRUE(bare->StopSpeaking());
    EXPECT_FALSE(bare->Speak("hello"));
    char buffer[80];
    EXPECT_EQ(bare->GetCurrentVoice(buffer, 80), 0);
}

TEST_F(Dvs5Speak, InstalledVoicesHaveStableDistinctDescriptions) {
    CSAPI5* o = make();
    const int count = o->CountVoices();
    ASSERT_GT(count, 10);
    std::set<std::string> seen;
    char buffer[80];
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(o->GetVoice(i, buffer, 80));
        // The insertion reports false for a description already seen. SetVoice finds a voice by
        // this text, so two equal ones could not be told apart.
        EXPECT_TRUE(seen.insert(buffer).second) << buffer;
    }
    const int length = o->GetCurrentVoice(buffer, 80);
    EXPECT_EQ(length, int(std::strlen(buffer)));
    // No voice has been chosen yet, so this is the default of a new object.
    EXPECT_STREQ(buffer, "English (Great Britain)");
    ASSERT_TRUE(o->GetVoice(count - 1, buffer, 80));
    // A description from GetVoice must be accepted by SetVoice unchanged, here for the last voice
    // in the list.
    EXPECT_TRUE(o->SetVoice(buffer));

    // A name that two voices share carries their identifiers.
    auto described = dvs5::describeVoices({{"Alpha", "a/1"}, {"Beta", "b/1"}, {"Alpha", "a/2"}});
    ASSERT_EQ(described.size(), 3u);
    EXPECT_EQ(described[0].description, "Alpha [a/1]");
    EXPECT_EQ(described[1].description, "Beta");
    EXPECT_EQ(described[2].description, "Alpha [a/2]");
    // Cut to 79 characters, so that with its terminator a description fits the buffers of 80 used
    // here.
    EXPECT_EQ(dvs5::describeVoices({{std::string(100, 'n'), "x"}})[0].description.size(), 79u);

    // Rate and pitch count within the interface's ten steps.
    EXPECT_EQ(dvs5::engineWordsPerMinute(0), 175);
    // Ten steps up triple the normal 175 words. The interface accepts speeds up to 30, but the
    // rate does not rise past step 10.
    EXPECT_EQ(dvs5::engineWordsPerMinute(10), 525);
    EXPECT_EQ(dvs5::engineWordsPerMinute(30), 525);
    EXPECT_EQ(dvs5::engineWordsPerMinute(-10), 80);
    EXPECT_EQ(dvs5::enginePitch(-50), 0);
    EXPECT_EQ(dvs5::enginePitch(4), 70);
}

TEST_F(Dvs5Speak, HelloOnTheVirtualSpeaker) {
    CSAPI5* o = make();
    ASSERT_TRUE(o->SetAudioOut(6, 0)) << o->GetLastError();
    ASSERT_TRUE(o->SetAudioOut(34, 0)); // already bound: stays at 8 kHz
    EXPECT_EQ(o->SetNotifyFlags(27), 27);
    // Capture starts before the speech, so its first samples are not lost.
    speaker_->startCapture();
    ASSERT_TRUE(o->Speak("hello"));
    ASSERT_TRUE(runUntil([&] { return heard(o, SAPI5_EVENT_END); }));
    speaker_->stopCapture();

    const std::vector<int> got = codes(o);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), SAPI5_EVENT_START);
    EXPECT_EQ(got.back(), SAPI5_EVENT_END);
    EXPECT_NE(std::find(got.begin(), got.end(), SAPI5_EVENT_WORD), got.end());
    // The object changes its state before it calls the owner: Speaking is already true inside the
    // start event and already false inside the end event.
    for (const auto& r : events_) {
        if (r.event == SAPI5_EVENT_START || r.event == SAPI5_EVENT_WORD) {
            EXPECT_TRUE(r.speaking);
        }
        if (r.event == SAPI5_EVENT_END) {
            EXPECT_FALSE(r.speaking);
        }
        EXPECT_TRUE(r.hasParams);
    }
    EXPECT_FALSE(o->Speaking());

    EXPECT_TRUE(platform::sameFormat(speaker_->captureFormat(), platform::pcmFormat(8000, 1, 16)));
    const auto s = samples(speaker_->capture());
    // At 8000 samples a second the bounds are 1600 and 16000 samples, that is 0.2 and 2 seconds.
    EXPECT_GT(s.size(), 8000u * 2 / 10); // "hello" takes some tenths of a second
    EXPECT_LT(s.size(), 8000u * 2);
    EXPECT_GT(rms(s), 300.0);
    EXPECT_EQ(speaker_->openCount(), 0u); // free again once all is said

    // After SpeakAndWait the owner hears nothing until the next Speak.
    events_.clear();
    EXPECT_TRUE(o->SpeakAndWait("hello"));
    // Gives late events time to arrive, so the empty list shows that they were withheld and not
    // merely still queued.
    clock_.advance(2000);
    EXPECT_TRUE(codes(o).empty());
    EXPECT_FALSE(o->Speaking()); // start and end were still taken
    ASSERT_TRUE(o->Speak("hello"));
    ASSERT_TRUE(runUntil([&] { return heard(o, SAPI5_EVENT_END); }));
    EXPECT_EQ(codes(o).front(), SAPI5_EVENT_START);

    // With no notify flags nothing reaches the owner and Speaking stays false.
    events_.clear();
    o->SetNotifyFlags(0);
    ASSERT_TRUE(o->Speak("hello"));
    bool everSpeaking = false;
    // Speaking is sampled after each step of 10, because a look at the end alone would miss a
    // state that was true for a while.
    for (int t = 0; t < 2000; t += 10) {
        clock_.advance(10);
        everSpeaking = everSpeaking || o->Speaking();
    }
    EXPECT_TRUE(codes(o).empty());
    EXPECT_FALSE(everSpeaking);
}

TEST_F(Dvs5Speak, TwoObjectsOnTwoDevicesStopAlone) {
    auto line = addOutput("Second Speaker");
    const int lineId = lastDeviceId_;
    CSAPI5* a = make();
    CSAPI5* b = make();
    ASSERT_TRUE(a->SetAudioOut(6, 0));
    ASSERT_TRUE(b->SetAudioOut(6, lineId));
    const char* textA = "alpha one, alpha two.";
    // Long enough that B is still speaking when it is stopped after 400 ticks.
    const char* textB = "bravo one, bravo two, bravo three, bravo four, bravo five, bravo six.";

    // What A says when it is alone.
    const auto alone = speakToCapture(a, textA);
    ASSERT_FALSE(alone.empty());

    speaker_->startCapture();
    line->startCapture();
    ASSERT_TRUE(b->Speak(textB));
    ASSERT_TRUE(a->Speak(textA));
    clock_.advance(400);
    EXPECT_TRUE(b->Speaking());
    EXPECT_TRUE(b->StopSpeaking());
    EXPECT_FALSE(b->Speaking());
    ASSERT_TRUE(runUntil([&] { return heard(a, SAPI5_EVENT_END); }));
    // Half a second more after A has ended, so that anything left over from B would show up in the
    // captures or the events.
    clock_.advance(500);

    // A's device holds A's speech and nothing else; the synthesiser varies by a few percent
    // between runs, B's speech would add seconds.
    const auto mine = samples(speaker_->capture()), reference = samples(alone);
    EXPECT_NEAR(double(mine.size()), double(reference.size()), reference.size() * 0.1);
    EXPECT_NEAR(rms(mine), rms(reference), rms(reference) * 0.1);
    const auto bHeard = line->capture();
    EXPECT_GT(bHeard.size(), 0u);
    // The limit is 8000 bytes, half a second at 16000 bytes a second. A cut at 400 ms gives about
    // 6400.
    EXPECT_LT(bHeard.size(), 8000u * 2 / 2); // cut off near 400 ms
    EXPECT_FALSE(heard(b, SAPI5_EVENT_END)); // what was purged is not reported
    EXPECT_EQ(line->openCount(), 0u);
}

TEST_F(Dvs5Speak, SpeakAndWaitReturnsWithTheDeviceFree) {
    // A line's voice device takes one open at a time: whoever plays after the wait opens it
    // before any done message of the speech has been handled.
    auto line = addOutput("Line Out");
    CSAPI5* a = make();
    ASSERT_TRUE(a->SetAudioOut(6, lastDeviceId_));
    ASSERT_TRUE(a->SpeakAndWait("hello"));
    // The clock is not moved between the return of the wait and this check, so the device must
    // have been closed by SpeakAndWait itself.
    EXPECT_EQ(line->openCount(), 0u);

    // The messages that come later leave the object as it was: it speaks again and ends.
    clock_.runPending();
    events_.clear();
    ASSERT_TRUE(a->Speak("hello"));
    ASSERT_TRUE(runUntil([&] { return heard(a, SAPI5_EVENT_END); }));
    EXPECT_EQ(codes(a).front(), SAPI5_EVENT_START);
    EXPECT_EQ(line->openCount(), 0u);
}

TEST_F(Dvs5Speak, CallbacksThatThrowOrDestroyTheirObject) {
    CSAPI5* o = make();
    ASSERT_TRUE(o->SetAudioOut(6, 0));
    o->SetNotifyFlags(27);
    // The exception must not leave the event delivery or end it: the end event is still expected
    // after the start handler has thrown.
    onEvent_ = [](const Recorded& r) {
        if (r.event == SAPI5_EVENT_START) throw std::runtime_error("owner failure");
    };
    ASSERT_TRUE(o->Speak("hello there"));
    ASSERT_TRUE(runUntil([&] { return heard(o, SAPI5_EVENT_END); }));

    // Destroying the object from its own callback takes effect after the callback.
    CSAPI5* doomed = o;
    // Takes the object out of the fixture's list, because the callback below destroys it and the
    // pointer must not be kept there.
    std::erase(objects_, doomed);
    bool destroyed = false;
    onEvent_ = [&](const Recorded& r) {
        // The flag is set before the destroying call and lets it happen once only.
        if (r.event == SAPI5_EVENT_START && !destroyed) {
            destroyed = true;
            _DestroySAPI5(r.object);
            EXPECT_TRUE(r.object->Speaking()); // still whole inside the callback
        }
    };
    events_.clear();
    ASSERT_TRUE(doomed->Speak("hello there"));
    // A fixed span and not a wait for the end event, since a destroyed object is not expected to
    // send one.
    clock_.advance(3000);
    EXPECT_TRUE(destroyed);
    // The start event is the last one recorded: the words and the end of the same speech no longer
    // reach the owner.
    EXPECT_EQ(codes(), std::vector<int>{SAPI5_EVENT_START});
    EXPECT_FALSE(Access::alive(doomed));
}
