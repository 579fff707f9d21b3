/*
 * Streams a wave file through LAME on a worker thread and writes the result as an MP3 file. Start
 * marks the object as running and launches the thread. There, run loads the library, lets Encode
 * do the work, unloads it and posts the outcome. Encode checks the input before it creates the
 * output, then repeats read, encode and write, and ends with flush, tag frame and close, in that
 * order. Callbacks go through the platform clock's post, and the library name is shared by all
 * encoders under a mutex.
 */
#include "foundation/core/mp3encode.h"

#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

#include <dlfcn.h>
#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// Guards g_libraryName, which a worker thread may read while another thread sets it.
std::mutex g_nameMutex;
std::string g_libraryName = "libmp3lame.so.0";

// LAME's quality setting for every stream: 5 is its good balance of speed and quality.
constexpr int kLameQuality = 5;
// Samples handed to the encoder at a time: eight MPEG frames of mono audio.
constexpr std::uint32_t kSamplesPerChunk = 1152 * 8;

// The five calls of the encoder interface over LAME. Every call answers 0 for success.
class BladeEncoder {
public:
    // Finds LAME's entry points in the loaded library; false when any is missing.
    bool Bind(void* library) {
        // Takes the pointer member by reference, so one lambda fills members of different function
        // types. decltype(fn) is then a reference type, and the reference has to be stripped
        // before the cast. The && chain stops at the first name that is not found, leaving the
        // later pointers null, so nothing else may be called after a false.
        auto find = [library](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            return fn != nullptr;
        };
        return find(init_, "lame_init") && find(inRate_, "lame_set_in_samplerate") &&
               find(outRate_, "lame_set_out_samplerate") &&
               find(channels_, "lame_set_num_channels") && find(mode_, "lame_set_mode") &&
               find(bitrate_, "lame_set_brate") && find(vbr_, "lame_set_VBR") &&
               find(quality_, "lame_set_quality") && find(tag_, "lame_set_bWriteVbrTag") &&
               find(params_, "lame_init_params") && find(encode_, "lame_encode_buffer") &&
               find(flush_, "lame_encode_flush") && find(close_, "lame_close") &&
               find(version_, "get_lame_version") && find(lametag_, "lame_get_lametag_frame");
    }

    int beVersion(std::string& version) {
        const char* v = version_();
        version = v ? v : "";
        return 0;
    }

    // On success the caller owns the stream and must end it with beCloseStream. On failure nothing
    // is left open and the three output arguments keep their values.
    int beInitStream(const MP3EncoderConfig& config, std::uint32_t& samples,
                     std::uint32_t& bufferSize, lame_t& stream) {
        // Only kind 0 in mono is served. Other values are refused before LAME allocates anything.
        if (config.kind != 0 || config.mode != 3) return 1;
        lame_t gf = init_();
        if (!gf) return 1;
        // Input and output rates are set alike, so LAME does not resample. The results are
        // gathered with |= and tested once below, because each failure has the same answer: close
        // and return 1.
        int rc = inRate_(gf, int(config.sampleRate));
        rc |= outRate_(gf, int(config.sampleRate));
        rc |= channels_(gf, 1);
        rc |= mode_(gf, MONO);
        rc |= vbr_(gf, vbr_off);
        rc |= bitrate_(gf, config.bitrate);
        rc |= quality_(gf, kLameQuality);
        // The stream starts with room for the tag frame that beInfoTag fills in at the end, so
        // that players know the exact length (the encoder's delay and padding).
        rc |= tag_(gf, 1);
        if (rc != 0 || params_(gf) < 0) {
            close_(gf);
            return 1;
        }
        samples = kSamplesPerChunk;
        // For 9216 samples this is 11520 + 7200 = 18720 bytes. The same buffer later takes the
        // flush, which LAME wants to have at least 7200 bytes.
        bufferSize = kSamplesPerChunk * 5 / 4 + 7200; // LAME's worst case
        stream = gf;
        return 0;
    }

    // The count is in bytes of 16-bit samples.
    int beEncodeChunk(lame_t stream, std::uint32_t bytes, const std::int16_t* in, std::uint8_t* out,
                      std::uint32_t outSize, std::uint32_t& produced) {
        // LAME's call has a left and a right input, and a mono stream passes the same samples for
        // both. The byte count is halved to samples, so an odd last byte is dropped: 7 bytes give
        // 3 samples.
        int n = encode_(stream, in, in, int(bytes / 2), out, int(outSize));
        if (n < 0) return 1;
        // Zero is a normal result: LAME holds samples back until it can complete a frame.
        produced = std::uint32_t(n);
        return 0;
    }

    int beDeinitStream(lame_t stream, std::uint8_t* out, std::uint32_t outSize,
                       std::uint32_t& produced) {
        // Writes out what LAME still holds but leaves the stream open, since beInfoTag needs its
        // final statistics and beCloseStream has to free it.
        int n = flush_(stream, out, int(outSize));
        if (n < 0) return 1;
        produced = std::uint32_t(n);
        return 0;
    }

    // The tag frame that goes over the first frame of the stream once it is complete.
    int beInfoTag(lame_t stream, std::vector<std::uint8_t>& frame) {
        // With no buffer the call only tells the size needed. An empty frame therefore means that
        // there is no tag, and that counts as success.
        std::size_t n = lametag_(stream, nullptr, 0);
        frame.resize(n);
        if (n == 0) return 0;
        if (lametag_(stream, frame.data(), frame.size()) != n) return 1;
        return 0;
    }

    int beCloseStream(lame_t stream) { return close_(stream) == 0 ? 0 : 1; }

private:
    // The types are taken from LAME's own header, so a changed signature shows up when compiling.
    // Inside decltype the functions are only named, which creates no link-time dependency on the
    // library.
    decltype(&lame_init) init_ = nullptr;
    decltype(&lame_set_in_samplerate) inRate_ = nullptr;
    decltype(&lame_set_out_samplerate) outRate_ = nullptr;
    decltype(&lame_set_num_channels) channels_ = nullptr;
    decltype(&lame_set_mode) mode_ = nullptr;
    decltype(&lame_set_brate) bitrate_ = nullptr;
    decltype(&lame_set_VBR) vbr_ = nullptr;
    decltype(&lame_set_quality) quality_ = nullptr;
    decltype(&lame_set_bWriteVbrTag) tag_ = nullptr;
    decltype(&lame_init_params) params_ = nullptr;
    decltype(&lame_encode_buffer) encode_ = nullptr;
    decltype(&lame_encode_flush) flush_ = nullptr;
    decltype(&lame_close) close_ = nullptr;
    decltype(&get_lame_version) version_ = nullptr;
    decltype(&lame_get_lametag_frame) lametag_ = nullptr;
};

// Repeats short reads until count bytes are there. A result below count means the end of the file,
// and -1 a failed read, even if some bytes had already arrived.
std::int64_t readFull(CTFile& f, void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::int64_t n = f.Read(p + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

// Zero bytes succeed without touching the file, which covers chunks for which the encoder produced
// nothing. A partial write counts as a failure.
bool writeAll(CTFile& f, const void* p, std::size_t n) {
    return n == 0 || f.Write(p, n) == std::int64_t(n);
}

// Where the samples of a wave file are: the "data" chunk, for its size (never past the end of
// the file), after a "fmt " chunk of 32000 Hz 16-bit mono PCM. Empty when it is not one.
std::string findSamples(CTFile& f, std::int64_t& offset, std::int64_t& size) {
    const std::int64_t fileSize = f.Size();
    char riff[12];
    if (f.Seek(0) != 0 || readFull(f, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return "not a wave file";
    bool haveFormat = false;
    // Steps from chunk to chunk while a whole 8-byte chunk header still fits. The position has 64
    // bits, so adding a 32-bit chunk size cannot overflow it.
    for (std::int64_t at = 12; at + 8 <= fileSize;) {
        char head[8];
        if (f.Seek(at) != at || readFull(f, head, 8) != 8) break;
        std::uint32_t chunk;
        std::memcpy(&chunk, head + 4, 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            std::uint8_t fmt[16] = {};
            // Longer format chunks are accepted, but only their first 16 bytes matter. The next
            // header is sought from the start of this chunk, so the unread rest does no harm.
            if (chunk < 16 || readFull(f, fmt, 16) != 16) return "the format chunk is damaged";
            std::uint16_t tag, channels, bits;
            std::uint32_t rate;
            // The fields are copied out with memcpy because their places in the byte array need
            // not be aligned for their types. Their little-endian order is taken as the machine's
            // own.
            std::memcpy(&tag, fmt, 2);
            std::memcpy(&channels, fmt + 2, 2);
            std::memcpy(&rate, fmt + 4, 4);
            std::memcpy(&bits, fmt + 14, 2);
            if (tag != 1 || channels != 1 || rate != 32000 || bits != 16)
                return platform::safeFormat(
                    "the samples are %u Hz, %u bits, %u channels (format %u), not 32000 Hz "
                    "16-bit mono PCM",
                    rate, bits, channels, tag);
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat) return "the samples come before their format";
            offset = at + 8;
            // A size in the header that goes beyond the file is cut to the bytes present. In the
            // plainest file the format chunk is at 12 and the data chunk at 12 + 8 + 16 = 36, so
            // the samples start at 44.
            size = std::min<std::int64_t>(chunk, fileSize - offset);
            return {};
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of 5 bytes
        // moves the position by 8 + 5 + 1 = 14.
        at += 8 + std::int64_t(chunk) + (chunk & 1);
    }
    return "the file holds no samples";
}

} // namespace

TMP3Encode::TMP3Encode() = default;

// A QThread must not be destroyed while it runs, so this asks for an abort and blocks until run
// has returned. The wait can last for the chunk in hand and the closing steps.
TMP3Encode::~TMP3Encode() {
    if (isRunning()) {
        Abort = 1;
        wait();
    }
}

void TMP3Encode::SetLibraryName(const std::string& name) {
    std::lock_guard lock(g_nameMutex);
    g_libraryName = name;
}

std::string TMP3Encode::LibraryName() {
    std::lock_guard lock(g_nameMutex);
    return g_libraryName;
}

void TMP3Encode::Start() {
    // The exchange tests and sets in one step, so a second call during a run does nothing.
    if (running_.exchange(true)) return;
    // Connected before the thread starts, so that even a very short run cannot finish unnoticed.
    if (FreeOnTerminate) connect(this, &QThread::finished, this, &QObject::deleteLater);
    clock_ = &platform::clock();
    clock_->workerLaunching();
    start();
}

// The callback, its argument and the text are copied into the posted function, because this object
// may be gone when it runs. The owner is tested at that moment, not here, so a report already on
// its way is dropped if the owner has died.
void TMP3Encode::report(int code, int value, const std::string& text) {
    if (!OnReport || !clock_) return;
    clock_->post([owner = ReportOwner, cb = OnReport, user = User, code, value, text] {
        if (owner.lock()) cb(code, value, text, user);
    });
}

void TMP3Encode::run() {
    if (clock_) {
        clock_->workerStarted();
        clock_->sleep(0); // on a test clock the encoding begins when the test lets time move
    } else {
        clock_ = &platform::clock(); // started without Start
    }
    int code = kReportDone;
    // RTLD_NOW resolves the library's own symbols at once, so a broken library fails here and not
    // in the middle of an encoding.
    m_hLibrary = dlopen(LibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary) {
        const char* why = dlerror();
        WriteDebugLine(std::string("OTHR:MP3 encoder library: ") + (why ? why : "not found"));
        ErrorText = "Error loading VASKENC.DLL";
        code = kReportError;
    } else {
        Busy = 1;
        bool ok = Encode();
        // The library can be unloaded here because the function pointers lived in Encode's local
        // adapter, and Encode closes its stream on each way out.
        dlclose(m_hLibrary);
        m_hLibrary = nullptr;
        Busy = 0;
        // Failure is tested before Abort, so an encoding that fails is reported even when it was
        // also aborted.
        if (!ok)
            code = kReportError;
        else if (Abort)
            code = 0; // an aborted encoding reports nothing
    }
    // Done on each path, also when the library could not be loaded, and before the owner hears of
    // the end.
    if (TemporaryInput) std::remove(InputPath.c_str());
    // Cleared before the last report is posted, so the owner's callback already finds Running()
    // false.
    running_ = false;
    if (code == kReportError)
        report(kReportError, 0, ErrorText);
    else if (code == kReportDone)
        report(kReportDone, 0, {});
}

bool TMP3Encode::Encode() {
    BladeEncoder blade;
    if (!m_hLibrary || !blade.Bind(m_hLibrary)) {
        ErrorText = "Unable to get Vask Encode interface";
        return false;
    }
    std::string version;
    blade.beVersion(version);

    CTFile in, out;
    if (in.Open(InputPath, kFileRead) == kNoFileHandle) {
        ErrorText = platform::safeFormat("Error opening wave file.\rReason: %s", in.ErrorText());
        return false;
    }
    // The input is checked before the output is opened, so a wave file of the wrong kind leaves an
    // existing file at OutputPath alone.
    std::int64_t offset = 0, size = 0;
    if (std::string why = findSamples(in, offset, size); !why.empty()) {
        ErrorText = platform::safeFormat("Error opening wave file.\rReason: %s", why);
        return false;
    }
    if (out.Open(OutputPath, kFileWriteNew) == kNoFileHandle) {
        ErrorText = platform::safeFormat("Error opening mp3 file.\rReason: %s", out.ErrorText());
        return false;
    }

    MP3EncoderConfig config;
    config.bitrate = std::uint16_t(Bitrate.load());
    std::uint32_t samples = 0, bufferSize = 0;
    lame_t stream = nullptr;
    if (blade.beInitStream(config, samples, bufferSize, stream) != 0) {
        ErrorText = "Error opening encoding stream";
        return false;
    }
    std::vector<std::uint8_t> output;
    std::vector<std::int16_t> input;
    // The stream is already open here, so a failed allocation has to close it before returning.
    try {
        output.resize(bufferSize);
        input.resize(samples);
    } catch (const std::bad_alloc&) {
        blade.beCloseStream(stream);
        ErrorText = "Out of memory";
        return false;
    }

    // Shared by the three places that write. The lambda returns false so that they can close, set
    // the error and leave in one statement.
    auto writeFailed = [&] {
        blade.beCloseStream(stream);
        ErrorText = platform::safeFormat("Error writing mp3 file.\rReason: %s", out.ErrorText());
        return false;
    };
    std::int64_t position = 0;
    in.Seek(offset);
    while (position < size) {
        // A full chunk is 9216 * 2 = 18432 bytes, or 0.288 seconds at 32000 Hz. The last one is
        // shortened to end at the data chunk's end, so that chunks behind it are not encoded as
        // sound.
        const auto chunk = std::size_t(std::min<std::int64_t>(samples * 2, size - position));
        std::int64_t got = readFull(in, input.data(), chunk);
        if (got <= 0) break; // the file is shorter than its header says
        std::uint32_t produced = 0;
        if (blade.beEncodeChunk(stream, std::uint32_t(got), input.data(), output.data(), bufferSize,
                                produced) != 0) {
            blade.beCloseStream(stream);
            ErrorText = "beEncodeChunk() failed";
            return false;
        }
        if (!writeAll(out, output.data(), produced)) return writeFailed();
        position += got;
        // Tested after the write and before the report, so no more progress is posted once Abort
        // is seen. Leaving the loop still runs the flush and the tag below, which makes the part
        // encoded so far a complete MP3 file.
        if (Abort || isInterruptionRequested()) break;
        // The fraction is cut off: 18432 of 100000 bytes report 18. The size cannot be zero here,
        // since the loop would not have been entered.
        report(kReportProgress, int(double(position) / double(size) * 100), {});
    }
    std::uint32_t produced = 0;
    if (blade.beDeinitStream(stream, output.data(), bufferSize, produced) != 0) {
        blade.beCloseStream(stream);
        ErrorText = "DeinitStread failed";
        return false;
    }
    if (!writeAll(out, output.data(), produced)) return writeFailed();
    std::vector<std::uint8_t> tag;
    // The tag replaces the frame reserved at the start, so it is written in place at 0 and only
    // after the flush has completed the counts. A missing tag leaves the file as it is and is no
    // error, while a failed seek or write is one.
    if (blade.beInfoTag(stream, tag) == 0 && !tag.empty() && out.Size() >= std::int64_t(tag.size()))
        if (out.Seek(0) != 0 || !writeAll(out, tag.data(), tag.size())) return writeFailed();
    blade.beCloseStream(stream);
    return true;
}
