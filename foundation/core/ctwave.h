#pragma once

// The one wave-audio object of the suite: wave files in memory and on disk (load, save, the
// header reader, play length, cutting, normalising, conversion for the MP3 encoder) and, over the
// audio device layer, playing and recording with the owner's callbacks.

#include "foundation/core/invisiblewindow.h"
#include "platform/audio.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTFile;

// The owner's events; a null slot is an event the owner does not want.
struct CtWaveCallbacks {
    void (*OnWaveOutOpen)(void* user) = nullptr;
    void (*OnWaveOutDone)(void* user) = nullptr; // called after the object has stopped
    void (*OnWaveOutClose)(void* user) = nullptr;
    void (*OnWaveInOpen)(void* user) = nullptr;
    void (*OnWaveInData)(const std::uint8_t* bytes, std::uint32_t count, void* user) = nullptr;
    void (*OnWaveInClose)(void* user) = nullptr;
    void (*OnWaveError)(void* user, const std::string& text) = nullptr;
};

class CtWave final : public InvisibleWindowSink {
public:
    explicit CtWave(CtWaveCallbacks* callbacks = nullptr);
    ~CtWave();
    CtWave(const CtWave&) = delete;
    CtWave& operator=(const CtWave&) = delete;

    // Stops, then frees the format, the data and the record file.
    bool Clear();
    const std::string& GetLastError() const { return m_szError; }
    // "Wave error during <step> Reason:<text>"; without a text, the device layer's text for the
    // code. Shown in a box when m_hErrorWindow is set, and given to OnWaveError.
    void ReportError(int code, const std::string& step, const std::string& text = {});

    // Files.
    bool Load(const std::string& path);
    bool Save(const std::string& path);
    // The offset of the first sample, 0 when the file cannot be opened or is not RIFF/WAVE.
    std::uint32_t ReadFileHeader(const std::string& path, platform::WaveFormatEx* format,
                                 std::uint32_t* seconds);
    std::uint32_t FileSeconds(const std::string& path);
    // Keeps the first `seconds` seconds; a negative count takes that many off the end.
    bool TruncateFile(const std::string& path, int seconds);
    // Cuts the silence at the end so that keepMs of it stay after the last sample at or above
    // the threshold (16-bit scale): 1 done (or nothing to cut), 0 the file holds no such sample,
    // -1 it cannot be read or written.
    int TrimSilentTail(const std::string& path, std::int32_t threshold, std::uint32_t keepMs);
    double NormalizeFactor(const std::string& path);
    // 1 scaled, 0 not needed, -1 the file cannot be read or written.
    int ScaleFile(const std::string& path, double gain);
    int NormalizeFile(const std::string& path);
    // A 16-bit mono 32000 Hz copy for the MP3 encoder.
    bool ConvertTo32kHz(const std::string& source, const std::string& target);
    // The canonical 44-byte header at the start of an open file.
    bool WriteFileHeader(CTFile& file, const platform::WaveFormatEx& format,
                         std::uint32_t dataSize);
    // The record file's header with the bytes written so far.
    bool WriteHeader();

    // Devices (ends playing and recording; false only when the input cannot be closed).
    bool Stop();
    void CloseOutputStream();

    // Device lists. A name that holds "Default" is the mapper (-1).
    static unsigned OutputDeviceCount();
    static unsigned InputDeviceCount();
    static std::string OutputDeviceName(int device); // "Error" when the caps cannot be read
    static std::string InputDeviceName(int device);
    static int OutputDeviceId(const std::string& name);
    static int InputDeviceId(const std::string& name);
    // The device takes 44.1 kHz mono 16-bit.
    static bool OutputDeviceUsable(int device);
    static bool InputDeviceUsable(int device);

    // Playing the data in memory, asynchronously; with loop it repeats until stopped.
    bool Play(int device, bool loop = false);
    // From a byte of the data; false when it is not inside the data.
    bool PlayFromOffset(int device, std::int32_t offset);
    // From a part (0..1) of the data.
    bool PlayFromFraction(int device, double fraction);
    // Bytes played plus the start offset; 0 when nothing plays.
    std::uint32_t PlayPosition();
    // Load and play, returning when it ends (at most its length plus a second).
    bool PlayFileAndWait(const std::string& path, int device);
    // A sine tone on that device (opened directly), returning when it ends.
    bool PlayTone(int device, int frequency, int milliseconds);

    // Recording into a new wave file (or, with m_bNoFile, only to OnWaveInData) in eight
    // one-second buffers; maxSeconds 0 means no limit, else the file holds at most that many
    // seconds of sound. Finished with Save.
    bool RecordToFile(int device, const std::string& path, std::uint32_t maxSeconds);
    // Recording into one memory buffer of 1 to 3600 seconds.
    bool Record(int device, std::uint32_t seconds);

    // The monitor output: recorded buffers are also played on it.
    bool OpenOutputStream(int device);
    bool WriteOutputStream(const std::uint8_t* bytes, std::uint32_t count);

    // The devices' messages (955 to 960); everything else goes to the default procedure.
    std::intptr_t OnWindowMessage(platform::TargetId window, unsigned message,
                                  std::uintptr_t wParam, std::intptr_t lParam) override;

    // The data in memory.
    const std::uint8_t* Data() const { return m_pData; }
    std::uint32_t DataSize() const { return m_nRecordedSize; }
    const std::uint8_t* FormatBlock() const { return m_pFormat.get(); }
    std::uint32_t FormatSize() const { return m_nFormatSize; }
    platform::TargetId WindowHandle() const { return m_Window.Handle(); }

private:
    struct RecordBuffer {
        platform::WaveBuffer header;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    void freeRecordBuffers();
    void freeData();

    enum class PlayKind { Whole, Offset, Fraction };
    bool startPlay(PlayKind kind, int device, bool loop, double where);
    bool startRecording(bool toFile, int device, const std::string& path, std::uint32_t seconds);
    void onWaveInData(std::uintptr_t handle, platform::WaveBuffer* header);
    bool writeRecorded(const std::uint8_t* bytes, std::uint32_t count);
    // The bytes before the first sample of the record file.
    std::uint32_t recordHeaderSize() const;
    // The time limit counts the sound in the file: of count bytes, those that still fit it.
    std::uint32_t withinLimit(std::uint32_t count) const;
    bool limitReached() const;

    CtWaveCallbacks* m_pCallbacks = nullptr;
    std::unique_ptr<CTFile> m_pRecordFile;
    std::unique_ptr<platform::WaveBuffer> m_pWaveHdr;
    std::unique_ptr<platform::WaveBuffer> m_pStreamHdr;
    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_nRecordedSize = 0;
    std::uint32_t m_nTotalWritten = 0;
    // Allocated to at least a whole format record, so a short "fmt " chunk reads as zeros.
    std::unique_ptr<std::uint8_t[]> m_pFormat;
    std::uint32_t m_nFormatSize = 0;
    platform::AudioHandle m_hWaveIn = 0;
    platform::AudioHandle m_hWaveOut = 0;
    std::int32_t m_nStartOffset = 0;
    bool m_bInStop = false;
    InvisibleWindow m_Window;
    bool m_bOwnsData = false;

public:
    void* m_pUser = nullptr;

private:
    bool m_bMonitor = false;

public:
    bool m_bStopRequest = false;
    bool m_bNoFile = false;

private:
    bool m_bInputStopped = false;
    std::string m_szError; // at most 511 bytes

public:
    std::uint32_t m_nMaxSeconds = 0;
    std::int32_t m_nElapsed = 0;
    std::uint16_t m_nRate = 8000;
    std::int16_t m_nChannels = 1;
    std::int16_t m_nBits = 16;

private:
    std::int64_t m_tStart = 0;
    platform::AudioHandle m_hStreamOut = 0;
    platform::WaveFormatEx m_StreamFormat{};
    std::array<std::unique_ptr<RecordBuffer>, 8> m_RecordHdr;
    // The monitor's own copy of a block: the record buffer is refilled while it plays.
    std::vector<std::uint8_t> m_StreamBytes;

public:
    // When set, every reported error is also shown in a box over this window.
    void* m_hErrorWindow = nullptr;
};
