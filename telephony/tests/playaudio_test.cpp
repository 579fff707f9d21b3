// The player on the PC's virtual speaker with the speech library's stand-in (a marker tone per
// word): play lists with pauses and repeats, the done callback, beeps, volumes, speech loading,
// and owners that stop and delete the player from its callbacks.

#include "telephony/playaudio.h"

#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/paths.h"
#include "telephony/testsupport/fakespeech.h"
#include "telephony/testsupport/scopedhooks.h"
#include "telephony/testsupport/simline.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fakespeech::Sapi5Fake;

// The suites carry the names of the classes they test.
namespace playaudio_test {

namespace {

// What the owner heard, with the clock time of each report.
struct Owner {
    struct Done {
        int reason;
        std::int64_t at;
        std::thread::id thread;
    };
    std::vector<Done> done;
    std::vector<int> speechEvents;
    std::vector<std::pair<std::string, std::int64_t>> started; // play-started: path, time
    std::vector<std::string> errors;
    std::function<void(Owner&, int)> onDone;
    ::CPlayAudio* player = nullptr;

    std::vector<int> reasons() const {
        std::vector<int> r;
        for (const auto& d : done)
            r.push_back(d.reason);
        return r;
    }
};

void onDone(void* user, int reason) {
    auto* o = static_cast<Owner*>(user);
    o->done.push_back({reason, platform::clock().ticks(), std::this_thread::get_id()});
    if (o->onDone) o->onDone(*o, reason);
}
void onSpeechEvent(void* user, int event, CALLBACK_PARAMS*, const char*) {
    static_cast<Owner*>(user)->speechEvents.push_back(event);
}
void onPlayStarted(void* user, const std::string& path, int) {
    static_cast<Owner*>(user)->started.emplace_back(path, platform::clock().ticks());
}
void onError(void* user, int, int, const std::string& text) {
    static_cast<Owner*>(user)->errors.push_back(text);
}

std::vector<std::int16_t> samples16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

int peakOf(const std::vector<std::int16_t>& s) {
    int peak = 0;
    for (auto v : s)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

// A canonical PCM wave file of 16-bit mono samples.
void writeWave(const std::string& path, const std::vector<std::int16_t>& samples,
               std::uint32_t rate = 44100) {
    const std::uint32_t data = std::uint32_t(samples.size() * 2);
    auto put32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<char*>(&v), 4); };
    auto put16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<char*>(&v), 2); };
    platform::makeFolders(path.substr(0, path.rfind('/')));
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write("RIFF", 4);
    put32(o, 36 + data);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 1);
    put32(o, rate);
    put32(o, rate * 2);
    put16(o, 2);
    put16(o, 16);
    o.write("data", 4);
    put32(o, data);
    o.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Distinct samples that no tone or silence looks like.
std::vector<std::int16_t> pattern(std::size_t n, int peak = 20000) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = std::int16_t((int(i * 7919 % 2001) - 1000) * peak / 1000);
    return s;
}

class CPlayAudio : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        speaker_ = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host_->outputDevice(0));
        ASSERT_TRUE(speaker_);
        greet_ = pattern(44100 * 3 / 10); // 300 ms
        writeWave(homePath("Greetings/greet.wav"), greet_);
        fake_ = std::make_unique<Sapi5Fake>();
        baseThreads_ = TimerThread::LiveCount();
    }
    void TearDown() override {
        player_.reset();
        clock_.runPending();
        EXPECT_EQ(TimerThread::LiveCount(), baseThreads_);
        fake_.reset();
        platform::setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    ::CPlayAudio& makePlayer() {
        player_ = std::make_unique<::CPlayAudio>();
        wire(*player_);
        return *player_;
    }
    void wire(::CPlayAudio& p) {
        p.m_pUser = &owner_;
        owner_.player = &p;
        p.m_Callbacks.done = &onDone;
        p.m_Callbacks.speechEvent = &onSpeechEvent;
        p.m_Callbacks.playStarted = &onPlayStarted;
        p.m_Callbacks.error = &onError;
    }

    std::vector<std::int16_t> heard() const { return samples16(speaker_->capture()); }

    ScopedTelephonyHooks hooks_;
    std::unique_ptr<platform::Host> host_;
    std::shared_ptr<platform::ClockPacedOutput> speaker_;
    std::unique_ptr<Sapi5Fake> fake_;
    std::unique_ptr<::CPlayAudio> player_;
    Owner owner_;
    std::vector<std::int16_t> greet_;
    int baseThreads_ = 0;
};

} // namespace

TEST_F(CPlayAudio, WordsPauseAndWaveInOrderWithOneDone) {
    ::CPlayAudio& p = makePlayer();
    speaker_->startCapture();
    const std::int64_t t0 = clock_.ticks();
    ASSERT_NE(p.PlaySay("words ++ <delay=2> ++ greet.wav"), 0);
    EXPECT_EQ(p.PlayList(), (std::vector<std::string>{"words ", "<delay=2>", " greet.wav"}));
    clock_.advance(3000);

    // The tone of the word, then two seconds with nothing played, then the wave as it is.
    ASSERT_EQ(fake_->script.spoken, (std::vector<std::string>{"words"}));
    ASSERT_EQ(owner_.started.size(), 1u);
    EXPECT_EQ(owner_.started[0].first, homePath("Greetings/greet.wav"));
    EXPECT_EQ(owner_.started[0].second - t0, 100 + 2000);
    std::vector<std::int16_t> expected(4410); // 100 ms of the marker tone at full volume
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = std::int16_t(
            std::lrint(fakespeech::kMarkerPeak *
                       std::sin(2 * M_PI * fakespeech::kMarkerHz * double(i) / 44100)));
    expected.insert(expected.end(), greet_.begin(), greet_.end());
    EXPECT_EQ(heard(), expected);

    ASSERT_EQ(owner_.reasons(), std::vector<int>{1});
    EXPECT_GE(owner_.done[0].at - t0, 100 + 2000 + 300);
    EXPECT_EQ(owner_.done[0].thread, std::this_thread::get_id());
    // The owner hears what is said and its start; the end before the pause is not its.
    EXPECT_EQ(owner_.speechEvents.front(), 9999);
    EXPECT_EQ(std::count(owner_.speechEvents.begin(), owner_.speechEvents.end(), 1), 1);
    EXPECT_EQ(std::count(owner_.speechEvents.begin(), owner_.speechEvents.end(), 2), 0);
    EXPECT_EQ(hooks_.count(TelephonyEvent::SpeakDone), 1);
    EXPECT_TRUE(p.PlayList().empty());
}

TEST_F(CPlayAudio, RepeatsAndLoops) {
    struct Case {
        const char* name;
        int repeat;
        std::string text;
        bool withPause;
        std::int64_t runMs;
        bool stopAfter;
        std::vector<std::int64_t> waveStarts; // ms after the start
        int spoken;
        std::vector<int> done;
    } cases[] = {
        // A wave n times in all, 500 ms apart; then the list goes on to its end.
        {"wave three times", 3, "greet.wav", false, 4000, false, {0, 800, 1600}, 0, {1}},
        {"wave three times, then speech four times",
         3,
         "greet.wav ++ bye",
         false,
         6000,
         false,
         {0, 800, 1600},
         4,
         {3}},
        // Speech n + 1 times, 500 ms apart; the end of the list 1200 ms after the last.
        {"speech four times", 3, "hello", false, 4000, false, {}, 4, {3}},
        // The wave, the word, the wave again as soon as the word has ended, ...
        {"a repeat mark loops until stopped",
         0,
         "greet.wav ++ hi ++ <!repeat>",
         false,
         1000,
         true,
         {0, 400, 800},
         2,
         {1}},
        {"music on hold loops the wave",
         0,
         "greet.wav",
         true,
         3000,
         true,
         {0, 800, 1600, 2400},
         0,
         {1}},
        {"once", 0, "greet.wav", false, 3000, false, {0}, 0, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner_ = Owner{};
        fake_->script.spoken.clear();
        ::CPlayAudio& p = makePlayer();
        p.m_nRepeat = c.repeat;
        const std::int64_t t0 = clock_.ticks();
        ASSERT_NE(c.withPause ? p.PlaySayWithPause(c.text) : p.PlaySay(c.text), 0);
        clock_.advance(c.runMs);
        if (c.stopAfter) {
            p.Stop();
            clock_.advance(3000); // nothing plays after a stop
        }
        std::vector<std::int64_t> starts;
        for (const auto& s : owner_.started)
            starts.push_back(s.second - t0);
        EXPECT_EQ(starts, c.waveStarts);
        EXPECT_EQ(int(fake_->script.spoken.size()), c.spoken);
        EXPECT_EQ(owner_.reasons(), c.done);
        player_.reset();
    }
}

TEST_F(CPlayAudio, SpeechRepeatsKeepTheirPauses) {
    ::CPlayAudio& p = makePlayer();
    p.m_nRepeat = 1;
    const std::int64_t t0 = clock_.ticks();
    ASSERT_EQ(p.Speak("one two"), 1); // 200 ms of tone
    clock_.advance(4000);
    // Spoken at 0, then 500 ms after its end; the list end 1200 ms after the second.
    ASSERT_EQ(fake_->script.spoken.size(), 2u);
    ASSERT_EQ(owner_.done.size(), 1u);
    EXPECT_EQ(owner_.done[0].reason, 3);
    EXPECT_EQ(owner_.done[0].at - t0, 200 + 500 + 200 + 1200);
    EXPECT_EQ(owner_.done[0].thread, std::this_thread::get_id());
}

TEST_F(CPlayAudio, DelayItems) {
    struct Item {
        std::string item;
        int seconds;
    } items[] = {
        {"<delay=2>", 2},
        {"<delay=9>", 5},
        {"<delay=0>", 0},
        {"<delay=00003>", 3},
        {"<delay=99999999999999>", 5},
        {"<delay=x>", -1},
        {"<delay=-1>", -1},
        {"<delay=>", -1},
        {"<delay=2", -1},
        {"hello", -1},
    };
    for (const auto& i : items)
        EXPECT_EQ(::CPlayAudio::DelayOf(i.item), i.seconds) << i.item;

    // A delay of 9 lasts 5 s.
    ::CPlayAudio& p = makePlayer();
    const std::int64_t t0 = clock_.ticks();
    ASSERT_NE(p.PlaySay("<delay=9> ++ greet.wav"), 0);
    clock_.advance(6000);
    ASSERT_EQ(owner_.started.size(), 1u);
    EXPECT_EQ(owner_.started[0].second - t0, 5000);
    EXPECT_EQ(owner_.reasons(), std::vector<int>{1});

    // A stop during the pause or during speech ends the list there.
    owner_ = Owner{};
    ASSERT_NE(p.PlaySay("<delay=3> ++ greet.wav"), 0);
    clock_.advance(1000);
    p.Stop();
    clock_.advance(5000);
    EXPECT_TRUE(owner_.started.empty());
    EXPECT_EQ(owner_.reasons(), std::vector<int>{1});
    EXPECT_TRUE(p.PlayList().empty());
    ASSERT_NE(p.PlaySay("one two three four ++ greet.wav"), 0);
    p.Stop();
    EXPECT_TRUE(p.PlayList().empty());
    EXPECT_TRUE(p.LoadPlayList("next"));
}

TEST_F(CPlayAudio, PlayListLoadingAndFailingItems) {
    ::CPlayAudio& p = makePlayer();
    ASSERT_TRUE(p.LoadPlayList("a ++ b<delay=1>c ++\r\n  ++ <!repeat>d"));
    const std::vector<std::string> loaded = p.PlayList();
    EXPECT_EQ(loaded, (std::vector<std::string>{"a ", " b", "<delay=1>", "c ", "<!repeat>", "d"}));
    // A list still loaded refuses another and keeps its own.
    EXPECT_FALSE(p.LoadPlayList("other"));
    EXPECT_EQ(p.LastError(), "Audio error. No init string");
    EXPECT_EQ(owner_.errors.back(), "Audio error. No init string");
    EXPECT_EQ(p.PlayList(), loaded);
    EXPECT_TRUE(p.LoadPlayList("<clear>"));
    EXPECT_TRUE(p.PlayList().empty());

    // Items that fail are skipped, the first one too; done comes once after the last.
    ASSERT_NE(p.PlaySay("missing.wav ++ greet.wav ++ gone.txt"), 0);
    clock_.advance(3000);
    ASSERT_EQ(owner_.started.size(), 1u);
    EXPECT_EQ(owner_.started[0].first, homePath("Greetings/greet.wav"));
    EXPECT_EQ(owner_.reasons(), std::vector<int>{1});
    ASSERT_FALSE(owner_.errors.empty());
    EXPECT_TRUE(std::any_of(owner_.errors.begin(), owner_.errors.end(), [](const std::string& e) {
        return e.find("Audio error. !Failed to load wave file") == 0;
    }));
    EXPECT_EQ(owner_.errors.back().find("Audio error. Failed to speak file gone.txt. Reason: "),
              0u);

    // A list of which nothing can start plays nothing, repeat mark or not.
    owner_ = Owner{};
    EXPECT_EQ(p.PlaySay("nope.wav ++ <!repeat>"), 0);
    EXPECT_TRUE(p.PlayList().empty());
    EXPECT_EQ(p.PlaySay(""), 0);
    EXPECT_EQ(owner_.errors.back(), "Audio error. Nothing to PlaySay");

    // A text file is read out.
    writeFileText(homePath("Greetings/notice.txt"), "read me");
    ASSERT_NE(p.PlaySay("notice.txt"), 0);
    EXPECT_EQ(fake_->script.spoken.back(), "read me");
}

TEST_F(CPlayAudio, FindAudioFile) {
    ::CPlayAudio& p = makePlayer();
    writeWave(homePath("elsewhere.wav"), greet_);
    struct Case {
        std::string name, found;
    } cases[] = {
        {homePath("elsewhere.wav"), homePath("elsewhere.wav")},
        {"greet.wav", homePath("Greetings/greet.wav")},
        {"C:\\Old\\Greetings\\greet.wav", homePath("Greetings/greet.wav")},
        {"Messages\\msg7.wav", homePath("Messages/msg7.wav")},
        {"nowhere.wav", homePath("Messages/nowhere.wav")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.FindAudioFile(c.name), c.found) << c.name;
}

TEST_F(CPlayAudio, PlayFromAPartWithProgress) {
    ::CPlayAudio& p = makePlayer();
    const std::string path = homePath("Greetings/greet.wav");
    speaker_->startCapture();
    EXPECT_EQ(p.PlayWaveFrom(path, 0.5), 1); // whole seconds, a short file counting as one
    EXPECT_DOUBLE_EQ(p.PlayProgress(), 0.5);
    clock_.advance(200);
    EXPECT_DOUBLE_EQ(p.PlayProgress(), 0.7);
    clock_.advance(2000);
    EXPECT_DOUBLE_EQ(p.PlayProgress(), 1.0);
    speaker_->stopCapture();
    EXPECT_EQ(heard(), std::vector<std::int16_t>(greet_.begin() + greet_.size() / 2, greet_.end()));
    EXPECT_EQ(owner_.reasons(), std::vector<int>{1});

    EXPECT_EQ(p.PlayWaveFrom(homePath("none.wav"), 0), 0);
    EXPECT_EQ(owner_.errors.back().find("Audio error. !Failed to load wave file " +
                                        homePath("none.wav") + "\r"),
              0u);
}

TEST_F(CPlayAudio, BeepWithTheFileOrAsATone) {
    // Without the file: 200 Hz for 1000 ms.
    {
        ::CPlayAudio& p = makePlayer();
        speaker_->startCapture();
        EXPECT_TRUE(p.PlayBeep());
        speaker_->stopCapture();
        const auto tone = heard();
        const std::uint32_t rate = speaker_->captureFormat().samplesPerSec;
        ASSERT_EQ(tone.size(), std::size_t(rate));
        int crossings = 0;
        for (std::size_t i = 1; i < tone.size(); ++i)
            if (tone[i - 1] < 0 && tone[i] >= 0) ++crossings;
        EXPECT_NEAR(crossings, 200, 2);
        EXPECT_GT(peakOf(tone), 30000);
    }
    // With the file: the file and no tone.
    const auto beep = pattern(4410, 5000);
    writeWave(homePath("System Sounds/beep.wav"), beep);
    ::CPlayAudio& p = makePlayer();
    EXPECT_EQ(p.m_BeepFile, homePath("System Sounds/beep.wav"));
    speaker_->startCapture();
    EXPECT_TRUE(p.PlayBeep());
    speaker_->stopCapture();
    EXPECT_EQ(heard(), beep);

    // A wave still playing stops for the beep (its owner hears it end) and is not heard after.
    writeWave(homePath("long.wav"), pattern(44100 * 5, 3000));
    ASSERT_GT(p.PlayWave(homePath("long.wav")), 0);
    clock_.advance(500);
    const std::size_t endsBefore = owner_.reasons().size();
    speaker_->startCapture();
    EXPECT_TRUE(p.PlayBeep());
    EXPECT_EQ(owner_.reasons().size(), endsBefore + 1);
    EXPECT_FALSE(p.IsPlaying());
    clock_.advance(3000);
    speaker_->stopCapture();
    EXPECT_EQ(heard(), beep);
}

TEST_F(CPlayAudio, PresetVolumeScalesTheOutputOnlyForItsPlay) {
    ::CPlayAudio& p = makePlayer();
    CAudioPreset preset;
    preset.POS = "greet.wav";
    preset.VOL = 50;
    speaker_->startCapture();
    ASSERT_NE(p.PlayPreset(preset), 0);
    clock_.advance(1000);
    speaker_->stopCapture();
    const auto half = heard();
    ASSERT_EQ(half.size(), greet_.size());
    EXPECT_EQ(peakOf(half), peakOf(greet_) / 2);
    for (std::size_t i = 0; i < half.size(); i += 997)
        EXPECT_NEAR(half[i], greet_[i] * 0.5, 0.51);

    // The chosen level holds for the player's waves until it is left alone again; the output
    // itself is back at its own level between plays.
    speaker_->startCapture();
    ASSERT_NE(p.PlayWave("greet.wav"), 0);
    clock_.advance(1000);
    speaker_->stopCapture();
    EXPECT_EQ(peakOf(heard()), peakOf(greet_) / 2);
    p.SetWaveVolume(-1);
    speaker_->startCapture();
    ASSERT_NE(p.PlayWave("greet.wav"), 0);
    clock_.advance(1000);
    speaker_->stopCapture();
    EXPECT_EQ(heard(), greet_);

    // Speech: the utterance's own volume.
    preset.POS = "hello there";
    preset.VOL = 30;
    ASSERT_NE(p.PlayPreset(preset), 0);
    EXPECT_EQ(fake_->script.volumes.back(), 30);
    clock_.advance(2000);
    p.SetSpeechVolume(-1);
    ASSERT_NE(p.Speak("again"), 0);
    EXPECT_EQ(fake_->script.volumes.back(), 100);

    // Not in use: nothing.
    preset.USE = false;
    EXPECT_EQ(p.PlayPreset(preset), 0);
}

TEST_F(CPlayAudio, SpeechLoadingIsNotRetriedWithinTenSeconds) {
    fake_->script.createFails = true;
    ::CPlayAudio& p = makePlayer();
    EXPECT_EQ(p.LoadSpeech(), nullptr);
    EXPECT_EQ(owner_.errors, std::vector<std::string>{"Audio error. Failed to load speech"});
    const int tries = fake_->script.created;
    EXPECT_GT(tries, 0);
    clock_.advance(9000);
    EXPECT_EQ(p.LoadSpeech(), nullptr);
    EXPECT_EQ(p.Speak("hello"), 0);
    EXPECT_EQ(fake_->script.created, tries);
    EXPECT_EQ(owner_.errors.size(), 1u);
    clock_.advance(1000);
    fake_->script.createFails = false;
    ASSERT_NE(p.LoadSpeech(), nullptr);
    EXPECT_TRUE(p.HasSpeech());

    // A shared object: used, not owned; once detached, speech is not loaded behind the owner.
    ::CPlayAudio& q = makePlayer();
    TSAPIX shared(nullptr, nullptr);
    ASSERT_TRUE(shared.Load());
    q.UseSpeech(&shared);
    EXPECT_EQ(q.Speak("shared"), 1);
    EXPECT_EQ(fake_->script.spoken.back(), "shared");
    q.UseSpeech(nullptr);
    EXPECT_EQ(q.Speak("alone"), 0);
    EXPECT_EQ(owner_.errors.back(), "Audio error. Speech not loaded");
    EXPECT_TRUE(shared.HasSapi5());

    // Waiting forms: a wave is played to its end, a text through the engine's own wait.
    ::CPlayAudio& r = makePlayer();
    speaker_->startCapture();
    writeWave(homePath("Greetings/upper.WAV"), greet_);
    EXPECT_TRUE(r.PlayOrSayAndWait(homePath("Greetings/upper.WAV")));
    speaker_->stopCapture();
    EXPECT_EQ(heard(), greet_);
    EXPECT_TRUE(r.PlayOrSayAndWait("say and wait"));
    EXPECT_EQ(fake_->script.spokenAndWaited.back(), "say and wait");
}

TEST_F(CPlayAudio, OwnerStopsAndDeletesThePlayerFromItsDoneCallback) {
    struct Case {
        const char* name;
        std::string text;
        int stopLagMs; // the engine still speaks this long after it was stopped
        bool stopFromTest;
        bool deleteFirst; // the delete is posted before the owner's own Stop waits
    } cases[] = {
        {"after the list end (timer step)", "hello", 0, false, false},
        {"after a wave", "greet.wav", 0, false, false},
        {"inside a stop, while the engine still speaks", "a long text to say", 400, true, false},
        {"inside the owner's stop, deleted while it waits", "a long text to say", 400, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner_ = Owner{};
        fake_->script.stopLagMs = c.stopLagMs;
        auto* p = new ::CPlayAudio();
        wire(*p);
        bool deleted = false;
        owner_.onDone = [&deleted, &c](Owner& o, int) {
            ::CPlayAudio* doomed = o.player;
            o.player = nullptr;
            if (!doomed) return;
            auto postDelete = [doomed, &deleted] {
                platform::clock().post([doomed, &deleted] {
                    delete doomed;
                    deleted = true;
                });
            };
            if (c.deleteFirst) postDelete();
            doomed->Stop();
            if (!c.deleteFirst) postDelete();
        };
        ASSERT_NE(p->PlaySay(c.text), 0);
        clock_.advance(100);
        if (c.stopFromTest) p->Stop();
        clock_.advance(3000);
        EXPECT_TRUE(deleted);
        ASSERT_FALSE(owner_.done.empty());
        EXPECT_EQ(owner_.done[0].thread, std::this_thread::get_id());
        EXPECT_EQ(TimerThread::LiveCount(), baseThreads_);
    }
    fake_->script.stopLagMs = 0;
}

TEST_F(CPlayAudio, OnTheSimulatedLine) {
    SimLineCall call;
    call.connect(clock_);
    const auto wave8 = pattern(2400, 12000); // 300 ms at the line's own rate
    writeWave(homePath("Greetings/line.wav"), wave8, 8000);
    ::CPlayAudio& p = makePlayer();
    p.m_nWaveOutId = call.waveOut;
    p.m_nWaveInId = call.waveIn;
    p.m_bPhoneLine = true;

    // The word as the marker tone, then the wave sample for sample, then the beep's tone.
    const std::int64_t t0 = clock_.ticks();
    ASSERT_NE(p.PlaySay("words ++ line.wav"), 0);
    clock_.advance(1000);
    EXPECT_EQ(fake_->script.audioOuts.back(), std::make_pair(6, call.waveOut));
    EXPECT_TRUE(call.far().heardTone(fakespeech::kMarkerHz, t0 + 20, t0 + 80));
    ASSERT_EQ(owner_.started.size(), 1u);
    const std::int64_t waveAt = owner_.started[0].second;
    const auto heard = call.heardSince(t0);
    const auto at = std::search(heard.begin(), heard.end(), wave8.begin(), wave8.end());
    ASSERT_NE(at, heard.end()) << "the wave did not reach the line as it is";
    EXPECT_NEAR(double(at - heard.begin()) / 8, double(waveAt - t0), 20);
    EXPECT_EQ(owner_.reasons(), std::vector<int>{1});
    EXPECT_TRUE(speaker_->capture().empty());

    const std::int64_t b0 = clock_.ticks();
    EXPECT_TRUE(p.PlayBeep());
    clock_.advance(100);
    EXPECT_TRUE(call.far().heardTone(200, b0 + 100, b0 + 900));

    // A preset's volume halves what the line hears.
    CAudioPreset preset;
    preset.POS = "line.wav";
    preset.VOL = 50;
    const std::int64_t v0 = clock_.ticks();
    ASSERT_NE(p.PlayPreset(preset), 0);
    clock_.advance(600);
    EXPECT_EQ(peakOf(call.heardSince(v0)), peakOf(wave8) / 2);
}

} // namespace playaudio_test
