/*
 * Exercises the wave audio layer on virtual devices whose time the tests move by hand, so that the
 * end of a buffer can be checked to the millisecond. The fixture installs a host with one speaker
 * and one microphone and collects the messages its target receives. A typical test opens a handle,
 * prepares and queues buffers, advances the clock, then compares done flags, messages, positions
 * and the bytes the speaker captured. A handle closes only once its buffers are finished, by time
 * or by a reset. The converter tests need no device and judge the sound by its length, level and
 * spectrum.
 */
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A message as the target's procedure saw it. The tick and the thread are taken on delivery, not
// when the message was posted, so a late delivery or one on another thread shows up in the
// comparison.
struct Event {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::int64_t at;
    std::thread::id thread;
};

// The registered procedure is a plain function and carries no state, so it reaches the running
// test's list through this pointer. It is null outside SetUp and TearDown, and messages arriving
// then are dropped.
std::vector<Event>* g_events = nullptr;

std::intptr_t recordProc(TargetId, unsigned message, std::uintptr_t w, std::intptr_t l) {
    if (g_events)
        g_events->push_back({message, w, l, platform::clock().ticks(), std::this_thread::get_id()});
    return 0;
}

// Sixteen-bit mono at 8000 Hz is the usual format here: 16 bytes and 8 samples per millisecond, so
// 8000 bytes last 500 ms. The clock comes from the base fixture, and several tests count on it
// standing at 0 when they begin.
class AudioLayer : public DovrinTest {
protected:
    // The order matters: the host must be installed before anything uses it, and the message class
    // must be registered before a target of that class can be created.
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = createHost({"virtual"});
        setHost(host_.get());
        messageTargets().registerClass("AudioLayerTest", &recordProc);
        target_ = messageTargets().create("AudioLayerTest");
        g_events = &events_;
        speaker_ = std::dynamic_pointer_cast<ClockPacedOutput>(host_->outputDevice(0));
        mic_ = std::dynamic_pointer_cast<ClockPacedInput>(host_->inputDevice(0));
        // A host with other device types leaves these pointers null. The fatal check in SetUp then
        // makes GoogleTest skip the test body, so the tests can use both without checking again.
        ASSERT_TRUE(speaker_ && mic_);
    }
    // Recording stops first, because the pointer refers to a member of this fixture. The global
    // host is cleared before the object behind it is destroyed, so nothing is left pointing at a
    // dead host.
    void TearDown() override {
        g_events = nullptr;
        messageTargets().destroy(target_);
        messageTargets().unregisterClass("AudioLayerTest");
        setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    std::vector<unsigned> messages() const {
        std::vector<unsigned> m;
        for (const auto& e : events_)
            m.push_back(e.message);
        return m;
    }
    // Gives the first match in order of arrival, or null. With a buffer, its address must equal
    // lParam, which tells apart the done messages of several buffers. The result points into
    // events_ and is no longer valid once that list grows or is cleared.
    const Event* find(unsigned message, const WaveBuffer* b = nullptr) const {
        for (const auto& e : events_)
            if (e.message == message && (!b || e.lParam == reinterpret_cast<std::intptr_t>(b)))
                return &e;
        return nullptr;
    }

    // Returns a value, so it can't use the ASSERT macros, which need a void function. A failed
    // open is therefore reported but the test goes on with whatever handle it has.
    AudioHandle openOut(int device, const WaveFormatEx& f, unsigned flags = 0) {
        AudioHandle h = 0;
        EXPECT_EQ(host_->openOutput(&h, device, f, AudioCallback::toTarget(target_), flags),
                  kAudioOk);
        return h;
    }
    // Both the buffer and its bytes must outlive the playback, since the call returns as soon as
    // the buffer is queued. The same buffer may come back after it is done: preparing it a second
    // time is expected to succeed. A fatal failure here leaves only this helper, not the calling
    // test.
    void play(AudioHandle h, WaveBuffer& b, std::uint32_t flags = 0, std::uint32_t loops = 0) {
        b.flags = flags;
        b.loops = loops;
        ASSERT_EQ(host_->prepareOutput(h, &b), kAudioOk);
        ASSERT_EQ(host_->write(h, &b), kAudioOk);
    }

    std::unique_ptr<Host> host_;
    TargetId target_ = 0;
    std::vector<Event> events_;
    std::shared_ptr<ClockPacedOutput> speaker_;
    std::shared_ptr<ClockPacedInput> mic_;
};

// Sixteen-bit samples start, start + 1 and so on, as bytes in the machine's order. Each sample
// tells its own position, so a shift or gap is visible. Long ramps wrap: from 0, sample 32768
// becomes -32768.
std::vector<std::uint8_t> ramp(std::size_t samples, int start = 0) {
    std::vector<std::uint8_t> v(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        auto s = static_cast<std::int16_t>(start + int(i));
        std::memcpy(&v[2 * i], &s, 2);
    }
    return v;
}

// The inverse of ramp's packing. Halving the size rounds down, so an odd last byte is left out.
std::vector<std::int16_t> samples16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

} // namespace

TEST_F(AudioLayer, PlaybackIsDoneAtStartPlusLengthOnTheOwnersThread) {
    // Each length is bytes divided by the format's bytes per second: 22050 * 4 / 5 is 17640 bytes,
    // and at 88200 bytes per second that makes 200 ms.
    struct Case {
        WaveFormatEx format;
        std::uint32_t bytes;
        std::int64_t ms;
    } cases[] = {
        {pcmFormat(8000, 1, 16), 16000, 1000},
        {pcmFormat(22050, 2, 16), 22050 * 4 / 5, 200},
        {pcmFormat(44100, 1, 8), 4410, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.samplesPerSec);
        events_.clear();
        clock_.advance(7); // not at a round time
        std::int64_t t0 = clock_.ticks();
        speaker_->startCapture();
        std::vector<std::uint8_t> data(c.bytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t(i * 7 + 3);
        AudioHandle h = openOut(0, c.format);
        WaveBuffer b;
        b.data = data.data();
        b.length = c.bytes;
        play(h, b);
        // Stopping one tick short and then taking the last one pins the end from both sides: a
        // buffer done early fails the first check, one done late the second.
        clock_.advance(c.ms - 1);
        EXPECT_FALSE(b.done());
        clock_.advance(1);
        EXPECT_TRUE(b.done());
        std::uint32_t pos = 0;
        EXPECT_EQ(host_->outputPosition(h, &pos), kAudioOk);
        EXPECT_EQ(pos, c.bytes);
        EXPECT_EQ(host_->unprepareOutput(h, &b), kAudioOk);
        EXPECT_EQ(host_->closeOutput(h), kAudioOk);
        // The close message is only posted by the close. Without this the list would still lack it
        // when compared.
        clock_.runPending();
        ASSERT_EQ(messages(),
                  (std::vector<unsigned>{kMsgWaveOutOpen, kMsgWaveOutDone, kMsgWaveOutClose}));
        EXPECT_EQ(events_[0].at, t0);
        EXPECT_EQ(events_[1].at, t0 + c.ms);
        EXPECT_EQ(events_[1].lParam, reinterpret_cast<std::intptr_t>(&b));
        for (const auto& e : events_) {
            EXPECT_EQ(e.wParam, h);
            EXPECT_EQ(e.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(speaker_->capture(), data); // what was played, byte for byte
        speaker_->stopCapture();
    }
}

TEST_F(AudioLayer, AnEmptyBufferFirstIsDoneAndTheNextPlaysWhole) {
    const WaveFormatEx f = pcmFormat(44100, 1, 16);
    speaker_->startCapture();
    AudioHandle h = openOut(0, f);
    // An empty buffer first: the device runs with nothing to take.
    WaveBuffer empty{};
    std::uint8_t none = 0;
    empty.data = &none;
    empty.length = 0;
    play(h, empty);
    // Leaves the device running past the empty buffer for a while before the real one arrives, so
    // the second write meets an output that is already open and has run out of data.
    clock_.advance(60);
    // Starting at 1 rather than 0 makes the first sample different from silence, so finding a 1 in
    // the capture shows that the buffer's beginning was played.
    std::vector<std::uint8_t> bytes = ramp(4410, 1);
    WaveBuffer b{};
    b.data = bytes.data();
    b.length = std::uint32_t(bytes.size());
    play(h, b);
    clock_.advance(300);
    EXPECT_TRUE(empty.done());
    EXPECT_NE(find(kMsgWaveOutDone, &b), nullptr);
    const std::vector<std::int16_t> played = samples16(speaker_->capture());
    ASSERT_GE(played.size(), 4410u);
    EXPECT_NE(std::find(played.begin(), played.end(), std::int16_t(1)), played.end());
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);
}

TEST_F(AudioLayer, LoopsRepeatTheirCountOrUntilReset) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    auto data = ramp(400); // 50 ms
    struct Case {
        std::uint32_t loops;
        std::int64_t doneAt; // 0: never
    } cases[] = {{0, 50}, {1, 50}, {3, 150}, {kLoopForever, 0}};
    // The buffer holds 400 samples, 800 bytes. Counts 0 and 1 both mean a single pass; 3 ends at
    // 150 ms with 150 * 16 = 2400 bytes captured. The endless one has made 20 passes after a
    // second and stands at 16000 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loops);
        // A buffer of this round may lie at the same address as the last round's, and an old done
        // message would then be taken for the new one.
        events_.clear();
        speaker_->startCapture();
        std::int64_t t0 = clock_.ticks();
        AudioHandle h = openOut(0, f);
        WaveBuffer b;
        b.data = data.data();
        b.length = std::uint32_t(data.size());
        play(h, b, kBufferBeginLoop | kBufferEndLoop, c.loops);
        clock_.advance(1000);
        std::uint32_t pos = 0;
        host_->outputPosition(h, &pos);
        if (c.doneAt) {
            const Event* done = find(kMsgWaveOutDone, &b);
            ASSERT_TRUE(done);
            EXPECT_EQ(done->at, t0 + c.doneAt);
            EXPECT_EQ(speaker_->capture().size(), std::size_t(c.doneAt * 16));
        } else {
            EXPECT_FALSE(b.done());
            EXPECT_EQ(pos, 16000u);
            // Close refuses while a buffer is still queued. An endless loop never finishes by
            // itself, so the reset is what gives the buffer back and lets the close below succeed.
            EXPECT_EQ(host_->closeOutput(h), kAudioStillPlaying);
            EXPECT_EQ(host_->resetOutput(h), kAudioOk);
            EXPECT_TRUE(b.done()); // done when reset returns
            EXPECT_EQ(speaker_->capture().size(), 16000u);
            auto s = samples16(speaker_->capture());
            EXPECT_EQ(s[400], 0); // the ramp starts again after each pass
            ASSERT_EQ(s.size(), 8000u);
            EXPECT_EQ(s[7999], 399);
        }
        EXPECT_EQ(host_->closeOutput(h), kAudioOk);
        speaker_->stopCapture();
    }
}

TEST_F(AudioLayer, ResetFinishesQueuedBuffersInOrderAndRestartsThePosition) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    auto data = ramp(8000);
    speaker_->startCapture();
    AudioHandle h = openOut(0, f);
    WaveBuffer a, b;
    a.data = data.data();
    a.length = 8000; // 500 ms
    b.data = data.data() + 8000;
    b.length = 8000;
    play(h, a);
    play(h, b);
    clock_.advance(300);
    std::uint32_t pos = 0;
    host_->outputPosition(h, &pos);
    // 300 ms at 16 bytes each. The first buffer is partly played and the second untouched, which
    // are the two states the reset has to finish.
    EXPECT_EQ(pos, 4800u);
    EXPECT_EQ(host_->resetOutput(h), kAudioOk);
    EXPECT_TRUE(a.done() && b.done());
    // Both buffers end in the same tick, so times can't show their order; the sequence numbers,
    // which grow with each completion, can.
    EXPECT_LT(a.sequence.load(), b.sequence.load());
    host_->outputPosition(h, &pos);
    EXPECT_EQ(pos, 0u);
    // The reset marks the rest as done without playing it: the capture stays at what was heard
    // before.
    EXPECT_EQ(speaker_->capture().size(), 4800u);
    clock_.runPending();
    ASSERT_EQ(messages(),
              (std::vector<unsigned>{kMsgWaveOutOpen, kMsgWaveOutDone, kMsgWaveOutDone}));
    EXPECT_EQ(events_[1].lParam, reinterpret_cast<std::intptr_t>(&a));
    EXPECT_EQ(events_[2].lParam, reinterpret_cast<std::intptr_t>(&b));

    // A write after the reset starts a new run at once, without catching up.
    clock_.advance(1000);
    play(h, a);
    clock_.advance(499);
    EXPECT_FALSE(a.done());
    clock_.advance(1);
    EXPECT_TRUE(a.done());
    // The idle second adds nothing to the capture, neither silence nor leftovers of the second
    // buffer: 4800 bytes from before the reset and 8000 from the new run.
    EXPECT_EQ(speaker_->capture().size(), 4800u + 8000u);
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);
}

TEST_F(AudioLayer, ErrorCodesAndInjectedFailures) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    AudioHandle h = 0;
    WaveBuffer b;
    std::vector<std::uint8_t> data(1600);
    b.data = data.data();
    b.length = 1600;

    EXPECT_EQ(host_->openOutput(&h, 5, f, {}, 0), kAudioBadDeviceId);
    EXPECT_EQ(host_->openInput(&h, -2, f, {}, 0), kAudioBadDeviceId);
    EXPECT_EQ(host_->openOutput(nullptr, 0, f, {}, 0), kAudioInvalidParam);
    EXPECT_EQ(host_->openOutput(&h, 0, WaveFormatEx{}, {}, kOpenQuery), kAudioBadFormat);
    EXPECT_EQ(host_->openOutput(&h, 0, pcmFormat(96000, 1, 16), {}, kOpenQuery), kAudioBadFormat);
    // A query opens nothing, so it may come without a place for the handle. The mapped flag makes
    // the difference from the line before: the same 96000 Hz is accepted when the host may convert
    // it.
    EXPECT_EQ(host_->openOutput(nullptr, 0, pcmFormat(96000, 1, 16), {}, kOpenQuery | kOpenMapped),
              kAudioOk);
    EXPECT_EQ(host_->write(12345, &b), kAudioInvalidHandle);

    h = openOut(0, f);
    // The calls below walk a buffer through its states: a write needs a prepared buffer, and while
    // it is queued it can be neither written again nor unprepared, nor can its handle be closed.
    EXPECT_EQ(host_->write(h, &b), kAudioUnprepared);
    EXPECT_EQ(host_->prepareOutput(h, nullptr), kAudioInvalidParam);
    ASSERT_EQ(host_->prepareOutput(h, &b), kAudioOk);
    ASSERT_EQ(host_->write(h, &b), kAudioOk);
    EXPECT_EQ(host_->write(h, &b), kAudioStillPlaying);
    EXPECT_EQ(host_->unprepareOutput(h, &b), kAudioStillPlaying);
    EXPECT_EQ(host_->closeOutput(h), kAudioStillPlaying);
    EXPECT_EQ(host_->closeInput(h), kAudioInvalidHandle); // not an input handle
    // 1600 bytes last 100 ms, so the buffer is done exactly here and the calls refused above now
    // succeed.
    clock_.advance(100);
    EXPECT_EQ(host_->unprepareOutput(h, &b), kAudioOk);
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);
    EXPECT_EQ(host_->closeOutput(h), kAudioInvalidHandle);

    // Each operation can be made to fail once with the code asked for.
    speaker_->failOperation(AudioOp::Open, kAudioAllocated);
    EXPECT_EQ(host_->openOutput(&h, 0, f, {}, 0), kAudioAllocated);
    speaker_->failOperation(AudioOp::Query, kAudioNoDriver);
    EXPECT_EQ(host_->openOutput(&h, 0, f, {}, kOpenQuery), kAudioNoDriver);
    // The same query passes the second time: an injected failure is used up by the one call it
    // hits unless a count is given.
    EXPECT_EQ(host_->openOutput(&h, 0, f, {}, kOpenQuery), kAudioOk);
    h = openOut(0, f);
    speaker_->failOperation(AudioOp::Prepare, kAudioNoMemory);
    EXPECT_EQ(host_->prepareOutput(h, &b), kAudioNoMemory);
    EXPECT_EQ(host_->prepareOutput(h, &b), kAudioOk);
    speaker_->failOperation(AudioOp::Write, kAudioError);
    EXPECT_EQ(host_->write(h, &b), kAudioError);
    // With a count of -1 the failure stays until it is cleared, so two closes in a row fail. The
    // handle survives them, and the close after clearFailures works on it.
    speaker_->failOperation(AudioOp::Close, kAudioError, -1);
    EXPECT_EQ(host_->closeOutput(h), kAudioError);
    EXPECT_EQ(host_->closeOutput(h), kAudioError);
    speaker_->clearFailures();
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);
    // A failed start must leave the input open and closable, so that the caller can still clean
    // up.
    mic_->failOperation(AudioOp::Start, kAudioError);
    ASSERT_EQ(host_->openInput(&h, 0, f, {}, 0), kAudioOk);
    EXPECT_EQ(host_->start(h), kAudioError);
    EXPECT_EQ(host_->closeInput(h), kAudioOk);

    for (int code : {0, 1, 2, 4, 5, 6, 7, 11, 32, 33, 34, 99}) {
        std::string text = host_->errorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 255u);
    }
}

TEST_F(AudioLayer, DevicesKeepTheirIdsAndLinesLackTheUsableFlag) {
    DeviceCaps caps;
    ASSERT_EQ(host_->outputDeviceCount(), 1u);
    ASSERT_EQ(host_->inputDeviceCount(), 1u);
    ASSERT_EQ(host_->outputCaps(0, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Virtual Speaker");
    EXPECT_TRUE(caps.formats & kFormat4M16);
    ASSERT_EQ(host_->inputCaps(kWaveMapper, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Virtual Microphone");
    EXPECT_TRUE(caps.formats & kFormat4M16);

    // One set of options is reused as a template for the lines, with the name changed between
    // them. Ids are handed out in the order of adding, after the devices already there, so the
    // PC's speaker keeps 0.
    PacedDeviceOptions line;
    line.name = "Line 1 (wave/out)";
    line.formats = {pcmFormat(8000, 1, 16)};
    line.channels = 1;
    line.maxOpens = 1;
    EXPECT_EQ(host_->addOutputDevice(std::make_shared<ClockPacedOutput>(line)), 1);
    line.name = "Line 2 (wave/out)";
    EXPECT_EQ(host_->addOutputDevice(std::make_shared<ClockPacedOutput>(line)), 2);
    line.name = "Line 1 (wave/in)";
    EXPECT_EQ(host_->addInputDevice(std::make_shared<ClockPacedInput>(line)), 1);
    ASSERT_EQ(host_->outputDeviceCount(), 3u);
    ASSERT_EQ(host_->outputCaps(2, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Line 2 (wave/out)");
    // The flag stands for 44100 Hz, mono, 16 bit. A device limited to 8000 Hz doesn't report it,
    // which is how a program can tell a line from a sound card.
    EXPECT_FALSE(caps.formats & kFormat4M16);
    EXPECT_EQ(host_->outputCaps(3, caps), kAudioBadDeviceId);
    host_->outputDevice(1)->failOperation(AudioOp::Caps, kAudioNoDriver);
    EXPECT_EQ(host_->outputCaps(1, caps), kAudioNoDriver);
    // The default device stays the PC's.
    ASSERT_EQ(host_->outputCaps(kWaveMapper, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Virtual Speaker");

    // A line takes one open at a time.
    AudioHandle a = 0, b = 0;
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    EXPECT_EQ(host_->openOutput(&a, 1, f, {}, 0), kAudioOk);
    // The line allows one open, so the second gets kAudioAllocated. It succeeds once the first
    // handle is closed, which shows that closing frees the place.
    EXPECT_EQ(host_->openOutput(&b, 1, f, {}, 0), kAudioAllocated);
    EXPECT_EQ(host_->closeOutput(a), kAudioOk);
    EXPECT_EQ(host_->openOutput(&b, 1, f, {}, 0), kAudioOk);
    EXPECT_EQ(host_->closeOutput(b), kAudioOk);

    // "Default" in a name would read as the default device.
    line.name = "Default Line";
    EXPECT_EQ(host_->addOutputDevice(std::make_shared<ClockPacedOutput>(line)), 3);
    ASSERT_EQ(host_->outputCaps(3, caps), kAudioOk);
    // The host lowers the first letter, so a case-sensitive search for the capitalised word no
    // longer matches.
    EXPECT_EQ(caps.name, "default Line");
}

TEST_F(AudioLayer, MappedToneKeepsItsFrequencyAndLength) {
    PacedDeviceOptions o;
    o.name = "Narrow Speaker";
    o.formats = {pcmFormat(8000, 1, 16)};
    auto narrow = std::make_shared<ClockPacedOutput>(o);
    int id = host_->addOutputDevice(narrow);
    const WaveFormatEx f = pcmFormat(22050, 1, 16);
    AudioHandle h = 0;
    // Without the mapped flag the device's own list decides: 22050 Hz is refused both for a real
    // open and for a query. The later open of the same format passes only because of that flag.
    EXPECT_EQ(host_->openOutput(&h, id, f, {}, 0), kAudioBadFormat);
    EXPECT_EQ(host_->openOutput(&h, id, f, {}, kOpenQuery), kAudioBadFormat);

    std::vector<std::int16_t> tone(22050);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(std::lrint(12000 * std::sin(2 * M_PI * 1000 * double(i) / 22050)));
    narrow->startCapture();
    h = openOut(id, f, kOpenMapped);
    WaveBuffer b;
    b.data = reinterpret_cast<std::uint8_t*>(tone.data());
    b.length = std::uint32_t(tone.size() * 2);
    play(h, b);
    clock_.advance(1100);
    ASSERT_TRUE(b.done());
    const Event* done = find(kMsgWaveOutDone, &b);
    ASSERT_TRUE(done);
    EXPECT_NEAR(double(done->at), 1000.0, 10.0);
    std::uint32_t pos = 0;
    host_->outputPosition(h, &pos);
    // The position counts in the caller's format, not the device's: after the whole second it is
    // near 44100 bytes, although the device itself played about 16000.
    EXPECT_NEAR(double(pos), double(b.length), b.length * 0.01);
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);

    EXPECT_TRUE(sameFormat(narrow->captureFormat(), pcmFormat(8000, 1, 16)));
    auto got = samples16(narrow->capture());
    EXPECT_NEAR(double(got.size()), 8000.0, 80.0);
    // Frequency from the rising zero crossings, away from the edges.
    int crossings = 0;
    std::size_t first = 0, last = 0;
    // Skips 50 ms at each end, where the conversion starts and runs out. The test adds to i
    // instead of subtracting from the size, because an unsigned size below 400 would wrap to a
    // huge limit.
    for (std::size_t i = 400; i + 400 < got.size(); ++i)
        if (got[i - 1] < 0 && got[i] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    ASSERT_GT(crossings, 100);
    // N crossings enclose N - 1 periods. At 1000 Hz a period is 8 samples, so 900 crossings lie
    // 7192 samples apart, and 899 * 8000 / 7192 gives 1000.
    double hz = (crossings - 1) * 8000.0 / double(last - first);
    EXPECT_NEAR(hz, 1000.0, 10.0);
}

TEST_F(AudioLayer, FedRampComesBackInExactBuffersAndResetGivesPartialCounts) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    auto fed = ramp(8000);
    mic_->feed(fed.data(), fed.size());
    AudioHandle h = 0;
    ASSERT_EQ(host_->openInput(&h, 0, f, AudioCallback::toTarget(target_), 0), kAudioOk);
    // Both vectors get their full size at once: the host holds addresses of the buffers and their
    // bytes until they are filled, so neither may reallocate.
    std::vector<std::vector<std::uint8_t>> bytes(5, std::vector<std::uint8_t>(1600));
    std::vector<WaveBuffer> bufs(5);
    for (std::size_t i = 0; i < 3; ++i) {
        bufs[i].data = bytes[i].data();
        bufs[i].length = 1600; // 100 ms
        ASSERT_EQ(host_->prepareInput(h, &bufs[i]), kAudioOk);
        ASSERT_EQ(host_->addBuffer(h, &bufs[i]), kAudioOk);
    }
    // Time before the start uses up nothing of the fed ramp: the first buffer must still begin
    // with its first sample, and the three end at 140, 240 and 340.
    clock_.advance(40);
    ASSERT_EQ(host_->start(h), kAudioOk); // at 40
    clock_.advance(300);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Event* e = find(kMsgWaveInData, &bufs[i]);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->at, 40 + 100 * std::int64_t(i + 1));
        EXPECT_EQ(bufs[i].bytesRecorded.load(), 1600u);
        EXPECT_EQ(bytes[i],
                  std::vector<std::uint8_t>(fed.begin() + std::ptrdiff_t(1600 * i),
                                            fed.begin() + std::ptrdiff_t(1600 * (i + 1))));
    }
    // What no buffer takes is lost; the next buffers start where the clock is.
    clock_.advance(50);
    for (std::size_t i = 3; i < 5; ++i) {
        bufs[i].data = bytes[i].data();
        bufs[i].length = 1600;
        ASSERT_EQ(host_->prepareInput(h, &bufs[i]), kAudioOk);
        ASSERT_EQ(host_->addBuffer(h, &bufs[i]), kAudioOk);
    }
    clock_.advance(25);
    // Two buffers are queued, so the input can't close. The reset hands back both: the one being
    // filled with the 400 bytes it has, the waiting one with none.
    EXPECT_EQ(host_->closeInput(h), kAudioStillPlaying);
    EXPECT_EQ(host_->resetInput(h), kAudioOk);
    EXPECT_TRUE(bufs[3].done() && bufs[4].done());
    EXPECT_EQ(bufs[3].bytesRecorded.load(), 400u); // 25 ms
    EXPECT_EQ(bufs[4].bytesRecorded.load(), 0u);
    EXPECT_LT(bufs[2].sequence.load(), bufs[3].sequence.load());
    EXPECT_LT(bufs[3].sequence.load(), bufs[4].sequence.load());
    EXPECT_EQ(samples16(bytes[3])[0], 2800); // 40 ms .. 390 ms skipped 350 ms of the ramp
    EXPECT_EQ(host_->closeInput(h), kAudioOk);
    clock_.runPending();
    // Five data messages: three from full buffers and two from the reset. The buffer that recorded
    // nothing is reported as well.
    EXPECT_EQ(messages(),
              (std::vector<unsigned>{kMsgWaveInOpen, kMsgWaveInData, kMsgWaveInData, kMsgWaveInData,
                                     kMsgWaveInData, kMsgWaveInData, kMsgWaveInClose}));
}

TEST_F(AudioLayer, MicrophoneRecordsTheNamedFileOnceThenSilence) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    // Starts at 1, so the file's first sample can't be mistaken for the silence that follows its
    // end.
    auto samples = ramp(800, 1); // 100 ms
    std::string file = "RIFF";
    auto put32 = [&](std::uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    // The RIFF size leaves out its own 8 byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36, plus the samples.
    put32(std::uint32_t(36 + samples.size()));
    file += "WAVEfmt ";
    put32(16);
    // The format chunk takes the first 16 bytes of the structure, which follow the same field
    // order. They and the sizes are written in the machine's byte order, which must be
    // little-endian as the file format wants.
    file.append(reinterpret_cast<const char*>(&f), 16);
    file += "data";
    put32(std::uint32_t(samples.size()));
    file.append(samples.begin(), samples.end());
    writeFileText(homePath("mic.wav"), file);
    // The microphone already exists since SetUp, so the variable takes effect on a device made
    // before it was set.
    setEnv("DOVRIN_VIRTUAL_MIC", homePath("mic.wav"));

    AudioHandle h = 0;
    ASSERT_EQ(host_->openInput(&h, 0, f, {}, 0), kAudioOk);
    std::vector<std::uint8_t> bytes(3200);
    WaveBuffer b;
    b.data = bytes.data();
    // Twice the length of the file, so the second half shows whether the recording goes silent or
    // starts the file over.
    b.length = 3200; // 200 ms
    ASSERT_EQ(host_->prepareInput(h, &b), kAudioOk);
    ASSERT_EQ(host_->addBuffer(h, &b), kAudioOk);
    ASSERT_EQ(host_->start(h), kAudioOk);
    clock_.advance(200);
    ASSERT_TRUE(b.done());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1600), samples);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1600, bytes.end()),
              std::vector<std::uint8_t>(1600, 0));
    EXPECT_EQ(host_->resetInput(h), kAudioOk);
    EXPECT_EQ(host_->closeInput(h), kAudioOk);
}

TEST_F(AudioLayer, WaitSignalEndsAPlaybackWhileNoOwnerMessageIsDelivered) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    auto data = ramp(8000);
    Signal signal;
    AudioHandle waited = 0;
    ASSERT_EQ(host_->openOutput(&waited, 0, f, AudioCallback::toSignal(signal), 0), kAudioOk);
    EXPECT_TRUE(signal.isSet()); // set by the open
    AudioHandle owned = openOut(0, f);
    bool timerFired = false;
    Timer::singleShot(100, [&] { timerFired = true; });
    // This message and the timer are bait: both come due during the wait below, and neither may be
    // delivered until it is over.
    messageTargets().post(target_, 1234, 0, 0);

    WaveBuffer w, o;
    w.data = data.data();
    w.length = 8000; // 500 ms
    o.data = data.data() + 8000;
    o.length = 3200; // 200 ms
    play(owned, o);
    // The open left the signal set. Without the reset the wait would return at once, before
    // anything was played.
    signal.reset();
    play(waited, w);
    EXPECT_TRUE(host_->waitSignal(signal, 2000));
    // The wait itself moves the clock, and exactly to the end of the 500 ms buffer. The other
    // output on the same speaker finished at 200 ms along the way.
    EXPECT_EQ(clock_.ticks(), 500);
    EXPECT_TRUE(w.done() && o.done());
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(timerFired);
    // Nothing resets the signal between the two waits, so this one also shows that a successful
    // wait uses it up.
    EXPECT_FALSE(host_->waitSignal(signal, 100)); // nothing more comes
    EXPECT_EQ(host_->closeOutput(waited), kAudioOk);
    EXPECT_TRUE(signal.isSet()); // set by the close

    clock_.runPending();
    EXPECT_TRUE(timerFired);
    // The held messages come in the order they were posted: the open, then 1234, then the done
    // message from within the wait.
    ASSERT_EQ(messages(), (std::vector<unsigned>{kMsgWaveOutOpen, 1234, kMsgWaveOutDone}));
    EXPECT_EQ(host_->closeOutput(owned), kAudioOk);
}

TEST_F(AudioLayer, SixtySecondsVirtual) {
    // Records 60 s from the microphone in eight rotating one-second buffers and plays each
    // second back on the speaker as soon as it is recorded.
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    std::vector<std::uint8_t> fed(60 * 16000);
    // The first term repeats after 256 bytes, while the second changes every 512. Together they
    // make the seconds differ, so one that is lost, doubled or swapped can't compare equal.
    for (std::size_t i = 0; i < fed.size(); ++i)
        fed[i] = std::uint8_t((i * 31) ^ (i >> 9));
    mic_->feed(fed.data(), fed.size());
    speaker_->startCapture();

    // One signal serves the input and the output, so a wake doesn't say which buffer ended. The
    // loop therefore looks at both sides after each wait.
    Signal any(true);
    AudioHandle in = 0, out = 0;
    ASSERT_EQ(host_->openInput(&in, 0, f, AudioCallback::toSignal(any), 0), kAudioOk);
    ASSERT_EQ(host_->openOutput(&out, 0, f, AudioCallback::toSignal(any), 0), kAudioOk);
    std::vector<std::vector<std::uint8_t>> memory(8, std::vector<std::uint8_t>(16000));
    std::vector<WaveBuffer> rotation(8);
    for (std::size_t i = 0; i < 8; ++i) {
        rotation[i].data = memory[i].data();
        rotation[i].length = 16000;
        ASSERT_EQ(host_->prepareInput(in, &rotation[i]), kAudioOk);
        ASSERT_EQ(host_->addBuffer(in, &rotation[i]), kAudioOk);
    }
    ASSERT_EQ(host_->start(in), kAudioOk);

    std::vector<std::uint8_t> recorded;
    // Holds its own copy of the second, because the recording buffer goes back to the input at
    // once and will be overwritten while the copy still plays.
    struct Playing {
        std::vector<std::uint8_t> bytes;
        WaveBuffer buffer;
    };
    // The host keeps pointers to the queued buffers. Adding at the back and removing at the front
    // of a deque leaves the other elements where they are; a vector would move them.
    std::deque<Playing> playing;
    std::size_t added = 8, recordedSeconds = 0, playedSeconds = 0;
    while (playedSeconds < 60) {
        // Clears what the opens or the last round left behind. Buffers end only as the clock
        // moves, which here happens inside the wait, so no wake is lost between the two calls.
        any.reset();
        ASSERT_TRUE(host_->waitSignal(any, 2000));
        // Takes all the buffers that are ready, in the order they were queued. The limit of 60 is
        // needed at the end: the last eight aren't queued again and stay done, so after second 60
        // the loop would read old ones again.
        for (WaveBuffer* s = &rotation[recordedSeconds % 8]; recordedSeconds < 60 && s->done();
             s = &rotation[recordedSeconds % 8]) {
            ASSERT_EQ(s->bytesRecorded.load(), 16000u);
            recorded.insert(recorded.end(), s->data, s->data + 16000);
            auto& p = playing.emplace_back();
            p.bytes.assign(s->data, s->data + 16000);
            p.buffer.data = p.bytes.data();
            p.buffer.length = 16000;
            ASSERT_EQ(host_->prepareOutput(out, &p.buffer), kAudioOk);
            ASSERT_EQ(host_->write(out, &p.buffer), kAudioOk);
            ++recordedSeconds;
            // Eight buffers were queued at the start, so 52 more make exactly 60 and the input
            // gets no more than it was fed.
            if (added < 60) {
                ASSERT_EQ(host_->addBuffer(in, s), kAudioOk);
                ++added;
            }
        }
        while (!playing.empty() && playing.front().buffer.done()) {
            host_->unprepareOutput(out, &playing.front().buffer);
            playing.pop_front();
            ++playedSeconds;
        }
    }
    EXPECT_EQ(host_->resetInput(in), kAudioOk);
    EXPECT_EQ(host_->closeInput(in), kAudioOk);
    EXPECT_EQ(host_->closeOutput(out), kAudioOk);
    EXPECT_EQ(recorded, fed);
    EXPECT_EQ(speaker_->capture(), fed);
    // The last second is recorded at 60000 and takes another 1000 to play. A gap between two
    // played seconds would push the end further.
    EXPECT_EQ(clock_.ticks(), 61000);
}

TEST_F(AudioLayer, ConverterKeepsLengthAndValuesAcrossChunks) {
    // Widths and channels convert exactly.
    struct Case {
        WaveFormatEx from, to;
        std::vector<std::uint8_t> in, out;
    } cases[] = {
        {pcmFormat(8000, 1, 8),
         pcmFormat(8000, 1, 16),
         {0x80, 0xff, 0x00},
         {0, 0, 0, 0x7f, 0, 0x80}},
        {pcmFormat(8000, 1, 16),
         pcmFormat(8000, 1, 8),
         {0, 0, 0, 0x7f, 0, 0x80},
         {0x80, 0xff, 0x00}},
        {pcmFormat(8000, 2, 16), pcmFormat(8000, 1, 16), {0x10, 0, 0x30, 0}, {0x20, 0}},
        {pcmFormat(8000, 1, 16), pcmFormat(8000, 2, 16), {0x20, 0}, {0x20, 0, 0x20, 0}},
    };
    // Eight-bit samples are unsigned around 0x80, sixteen-bit ones signed: 0xff becomes 0x7f00 and
    // 0x00 becomes 0x8000, the lowest value. Two channels are averaged, so 0x10 and 0x30 give
    // 0x20, and one channel is copied to both.
    for (const auto& c : cases) {
        auto conv = createConverter(c.from, c.to);
        ASSERT_TRUE(conv);
        std::vector<std::uint8_t> out;
        conv->convert(c.in.data(), c.in.size(), out);
        conv->flush(out);
        EXPECT_EQ(out, c.out);
    }
    // Formats it can't handle, here 24 bit and three channels, give no converter at all, so
    // callers have to check the result.
    EXPECT_FALSE(createConverter(pcmFormat(8000, 1, 24), pcmFormat(8000, 1, 16)));
    EXPECT_FALSE(createConverter(pcmFormat(8000, 3, 16), pcmFormat(8000, 1, 16)));

    // A rate conversion fed in odd pieces gives the whole length once flushed.
    auto conv = createConverter(pcmFormat(44100, 1, 16), pcmFormat(8000, 1, 16));
    auto in = ramp(44100);
    std::vector<std::uint8_t> out;
    // The pieces are 1, 5, 17, 53 bytes and so on. Odd sizes cut samples in two, so the converter
    // has to keep the loose byte for the next call. The last piece is shortened to what is left.
    for (std::size_t at = 0, step = 1; at < in.size(); at += step, step = step * 3 % 9001 + 2)
        conv->convert(in.data() + at, std::min(step, in.size() - at), out);
    conv->flush(out);
    EXPECT_NEAR(double(out.size() / 2), 8000.0, 2.0);
}

namespace {

// The magnitude spectrum (Blackman-Harris window, power-of-two length) in dB below its peak.
std::vector<double> spectrumDb(const std::vector<std::int16_t>& x) {
    // The transform below halves its way through the data, so the length must be a power of two.
    // The input also needs some signal in it, since the results are relative to the highest peak.
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * M_PI * double(i) / double(n - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = w * x[i];
    }
    // Puts the samples in bit-reversed order, which the in-place passes need. j counts along with
    // i but carries from the top bit down: for n = 8 it runs 4, 2, 6 as i runs 1, 2, 3. Swapping
    // only when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                // Both values are read before either place is overwritten, as the results go back
                // into the same two elements.
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    // The input is real, so the upper half of the spectrum mirrors the lower and is left out. Bin
    // i lies at i * rate / n Hz.
    std::vector<double> db(n / 2);
    double peak = 0;
    for (std::size_t i = 0; i < n / 2; ++i)
        peak = std::max(peak, std::abs(a[i]));
    for (std::size_t i = 0; i < n / 2; ++i)
        db[i] = 20 * std::log10(std::max(std::abs(a[i]), 1e-12) / peak);
    return db;
}

// One second of a sine as 16-bit mono bytes. The amplitude is the peak, so the level to expect
// from rms is amplitude / sqrt(2), about 7071 for 10000.
std::vector<std::uint8_t> toneBytes(double hz, double amplitude, std::uint32_t rate) {
    std::vector<std::uint8_t> v(rate * 2);
    for (std::size_t i = 0; i < rate; ++i) {
        const auto s =
            std::int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
        std::memcpy(&v[2 * i], &s, 2);
    }
    return v;
}

// Needs at least one sample, since it divides by their number.
double rms(const std::vector<std::int16_t>& x) {
    double sum = 0;
    for (std::int16_t v : x)
        sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
}

} // namespace

TEST(Resampler, ToneKeepsFrequencyAndLevelAndImagesAreFarDown) {
    // One second of a 1 kHz tone fed in device-sized pieces: the output keeps the tone, and
    // nothing else (images above the old limit, aliases, noise) comes within 50 dB of it.
    struct Case {
        std::uint32_t from, to;
    } cases[] = {{8000, 32000}, {44100, 32000}, {22050, 8000}, {8000, 44100}};
    for (const auto quality : {ConvertQuality::Fast, ConvertQuality::Good})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) +
                         (quality == ConvertQuality::Fast ? ", fast" : ", good"));
            auto conv = createConverter(pcmFormat(c.from, 1, 16), pcmFormat(c.to, 1, 16), quality);
            ASSERT_TRUE(conv);
            const auto in = toneBytes(1000, 10000, c.from);
            std::vector<std::uint8_t> out;
            // 20 ms of whole samples: 44100 / 50 is 882 samples, 1764 bytes. Dividing before
            // doubling keeps the piece an even number of bytes.
            const std::size_t piece = c.from / 50 * 2;
            for (std::size_t at = 0; at < in.size(); at += piece)
                conv->convert(in.data() + at, std::min(piece, in.size() - at), out);
            conv->flush(out);
            const auto got = samples16(out);
            EXPECT_NEAR(double(got.size()), double(c.to), 1.0);

            // The largest power of two within half a second of output: 8192 at 32000 Hz, 2048 at
            // 8000 Hz. Starting a quarter second in, the section stays clear of both ends, where
            // the converter fades in and out.
            std::size_t n = 1;
            while (n * 2 <= c.to / 2)
                n *= 2;
            const std::vector<std::int16_t> mid(got.begin() + std::ptrdiff_t(c.to / 4),
                                                got.begin() + std::ptrdiff_t(c.to / 4 + n));
            EXPECT_NEAR(20 * std::log10(rms(mid) / (10000 / std::sqrt(2.0))), 0.0, 0.2);
            const auto db = spectrumDb(mid);
            const double binHz = double(c.to) / double(n);
            std::size_t peakBin = 0;
            double worst = -400, worstHz = 0;
            for (std::size_t i = 0; i < db.size(); ++i) {
                if (db[i] > db[peakBin]) peakBin = i;
                const double hz = double(i) * binHz;
                // The window spreads the tone over a few neighbouring bins, which are about 3 to 4
                // Hz wide here. Leaving out 50 Hz on each side keeps that spread from counting as
                // noise.
                if (std::abs(hz - 1000) > 50 && db[i] > worst) {
                    worst = db[i];
                    worstHz = hz;
                }
            }
            EXPECT_NEAR(double(peakBin) * binHz, 1000.0, binHz);
            EXPECT_LT(worst, -50.0) << "at " << worstHz << " Hz";
        }

    // Going down, a tone above the new limit is taken out instead of folding back.
    for (const auto& c : {Case{22050, 8000}, Case{44100, 32000}}) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        auto conv = createConverter(pcmFormat(c.from, 1, 16), pcmFormat(c.to, 1, 16));
        // For 8000 Hz this is a 5000 Hz tone, which would fold back to 3000 Hz if it got through.
        // The level of the whole middle section is measured, so it would be caught at whatever
        // frequency it landed.
        const auto in = toneBytes(c.to / 2 + 1000, 10000, c.from);
        std::vector<std::uint8_t> out;
        conv->convert(in.data(), in.size(), out);
        conv->flush(out);
        const auto got = samples16(out);
        const std::vector<std::int16_t> mid(got.begin() + std::ptrdiff_t(c.to / 4),
                                            got.begin() + std::ptrdiff_t(c.to * 3 / 4));
        EXPECT_LT(20 * std::log10(rms(mid) / (10000 / std::sqrt(2.0))), -50.0);
    }
}

// Adds nothing to the fixture; it only gives the test below a suite name of its own.
class AudioMapper : public AudioLayer {};

TEST_F(AudioMapper, StreamedBuffersPlayAsOneToneAndEachIsDoneWhenItsEndIsPlayed) {
    // A second of a 1 kHz tone at 22050 Hz in buffers of 20 ms on an 8000 Hz line: queued
    // ahead, then (after a pause in which the stream runs dry) one at a time.
    PacedDeviceOptions o;
    o.name = "Line";
    o.formats = {pcmFormat(8000, 1, 16)};
    auto line = std::make_shared<ClockPacedOutput>(o);
    const int id = host_->addOutputDevice(line);
    const auto tone = toneBytes(1000, 10000, 22050);
    const std::size_t piece = 441 * 2;
    // 44100 bytes in pieces of 882 make 50 buffers; 25 are queued ahead and play for 500 ms, so
    // the stream is dry from there until 2000.
    std::vector<WaveBuffer> buffers(tone.size() / piece);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        buffers[i].data = const_cast<std::uint8_t*>(tone.data() + i * piece);
        buffers[i].length = std::uint32_t(piece);
    }
    line->startCapture();
    AudioHandle h = openOut(id, pcmFormat(22050, 1, 16), kOpenMapped);
    const std::size_t queued = buffers.size() / 2;
    for (std::size_t i = 0; i < queued; ++i)
        play(h, buffers[i]);
    clock_.advance(2000);
    for (std::size_t i = queued; i < buffers.size(); ++i) {
        play(h, buffers[i]);
        // The last buffer gets more time, so that whatever the converter still holds back can come
        // out.
        clock_.advance(i + 1 < buffers.size() ? 20 : 200);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i));
        ASSERT_TRUE(buffers[i].done());
        const Event* done = find(kMsgWaveOutDone, &buffers[i]);
        ASSERT_TRUE(done);
        // Queued ones end every 20 ms; the later ones 20 ms after they were written.
        const double due = i < queued ? 20.0 * double(i + 1) : 2000 + 20.0 * double(i - queued + 1);
        EXPECT_NEAR(double(done->at), due, 2.0);
    }
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);

    // Every frame comes out, and the first half is one clean tone: no break where one buffer
    // ends and the next begins.
    const auto got = samples16(line->capture());
    // Each buffer of 441 samples becomes 160 at 8000 Hz, and 50 of them make exactly 8000. Neither
    // the rounding at the borders nor the pause may add or lose a sample.
    EXPECT_EQ(got.size(), 8000u);
    // Samples 400 to 2447 all belong to the part queued ahead, which ends at 4000. They cross 13
    // borders between buffers, and a click at one of them would show as noise in the spectrum.
    const std::vector<std::int16_t> first(got.begin() + 400, got.begin() + 400 + 2048);
    const auto db = spectrumDb(first);
    for (std::size_t i = 0; i < db.size(); ++i) {
        if (std::abs(double(i) * 8000 / 2048 - 1000) > 50) {
            EXPECT_LT(db[i], -50.0) << double(i) * 8000 / 2048 << " Hz";
        }
    }
}

TEST_F(AudioLayer, PortAudioWithoutACardFallsBackToTheVirtualDevices) {
    // On Linux this list names the sound cards. With one present the fallback wouldn't happen, so
    // the test is skipped; if the list can't be opened, it runs.
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    std::vector<std::string> log;
    // Has to be in place before the host is created, as the fallback is reported during creation.
    // It is removed right after, because it refers to a local list.
    setAudioLog([&](const std::string& line) { log.push_back(line); });
    auto pa = createHost({"portaudio"});
    setAudioLog(nullptr);
    DeviceCaps caps;
    ASSERT_EQ(pa->outputDeviceCount(), 1u);
    ASSERT_EQ(pa->outputCaps(0, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Virtual Speaker");
    ASSERT_EQ(pa->inputCaps(0, caps), kAudioOk);
    EXPECT_EQ(caps.name, "Virtual Microphone");
    bool said = false;
    for (const auto& l : log)
        said |= l.find("no output device") != std::string::npos;
    EXPECT_TRUE(said);
    // The fallback plays like any virtual device.
    AudioHandle h = 0;
    Signal s;
    ASSERT_EQ(
        pa->openOutput(&h, kWaveMapper, pcmFormat(11025, 1, 8), AudioCallback::toSignal(s), 0),
        kAudioOk);
    EXPECT_EQ(pa->closeOutput(h), kAudioOk);
}

TEST_F(AudioLayer, OutputGainScalesWhatATargetsOutputsPlay) {
    const WaveFormatEx f = pcmFormat(8000, 1, 16);
    std::vector<std::int16_t> tone(800, 10000); // 100 ms
    // Comes early, while the gain is still 0.5, and becomes -15000, which shows that negative
    // samples scale too. The remaining 10000s still fit into 16 bits at a gain of 3.
    tone[1] = -30000;
    speaker_->startCapture();
    // Set before the open: the new output plays at half.
    ASSERT_EQ(host_->setOutputGain(target_, 0.5), kAudioOk);
    AudioHandle h = openOut(0, f);
    WaveBuffer b;
    b.data = reinterpret_cast<std::uint8_t*>(tone.data());
    b.length = std::uint32_t(tone.size() * 2);
    play(h, b);
    clock_.advance(40);
    // Changed while it plays: from the next block on.
    ASSERT_EQ(host_->setOutputGain(target_, 3.0), kAudioOk);
    clock_.advance(100);
    ASSERT_TRUE(b.done());
    auto got = samples16(speaker_->capture());
    ASSERT_EQ(got.size(), tone.size());
    EXPECT_EQ(got[0], 5000);
    EXPECT_EQ(got[1], -15000);
    EXPECT_EQ(got.back(), 30000);
    // Other outputs and the caller's own bytes stay as they were.
    EXPECT_EQ(tone[0], 10000);
    EXPECT_EQ(host_->unprepareOutput(h, &b), kAudioOk);
    EXPECT_EQ(host_->closeOutput(h), kAudioOk);

    // Starting the capture anew empties it, so the comparison below sees this second playback
    // alone.
    speaker_->stopCapture();
    speaker_->startCapture();
    ASSERT_EQ(host_->setOutputGain(target_, 1.0), kAudioOk);
    AudioHandle plain = 0;
    // Opened without a callback, so the output belongs to no target. It must play the same bytes
    // unchanged, which also shows that the first playback didn't scale them in place.
    ASSERT_EQ(host_->openOutput(&plain, 0, f, {}, 0), kAudioOk);
    WaveBuffer c;
    c.data = b.data;
    c.length = b.length;
    ASSERT_EQ(host_->prepareOutput(plain, &c), kAudioOk);
    ASSERT_EQ(host_->write(plain, &c), kAudioOk);
    clock_.advance(150);
    EXPECT_EQ(samples16(speaker_->capture()), tone);
    host_->unprepareOutput(plain, &c);
    host_->closeOutput(plain);
    speaker_->stopCapture();

    // A gain belongs to a target, so target 0 is refused, and so is a negative factor.
    EXPECT_EQ(host_->setOutputGain(0, 0.5), kAudioInvalidParam);
    EXPECT_EQ(host_->setOutputGain(target_, -1), kAudioInvalidParam);
}
