// The simulated lines' voice devices under the wave-audio object, with a call from the far end.

#include "foundation/core/ctwave.h"
#include "platform/audio.h"
#include "platform/tapi/lineaudio.h"
#include "telephony/tests/tapitest.h"

#include <QDir>
#include <QList>

#include <cstring>
#include <fstream>

using namespace platform::tapi;

namespace {

// Sample i is (i * step) % 30000 - 14999, so values stay within -14999 to 15000. The first one is
// -14999 and not zero, so a run found after silence starts at its exact sample. With the steps 7
// and 11 used in the searches no value repeats, so the run cannot match at a shifted offset.
std::vector<std::int16_t> ramp(std::size_t n, int step) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>((static_cast<int>(i) * step) % 30000 - 15000 + 1);
    return v;
}

// The result is an offset in samples, 8 to the millisecond at 8000 Hz. npos means the whole run
// does not occur unbroken, so one altered or dropped sample is enough to miss it.
std::size_t findRun(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& part) {
    auto it = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    return it == whole.end() ? std::string::npos : static_cast<std::size_t>(it - whole.begin());
}

// Low byte first, as RIFF wants it: 16000 (0x3E80) goes out as 80 3E 00 00.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}

// An 8000 Hz 16-bit mono wave file of the samples.
void writeWave(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string s = "RIFF";
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own 8 bytes: 36 bytes of header and the data, so 8036 for 4000
    // samples.
    put32(s, 36 + bytes);
    s += "WAVEfmt ";
    put32(s, 16);
    // Format tag 1 is plain PCM; the 1 after it is the channel count.
    put16(s, 1);
    put16(s, 1);
    put32(s, 8000);
    // Bytes per second, 8000 samples of 2 bytes; the block size and bits per sample that follow
    // must agree with it.
    put32(s, 16000);
    put16(s, 2);
    put16(s, 16);
    s += "data";
    put32(s, bytes);
    s.append(reinterpret_cast<const char*>(samples.data()), bytes);
    writeFileText(path, s);
}

// The samples of a wave file written by CtWave (canonical header).
std::vector<std::int16_t> readSamples(const std::string& path) {
    std::string s = readFileText(path);
    // The chunk's size field is not read: everything after the 8 bytes of tag and size counts as
    // samples, and an odd last byte is dropped.
    std::size_t at = s.find("data");
    if (at == std::string::npos || s.size() < at + 8) return {};
    std::vector<std::int16_t> v((s.size() - at - 8) / 2);
    std::memcpy(v.data(), s.data() + at + 8, v.size() * 2);
    return v;
}

class LineAudioTest : public TapiFixture {
public:
    // A static function because the callbacks carry only a plain user pointer; each test sets the
    // wave's m_pUser to the fixture before it starts. The clock is read on arrival, so a test can
    // check when a buffer came as well as its size.
    static void onData(const std::uint8_t*, std::uint32_t count, void* user) {
        auto* self = static_cast<LineAudioTest*>(user);
        self->buffers.push_back({platform::clock().ticks(), count});
    }
    static void onDone(void* user) { static_cast<LineAudioTest*>(user)->playDone = true; }

    int waveOut() { return tapi->GetDeviceID("wave/out"); }
    int waveIn() { return tapi->GetDeviceID("wave/in"); }

    struct Buffer {
        std::int64_t time;
        std::uint32_t bytes;
    };
    std::vector<Buffer> buffers;
    bool playDone = false;
    // The tests hand its address to their local CtWave objects, which are destroyed before the
    // fixture and so never outlive it.
    CtWaveCallbacks waveCallbacks;
};

} // namespace

TEST_F(LineAudioTest, TheLinesDevicesAndTheirIds) {
    connect();
    const int out = waveOut(), in = waveIn();
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    VarString id;
    // Asks the provider directly, beside the CTAPI route, to check the raw form of the answer: a
    // binary block of 4 bytes.
    ASSERT_EQ(0, sim->lineGetID(tapi->LineHandle(), 0, 0, LINECALLSELECT_LINE, "wave/out", &id));
    EXPECT_EQ(STRINGFORMAT_BINARY, id.format);
    EXPECT_EQ(4u, id.data.size());
    EXPECT_TRUE(isLineOutputDevice(out));
    EXPECT_TRUE(isLineInputDevice(in));
    EXPECT_FALSE(isLineOutputDevice(0)); // the PC's speaker
    EXPECT_EQ("Simulated Voice Modem Out", CtWave::OutputDeviceName(out));
    // Not a PC device the settings lists would offer.
    EXPECT_FALSE(CtWave::OutputDeviceUsable(out));
    EXPECT_FALSE(CtWave::InputDeviceUsable(in));

    // One open at a time; other formats only through the mapper.
    auto& h = platform::host();
    platform::Signal signal;
    platform::AudioHandle a = 0, b = 0;
    const auto line = platform::pcmFormat(8000, 1, 16);
    const auto pc = platform::pcmFormat(44100, 2, 16);
    ASSERT_EQ(platform::kAudioOk,
              h.openOutput(&a, out, line, platform::AudioCallback::toSignal(signal), 0));
    EXPECT_EQ(platform::kAudioAllocated,
              h.openOutput(&b, out, line, platform::AudioCallback::toSignal(signal), 0));
    // Closed before the next open, so that the refusal there can come only from the format and not
    // from the device being taken.
    EXPECT_EQ(platform::kAudioOk, h.closeOutput(a));
    EXPECT_EQ(platform::kAudioBadFormat,
              h.openOutput(&b, out, pc, platform::AudioCallback::toSignal(signal), 0));
    ASSERT_EQ(platform::kAudioOk,
              h.openOutput(&b, out, pc, platform::AudioCallback::toSignal(signal),
                           platform::kOpenMapped));
    EXPECT_EQ(platform::kAudioOk, h.closeOutput(b));
    ASSERT_EQ(platform::kAudioOk,
              h.openInput(&a, in, line, platform::AudioCallback::toSignal(signal), 0));
    EXPECT_EQ(platform::kAudioAllocated,
              h.openInput(&b, in, line, platform::AudioCallback::toSignal(signal), 0));
    EXPECT_EQ(platform::kAudioOk, h.closeInput(a));
}

TEST_F(LineAudioTest, APlayReachesTheFarEndSampleForSample) {
    connect();
    const auto samples = ramp(4000, 7);
    writeWave(homePath("ramp.wav"), samples);
    waveCallbacks.OnWaveOutDone = &LineAudioTest::onDone;
    CtWave wave(&waveCallbacks);
    wave.m_pUser = this;
    ASSERT_TRUE(wave.Load(homePath("ramp.wav")));
    clock_.advance(7); // between two of the line's frames
    const std::int64_t start = clock_.ticks();
    ASSERT_TRUE(wave.Play(waveOut()));
    // 4000 samples last 500 ms, so the play must still be running at 400 ms and be over by 800 ms.
    clock_.advance(400);
    EXPECT_FALSE(playDone);
    clock_.advance(400);
    EXPECT_TRUE(playDone);

    const auto sent = far().sentAudio();
    const std::size_t at = findRun(sent, samples);
    ASSERT_NE(std::string::npos, at);
    // It went out from the first frame after the play began.
    const std::int64_t first = far().sentAudioStart() + static_cast<std::int64_t>(at) / 8;
    // The line sends on a 20 ms grid, so a play begun between two frames waits less than 20 ms and
    // starts on a whole multiple of 20 from the start of the sent audio.
    EXPECT_GE(first, start);
    EXPECT_LT(first, start + 20);
    EXPECT_EQ(0, (first - far().sentAudioStart()) % 20);
    for (std::size_t i = 0; i < at; ++i)
        ASSERT_EQ(0, sent[i]);
}

TEST_F(LineAudioTest, ARecordingHoldsExactlyWhatTheFarEndSent) {
    connect();
    waveCallbacks.OnWaveInData = &LineAudioTest::onData;
    CtWave wave(&waveCallbacks);
    wave.m_pUser = this;
    clock_.advance(13);
    const std::int64_t start = clock_.ticks();
    ASSERT_TRUE(wave.RecordToFile(waveIn(), homePath("rec.wav"), 0));
    const auto samples = ramp(12000, 11);
    // 12000 samples are 1.5 s, so they lie from 250 to 1750 ms and cross the edge between the
    // first two buffers; finding them unbroken shows that nothing is lost there.
    far().sendSamples(QList<qint16>(samples.begin(), samples.end()), start + 250);
    clock_.advance(3000);
    // One-second buffers, each when it is full.
    ASSERT_EQ(3u, buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(start + 1000 * static_cast<std::int64_t>(i + 1), buffers[i].time);
        // 1000 ms * 8 samples * 2 bytes.
        EXPECT_EQ(16000u, buffers[i].bytes);
    }
    // Leaves the fourth buffer half full. Stop must keep that part too, which makes 3500 ms, or
    // 28000 samples, in the saved file.
    clock_.advance(500);
    ASSERT_TRUE(wave.Stop());
    ASSERT_TRUE(wave.Save(homePath("rec.wav")));

    const auto recorded = readSamples(homePath("rec.wav"));
    EXPECT_EQ(3500u * 8, recorded.size());
    const std::size_t at = findRun(recorded, samples);
    ASSERT_NE(std::string::npos, at);
    // What came before the far end's audio is silence; it came where it was sent.
    for (std::size_t i = 0; i < at; ++i)
        ASSERT_EQ(0, recorded[i]);
    // Sample 2000 is the 250 ms mark; up to one 20 ms frame, 160 samples, is allowed for the
    // delivery.
    EXPECT_GE(static_cast<std::int64_t>(at), 250 * 8);
    EXPECT_LT(static_cast<std::int64_t>(at), 270 * 8);
}

TEST_F(LineAudioTest, RecordingGoesOnAfterTheCallEnds) {
    connect();
    waveCallbacks.OnWaveInData = &LineAudioTest::onData;
    CtWave wave(&waveCallbacks);
    wave.m_pUser = this;
    const std::int64_t start = clock_.ticks();
    ASSERT_TRUE(wave.RecordToFile(waveIn(), homePath("rec.wav"), 0));
    far().sendTone(1000, 3000, 8000);
    clock_.advance(1500);
    far().hangUp();
    clock_.runPending();
    tapi->HangUp();
    // 1500 + 2600 puts the clock at 4100 ms, just past the end of the fourth one-second buffer,
    // with the last two and a half seconds recorded without a call.
    clock_.advance(2600);
    ASSERT_EQ(4u, buffers.size());
    EXPECT_EQ(start + 4000, buffers.back().time);
    EXPECT_TRUE(wave.Stop());
    ASSERT_TRUE(wave.Save(homePath("rec.wav")));
    const auto recorded = readSamples(homePath("rec.wav"));
    ASSERT_GE(recorded.size(), 4000u * 8);
    // Sound while the call lasted, silence after it.
    EXPECT_NE(0, *std::max_element(recorded.begin() + 8000, recorded.begin() + 12000));
    // The loud stretch checked above is 1000 to 1500 ms, before the hang-up; silence is asked for
    // only from 2000 ms, half a second after it.
    EXPECT_TRUE(std::all_of(recorded.begin() + 16000, recorded.end(),
                            [](std::int16_t s) { return s == 0; }));
}

TEST_F(LineAudioTest, BlockingPlaysReturnOnTheManualClock) {
    connect();
    const int out = waveOut();
    CtWave wave;
    const std::int64_t start = clock_.ticks();
    EXPECT_TRUE(wave.PlayTone(out, 440, 300));
    // Nothing else moves the manual clock here, so the waiting call has to advance it by the
    // tone's length itself, or it would never return.
    EXPECT_GE(clock_.ticks() - start, 300);
    EXPECT_LT(clock_.ticks() - start, 400);
    clock_.runPending();
    // The window is drawn in 40 ms at the front and 20 ms at the back, because the tone may start
    // up to a frame late.
    EXPECT_TRUE(far().heardTone(440, start + 40, start + 280));

    writeWave(homePath("ramp.wav"), ramp(2400, 5));
    EXPECT_TRUE(wave.PlayFileAndWait(homePath("ramp.wav"), out));

    // Without a call the device runs on by itself.
    far().hangUp();
    clock_.runPending();
    tapi->HangUp();
    clock_.runPending();
    const std::int64_t idle = clock_.ticks();
    EXPECT_TRUE(wave.PlayTone(out, 440, 300));
    EXPECT_LT(clock_.ticks() - idle, 400);
}

// Without the fixture there is no manual clock, so the test builds its own modem and CTAPI and the
// waits take real time.
TEST(LineAudioRealClock, BlockingPlaysReturn) {
    ::setenv("DOVRIN_AUDIO", "virtual", 1);
    platform::setClock(nullptr);
    SimModem sim;
    CTAPI tapi(&sim);
    ASSERT_EQ(0, tapi.OpenLine(0));
    const int out = tapi.GetDeviceID("wave/out");
    ASSERT_GE(out, 0);
    writeWave(QDir::tempPath().toStdString() + "/lineaudio-real.wav", ramp(1600, 5));

    // No call: the device's own pace.
    CtWave wave;
    const auto t0 = platform::clock().ticks();
    EXPECT_TRUE(wave.PlayTone(out, 440, 200));
    EXPECT_TRUE(wave.PlayFileAndWait(QDir::tempPath().toStdString() + "/lineaudio-real.wav", out));
    // Tone and file last 200 ms each; the wide limit allows for scheduling delays while still
    // catching a wait that hangs on.
    EXPECT_LT(platform::clock().ticks() - t0, 2000);

    // A call: the line's frames.
    sim.farEnd(0).offer();
    // Lets the offer be dispatched to CTAPI, which must have a call handle before Answer is tried.
    platform::clock().waitDispatching(50);
    ASSERT_NE(0u, tapi.CallHandle());
    ASSERT_GT(tapi.Answer(), 0);
    platform::clock().waitDispatching(50);
    const auto t1 = platform::clock().ticks();
    EXPECT_TRUE(wave.PlayTone(out, 440, 200));
    EXPECT_TRUE(wave.PlayFileAndWait(QDir::tempPath().toStdString() + "/lineaudio-real.wav", out));
    EXPECT_LT(platform::clock().ticks() - t1, 2000);
    std::remove((QDir::tempPath().toStdString() + "/lineaudio-real.wav").c_str());
}
