#pragma once

// The fixture of the wave window tests: the window fixture on the virtual PC devices, whose
// speaker keeps what is played and whose microphone records what a test feeds it, and wave
// files of known samples.

#include "foundation/core/ctwave.h"
#include "foundation/testsupport/guitest.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class WaveWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        speaker_ = std::dynamic_pointer_cast<platform::ClockPacedOutput>(host_->outputDevice(0));
        mic_ = std::dynamic_pointer_cast<platform::ClockPacedInput>(host_->inputDevice(0));
        ASSERT_TRUE(speaker_ && mic_);
    }
    void TearDown() override {
        GuiTest::TearDown();
        speaker_.reset();
        mic_.reset();
        platform::setHost(nullptr);
        host_.reset();
    }

    // Samples 1, 8, 15, ...: every sample tells where it stands.
    static std::vector<std::int16_t> ramp(std::size_t samples) {
        std::vector<std::int16_t> v(samples);
        for (std::size_t i = 0; i < samples; ++i)
            v[i] = std::int16_t(i * 7 + 1);
        return v;
    }
    static std::vector<std::int16_t> sine(std::size_t samples, int peak) {
        std::vector<std::int16_t> v(samples);
        for (std::size_t i = 0; i < samples; ++i)
            v[i] = std::int16_t(peak * std::sin(2 * 3.14159265358979 * 440.0 * double(i) / 8000));
        return v;
    }
    static std::string le32(std::uint32_t v) {
        return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    }
    // A canonical 8000 Hz 16-bit mono wave file.
    static void writeWave(const std::string& path, const std::vector<std::int16_t>& samples) {
        const platform::WaveFormatEx f = platform::pcmFormat(8000, 1, 16);
        std::string fmt(16, '\0');
        std::memcpy(fmt.data(), &f, 16);
        std::string body(samples.size() * 2, '\0');
        std::memcpy(body.data(), samples.data(), body.size());
        writeFileText(path, "RIFF" + le32(std::uint32_t(36 + body.size())) + "WAVE" + "fmt " +
                                le32(16) + fmt + "data" + le32(std::uint32_t(body.size())) + body);
    }
    // The samples of the data chunk, as our own header reader finds it.
    static std::vector<std::int16_t> samplesOf(const std::string& path) {
        const std::uint32_t offset = CtWave().ReadFileHeader(path, nullptr, nullptr);
        const std::string file = readFileText(path);
        if (offset < 8 || offset > file.size()) return {};
        std::uint32_t size;
        std::memcpy(&size, file.data() + offset - 4, 4);
        size = std::min<std::uint32_t>(size, std::uint32_t(file.size() - offset));
        std::vector<std::int16_t> v(size / 2);
        std::memcpy(v.data(), file.data() + offset, v.size() * 2);
        return v;
    }
    static std::vector<std::int16_t> asSamples(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::int16_t> v(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), v.size() * 2);
        return v;
    }

    std::unique_ptr<platform::Host> host_;
    std::shared_ptr<platform::ClockPacedOutput> speaker_;
    std::shared_ptr<platform::ClockPacedInput> mic_;
};
