// The line engine on a voice modem on a serial port (the emulator): whole calls through the
// engine and the line's voice devices, the modem's capabilities as the setup's checks see them,
// and the provider set's line list. The serial side runs in real time, on the real clock.

#include "telephony/ctapi.h"

#include "foundation/core/ctwave.h"
#include "platform/clock.h"
#include "platform/tapi/modememulator.h"
#include "platform/tapi/providerset.h"
#include "platform/tapi/serialmodem.h"
#include "platform/tapi/simmodem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace platform::tapi;

namespace {

// Samples at 8000 a second, so 8 per millisecond: 2000 ms gives 16000. The peak of 9000 is well
// inside 16 bits.
std::vector<std::int16_t> tone(double hz, int ms) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(ms) * 8);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int16_t>(
            std::lround(9000 * std::sin(2 * std::numbers::pi * hz * double(i) / 8000)));
    return v;
}

// Writes the plain 44-byte header by hand, so the input does not depend on the wave code under
// test. `put` appends the low n bytes of a value, lowest first.
void writeWave(const std::string& path, const std::vector<std::int16_t>& samples) {
    auto put = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(v >> (8 * i));
    };
    std::string s = "RIFF";
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own eight bytes: the 44-byte header less 8 is 36, plus the
    // data.
    put(s, 36 + bytes, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, 1, 2);
    put(s, 1, 2);
    put(s, 8000, 4);
    // Bytes a second: 8000 samples of 2 bytes.
    put(s, 16000, 4);
    put(s, 2, 2);
    put(s, 16, 2);
    s += "data";
    put(s, bytes, 4);
    s.append(reinterpret_cast<const char*>(samples.data()), bytes);
    std::ofstream(path, std::ios::binary) << s;
}

// Looks for the data tag instead of assuming a fixed header length, then takes everything after
// the tag and its size field. A file without one gives an empty vector, which the comparison
// reports as missing sound.
std::vector<std::int16_t> readWave(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = s.find("data");
    if (at == std::string::npos || s.size() < at + 8) return {};
    std::vector<std::int16_t> v((s.size() - at - 8) / 2);
    std::memcpy(v.data(), s.data() + at + 8, v.size() * 2);
    return v;
}

// The audio without its silence. A busy machine makes the paced line late: its devices then fill
// in silence and the audio comes after it, so where the audio lies and how much silence is
// between tell nothing. What was sent must all be there, once, in its order, and nothing else.
std::vector<std::int16_t> sound(const std::vector<std::int16_t>& v) {
    // A tone's own zero crossings go as well. That does no harm as long as both sides are
    // filtered: a second of 1 kHz has 8000 samples, every fourth is zero, and 6000 remain.
    std::vector<std::int16_t> s;
    std::copy_if(v.begin(), v.end(), std::back_inserter(s), [](std::int16_t x) { return x != 0; });
    return s;
}

// The samples as the line carries them: 8-bit linear keeps the high byte.
std::vector<std::int16_t> onTheLine(std::vector<std::int16_t> v, bool linear16) {
    // The shift rounds down: 1000 becomes 3 * 256 = 768, and -1 becomes -256, not 0.
    if (!linear16)
        for (auto& x : v)
            x = static_cast<std::int16_t>((x >> 8) * 256);
    return v;
}

// Empty when `heard` holds the sound of `sent` and nothing more; else how it differs.
std::string soundDiffers(const std::vector<std::int16_t>& sent,
                         const std::vector<std::int16_t>& heard) {
    const auto a = sound(sent);
    const auto b = sound(heard);
    // Stops at the first difference or at the end of the shorter side, so both iterators at their
    // ends means equal. If one side is only a beginning of the other, the position reported is the
    // shorter length.
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() && y == b.end()) return {};
    return std::to_string(b.size()) + " samples of sound where " + std::to_string(a.size()) +
           " were sent, differing from sample " + std::to_string(x - a.begin());
}

// Waits for a condition while events are dispatched; a plain sleep would keep the engine's
// callbacks from running. The condition is tested before the deadline, so one that came true
// during the last wait still counts.
bool pump(const std::function<bool()>& pred, int ms = 10000) {
    auto end = platform::clock().ticks() + ms;
    while (!pred()) {
        if (platform::clock().ticks() > end) return false;
        platform::clock().waitDispatching(5);
    }
    return true;
}

class SerialEngine : public ::testing::Test {
protected:
    // Puts the real clock back, since the emulator and the modem work in real time.
    void SetUp() override { platform::setClock(nullptr); }
    void TearDown() override {
        // Taken down from the top: the engine holds a plain pointer to its provider, and the modem
        // talks to the emulator's port. The short dispatch lets events already queued run out
        // before the emulator goes.
        tapi.reset();
        modem.reset();
        platform::clock().waitDispatching(20);
        emulator.reset();
    }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    void make(ModemEmulatorOptions options = {}) {
        // The emulator comes first because it provides the port at the path the modem is
        // configured with.
        emulator = std::make_unique<ModemEmulator>(path("ttyACM0"), options);
        SerialModemConfig c;
        c.device = path("ttyACM0");
        c.resetString = "ATZ";
        c.replyTimeoutMs = 1000;
        modem = std::make_unique<SerialModem>(c);
        engine(modem.get());
    }
    // Can be called again to put the engine on another provider; the earlier engine is then
    // destroyed.
    void engine(LineProvider* p) {
        tapi = std::make_unique<CTAPI>(p);
        // The callbacks are plain functions, so the fixture comes back through the user pointer.
        // The text is copied into a string and need not outlive the call.
        callbacks.OnLineEvent = [](int code, const char* text, void* user) {
            static_cast<SerialEngine*>(user)->events.push_back({code, text});
        };
        callbacks.OnCallerID = [](int, const char* name, const char* number, void* user) {
            static_cast<SerialEngine*>(user)->callerIds.push_back({name, number});
        };
        tapi->m_pUser = this;
        tapi->m_pCallbacks = &callbacks;
    }
    std::size_t count(int code) const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [code](const auto& e) { return e.first == code; }));
    }
    bool had(int code, const std::string& text) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& e) { return e.first == code && e.second == text; });
    }

    QTemporaryDir dir;
    std::unique_ptr<ModemEmulator> emulator;
    std::unique_ptr<SerialModem> modem;
    std::unique_ptr<CTAPI> tapi;
    // Declared after the engine and so destroyed before it. The engine points here, which is why
    // TearDown has to reset it explicitly.
    CTAPICallbacks callbacks;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::pair<std::string, std::string>> callerIds;
};

struct CallCase {
    const char* name;
    bool linear16;
    bool duplex;
};

class SerialModemCall : public SerialEngine, public ::testing::WithParamInterface<CallCase> {};

TEST_P(SerialModemCall, AWholeCallThroughTheEngineAndTheLinesDevices) {
    const CallCase c = GetParam();
    ModemEmulatorOptions o;
    o.linear16 = c.linear16;
    o.duplex = c.duplex;
    make(o);
    ASSERT_EQ(0, tapi->InitLine());
    ASSERT_EQ(0, tapi->OpenLine(0));
    emulator->ring();
    ASSERT_TRUE(pump([&] { return count(kEvRing) == 1; }));
    emulator->callerId("5551234", "ALICE");
    // Gives the caller's details time to arrive between the first and the second ring.
    platform::clock().waitDispatching(300);
    emulator->ring();
    ASSERT_TRUE(pump([&] { return count(kEvRing) == 2; }));
    ASSERT_TRUE(pump([&] { return !callerIds.empty(); }));
    EXPECT_EQ("ALICE", callerIds.back().first);
    EXPECT_EQ("5551234", callerIds.back().second);

    ASSERT_GT(tapi->Answer(), 0);
    ASSERT_TRUE(pump([&] { return count(kEvConnected) > 0; }));
    // Being connected is not enough: the greeting can only be carried once the modem's audio
    // stream runs.
    ASSERT_TRUE(pump([&] { return emulator->streaming(); }));
    tapi->MonitorDigits(true);

    // A one-second 1 kHz greeting on the line's output reaches the modem, every sample of it.
    CtWaveCallbacks played;
    played.OnWaveOutDone = [](void* user) { *static_cast<bool*>(user) = true; };
    bool greetingDone = false;
    CtWave greeting(&played);
    greeting.m_pUser = &greetingDone;
    writeWave(path("greeting.wav"), tone(1000, 1000));
    ASSERT_TRUE(greeting.Load(path("greeting.wav")));
    ASSERT_TRUE(greeting.Play(tapi->GetDeviceID("wave/out")));
    ASSERT_TRUE(pump([&] { return greetingDone; }));
    const auto greetingSent = onTheLine(tone(1000, 1000), c.linear16);
    // The wave device may report its end before the last samples have come through the port, so
    // the amount received decides. Waiting for \"at least\" lets surplus sound through to the
    // exact check below.
    ASSERT_TRUE(pump([&] {
        return sound(emulator->received()).size() >= sound(greetingSent).size();
    })) << soundDiffers(greetingSent, emulator->received());
    EXPECT_EQ("", soundDiffers(greetingSent, emulator->received()));

    emulator->sendDle('1');
    emulator->sendDle('2');
    // The digits arrive in order, so once \"2\" is there \"1\" can be checked without waiting.
    ASSERT_TRUE(pump([&] { return had(kEvDigit, "2"); }));
    EXPECT_TRUE(had(kEvDigit, "1"));

    // Two seconds of 600 Hz from the caller, recorded on the line's input.
    if (!c.duplex) {
        // A half-duplex modem has to turn back from sending to receiving first; audio from the
        // caller before that would be lost.
        ASSERT_TRUE(pump([&] { return emulator->commands().back() == "AT+VRX"; }));
    }
    // What the recording has taken so far, buffer by buffer.
    CtWaveCallbacks taking;
    taking.OnWaveInData = [](const std::uint8_t* bytes, std::uint32_t count, void* user) {
        auto& taken = *static_cast<std::vector<std::int16_t>*>(user);
        const std::size_t at = taken.size();
        // The count is in bytes, two to a sample. The buffer may not be aligned for 16-bit access,
        // hence the memcpy.
        taken.resize(at + count / 2);
        std::memcpy(taken.data() + at, bytes, count / 2 * 2);
    };
    std::vector<std::int16_t> taken;
    CtWave message(&taking);
    message.m_pUser = &taken;
    // Recording starts before the caller speaks, or the first samples would be missing.
    ASSERT_TRUE(message.RecordToFile(tapi->GetDeviceID("wave/in"), path("message.wav"), 0));
    const auto callerSent = onTheLine(tone(600, 2000), c.linear16);
    emulator->sendAudio(tone(600, 2000));
    // Watches the buffers as they come in, because a late line makes any fixed recording time
    // unreliable.
    ASSERT_TRUE(pump([&] { return sound(taken).size() >= sound(callerSent).size(); }));
    ASSERT_TRUE(message.Stop());
    ASSERT_TRUE(message.Save(path("message.wav")));
    EXPECT_EQ("", soundDiffers(callerSent, readWave(path("message.wav"))));

    emulator->hangUp('b');
    ASSERT_TRUE(pump([&] { return count(kEvDisconnected) > 0; }));
    // The test never tells the engine to drop the call: going on hook and ending the stream must
    // follow from the caller's hang-up alone.
    ASSERT_TRUE(pump([&] { return !emulator->offHook() && !emulator->streaming(); }));
    for (const char* cmd : {"ATZ", "AT+FCLASS=8", "AT+VLS=1", "AT+VLS=0"})
        EXPECT_TRUE(emulator->saw(cmd)) << cmd;
    // Full duplex uses one command for both directions, half duplex a separate one for each.
    EXPECT_TRUE(emulator->saw(c.duplex ? "AT+VTR" : "AT+VRX"));
    if (!c.duplex) {
        EXPECT_TRUE(emulator->saw("AT+VTX"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SerialModemCall,
                         ::testing::Values(CallCase{"Linear8", false, true},
                                           CallCase{"Linear16", true, true},
                                           CallCase{"HalfDuplex16", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class SerialModemCaps : public SerialEngine {};

TEST_F(SerialModemCaps, WhatTheModemListsIsWhatTheSetupSees) {
    struct Case {
        const char* name;
        bool voice;
        bool speakerphone;
    };
    for (const Case& c : {Case{"voice", true, false}, Case{"data only", false, false},
                          Case{"speakerphone", true, true}}) {
        SCOPED_TRACE(c.name);
        // make() would replace the emulator first, while the previous modem and engine still stood
        // on it, so they are taken down here in order.
        tapi.reset();
        modem.reset();
        emulator.reset();
        ModemEmulatorOptions o;
        o.voice = c.voice;
        o.speakerphone = c.speakerphone;
        make(o);
        ASSERT_EQ(0, tapi->InitLine());
        tapi->InitPhone();
        const int device = tapi->FindModem("Voice Modem (" + path("ttyACM0") + ")");
        ASSERT_EQ(0, device);
        ASSERT_EQ(0, tapi->OpenLine(device));
        EXPECT_EQ(c.voice, tapi->IsVoiceModem(device));
        // Wanted even from the data-only modem: a wave device alone does not make it a voice
        // modem.
        EXPECT_GE(tapi->GetDeviceID("wave/in"), 0);
        EXPECT_EQ(c.speakerphone, tapi->GetDeviceID("tapi/phone") >= 0);
        // A modem that does not list voice must never be switched to the voice class.
        EXPECT_EQ(c.voice, emulator->saw("AT+FCLASS=8"));
    }
}

TEST_F(SerialModemCaps, AnOutgoingNumberWithACommandInItNeverReachesTheModem) {
    make();
    ASSERT_EQ(0, tapi->InitLine());
    ASSERT_EQ(0, tapi->OpenLine(0));
    platform::tapi::LineHandle line = tapi->LineHandle();
    // A carriage return ends a command line, so the rest of the second number would run as a
    // command of its own; the first tries the same with a semicolon.
    for (const char* number : {"5551234;ATH1", "555\rAT&F"}) {
        platform::tapi::CallHandle call = 0;
        EXPECT_EQ(LINEERR_INVALADDRESS, modem->lineMakeCall(line, &call, number, 0, nullptr));
    }
    // Nothing is expected to happen, so the port gets time to show anything that was sent after
    // all.
    platform::clock().waitDispatching(100);
    EXPECT_TRUE(emulator->dialled().empty());
}

class ProviderSetEngine : public SerialEngine {};

TEST_F(ProviderSetEngine, TheSetupListsBothLinesAndFindsEach) {
    make();
    SimModem sim;
    ProviderSet set({{modem.get(), SerialModem::kHandleBase, 0x80000000u},
                     {&sim, 0, SerialModem::kHandleBase}});
    // Replaces the engine that make() set up on the serial modem alone.
    engine(&set);
    const auto& names = tapi->ModemNames();
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("Voice Modem (" + path("ttyACM0") + ")", names[0]);
    EXPECT_EQ("Simulated Voice Modem", names[1]);
    EXPECT_EQ(0, tapi->FindModem(names[0]));
    EXPECT_EQ(1, tapi->FindModem("Simulated Voice Modem"));
    // The serial line is found by name while its device is unplugged.
    emulator->unplug();
    EXPECT_EQ(0, tapi->FindModem(names[0]));
    // Being listed does not mean being usable: opening fails for the unplugged line and still
    // works for the other.
    EXPECT_NE(0, tapi->OpenLine(0));
    EXPECT_EQ(0, tapi->OpenLine(1));
    tapi.reset(); // before the set goes
}

} // namespace
