#pragma once

// The audio of one telephone line as programs use it: the line's voice devices (one wave-out,
// one wave-in, 8000 Hz 16-bit mono, registered in the audio layer's id space after the PC's
// devices) and the duplex media channel of its call, which a fax session runs T.30 over. All of
// it sits on the line's media port.
//
// While a call carries audio the devices move with the line's 20 ms frames: a play goes out
// from the first frame after it was queued, sample for sample, and a recording holds what the
// far end sent, time-aligned with the clock from the moment it started. Without a call an output
// runs on at the clock's pace into nothing and an input records silence, so plays finish and
// recordings go on when a call ends. Either way buffers finish on the clock's device timers,
// never waiting for the UI thread.

#include "platform/audio.h"
#include "platform/signal.h"
#include "platform/tapi/mediaport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::tapi {

class LineAudio;
class FaxModemLink;

// The call's audio for a fax session: what the line hears, frame by frame, and what is to be
// sent into it. Valid for one call; once that call stops carrying audio the channel is closed
// for good. Safe from any thread.
class MediaChannel {
public:
    static constexpr std::size_t kFrameSamples = MediaPort::kFrameSamples;

    explicit MediaChannel(std::uint64_t callSerial) : serial_(callSerial) {}

    bool isOpen() const;
    std::uint64_t callSerial() const { return serial_; }

    // The oldest frame heard and not yet read (kFrameSamples samples); false when none waits.
    bool readFrame(std::int16_t* frame);
    std::size_t framesWaiting() const;
    // Queues audio to send into the line after what is queued already.
    void write(const std::int16_t* samples, std::size_t count);
    std::size_t samplesToSend() const;
    // Set when a frame arrives and when the channel closes.
    Signal& signal() { return signal_; }
    // On a line whose modem does the fax itself (Class 1): its data path, which the session
    // drives instead of the audio. Null on an audio line.
    std::shared_ptr<FaxModemLink> faxModem() const;
    void setFaxModem(std::shared_ptr<FaxModemLink> link);

    // --- The line's side ---------------------------------------------------------------------
    void heard(const std::int16_t* frame);
    // Adds what is queued to send into the frame; the count of samples it gave.
    std::size_t mixInto(std::int16_t* frame, std::size_t count);
    void close();

private:
    const std::uint64_t serial_;
    mutable std::mutex mutex_;
    bool open_ = true;
    std::deque<std::int16_t> heard_;
    std::deque<std::int16_t> send_;
    Signal signal_;
    std::shared_ptr<FaxModemLink> faxModem_;
};

class LineAudio {
public:
    // Hooks itself onto the port and registers the line's two devices with the process's audio
    // layer, named after the line.
    static std::shared_ptr<LineAudio> create(std::shared_ptr<MediaPort> port,
                                             const std::string& lineName);
    ~LineAudio();
    LineAudio(const LineAudio&) = delete;
    LineAudio& operator=(const LineAudio&) = delete;

    int outputDeviceId() const { return outputId_; }
    int inputDeviceId() const { return inputId_; }

    // The channel of the call the line carries now; null without one.
    std::shared_ptr<MediaChannel> openChannel();

    // Called with each channel openChannel makes, before it is handed out (the line's modem may
    // give it a fax data path). Must not call back into this object.
    void setChannelHook(std::function<void(MediaChannel&)> hook);

    // Called on the media thread each time the far end's fax calling tone (CNG) begins to be
    // heard, with the serial of the call.
    void setFaxToneHandler(std::function<void(std::uint64_t callSerial)> handler);

    // Lets go of the port (its line is going away): the devices then run as without a call.
    void detach();

    // The state the devices share with the port's hooks (internal).
    struct Impl;

private:
    LineAudio() = default;

    std::shared_ptr<Impl> d;
    int outputId_ = -1;
    int inputId_ = -1;
};

// Whether the process's audio layer's output (input) device of that id is a line's voice
// device; those never stand for a PC device.
bool isLineOutputDevice(int id);
bool isLineInputDevice(int id);

// Comm handles: the number lineGetID gives for "comm/datamodem" names a line's media channel.
void registerCommHandle(std::uint32_t handle, const std::shared_ptr<LineAudio>& line);
void unregisterCommHandle(std::uint32_t handle, const LineAudio* line);
// The media channel of the call on the line the handle names; null when there is none.
std::shared_ptr<MediaChannel> openMediaChannel(std::uint32_t commHandle);

} // namespace platform::tapi
