#pragma once

// A thin object over one mixer device: find the speaker line (or one of its sources) and read or
// set its volume in percent. The device is the ALSA simple mixer: mixer 0 is ALSA's "default"
// control (the sound server's volume on a desktop), mixer N from 1 up is the card "hw:N-1".
// Tests put an in-memory mixer in its place (FoundationHooks::mixer).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Result codes, numbered as mixer callers know them, and the class's own "not open".
enum MixerResult : int {
    kMixerNoError = 0,
    kMixerError = 1,
    kMixerBadDeviceId = 2,
    kMixerInvalidHandle = 5,
    kMixerNoDriver = 6,
    kMixerInvalidFlag = 10,
    kMixerInvalidParam = 11,
    kMixerInvalidLine = 1024,
    kMixerInvalidControl = 1025,
    kMixerInactive = -16,
};

// Component types of lines: destinations 0 to 8, sources from 0x1000.
enum MixerComponentType : std::uint32_t {
    kMixerDestinationUndefined = 0,
    kMixerDestinationDigital = 1,
    kMixerDestinationLine = 2,
    kMixerDestinationMonitor = 3,
    kMixerDestinationSpeakers = 4,
    kMixerDestinationHeadphones = 5,
    kMixerDestinationTelephone = 6,
    kMixerDestinationWaveIn = 7,
    kMixerDestinationVoiceIn = 8,
    kMixerSourceUndefined = 0x1000,
    kMixerSourceDigital = 0x1001,
    kMixerSourceLine = 0x1002,
    kMixerSourceMicrophone = 0x1003,
    kMixerSourceSynthesizer = 0x1004,
    kMixerSourceCompactDisc = 0x1005,
    kMixerSourceTelephone = 0x1006,
    kMixerSourcePcSpeaker = 0x1007,
    kMixerSourceWaveOut = 0x1008,
    kMixerSourceAuxiliary = 0x1009,
    kMixerSourceAnalog = 0x100A,
};

// One line of a mixer device.
struct MixerLineInfo {
    std::uint32_t lineId = 0;
    std::uint32_t channels = 0;
    std::uint32_t connections = 0; // sources of a destination
    std::uint32_t componentType = 0;
    std::string name;
};

// The volume control of a line. A uniform control has one value for all channels.
struct MixerVolumeInfo {
    std::uint32_t controlId = 0;
    bool uniform = false;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
};

// An open mixer device. Every call answers a MixerResult.
class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    virtual int destination(std::uint32_t componentType, MixerLineInfo& line) = 0;
    virtual int source(std::uint32_t destinationLineId, std::uint32_t index,
                       MixerLineInfo& line) = 0;
    virtual int volumeControl(std::uint32_t lineId, MixerVolumeInfo& control) = 0;
    // `count` values: one for a uniform control, else one per channel.
    virtual int getValues(std::uint32_t controlId, std::uint32_t count,
                          std::vector<std::int64_t>& values) = 0;
    virtual int setValues(std::uint32_t controlId, const std::vector<std::int64_t>& values) = 0;
};

// The ALSA mixer, which CMixer opens unless FoundationHooks::mixer is filled.
int OpenAlsaMixer(int mixerId, std::unique_ptr<MixerDevice>& device);

// The mixer in memory: destinations with their sources, each with an optional volume control.
class MemoryMixerDevice : public MixerDevice {
public:
    struct Line {
        std::string name;
        std::uint32_t componentType = kMixerDestinationSpeakers;
        std::uint32_t channels = 2;
        bool hasVolume = true;
        bool uniform = false;
        std::int64_t minimum = 0;
        std::int64_t maximum = 65535;
        std::vector<std::int64_t> values; // one per channel (one for a uniform control)
    };
    // The shared state, which outlives the device so that a test can look at it.
    struct State {
        std::map<std::uint32_t, Line> lines;
        std::map<std::uint32_t, std::vector<std::uint32_t>> sources; // by destination
        int writes = 0;
        int failWrites = 0; // a code that every write answers, 0 for none
        std::function<void()> onWrite;
    };

    explicit MemoryMixerDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Adds a destination or a source of one; the new line's id.
    static std::uint32_t AddDestination(State& state, Line line);
    static std::uint32_t AddSource(State& state, std::uint32_t destination, Line line);

    int destination(std::uint32_t componentType, MixerLineInfo& line) override;
    int source(std::uint32_t destinationLineId, std::uint32_t index, MixerLineInfo& line) override;
    int volumeControl(std::uint32_t lineId, MixerVolumeInfo& control) override;
    int getValues(std::uint32_t controlId, std::uint32_t count,
                  std::vector<std::int64_t>& values) override;
    int setValues(std::uint32_t controlId, const std::vector<std::int64_t>& values) override;

private:
    MixerLineInfo info(std::uint32_t id) const;
    std::shared_ptr<State> state_;
};

// What CMixer::FindLine found.
struct CMixerLine {
    std::uint32_t lineId = 0;
    std::uint32_t channels = 0;
    bool found = false;
};

class CMixer {
public:
    explicit CMixer(int mixerId = 0);
    ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // True at once when open; else opens the device and keeps the result.
    bool Open(int mixerId);
    // Keeps the code and its text; true only for 0.
    bool SetError(int code);
    // The destination line of the component type, or among its sources the last whose name
    // holds sourceName (case ignored), else the first of sourceType (-1: any type does not
    // count). The line found stays: a later call starts from it.
    CMixerLine FindLine(std::uint32_t destinationType, const char* sourceName = nullptr,
                        int sourceType = -1);
    // The volume in percent: -1 when the control's range is empty, 0 when the line has none.
    int GetVolume(std::uint32_t lineId, std::uint32_t channels);
    // Sets percent (0..100) on every channel; with more than one channel the balance
    // (-100..100) lowers the first channel (positive) or the last (negative).
    bool SetVolume(int percent, int balance, std::uint32_t lineId, std::uint32_t channels);

    bool IsOpen() const { return m_bOpen; }
    int LastVolume() const { return m_nLastVolume; }
    int ErrorCode() const { return m_nError; }
    const std::string& ErrorText() const { return m_szError; }

private:
    // The line's volume control and its current values.
    bool readControl(std::uint32_t lineId, std::uint32_t channels, MixerVolumeInfo& control,
                     std::vector<std::int64_t>& values);

    bool m_bOpen = false;
    int m_nLastVolume = -1;
    std::uint32_t m_nLineId = 0;
    std::uint32_t m_nChannels = 0;
    bool m_bFound = false;
    std::unique_ptr<MixerDevice> m_hMixer;
    int m_nMixerId = 0;
    std::string m_szError; // at most 255 bytes
    int m_nError = 0;
};
