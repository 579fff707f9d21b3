/*
 * Drives CtWave through recording, playing and tones on a virtual speaker and microphone, and
 * checks callbacks, files and the bytes heard. Time moves only when a test moves the clock:
 * advance runs the devices and handles their messages, waitSignal runs the devices alone, and
 * runPending handles what has piled up. The microphone is fed known samples in advance, and CtWave
 * reports to an Owner that logs each callback. A stopped recording is closed by a message, so
 * tests call runPending after Stop before they look at the saved file. Failures come from the
 * devices on request or from a limit on file size.
 */
#include "foundation/core/ctwave.h"

#include "foundation/core/tfile.h"

#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/clock.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Samples run 1, 8, 15 and so on, wrapping at 16 bits, which makes the first bytes 1, 0, 8, 0 on a
// little-endian machine. As 7 is odd, no value comes back before 65536 samples, about 8.2 seconds
// at 8000 Hz, so a lost, doubled or swapped buffer changes the bytes.
std::vector<std::uint8_t> ramp(std::size_t samples) {
    std::vector<std::uint8_t> v(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        auto s = static_cast<std::int16_t>(i * 7 + 1);
        std::memcpy(&v[2 * i], &s, 2);
    }
    return v;
}

// Wave files store their sizes with the lowest byte first: 11025 is 0x2B11 and becomes 11 2B 00
// 00. The list of four characters keeps the zero bytes, which a C string would end at.
std::string le32(std::uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// Writes the shortest usual header, 44 bytes: only the first 16 bytes of the format go out,
// without its trailing size field. The 36 is "WAVE" (4), the fmt chunk (8 + 16) and the head of
// the data chunk (8). No pad byte is added, so the data should have an even length.
void writeWave(const std::string& path, const WaveFormatEx& f,
               const std::vector<std::uint8_t>& data) {
    std::string fmt(16, '\0');
    std::memcpy(fmt.data(), &f, 16);
    std::string body(data.begin(), data.end());
    writeFileText(path, "RIFF" + le32(std::uint32_t(36 + body.size())) + "WAVE" + "fmt " +
                            le32(16) + fmt + "data" + le32(std::uint32_t(body.size())) + body);
}

// Asks the command line tool soxi, a second opinion on the header that shares no code with CtWave.
// A tool that is absent, fails or takes over ten seconds gives -1, which matches none of the
// expected values.
long soxi(const std::string& what, const std::string& path) {
    QProcess p;
    p.start("soxi", {QString::fromStdString(what), QString::fromStdString(path)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toLong();
}

// The samples of a wave file as our own reader finds them.
std::vector<std::uint8_t> samplesOf(const std::string& path) {
    CtWave wave;
    WaveFormatEx f;
    std::uint32_t seconds = 0;
    // The offset points at the first sample byte, and 0 means that no header was found.
    std::uint32_t offset = wave.ReadFileHeader(path, &f, &seconds);
    std::string file = readFileText(path);
    if (offset == 0 || offset > file.size()) return {};
    std::uint32_t size;
    // The four bytes before the samples are the size of the data chunk. Going by it leaves out a
    // pad byte at the end, and the limit below keeps a size larger than the file from reading past
    // its end.
    std::memcpy(&size, file.data() + offset - 4, 4);
    size = std::min<std::uint32_t>(size, std::uint32_t(file.size() - offset));
    return {file.begin() + offset, file.begin() + offset + size};
}

// An output that takes buffers and never plays them.
class StuckOutput : public OutputDevice {
public:
    DeviceCaps caps() const override { return {"Stuck", kFormat4M16, 1}; }
    bool supports(const WaveFormatEx& f) const override { return f.formatTag == kFormatTagPcm; }
    WaveFormatEx closest(const WaveFormatEx& f) const override { return f; }
    // Succeeds but drops the feed, so the caller is not asked for data or told that a buffer is
    // done. It stands for a sound card that hangs, which PlayFileAndWait must survive.
    int open(const WaveFormatEx&, OutputFeed&, std::unique_ptr<DeviceStream>& stream) override {
        struct Idle : DeviceStream {
            int start() override { return kAudioOk; }
            void stop() override {}
            void kick() override {}
            void sync() override {}
        };
        stream = std::make_unique<Idle>();
        return kAudioOk;
    }
};

// What the owner hears: every callback in order, with the user pointer checked.
struct Owner {
    std::vector<std::string> events;
    // Kept apart from events, so a test can compare the exact order of callbacks without error
    // texts in between.
    std::vector<std::string> errors;
    std::uint32_t dataBytes = 0;
    CtWave* wave = nullptr;
    bool saveOnClose = false;
    bool saved = false;
    void* expectedUser = nullptr;

    static Owner& of(void* user) { return *static_cast<Owner*>(user); }
    // Each callback except the error one passes through here, so a wrong user pointer is reported
    // together with the event it came with.
    void note(void* user, const char* what) {
        EXPECT_EQ(user, expectedUser) << what;
        events.push_back(what);
    }
    // The lambdas capture nothing, so everything they need is reached through the user pointer.
    // CtWave is given the address of the table, so whoever holds it has to keep it alive longer
    // than the CtWave.
    static CtWaveCallbacks table() {
        CtWaveCallbacks t;
        t.OnWaveOutOpen = [](void* u) { of(u).note(u, "out-open"); };
        t.OnWaveOutDone = [](void* u) { of(u).note(u, "out-done"); };
        t.OnWaveOutClose = [](void* u) { of(u).note(u, "out-close"); };
        t.OnWaveInOpen = [](void* u) { of(u).note(u, "in-open"); };
        // Only the number of bytes is added up; what was recorded is checked later from the file
        // or from memory.
        t.OnWaveInData = [](const std::uint8_t*, std::uint32_t n, void* u) {
            of(u).dataBytes += n;
            of(u).note(u, "in-data");
        };
        t.OnWaveInClose = [](void* u) {
            Owner& o = of(u);
            o.note(u, "in-close");
            // Saves from inside the close callback, as an owner of a recording would. CtWave has
            // to be ready for that call while it is still reporting the close.
            if (o.saveOnClose) o.saved = o.wave->Save("");
        };
        t.OnWaveError = [](void* u, const std::string& text) { of(u).errors.push_back(text); };
        return t;
    }
    std::size_t count(const std::string& what) const {
        return std::size_t(std::count(events.begin(), events.end(), what));
    }
};

class WaveDevice : public DovrinTest {
protected:
    // The host has to be set before any device is looked up. The casts give null for any other
    // kind of device, and the ASSERT then ends the set-up before a test could use them.
    void SetUp() override {
        DovrinTest::SetUp();
        host_ = createHost({"virtual"});
        setHost(host_.get());
        speaker_ = std::dynamic_pointer_cast<ClockPacedOutput>(host_->outputDevice(0));
        mic_ = std::dynamic_pointer_cast<ClockPacedInput>(host_->inputDevice(0));
        ASSERT_TRUE(speaker_ && mic_);
        callbacks_ = Owner::table();
        // CtWave keeps working with callbacks_ and owner_ by address, so both are declared before
        // wave_ and outlive it.
        wave_ = std::make_unique<CtWave>(&callbacks_);
        wave_->m_pUser = &owner_;
        owner_.expectedUser = &owner_;
        owner_.wave = wave_.get();
    }
    // CtWave goes first, while its devices still exist. Messages it left behind are then run with
    // the host in place, and the global host pointer is cleared before the object it points to is
    // destroyed.
    void TearDown() override {
        wave_.reset();
        clock_.runPending();
        setHost(nullptr);
        host_.reset();
        DovrinTest::TearDown();
    }

    // Asks the device and not CtWave, so a recording that only believes it has ended is noticed.
    bool recording() const { return mic_->openCount() > 0; }

    std::unique_ptr<Host> host_;
    std::shared_ptr<ClockPacedOutput> speaker_;
    std::shared_ptr<ClockPacedInput> mic_;
    CtWaveCallbacks callbacks_;
    Owner owner_;
    std::unique_ptr<CtWave> wave_;
};

constexpr std::uint32_t kSecond = 16000; // bytes of one second at 8000 Hz, 16 bits, mono

} // namespace

TEST_F(WaveDevice, RecordingAFedRampIsSavedFromOnWaveInClose) {
    const auto fed = ramp(3 * 8000);
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("msg1.wav");
    owner_.saveOnClose = true;
    // A limit of 0 seconds means none, so only Stop ends this recording.
    ASSERT_TRUE(wave_->RecordToFile(kWaveMapper, path, 0));
    clock_.advance(3000);
    // Buffers hold one second each, so three seconds bring three data callbacks.
    EXPECT_EQ(owner_.count("in-data"), 3u);
    EXPECT_EQ(wave_->m_nElapsed, 3);
    EXPECT_TRUE(wave_->Stop());
    // The close callback, and with it the Save, comes from a message; without this call
    // owner_.saved would still be false.
    clock_.runPending();
    EXPECT_TRUE(owner_.saved);
    EXPECT_FALSE(recording());
    EXPECT_EQ(owner_.events.front(), "in-open");
    EXPECT_EQ(owner_.events.back(), "in-close");
    EXPECT_TRUE(owner_.errors.empty());

    EXPECT_EQ(samplesOf(path), fed);
    EXPECT_EQ(soxi("-s", path), 3 * 8000);
    EXPECT_EQ(soxi("-r", path), 8000);
    EXPECT_EQ(soxi("-b", path), 16);
    EXPECT_EQ(soxi("-c", path), 1);
}

TEST_F(WaveDevice, ClearingAnUnsavedRecordingKeepsItsLength) {
    const auto fed = ramp(2 * 8000);
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("unsaved.wav");
    ASSERT_TRUE(wave_->RecordToFile(0, path, 0));
    clock_.advance(2000);
    EXPECT_TRUE(wave_->Stop());
    clock_.runPending();
    // Nothing was saved on close here, so Clear is the last chance to bring the sizes in the
    // header up to date.
    EXPECT_TRUE(wave_->Clear()); // no Save: the header must still say what the file holds
    EXPECT_EQ(soxi("-s", path), 2 * 8000);
}

TEST_F(WaveDevice, WhatEndsARecording) {
    struct Case {
        const char* name;
        std::uint32_t maxSeconds;
        bool noFile;
        bool stopRequestAt3;
        bool callbacks;
        std::int64_t stillAt;    // ms at which it still records
        std::int64_t stoppedAt;  // ms at which it has stopped, 0: only Stop ends it
        std::uint32_t seconds;   // in the file
        // Takes part in the second row: starting 900 ms into a second must not shorten the limit.
        std::int64_t wallMs = 0; // where in its second the wall clock is at the start
    } cases[] = {
        {"a 10 s limit ends with the tenth second", 10, false, false, true, 9999, 10000, 10},
        {"a 3 s limit started late in a second", 3, false, false, true, 2999, 3000, 3, 900},
        {"the stop request ends at the next buffer", 0, false, true, true, 3000, 4000, 4},
        {"no callback table stops at the first buffer", 0, false, false, false, 999, 1000, 1},
        {"without a file neither the request nor the limit ends it", 10, true, true, true, 20000, 0,
         0},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        owner.expectedUser = &owner;
        CtWaveCallbacks table = Owner::table();
        // With no table there is nobody to take the data, and the recording ends at its first
        // buffer.
        CtWave wave(c.callbacks ? &table : nullptr);
        wave.m_pUser = &owner;
        owner.wave = &wave;
        owner.saveOnClose = true;
        wave.m_bNoFile = c.noFile;
        const auto fed = ramp(15 * 8000);
        mic_->clearFeed();
        mic_->feed(fed.data(), fed.size());
        const std::string path = homePath("limit" + std::to_string(++number) + ".wav");
        // Goes to the start of the next full second and adds the row's part: from 12345 with 900
        // that is 13900. A limit counted in wall clock seconds would see its third change at
        // 16000, after only 2.1 seconds, instead of after three full ones.
        clock_.setWallMs((clock_.wallMs() / 1000 + 1) * 1000 + c.wallMs);
        const std::int64_t t0 = clock_.ticks();
        ASSERT_TRUE(wave.RecordToFile(0, path, c.maxSeconds));
        if (c.stopRequestAt3) {
            clock_.advance(3000);
            // The flag is only looked at when a buffer arrives: set at 3000 ms, it takes effect at
            // 4000 ms, and the fourth second is still in the file.
            wave.m_bStopRequest = true;
        }
        // Advances by what is left to the wanted moment, as the stop request row has already used
        // 3000 ms and needs 0 more.
        clock_.advance(t0 + c.stillAt - clock_.ticks());
        EXPECT_TRUE(recording());
        if (c.stoppedAt) {
            clock_.advance(t0 + c.stoppedAt - clock_.ticks());
            EXPECT_FALSE(recording());
            if (c.callbacks) {
                EXPECT_EQ(owner.count("in-close"), 1u);
                EXPECT_TRUE(owner.saved);
            } else {
                // Without callbacks nobody saved on close, so the test does it before reading the
                // file.
                EXPECT_TRUE(wave.Save(""));
            }
            std::vector<std::uint8_t> want(fed.begin(), fed.begin() + c.seconds * kSecond);
            EXPECT_EQ(samplesOf(path), want);
            EXPECT_EQ(wave.FileSeconds(path), c.seconds); // the length a call record takes
            if (c.maxSeconds) {
                EXPECT_EQ(wave.m_nElapsed, std::int32_t(c.seconds));
            }
        } else {
            // Twice the limit has passed and all 20 seconds were delivered, 320000 bytes. The feed
            // holds only 15 seconds, so the device goes on delivering after it has run out.
            EXPECT_EQ(owner.dataBytes, 20 * kSecond);
            EXPECT_TRUE(wave.Stop());
            clock_.runPending();
            EXPECT_FALSE(recording());
            // With m_bNoFile set, the path given to RecordToFile is not even created.
            EXPECT_FALSE(CTFile::FileExists(path));
        }
    }
}

// Buffers filled while the message loop was busy come late; the limit holds for them too,
// whether their messages or a Stop writes them.
TEST_F(WaveDevice, TheLimitHoldsForBuffersHandledLate) {
    const auto fed = ramp(8 * 8000);
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "Stop first" : "messages first");
        mic_->clearFeed();
        mic_->feed(fed.data(), fed.size());
        const std::string path = homePath(stopFirst ? "late2.wav" : "late1.wav");
        owner_.saveOnClose = true;
        // The same CtWave and Owner serve both rounds, so the flag from the first has to be taken
        // back.
        owner_.saved = false;
        ASSERT_TRUE(wave_->RecordToFile(0, path, 3));
        clock_.advance(1000);
        Signal never;
        // One buffer has been handled, and 3.5 more seconds fill the second to the fourth and half
        // of the fifth. With a limit of 3 only the second and third may still be written, so the
        // file ends at 48000 bytes although 4.5 seconds were recorded.
        clock_.waitSignal(never, 3500); // device time only: three buffers full, one half
        if (stopFirst) {
            // Stop writes the waiting buffers itself. Without it, the messages handled below do
            // that work, and both ways must give the same file.
            EXPECT_TRUE(wave_->Stop());
        }
        clock_.runPending();
        EXPECT_FALSE(recording());
        ASSERT_TRUE(owner_.saved);
        std::vector<std::uint8_t> want(fed.begin(), fed.begin() + 3 * kSecond);
        EXPECT_EQ(samplesOf(path), want);
        EXPECT_EQ(wave_->FileSeconds(path), 3u);
        EXPECT_EQ(soxi("-s", path), 3 * 8000);
    }
}

// Buffers that are full but whose messages have not been handled when Stop resets the input
// go to the file in the order they were filled, also across the end of the ring of eight.
TEST_F(WaveDevice, StopKeepsCaptureOrder) {
    const auto fed = ramp(12 * 8000);
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("order.wav");
    owner_.saveOnClose = true;
    ASSERT_TRUE(wave_->RecordToFile(0, path, 0));
    clock_.advance(6000); // six buffers handled: the ring now starts at its seventh
    ASSERT_EQ(owner_.count("in-data"), 6u);
    Signal never;
    // The waiting buffers are the seventh, the eighth and, past the end of the ring, the first,
    // with the second half full. Writing them by their place in the ring would put the first
    // before the seventh.
    clock_.waitSignal(never, 3500); // device time only: three full buffers, one half full
    EXPECT_EQ(owner_.count("in-data"), 6u);
    EXPECT_TRUE(wave_->Stop());
    clock_.runPending();
    // The buffers that Stop writes go to the file without a data callback, so the count stays at 6
    // although the file holds more.
    EXPECT_EQ(owner_.count("in-data"), 6u); // their late messages are ignored
    ASSERT_TRUE(owner_.saved);
    // Six handled seconds, three full buffers and half of one make 9.5 seconds, 152000 bytes. The
    // part of a buffer filled so far is kept too.
    std::vector<std::uint8_t> want(fed.begin(), fed.begin() + 9 * kSecond + kSecond / 2);
    EXPECT_EQ(samplesOf(path), want);
}

TEST_F(WaveDevice, AFailingWriteIsReportedAndStopsTheRecording) {
    const auto fed = ramp(6 * 8000);
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("full.wav");
    owner_.saveOnClose = true;
    ASSERT_TRUE(wave_->RecordToFile(0, path, 0));

    // The file may grow to 3.5 seconds: the fourth buffer fails half-way.
    const std::size_t header = 46;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises this signal, which would end the process by default. Ignored, it
    // turns into a plain error from the write, as on a full disk.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // 46 + 48000 + 8000 = 56046 bytes: three buffers fit and the fourth is written only in part.
    limit.rlim_cur = header + 3 * kSecond + kSecond / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    clock_.advance(5000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler belong to the whole process, so they are put back before the checks, where
    // a failed ASSERT would leave the test early.
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(recording());
    // Five seconds passed, but only the fourth buffer reports; no fifth one follows it with a
    // second error.
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_NE(owner_.errors[0].find("Wave error during CWWriteFile Reason:"), std::string::npos)
        << owner_.errors[0];
    EXPECT_EQ(owner_.count("in-close"), 1u);
    ASSERT_TRUE(owner_.saved);
    std::vector<std::uint8_t> want(fed.begin(), fed.begin() + 3 * kSecond);
    EXPECT_EQ(samplesOf(path), want);
    // The half second that did reach the disk is cut off again, so the file holds only whole
    // buffers, 48046 bytes, and its header agrees.
    EXPECT_EQ(CTFile::FileSize(path), std::int64_t(header + 3 * kSecond));
    EXPECT_EQ(soxi("-s", path), 3 * 8000);
}

// The buffers Stop writes fail like the others: reported, and the file stays whole.
TEST_F(WaveDevice, AFailingWriteOfTheLastBuffersIsReported) {
    const auto fed = ramp(6 * 8000);
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("full2.wav");
    owner_.saveOnClose = true;
    ASSERT_TRUE(wave_->RecordToFile(0, path, 0));
    clock_.advance(2000);
    Signal never;
    // Seconds three and four are now waiting, so both will be written inside Stop and not by a
    // message.
    clock_.waitSignal(never, 2000); // two more buffers full, their messages not handled

    const std::size_t header = 46;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = header + 3 * kSecond + kSecond / 2; // the fourth second fails half-way
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The third second fits and the fourth fails. Stop still returns true; the failure reaches the
    // owner as an error text only.
    EXPECT_TRUE(wave_->Stop());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // Runs after the limit is lifted, so the Save in the close callback is not the write that
    // fails.
    clock_.runPending();

    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0].rfind("Wave error during CWWriteFile Reason:", 0), 0u)
        << owner_.errors[0];
    ASSERT_TRUE(owner_.saved);
    std::vector<std::uint8_t> want(fed.begin(), fed.begin() + 3 * kSecond);
    EXPECT_EQ(samplesOf(path), want);
    EXPECT_EQ(CTFile::FileSize(path), std::int64_t(header + 3 * kSecond));
    EXPECT_EQ(soxi("-s", path), 3 * 8000);
}

// 8 bits at 11025 Hz make an odd number of bytes: the data chunk gets its pad byte.
TEST_F(WaveDevice, AnOddSizedRecordingEndsWithAPadByte) {
    // Set before RecordToFile, as rate and width decide the format that the input is opened with.
    // One second is then 11025 bytes, an odd number.
    wave_->m_nRate = 11025;
    wave_->m_nBits = 8;
    std::vector<std::uint8_t> fed(2 * 11025);
    // The values stay between 128 and 177, so none of them can be mistaken for the zero pad byte.
    for (std::size_t i = 0; i < fed.size(); ++i)
        fed[i] = std::uint8_t(128 + (i % 50));
    mic_->feed(fed.data(), fed.size());
    const std::string path = homePath("odd.wav");
    owner_.saveOnClose = true;
    ASSERT_TRUE(wave_->RecordToFile(0, path, 0));
    clock_.advance(1000);
    ASSERT_EQ(owner_.count("in-data"), 1u);
    EXPECT_TRUE(wave_->Stop());
    clock_.runPending();
    ASSERT_TRUE(owner_.saved);
    const std::string file = readFileText(path);
    ASSERT_EQ(file.size(), 46u + 11025 + 1);
    // The file has 46 + 11025 + 1 = 11072 bytes. The outer size counts the pad byte, 11064, while
    // the data chunk states 11025 without it.
    EXPECT_EQ(file.substr(4, 4), le32(std::uint32_t(file.size() - 8)));
    EXPECT_EQ(file.substr(38, 8), "data" + le32(11025));
    EXPECT_EQ(file.back(), '\0');
    EXPECT_EQ(soxi("-s", path), 11025);
    CtWave again;
    ASSERT_TRUE(again.Load(path)) << again.GetLastError();
    // Reading the file back must not take the pad byte for a sample.
    ASSERT_EQ(again.DataSize(), 11025u);
    EXPECT_TRUE(std::equal(fed.begin(), fed.begin() + 11025, again.Data()));
}

TEST_F(WaveDevice, RecordIntoMemoryEndsWithItsBuffer) {
    const auto fed = ramp(3 * 8000);
    mic_->feed(fed.data(), fed.size());
    ASSERT_TRUE(wave_->Record(0, 2));
    // One millisecond before the two seconds are full it still records; the next one ends it
    // without a Stop.
    clock_.advance(1999);
    EXPECT_TRUE(recording());
    clock_.advance(1);
    EXPECT_FALSE(recording());
    ASSERT_EQ(wave_->DataSize(), 2 * kSecond);
    EXPECT_TRUE(std::equal(fed.begin(), fed.begin() + 2 * kSecond, wave_->Data()));
    EXPECT_EQ(owner_.dataBytes, 2 * kSecond);

    // The recording plays back and saves like loaded data.
    EXPECT_TRUE(wave_->Save(homePath("memory.wav")));
    EXPECT_EQ(soxi("-s", homePath("memory.wav")), 2 * 8000);

    // Both lengths lie outside the accepted range. A refused call opens no device, but it does
    // drop the recording made before, so DataSize is 0.
    for (std::uint32_t seconds : {0u, 3601u}) {
        SCOPED_TRACE(seconds);
        owner_.errors.clear();
        EXPECT_FALSE(wave_->Record(0, seconds));
        EXPECT_FALSE(recording());
        EXPECT_EQ(wave_->DataSize(), 0u);
        ASSERT_EQ(owner_.errors.size(), 1u);
        EXPECT_NE(owner_.errors[0].find("Rnew3"), std::string::npos);
    }
}

TEST_F(WaveDevice, TheMonitorPlaysWhatIsRecorded) {
    const auto fed = ramp(2 * 8000);
    mic_->feed(fed.data(), fed.size());
    wave_->m_bNoFile = true;
    ASSERT_TRUE(wave_->RecordToFile(0, homePath("none.wav"), 0));
    // The monitor is opened while the recording already runs, and it works although no file is
    // written.
    ASSERT_TRUE(wave_->OpenOutputStream(0));
    speaker_->startCapture();
    clock_.advance(3000);
    // Each second plays on the speaker while the next is recorded.
    auto heard = speaker_->capture();
    // Each buffer is played only once it is full, so the two fed seconds are heard between 1000
    // and 3000 ms. The speaker may have taken more by then, so only the beginning is compared.
    ASSERT_GE(heard.size(), 2 * kSecond);
    EXPECT_TRUE(std::equal(fed.begin(), fed.end(), heard.begin()));
    EXPECT_TRUE(wave_->Stop());
    // Stop ends the monitor together with the recording; nothing else closes the speaker.
    EXPECT_EQ(speaker_->openCount(), 0u);
}

TEST_F(WaveDevice, PlayReportsOpenDoneAndCloseAndPlaysTheData) {
    const auto data = ramp(8000);
    writeWave(homePath("one.wav"), pcmFormat(8000, 1, 16), data);
    ASSERT_TRUE(wave_->Load(homePath("one.wav")));
    speaker_->startCapture();
    ASSERT_TRUE(wave_->Play(0));
    clock_.advance(500);
    // Positions are bytes, not samples: 500 ms at 16000 bytes a second is 8000.
    EXPECT_EQ(wave_->PlayPosition(), kSecond / 2);
    clock_.advance(500);
    EXPECT_EQ(owner_.events, (std::vector<std::string>{"out-open", "out-done", "out-close"}));
    EXPECT_EQ(speaker_->capture(), data);
    // After the end the position goes back to 0 and does not stay at the length of the data.
    EXPECT_EQ(wave_->PlayPosition(), 0u);
    EXPECT_EQ(speaker_->openCount(), 0u);

    // A new play right after another is not ended by the end of the one it stopped.
    owner_.events.clear();
    ASSERT_TRUE(wave_->Play(0));
    clock_.advance(100);
    // This stops the first play, which gives a close but no done. If the old play's late end were
    // taken for the new one's, the count below would already be 1.
    ASSERT_TRUE(wave_->Play(0));
    clock_.advance(100);
    EXPECT_EQ(owner_.count("out-done"), 0u);
    // 100 ms are 1600 bytes, counted from the start of the second play.
    EXPECT_EQ(wave_->PlayPosition(), 1600u);
    clock_.advance(900);
    EXPECT_EQ(owner_.count("out-done"), 1u);
    // One close for each of the two plays, but only the second ran to its end.
    EXPECT_EQ(owner_.count("out-close"), 2u);
}

TEST_F(WaveDevice, PlaysFromAnOffsetOrAFraction) {
    // 16002 bytes are 8001 samples, chosen so that half of them is an odd byte number.
    std::vector<std::uint8_t> data(16002);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 13);
    writeWave(homePath("odd.wav"), pcmFormat(8000, 1, 16), data);
    ASSERT_TRUE(wave_->Load(homePath("odd.wav")));

    // Offsets have to fall on a sample of two bytes, so odd ones are raised: 0.5 * 16002 = 8001
    // becomes 8002. Raising happens before the check against the end, so 16001 turns into 16002
    // and is refused. Fractions below 0 count as 0, but a negative offset is an error.
    struct Case {
        const char* name;
        bool fraction;
        double where;
        std::int64_t start; // -1: refused
    } cases[] = {
        {"half of 16002 is raised to 8002", true, 0.5, 8002},
        {"a fraction below 0 plays all", true, -3, 0},
        {"a fraction of 1 is the end", true, 1.0, -1},
        {"a fraction above 1 is the end", true, 7.5, -1},
        {"an even offset", false, 100, 100},
        {"an odd offset is raised", false, 101, 102},
        {"the last sample", false, 16000, 16000},
        {"an offset raised to the end", false, 16001, -1},
        {"an offset at the end", false, 16002, -1},
        {"a negative offset", false, -2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.errors.clear();
        speaker_->startCapture();
        bool ok = c.fraction ? wave_->PlayFromFraction(0, c.where)
                             : wave_->PlayFromOffset(0, std::int32_t(c.where));
        if (c.start < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(speaker_->openCount(), 0u);
            ASSERT_EQ(owner_.errors.size(), 1u);
            // The text names the step that failed, which differs between the two ways to start.
            EXPECT_NE(owner_.errors[0].find(c.fraction ? "PF2offset" : "PFoffset"),
                      std::string::npos);
            continue;
        }
        ASSERT_TRUE(ok);
        // Checked before the clock moves: the position counts from the start of the data and not
        // from the place where playing began.
        EXPECT_EQ(wave_->PlayPosition(), std::uint32_t(c.start));
        // The whole data takes just over 1000 ms, so 1100 is enough for any start.
        clock_.advance(1100);
        EXPECT_EQ(speaker_->capture(),
                  std::vector<std::uint8_t>(data.begin() + c.start, data.end()));
    }
}

TEST_F(WaveDevice, ALoopPlaysUntilStopped) {
    const auto data = ramp(4000); // half a second
    writeWave(homePath("loop.wav"), pcmFormat(8000, 1, 16), data);
    ASSERT_TRUE(wave_->Load(homePath("loop.wav")));
    speaker_->startCapture();
    ASSERT_TRUE(wave_->Play(0, true));
    // Three and a half rounds of 8000 bytes, 28000 in all. The device takes data in periods, so
    // between 24000 and 28000 bytes may have been heard.
    clock_.advance(1750);
    EXPECT_EQ(owner_.count("out-done"), 0u);
    auto heard = speaker_->capture();
    ASSERT_GE(heard.size(), 3 * data.size()); // up to the device's last period
    ASSERT_LE(heard.size(), 3 * data.size() + data.size() / 2);
    // The index is wrapped at the data's length, so a gap or a doubled byte where one round meets
    // the next fails here.
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], data[i % data.size()]) << i;
    EXPECT_TRUE(wave_->Stop());
    clock_.runPending();
    // Going round does not count as done; the single one comes from Stop.
    EXPECT_EQ(owner_.count("out-done"), 1u);
    EXPECT_EQ(owner_.count("out-close"), 1u);
    EXPECT_EQ(speaker_->openCount(), 0u);
}

TEST_F(WaveDevice, PlayFileAndWaitBlocksForTheLengthWithoutDispatching) {
    const auto data = ramp(2 * 8000);
    writeWave(homePath("two.wav"), pcmFormat(8000, 1, 16), data);
    int stuck = host_->addOutputDevice(std::make_shared<StuckOutput>());

    struct Case {
        const char* name;
        int device;
        // The wait for the hanging device gives up one second after the file's own two.
        std::int64_t ms;
    } cases[] = {{"a device that plays", 0, 2000}, {"a device that never finishes", stuck, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.events.clear();
        speaker_->startCapture();
        bool timerRan = false;
        // Due in the middle of the wait. That it has not run afterwards shows that no messages
        // were handled in the meantime, so an owner cannot be called back while it waits.
        clock_.schedule(100, [&] { timerRan = true; });
        const std::int64_t t0 = clock_.ticks();
        EXPECT_TRUE(wave_->PlayFileAndWait(homePath("two.wav"), c.device));
        EXPECT_EQ(clock_.ticks() - t0, c.ms);
        EXPECT_FALSE(timerRan);
        EXPECT_TRUE(owner_.events.empty());
        if (c.device == 0) {
            EXPECT_EQ(speaker_->capture(), data);
        }
        clock_.runPending();
        EXPECT_TRUE(timerRan);
        EXPECT_TRUE(owner_.events.empty()); // the signal took the device's events
    }
    EXPECT_EQ(speaker_->openCount(), 0u);
}

TEST_F(WaveDevice, PlayToneMakesTheSineAndSaysWhenTheWriteFails) {
    struct Case {
        std::int16_t bits;
        std::vector<int> first; // the first three samples
    } cases[] = {{16, {0, 23169, 32767}}, {8, {127, 216, 254}}};
    // At 8000 samples a second a 1000 Hz tone moves on 45 degrees per sample, so the first three
    // are 0, the peak times 0.7071, and the peak. 32767 * 0.7071 is 23169.6, cut to 23169. Eight
    // bit samples lie around 127: 127 + 89.8 is cut to 216, and the top is 254.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        wave_->m_nBits = c.bits;
        speaker_->startCapture();
        const std::int64_t t0 = clock_.ticks();
        ASSERT_TRUE(wave_->PlayTone(0, 1000, 1000));
        // PlayTone returns only when the tone is over, so the clock has moved by its full length.
        EXPECT_EQ(clock_.ticks() - t0, 1000);
        auto heard = speaker_->capture();
        const std::size_t width = std::size_t(c.bits / 8);
        // One second is 8000 samples, each of one or two bytes.
        ASSERT_EQ(heard.size(), 8000 * width);
        EXPECT_EQ(speaker_->captureFormat().bitsPerSample, c.bits);
        for (std::size_t k = 0; k < c.first.size(); ++k) {
            int v;
            if (c.bits == 16) {
                std::int16_t s;
                std::memcpy(&s, &heard[2 * k], 2);
                v = s;
            } else {
                v = heard[k];
            }
            EXPECT_EQ(v, c.first[k]) << k;
        }
    }
    // The last row left the width at 8 bits.
    wave_->m_nBits = 16;
    speaker_->failOperation(AudioOp::Write, kAudioError);
    EXPECT_FALSE(wave_->PlayTone(0, 1000, 200));
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0],
              "Wave error during PBwaveoutopen Reason:Error writing to sound card!");
    // The write fails after the device was opened, so the failing path has to close it again.
    EXPECT_EQ(speaker_->openCount(), 0u);
}

TEST_F(WaveDevice, DeviceNamesIdsAndUsableDevices) {
    PacedDeviceOptions wide;
    wide.name = "Line 44k";
    wide.formatFlags = kFormat4M16 | kFormat4S16;
    PacedDeviceOptions narrow;
    narrow.name = "Line 8k";
    narrow.formats = {pcmFormat(8000, 1, 16)};
    const int w = host_->addOutputDevice(std::make_shared<ClockPacedOutput>(wide));
    const int n = host_->addOutputDevice(std::make_shared<ClockPacedOutput>(narrow));
    // Inputs are numbered apart from outputs: the same name is number 1 here and n among the
    // outputs.
    EXPECT_EQ(host_->addInputDevice(std::make_shared<ClockPacedInput>(narrow)), 1);
    EXPECT_EQ(CtWave::OutputDeviceCount(), 3u);
    EXPECT_EQ(CtWave::InputDeviceCount(), 2u);

    struct Case {
        const char* name;
        int output; // OutputDeviceId
        int input;  // InputDeviceId
    } cases[] = {
        {"Default (recommended)", -1, -1},
        {"Virtual Speaker", 0, -1},
        {"Virtual Microphone", -1, 0},
        {"Line 44k", w, -1},
        {"Line 8k", n, 1},
        {"line 8k", -1, -1},
        {"Line", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CtWave::OutputDeviceId(c.name), c.output) << c.name;
        EXPECT_EQ(CtWave::InputDeviceId(c.name), c.input) << c.name;
    }
    EXPECT_EQ(CtWave::OutputDeviceName(w), "Line 44k");
    EXPECT_EQ(CtWave::InputDeviceName(1), "Line 8k");
    // A number without a device gives this text, so a caller that shows names needs no check of
    // its own.
    EXPECT_EQ(CtWave::OutputDeviceName(17), "Error");
    EXPECT_TRUE(CtWave::OutputDeviceUsable(w));
    // The narrow device offers 8000 Hz only and is refused both as output and as input, although
    // the tests above record at that very rate.
    EXPECT_FALSE(CtWave::OutputDeviceUsable(n));
    EXPECT_FALSE(CtWave::InputDeviceUsable(1));
    EXPECT_TRUE(CtWave::InputDeviceUsable(0));
    EXPECT_FALSE(CtWave::OutputDeviceUsable(17));
    // Set last, since from here on the speaker's properties cannot be read, and such a device does
    // not count as usable.
    speaker_->failOperation(AudioOp::Caps, kAudioError);
    EXPECT_FALSE(CtWave::OutputDeviceUsable(0));
}

TEST_F(WaveDevice, FailedStartsLeaveNoDeviceOpen) {
    struct Case {
        const char* name;
        AudioOp op;
        const char* step;
    } cases[] = {
        {"query", AudioOp::Query, "R2waveInOpen1"},
        {"open", AudioOp::Open, "R2waveInOpen2"},
        {"add", AudioOp::AddBuffer, "R2AddBuffer"},
        {"start", AudioOp::Start, "R2waveInStart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.errors.clear();
        mic_->failOperation(c.op, kAudioNoMemory);
        EXPECT_FALSE(wave_->RecordToFile(0, homePath("fail.wav"), 0));
        // Lifts the failure before the messages run, so closing the device is not disturbed by it
        // and the next row starts clean.
        mic_->clearFailures();
        clock_.runPending();
        EXPECT_FALSE(recording());
        // One failure gives one message, even if tidying up takes several more calls.
        ASSERT_EQ(owner_.errors.size(), 1u);
        EXPECT_EQ(owner_.errors[0], std::string("Wave error during ") + c.step +
                                        " Reason:" + audioErrorText(kAudioNoMemory));
        // A start that fails leaves no empty record file behind.
        EXPECT_FALSE(CTFile::FileExists(homePath("fail.wav")));
    }
    // A record file that cannot be made.
    owner_.errors.clear();
    // Here the devices work and the file is the obstacle: its folder does not exist. The
    // microphone has to be closed all the same.
    EXPECT_FALSE(wave_->RecordToFile(0, homePath("no/such/folder.wav"), 0));
    clock_.runPending();
    EXPECT_FALSE(recording());
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_NE(owner_.errors[0].find("R2CreateFile"), std::string::npos);

    // Playing: the write fails after the open.
    writeWave(homePath("p.wav"), pcmFormat(8000, 1, 16), ramp(800));
    ASSERT_TRUE(wave_->Load(homePath("p.wav")));
    owner_.errors.clear();
    // Loading came first and succeeded, so the only thing left to fail is handing the data to the
    // opened speaker.
    speaker_->failOperation(AudioOp::Write, kAudioNoMemory);
    EXPECT_FALSE(wave_->Play(0));
    clock_.runPending();
    EXPECT_EQ(speaker_->openCount(), 0u);
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_NE(owner_.errors[0].find("PwaveOurWrite"), std::string::npos);
}
