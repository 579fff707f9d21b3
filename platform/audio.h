#pragma once

// The audio device layer in place of the wave-audio functions: one id space per direction for
// the PC's devices and the lines' voice devices, opens that convert a format a device lacks,
// queued buffers with done events, and the waits and message targets that callers without Qt
// need. Everything a caller uses is reached through one object per process, host(); the
// interface is free of Qt, so a library that links no Qt works from the object it is handed.
//
// Shape: open (optionally only a query, optionally mapped) with a message target or a signal for
// the events; prepare, write or add buffers, start inputs, ask the position, reset and close. An
// open posts its open message, each finished buffer a done (output) or data (input) message with
// the buffer, and the close a close message; a signal is set on each of these instead.

#include "platform/msgtarget.h"
#include "platform/signal.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Result codes, numbered as wave-audio callers know them.
enum AudioResult : int {
    kAudioOk = 0,
    kAudioError = 1,
    kAudioBadDeviceId = 2,
    kAudioAllocated = 4,
    kAudioInvalidHandle = 5,
    kAudioNoDriver = 6,
    kAudioNoMemory = 7,
    kAudioInvalidParam = 11,
    kAudioBadFormat = 32,
    kAudioStillPlaying = 33,
    kAudioUnprepared = 34,
};

// Messages posted to a target. wParam is the handle; lParam the WaveBuffer* for done and data
// messages, else 0.
inline constexpr unsigned kMsgWaveOutOpen = 955;
inline constexpr unsigned kMsgWaveOutClose = 956;
inline constexpr unsigned kMsgWaveOutDone = 957;
inline constexpr unsigned kMsgWaveInOpen = 958;
inline constexpr unsigned kMsgWaveInClose = 959;
inline constexpr unsigned kMsgWaveInData = 960;

// The device id that means "the default device, converting as needed".
inline constexpr int kWaveMapper = -1;

// DeviceCaps::formats: rate (11.025, 22.05, 44.1, 48 kHz), mono/stereo, 8/16 bits.
enum AudioFormatFlags : std::uint32_t {
    kFormat1M08 = 0x0001,
    kFormat1S08 = 0x0002,
    kFormat1M16 = 0x0004,
    kFormat1S16 = 0x0008,
    kFormat2M08 = 0x0010,
    kFormat2S08 = 0x0020,
    kFormat2M16 = 0x0040,
    kFormat2S16 = 0x0080,
    kFormat4M08 = 0x0100,
    kFormat4S08 = 0x0200,
    kFormat4M16 = 0x0400, // 44.1 kHz mono 16-bit: what the settings lists ask of a device
    kFormat4S16 = 0x0800,
    kFormat48M08 = 0x1000,
    kFormat48S08 = 0x2000,
    kFormat48M16 = 0x4000,
    kFormat48S16 = 0x8000,
};

inline constexpr std::uint16_t kFormatTagPcm = 1;

// The format record, byte for byte as wave files store it.
#pragma pack(push, 1)
struct WaveFormatEx {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(offsetof(WaveFormatEx, samplesPerSec) == 4);
static_assert(offsetof(WaveFormatEx, blockAlign) == 12);
static_assert(offsetof(WaveFormatEx, extraSize) == 16);

// A PCM format: block align = channels × bits / 8, bytes per second = block align × rate.
inline WaveFormatEx pcmFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
    WaveFormatEx f;
    f.formatTag = kFormatTagPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

inline bool sameFormat(const WaveFormatEx& a, const WaveFormatEx& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels &&
           a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample &&
           a.blockAlign == b.blockAlign;
}

// WaveBuffer::flags.
enum AudioBufferFlags : std::uint32_t {
    kBufferDone = 0x01,
    kBufferPrepared = 0x02,
    kBufferBeginLoop = 0x04, // first buffer of a block played `loops` times
    kBufferEndLoop = 0x08,   // last buffer of that block
    kBufferInQueue = 0x10,
};
inline constexpr std::uint32_t kLoopForever = 0xFFFFFFFF;

// One buffer handed to a device. The caller owns it and its bytes until it comes back done.
struct WaveBuffer {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::atomic<std::uint32_t> bytesRecorded{0}; // inputs: bytes filled
    std::uintptr_t user = 0;
    std::atomic<std::uint32_t> flags{0};
    std::uint32_t loops = 0;                // with kBufferBeginLoop: times to play, 0 = once
    std::atomic<std::uint64_t> sequence{0}; // completion number, rising per host

    bool done() const { return (flags.load() & kBufferDone) != 0; }
};

struct DeviceCaps {
    std::string name;          // stable product name, never containing "Default"
    std::uint32_t formats = 0; // AudioFormatFlags
    std::uint16_t channels = 0;
};

// Where the events of an open go: messages to a target, or a signal that is set.
struct AudioCallback {
    TargetId target = 0;
    Signal* signal = nullptr;

    static AudioCallback toTarget(TargetId t) { return {t, nullptr}; }
    static AudioCallback toSignal(Signal& s) { return {0, &s}; }
};

enum AudioOpenFlags : unsigned {
    kOpenQuery = 0x1,  // only ask whether the open would succeed
    kOpenMapped = 0x4, // convert formats the device lacks
};

// An open device; 0 is none.
using AudioHandle = std::uint64_t;

// -------------------------------------------------------------------------------------------
// The device side: what a backend (PortAudio, the virtual devices, a modem's lines) provides.

enum class AudioOp {
    Caps,
    Query,
    Open,
    Prepare,
    Unprepare,
    Write,
    AddBuffer,
    Start,
    Position,
    Reset,
    Close,
};
inline constexpr std::size_t kAudioOpCount = 11;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    virtual DeviceCaps caps() const = 0;
    // Formats the device takes as they are.
    virtual bool supports(const WaveFormatEx& format) const = 0;
    // Its own format that a format it lacks is converted into.
    virtual WaveFormatEx closest(const WaveFormatEx& wanted) const = 0;

    // For tests: the next `times` calls of the operation on this device fail with the code
    // (a negative count: until cleared).
    void failOperation(AudioOp op, int code, int times = 1) {
        std::lock_guard lock(failMutex_);
        failures_[static_cast<std::size_t>(op)] = {code, times};
    }
    void clearFailures() {
        std::lock_guard lock(failMutex_);
        failures_ = {};
    }
    // The code an injected failure gives the operation now, else 0.
    int injectedFailure(AudioOp op) {
        std::lock_guard lock(failMutex_);
        auto& f = failures_[static_cast<std::size_t>(op)];
        if (f.times == 0 || f.code == 0) return 0;
        if (f.times > 0) --f.times;
        return f.code;
    }

private:
    struct Failure {
        int code = 0;
        int times = 0;
    };
    std::mutex failMutex_;
    std::array<Failure, kAudioOpCount> failures_{};
};

// One open of a device, made by the device. Its destructor stops it: once it returns, the feed
// is never called again.
class DeviceStream {
public:
    virtual ~DeviceStream() = default;
    // Inputs: capturing begins.
    virtual int start() = 0;
    // Outputs: ends the current run and drops audio on its way to the device. Inputs: hands
    // over what was captured up to now, then capturing ends.
    virtual void stop() = 0;
    // Outputs: buffers were queued.
    virtual void kick() = 0;
    // Does what is due up to now (a paced device catches up with the clock).
    virtual void sync() = 0;
};

// The layer's side of an open output, called by the device (on its own thread).
class OutputFeed {
public:
    // Copies up to `frames` frames of queued audio in the device's format; fewer when the queue
    // ran dry.
    virtual std::size_t pull(std::uint8_t* dst, std::size_t frames) = 0;
    // Every frame pulled so far, up to this total since the open, has been played.
    virtual void played(std::uint64_t totalFrames) = 0;
    // Frames before the buffer being played ends; 0 when nothing is left to pull.
    virtual std::size_t framesToBoundary() = 0;

protected:
    ~OutputFeed() = default;
};

// The layer's side of an open input.
class InputFeed {
public:
    // Frames captured in the device's format.
    virtual void push(const std::uint8_t* frames, std::size_t count) = 0;
    // Frames until the buffer being filled is full; 0 when no buffer is queued.
    virtual std::size_t framesToBoundary() = 0;

protected:
    ~InputFeed() = default;
};

class OutputDevice : public AudioDevice {
public:
    // Opens the device in one of its own formats; the stream pulls from the feed until it is
    // destroyed.
    virtual int open(const WaveFormatEx& format, OutputFeed& feed,
                     std::unique_ptr<DeviceStream>& stream) = 0;
};

class InputDevice : public AudioDevice {
public:
    virtual int open(const WaveFormatEx& format, InputFeed& feed,
                     std::unique_ptr<DeviceStream>& stream) = 0;
};

// -------------------------------------------------------------------------------------------
// Sample conversion.

enum class ConvertQuality { Fast, Good };

class SampleConverter {
public:
    virtual ~SampleConverter() = default;
    virtual const WaveFormatEx& from() const = 0;
    virtual const WaveFormatEx& to() const = 0;
    // Appends the conversion of the whole frames in the bytes (a partial frame at the end is
    // ignored). The rate converter keeps some frames back until more come or flush().
    virtual void convert(const std::uint8_t* in, std::size_t bytes,
                         std::vector<std::uint8_t>& out) = 0;
    // Appends what is held back and starts afresh.
    virtual void flush(std::vector<std::uint8_t>& out) = 0;
    // Drops what is held back.
    virtual void reset() = 0;
    // Output frames the input so far will still give (more input or flush() brings them):
    // where the end of the input so far lies in the output stream.
    virtual std::size_t heldFrames() const { return 0; }
};

// PCM of 8 or 16 bits, 1 or 2 channels, 1 to 192 kHz, with a consistent block align.
bool convertibleFormat(const WaveFormatEx& format);
// A converter between two convertible formats (rate through libsoxr, 8/16 bits,
// mono/stereo); null when either is not convertible.
std::unique_ptr<SampleConverter> createConverter(const WaveFormatEx& from, const WaveFormatEx& to,
                                                 ConvertQuality quality = ConvertQuality::Fast);

// Our own text for a result code, at most 255 characters.
std::string audioErrorText(int code);

// -------------------------------------------------------------------------------------------
// The process's object.

class Host {
public:
    virtual ~Host() = default;

    // Devices. Ids count per direction from 0 in registration order and are never reused: the
    // PC's devices first, then what is added (line devices). kWaveMapper names the default PC
    // device for caps and device look-ups.
    virtual unsigned outputDeviceCount() const = 0;
    virtual unsigned inputDeviceCount() const = 0;
    virtual int outputCaps(int id, DeviceCaps& caps) = 0;
    virtual int inputCaps(int id, DeviceCaps& caps) = 0;
    virtual std::shared_ptr<OutputDevice> outputDevice(int id) const = 0;
    virtual std::shared_ptr<InputDevice> inputDevice(int id) const = 0;
    // Registers a device and returns its id.
    virtual int addOutputDevice(std::shared_ptr<OutputDevice> device) = 0;
    virtual int addInputDevice(std::shared_ptr<InputDevice> device) = 0;

    // Outputs. Positions and buffer lengths are in the caller's format.
    virtual int openOutput(AudioHandle* handle, int deviceId, const WaveFormatEx& format,
                           const AudioCallback& callback, unsigned flags) = 0;
    virtual int prepareOutput(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int unprepareOutput(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int write(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int outputPosition(AudioHandle handle, std::uint32_t* bytes) = 0;
    // Every queued buffer is done when it returns (their done messages are posted).
    virtual int resetOutput(AudioHandle handle) = 0;
    // kAudioStillPlaying while buffers are queued.
    virtual int closeOutput(AudioHandle handle) = 0;

    // Inputs.
    virtual int openInput(AudioHandle* handle, int deviceId, const WaveFormatEx& format,
                          const AudioCallback& callback, unsigned flags) = 0;
    virtual int prepareInput(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int unprepareInput(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int addBuffer(AudioHandle handle, WaveBuffer* buffer) = 0;
    virtual int start(AudioHandle handle) = 0;
    // Stops capturing; every queued buffer is done when it returns, the one being filled with
    // what it holds.
    virtual int resetInput(AudioHandle handle) = 0;
    virtual int closeInput(AudioHandle handle) = 0;

    virtual std::string errorText(int code) const = 0;

    // The gain of the outputs whose events go to the target (1 plays the sound as it is, 0.5
    // halves every sample, 0 is silence): those open now, from their next block on, and those
    // opened later, until it is set back to 1. kAudioInvalidParam for no target or a gain
    // below 0.
    virtual int setOutputGain(TargetId target, double gain) {
        (void)target;
        (void)gain;
        return kAudioError;
    }

    // What else a caller without Qt needs: message targets, time, waits, conversion.
    virtual MessageTargets& targets() = 0;
    virtual std::int64_t ticks() = 0;
    virtual void sleep(std::int64_t ms) = 0;
    virtual bool waitSignal(Signal& signal, std::int64_t ms) = 0;
    virtual void waitDispatching(std::int64_t ms) = 0;
    virtual std::unique_ptr<SampleConverter>
    createConverter(const WaveFormatEx& from, const WaveFormatEx& to, ConvertQuality quality) = 0;
};

// The process's object: the one installed with setHost, else the process's own (made on first
// use, with the backend that $DOVRIN_AUDIO names).
Host& host();
// Installs a host for the process (tests); nullptr restores the process's own.
void setHost(Host* host);

struct HostOptions {
    // "virtual": only the virtual PC devices; "portaudio": PortAudio, with the virtual devices
    // in place of a direction it finds no device for. Empty: $DOVRIN_AUDIO, else "portaudio".
    std::string backend;
};
std::unique_ptr<Host> createHost(const HostOptions& options = {});

// Where the layer's diagnostics go (the debug log). Lines written before a sink is set are kept
// (the last few) and handed to it when it is set. Safe from any thread.
void setAudioLog(std::function<void(const std::string&)> sink);
void audioLog(const std::string& line);

} // namespace platform
