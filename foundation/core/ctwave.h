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

public:
    // When set, every reported error is also shown in a box over this window.
    void* m_hErrorWindow = nullptr;
};
