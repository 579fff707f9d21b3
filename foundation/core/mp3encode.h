#pragma once

// The MP3 encoder thread: encodes a 32000 Hz 16-bit mono wave file into an MP3 file with the
// outside encoder library, loaded at run time and driven through the encoder interface's five
// calls (here an adapter over LAME). It reports progress, errors and the end to its owner on
// the UI thread, and frees itself when it ends.

#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Clock;
}

// The configuration of an encoder stream, byte for byte as the encoder interface takes it.
#pragma pack(push, 1)
struct MP3EncoderConfig {
    std::uint32_t kind = 0; // 0: MP3
    std::uint32_t sampleRate = 32000;
    std::uint8_t mode = 3; // mono
    std::uint16_t bitrate = 64;
    std::uint32_t privateBit = 0;
    std::uint32_t crc = 0;
    std::uint32_t copyright = 0;
    std::uint32_t original = 0;
};
#pragma pack(pop)
static_assert(sizeof(MP3EncoderConfig) == 27);
static_assert(offsetof(MP3EncoderConfig, mode) == 8);
static_assert(offsetof(MP3EncoderConfig, bitrate) == 9);
static_assert(offsetof(MP3EncoderConfig, privateBit) == 11);

class TMP3Encode : public QThread {
public:
    // Report codes: progress (value = percent done), error (text), done.
    enum ReportCode : int { kReportProgress = 1, kReportError = 2, kReportDone = 3 };
    using ReportCallback = void (*)(int code, int value, const std::string& text, void* user);

    // Made suspended; Start runs it.
    TMP3Encode();
    ~TMP3Encode() override;

    // Set before Start.
    std::atomic<int> Bitrate{64}; // kbit/s
    std::string InputPath;        // a 32000 Hz 16-bit mono PCM wave file
    std::string OutputPath;       // made anew
    void* User = nullptr;
    ReportCallback OnReport = nullptr;
    // Reports reach OnReport, on the UI thread, only while the owner keeps this alive.
    std::weak_ptr<void> ReportOwner;
    // The input is a temporary file of the owner's: removed when the thread ends.
    bool TemporaryInput = false;
    // Frees itself when it ends (the object then goes with the UI thread's next turn).
    bool FreeOnTerminate = true;

    // Set by the owner: the encoding ends after the current chunk and reports nothing.
    std::atomic<int> Abort{0};
    // Set while the library is loaded and encoding.
    std::atomic<int> Busy{0};
    // The last error, for the owner.
    std::string ErrorText;

    // Starts the thread; Running() is true from here until it has done its work.
    void Start();
    bool Running() const { return running_.load(); }

    // The encoding itself, with the library loaded; true on success.
    bool Encode();

    // The encoder library's file name (tests name a missing one).
    static void SetLibraryName(const std::string& name);
    static std::string LibraryName();

protected:
    // Execute: loads the library, encodes, frees the library and reports.
    void run() override;

private:
    void report(int code, int value, const std::string& text);

    void* m_hLibrary = nullptr;
    std::atomic<bool> running_{false};
    platform::Clock* clock_ = nullptr;
};
