#pragma once

// Devices that run at the pace of the process clock: the virtual PC devices that stand in when
// there is no sound card (and in every test), and the base of a line's voice devices. They run
// on the clock's device timers: in production on its device thread, on a test clock inside
// advance() and every wait, so a test hears exactly what was played at exactly the virtual time.

#include "platform/audio.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct PacedDeviceOptions {
    std::string name;
    // The formats taken as they are; empty: every PCM format of 8 to 48 kHz, 8 or 16 bits, mono
    // or stereo.
    std::vector<WaveFormatEx> formats;
    // The format flags its caps report.
    std::uint32_t formatFlags = 0;
    std::uint16_t channels = 2;
    // Opens at one time; 0: any number.
    unsigned maxOpens = 0;
    // Longest time between two runs of the device while it plays or records.
    std::int64_t periodMs = 20;
};

class ClockPacedOutput : public OutputDevice {
public:
    explicit ClockPacedOutput(PacedDeviceOptions options);

    DeviceCaps caps() const override;
    bool supports(const WaveFormatEx& format) const override;
    WaveFormatEx closest(const WaveFormatEx& wanted) const override;
    int open(const WaveFormatEx& format, OutputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override;

    // Keeps what is played from now on (in the format of the open that plays it).
    void startCapture();
    void stopCapture();
    std::vector<std::uint8_t> capture() const;
    WaveFormatEx captureFormat() const;

    // The far end of a line: every block as it is played, on the device thread.
    using Listener = std::function<void(const std::uint8_t* bytes, std::size_t count,
                                        const WaveFormatEx& format)>;
    void setListener(Listener listener);

    unsigned openCount() const;

private:
    friend class PacedOutStream;
    void played(const std::uint8_t* bytes, std::size_t count, const WaveFormatEx& format);
    void closed();

    const PacedDeviceOptions options_;
    mutable std::mutex mutex_;
    bool capturing_ = false;
    std::vector<std::uint8_t> capture_;
    WaveFormatEx captureFormat_{};
    Listener listener_;
    unsigned opens_ = 0;
};

class ClockPacedInput : public InputDevice {
public:
    explicit ClockPacedInput(PacedDeviceOptions options);

    DeviceCaps caps() const override;
    bool supports(const WaveFormatEx& format) const override;
    WaveFormatEx closest(const WaveFormatEx& wanted) const override;
    int open(const WaveFormatEx& format, InputFeed& feed,
             std::unique_ptr<DeviceStream>& stream) override;

    // Bytes to record next, in the format the device is opened with; silence after them.
    void feed(const void* bytes, std::size_t count);
    void clearFeed();
    std::size_t fedBytesPending() const;
    // A wave file that each start records once while nothing fed is waiting.
    // Empty: $DOVRIN_VIRTUAL_MIC.
    void setSourceFile(std::string path);

    unsigned openCount() const;

private:
    friend class PacedInStream;
    void produce(std::uint8_t* dst, std::size_t bytes, const WaveFormatEx& format);
    void started(const WaveFormatEx& format);
    void closed();

    const PacedDeviceOptions options_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> fed_;
    std::string sourceFile_;
    unsigned opens_ = 0;
};

// The stand-ins for the PC's devices: "Virtual Speaker" and "Virtual Microphone".
std::shared_ptr<ClockPacedOutput> makeVirtualSpeaker();
std::shared_ptr<ClockPacedInput> makeVirtualMicrophone();

// The samples of a PCM wave file converted to the format; empty when it cannot be read.
std::vector<std::uint8_t> readWaveSamples(const std::string& path, const WaveFormatEx& format);

} // namespace platform
