/*
 * Reads, writes and edits RIFF wave files and shuts down the devices that record and play them.
 * One chunk walker finds the format and the samples; the loader uses it directly, while the
 * editing operations get offsets, length and duration through a header reader built on it.
 * Trimming and scaling change the file in place, and conversion writes a second file. A recording
 * gets its final header once the count of sample bytes is known, so the devices are stopped first,
 * as stopping still appends the last filled buffers.
 */
#include "foundation/core/ctwave.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/safeformat.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

// Headers and samples are copied between memory and file without swapping bytes, which works only
// where the processor's byte order is that of the file.
static_assert(std::endian::native == std::endian::little, "wave files are little-endian");

namespace {

// The records of a wave file, byte for byte.
#pragma pack(push, 1)
struct RiffHeader {
    char riff[4];
    // Counts the bytes after this field, the form name included, so it is 8 less than the length
    // of the whole chunk.
    std::uint32_t size;
    char wave[4];
};
struct ChunkHeader {
    char id[4];
    // The length of the body alone: neither this header nor the pad byte after an odd length is
    // counted.
    std::uint32_t size;
};
struct PcmFormatRecord { // the format record without its extra size
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
};
#pragma pack(pop)
// These records go to and from the file as raw bytes; padding between the fields would shift
// whatever follows it.
static_assert(sizeof(RiffHeader) == 12);
static_assert(sizeof(ChunkHeader) == 8);
static_assert(sizeof(PcmFormatRecord) == 16);
static_assert(offsetof(PcmFormatRecord, samplesPerSec) == 4);
static_assert(offsetof(PcmFormatRecord, bitsPerSample) == 14);

// Both limits are in bytes: this one for the finished message, the next for the description of an
// error code inside it.
constexpr std::size_t kErrorTextMax = 511;
constexpr std::size_t kCodeTextMax = 255;
// A count of samples, not bytes. Buffers hold this many times the sample width, 8192 bytes for
// 16-bit samples, so no sample is split between two full reads.
constexpr std::size_t kSamplesPerChunk = 4096;
const char* const kChunkNotFound = "The chunk was not found in the file.";
const char* const kCannotRead = "The file could not be read to the end of the chunk.";
const char* const kShortFormat = "The format chunk is shorter than a format record.";
const std::uint8_t kPadByte = 0;

// The layer's diagnostics (what the sound libraries print) go to the debug log.
struct AudioLogHook {
    AudioLogHook() {
        platform::setAudioLog([](const std::string& line) { WriteDebugLine("WAVE: " + line); });
    }
} g_audioLogHook;

// Repeats the read until count bytes are there, since one read may return fewer. A smaller result
// means the end of the file or an error after some bytes; -1 means an error before the first byte.
// Callers that need a whole record compare the result with its size.
std::int64_t readFull(CTFile& f, void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::int64_t n = f.Read(p + done, count - done);
        if (n < 0) return done ? std::int64_t(done) : -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

// A count of 0 succeeds without a write, so callers can pass "size & 1" as the count of the pad
// byte.
bool writeAll(CTFile& f, const void* p, std::size_t n) {
    return n == 0 || f.Write(p, n) == std::int64_t(n);
}

RiffHeader riffHeader(std::uint32_t size) {
    RiffHeader h;
    // Exactly four letters are copied; the field has no room for a closing NUL.
    std::memcpy(h.riff, "RIFF", 4);
    h.size = size;
    std::memcpy(h.wave, "WAVE", 4);
    return h;
}

ChunkHeader chunkHeader(const char* id, std::uint32_t size) {
    ChunkHeader h;
    std::memcpy(h.id, id, 4);
    h.size = size;
    return h;
}

// Bytes of a chunk body with the pad byte that follows an odd-sized one.
std::uint64_t padded(std::uint64_t size) {
    // Adding the lowest bit rounds up to an even number: 17 gives 18, and 18 stays 18.
    return size + (size & 1);
}

// The RIFF size of a file of a format chunk and a data chunk.
std::uint32_t riffSizeOf(std::uint32_t formatSize, std::uint32_t dataSize) {
    // 4 bytes for the form name and 8 for each chunk header: a format of 16 bytes and data of 1001
    // give 4 + 8 + 16 + 8 + 1002 = 1038.
    return std::uint32_t(4 + 8 + padded(formatSize) + 8 + padded(dataSize));
}

// Where the chunks of a wave file lie.
struct WaveChunks {
    // All offsets count from the start of the file, not from the RIFF chunk.
    std::int64_t riffOffset = 0; // the RIFF chunk of form "WAVE"
    std::int64_t formatBody = 0;
    std::uint32_t formatSize = 0;
    PcmFormatRecord format{}; // the first 16 bytes of the format chunk
    std::int64_t dataBody = 0;
    std::uint32_t dataSize = 0;  // as the chunk states it
    std::uint32_t dataBytes = 0; // what the file holds of it
};

// ShortFormat covers both a format chunk smaller than the record and one that the file does not
// hold completely; callers tell them apart by formatSize.
enum class WaveFault { None, NotWave, NoFormat, ShortFormat, NoData };

// The one chunk walker of every reader here. Chunks are stepped over by their sizes, an odd-sized
// one with its pad byte, so words inside a body (a comment saying "data") are never taken for
// chunks: the RIFF chunk of form "WAVE" among the top-level chunks, in it the first "fmt " chunk,
// which must hold a whole format record, and the first "data" chunk after it, of which only
// what the file holds counts. The walk ends at the end of the file, not of the RIFF size, which
// a recording cut short leaves wrong.
WaveFault walkChunks(CTFile& f, WaveChunks& w) {
    const std::int64_t fileSize = f.Size();
    // The sum is made in 64 bits, so a chunk that claims nearly 4 GB leads past the end of the
    // file, where the walk stops, instead of wrapping round to an earlier place.
    auto after = [](std::int64_t body, std::uint32_t size) {
        return body + std::int64_t(padded(size));
    };
    std::int64_t at = 0;
    for (;;) {
        RiffHeader r;
        if (at + std::int64_t(sizeof r) > fileSize || f.Seek(at) != at ||
            readFull(f, &r, sizeof r) != std::int64_t(sizeof r))
            return WaveFault::NotWave;
        if (std::memcmp(r.riff, "RIFF", 4) == 0 && std::memcmp(r.wave, "WAVE", 4) == 0) break;
        // Only the 8 bytes of id and size are the header of a foreign chunk; the last four bytes
        // read already belong to its body. A chunk of 10 bytes at 0 leads to 18. Each step moves
        // at least 8 bytes ahead, so a size of 0 cannot stall the loop.
        at = after(at + 8, r.size);
    }
    w.riffOffset = at;
    // Walks from one chunk to the next until the id matches. h and body are also the loop's state:
    // the step to the next chunk is worked out from the values the last round stored. After a
    // failure they describe the last chunk looked at, not a match.
    auto find = [&](std::int64_t from, const char* id, ChunkHeader& h, std::int64_t& body) {
        for (std::int64_t p = from; p + std::int64_t(sizeof h) <= fileSize;
             p = after(body, h.size)) {
            if (f.Seek(p) != p || readFull(f, &h, sizeof h) != std::int64_t(sizeof h)) return false;
            body = p + std::int64_t(sizeof h);
            if (std::memcmp(h.id, id, 4) == 0) return true;
        }
        return false;
    };
    ChunkHeader h;
    if (!find(at + std::int64_t(sizeof(RiffHeader)), "fmt ", h, w.formatBody))
        return WaveFault::NoFormat;
    // Stored before the checks below, because callers choose their error text by this size even
    // when the walk fails.
    w.formatSize = h.size;
    if (h.size < sizeof w.format || w.formatBody + std::int64_t(h.size) > fileSize ||
        f.Seek(w.formatBody) != w.formatBody ||
        readFull(f, &w.format, sizeof w.format) != std::int64_t(sizeof w.format))
        return WaveFault::ShortFormat;
    if (!find(after(w.formatBody, h.size), "data", h, w.dataBody)) return WaveFault::NoData;
    w.dataSize = h.size;
    // A chunk that claims 100000 bytes in a file with only 60000 left gives dataSize 100000 and
    // dataBytes 60000. The loader refuses such a file; the editing operations work on the 60000.
    w.dataBytes = std::uint32_t(std::min<std::int64_t>(h.size, fileSize - w.dataBody));
    return WaveFault::None;
}

// What the editing operations read of a header.
struct HeaderInfo {
    std::int64_t riffOffset = 0;
    std::uint32_t dataOffset = 0; // of the first sample
    std::uint32_t dataSize = 0;   // the samples the file holds
    PcmFormatRecord format{};
    std::uint32_t seconds = 0; // 1 for data shorter than a second
};

// Fills h only when every check has passed. A failure is described in the error string alone;
// unlike ReportError, this shows no box and runs no callback.
bool readOwnHeader(const std::string& path, HeaderInfo& h, std::string& error) {
    CTFile f;
    if (f.Open(path, kFileRead) == kNoFileHandle) {
        error = platform::safeFormat("Can't open %s\rReason %s", path, f.ErrorText());
        return false;
    }
    WaveChunks w;
    switch (walkChunks(f, w)) {
    case WaveFault::None:
        break;
    case WaveFault::NotWave:
        error = platform::safeFormat("%s is a corrupt wave file", path);
        return false;
    case WaveFault::NoFormat:
        error = platform::safeFormat("%s is a corrupt wave file: it has no format chunk", path);
        return false;
    case WaveFault::ShortFormat:
        error =
            platform::safeFormat(w.formatSize < sizeof(PcmFormatRecord)
                                     ? "%s is a corrupt wave file: its format chunk is too short"
                                     : "%s is a corrupt wave file: its format chunk is cut short",
                                 path);
        return false;
    case WaveFault::NoData:
        error = platform::safeFormat("%s is a corrupt wave file: it has no data chunk", path);
        return false;
    }
    // Offsets are 32-bit: samples past 4 GB (behind other chunks) are not reached.
    if (w.dataBody > std::int64_t(UINT32_MAX)) {
        error = platform::safeFormat("%s is a corrupt wave file", path);
        return false;
    }
    h.riffOffset = w.riffOffset;
    h.dataOffset = std::uint32_t(w.dataBody);
    // The held count is used here, not the stated one, so the editing operations never reach
    // beyond the end of the file.
    h.dataSize = w.dataBytes;
    h.format = w.format;
    std::uint32_t seconds = 0;
    // The divisions drop fractions: 48000 bytes of 16-bit stereo at 8000 Hz give 6, then 3, then 1
    // second. A rate of 0, fewer than 8 bits or 0 channels would each divide by zero and are kept
    // out.
    if (h.format.samplesPerSec != 0) {
        seconds = h.dataSize / h.format.samplesPerSec;
        if (h.format.bitsPerSample >= 8) seconds /= h.format.bitsPerSample / 8;
        seconds = h.format.channels == 0 ? 0 : seconds / h.format.channels;
    }
    // Sound too short for a whole second counts as 1, so 0 is left to mean a file without samples.
    h.seconds = seconds == 0 && h.dataSize != 0 ? 1 : seconds;
    return true;
}

// The local maxima rule of the normaliser over signed 16-bit values.
struct PeakTracker {
    // peak is the highest value accepted, rejected the latest one refused as a spike, and previous
    // the value just before the current one.
    std::int32_t peak = 0, rejected = 0, previous = 0;
    bool rising = false;
    // These cover the local maxima found so far, not all samples; average is their whole-number
    // mean.
    std::int64_t sum = 0, count = 0, average = 0;

    // Takes the samples in file order and judges each against the average of the maxima closed
    // before it. That average starts at 0, so positive values go to rejected until a first maximum
    // has been closed. With an average of 2000 and a peak of 1500, a value of 3000 becomes the
    // peak and one of 4000 is rejected.
    void add(std::int32_t v) {
        if (v > peak) {
            if (v < 2 * average)
                peak = v;
            else
                rejected = v; // twice the running average or more: a spike
        }
        if (v > 0) {
            // An equal value keeps the rise going, so a flat top is counted once, when the value
            // falls.
            if (v >= previous) {
                rising = true;
            } else if (rising) {
                // The value before the fall is the maximum. Only a fall to another positive value
                // gets here; a drop straight to zero or below closes nothing.
                sum += previous;
                ++count;
                average = sum / count;
                rising = false;
            }
        }
        previous = v;
    }
    // Halfway between the two: a peak of 8000 and a rejected value of 20000 give 14000, so a spike
    // raises the level without setting it alone.
    std::int32_t level() const { return std::int32_t(peak + (rejected - peak) * 0.5); }
};

// Brings both widths to the 16-bit scale, so one threshold fits both: an 8-bit 192 gives 64 * 256
// = 16384 and 128 gives 0. Any width but 16 is read as 8 bits, so callers must let only these two
// through.
std::int32_t sampleAt(const std::uint8_t* p, unsigned bits) {
    if (bits == 16) {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return (std::int32_t(*p) - 128) * 256; // 8-bit PCM is unsigned around 128
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and errors

CtWave::CtWave(CtWaveCallbacks* callbacks) : m_pCallbacks(callbacks), m_szError("no error") {
    m_Window.Create(this);
}

// Clear stops the devices and finishes an open recording, so it must run while the buffers and the
// format still exist. The calls after it find little left to do and do no harm when repeated.
CtWave::~CtWave() {
    Clear();
    CloseOutputStream();
    freeRecordBuffers();
}

void CtWave::freeData() {
    // The samples may belong to someone else; only an array marked as owned is deleted here.
    if (m_bOwnsData) delete[] m_pData;
    m_pData = nullptr;
    m_nRecordedSize = 0;
    m_bOwnsData = false;
}

// Empties the slots but keeps their number. Stop calls this after closing the input device,
// because the device fills this memory while it is open.
void CtWave::freeRecordBuffers() {
    for (auto& b : m_RecordHdr)
        b.reset();
}

// The order matters: Stop may still append samples and settles their count, the header needs that
// count and the format, and only then may the format and the file go.
bool CtWave::Clear() {
    Stop();
    // A record file closed without its header would read as 0 s.
    if (m_pRecordFile && !m_bNoFile) WriteHeader();
    m_pFormat.reset();
    m_nFormatSize = 0;
    freeData();
    m_pRecordFile.reset();
    return true;
}

// A given text wins over the code, which is looked up only when the text is empty. The message is
// stored before the box and the callback, so both find it in place. Step "Load" with the text "no
// data" gives "Wave error during Load Reason:no data".
void CtWave::ReportError(int code, const std::string& step, const std::string& text) {
    std::string reason =
        text.empty() ? CTString::CutText(platform::audioErrorText(code), kCodeTextMax) : text;
    m_szError = CTString::CutText(
        platform::safeFormat("Wave error during %s Reason:%s", step, reason), kErrorTextMax);
    if (m_hErrorWindow) ShowPlainBox(m_szError, "Wave Error", kBoxOk | kBoxIconError);
    if (m_pCallbacks && m_pCallbacks->OnWaveError) m_pCallbacks->OnWaveError(m_pUser, m_szError);
}

// ---------------------------------------------------------------------------------------------
// Load and save

bool CtWave::Load(const std::string& path) {
    // The former content goes first, so a failed load leaves the object empty. The new blocks stay
    // in local owners until the last read has succeeded, and only then become members, so an early
    // return neither leaks nor leaves half a wave.
    Clear();
    assert(!m_pFormat && !m_pData && m_nRecordedSize == 0 && m_nFormatSize == 0);
    CTFile f;
    if (f.Open(path, kFileRead) == kNoFileHandle) {
        ReportError(0, "Load", platform::safeFormat("Can't open file: \"%s\"", path));
        return false;
    }
    WaveChunks w;
    switch (walkChunks(f, w)) {
    case WaveFault::None:
        break;
    case WaveFault::ShortFormat:
        ReportError(0, "LmmioRead",
                    w.formatSize < sizeof(PcmFormatRecord) ? kShortFormat : kCannotRead);
        return false;
    // A missing RIFF, format or data chunk is reported with the same text.
    default:
        ReportError(0, "LmmioDescend", kChunkNotFound);
        return false;
    }
    // The walker has found the format chunk inside the file, so its block is never larger
    // than the file.
    std::unique_ptr<std::uint8_t[]> format(
        new (std::nothrow)
            std::uint8_t[std::max<std::size_t>(w.formatSize, sizeof(platform::WaveFormatEx))]());
    if (!format) {
        ReportError(0, "Lnew", "new failed");
        return false;
    }
    // Reads the whole chunk with any extra bytes. The block was zeroed and is at least one
    // WaveFormatEx long, so after a 16-byte format record the fields beyond it read as 0.
    if (f.Seek(w.formatBody) != w.formatBody ||
        readFull(f, format.get(), w.formatSize) != std::int64_t(w.formatSize)) {
        ReportError(0, "LmmioRead", kCannotRead);
        return false;
    }
    // This tests the stated size: a chunk that claims samples the file does not hold goes on to
    // the next check instead.
    if (w.dataSize == 0) {
        ReportError(0, "LSubchunk", "no data");
        return false;
    }
    // A data chunk is taken whole: one that claims more than the file holds fails before
    // gigabytes are asked for.
    if (w.dataBytes != w.dataSize) {
        ReportError(0, "LmmioRead", kCannotRead);
        return false;
    }
    std::unique_ptr<std::uint8_t[]> samples(new (std::nothrow) std::uint8_t[w.dataSize]);
    if (!samples) {
        ReportError(0, "Lnew", "new failed");
        return false;
    }
    if (f.Seek(w.dataBody) != w.dataBody ||
        readFull(f, samples.get(), w.dataSize) != std::int64_t(w.dataSize)) {
        ReportError(0, "LmmioRead", kCannotRead);
        return false;
    }
    f.Close();
    m_pFormat = std::move(format);
    m_nFormatSize = w.formatSize;
    // The array passes from the local owner to a plain pointer. The ownership flag set below must
    // go with it, or freeData would not delete it.
    m_pData = samples.release();
    m_nRecordedSize = w.dataSize;
    m_bOwnsData = true;
    return true;
}

// What the object holds decides the work: a recording without a file has nothing to write, one
// with a file needs only its header, and samples in memory are written to a new file.
bool CtWave::Save(const std::string& path) {
    if (m_bNoFile) {
        m_pRecordFile.reset();
        return true;
    }
    if (m_pRecordFile) {
        // The samples are in the record file already, so the path is not used here; the header is
        // completed and the file let go, whether or not that worked.
        bool ok = WriteHeader();
        m_pRecordFile.reset();
        return ok;
    }
    if (!m_pData) return false;
    assert(m_pFormat);
    CTFile f;
    if (f.Open(path, kFileWriteNew) == kNoFileHandle) {
        ReportError(0, "SCreateFile", "Can't open file " + path);
        return false;
    }
    // Both sizes are known beforehand, so the file can be written from front to back without
    // seeking.
    RiffHeader riff = riffHeader(riffSizeOf(m_nFormatSize, m_nRecordedSize));
    ChunkHeader fmt = chunkHeader("fmt ", m_nFormatSize);
    ChunkHeader data = chunkHeader("data", m_nRecordedSize);
    // Each part is written only when those before it succeeded, so this names the first part that
    // failed. It is reported after the file has been closed.
    const char* failure = nullptr;
    if (!writeAll(f, &riff, sizeof riff)) {
        failure = "can't write RIFF";
    } else if (!writeAll(f, &fmt, sizeof fmt)) {
        WriteDebugLine("Can't write fmt chunk");
        failure = "can't write fmt";
    } else if (!writeAll(f, m_pFormat.get(), m_nFormatSize) ||
               !writeAll(f, &kPadByte, m_nFormatSize & 1)) {
        failure = "can't write header";
    } else if (!writeAll(f, &data, sizeof data)) {
        failure = "failed to write data tag";
    } else if (!writeAll(f, m_pData, m_nRecordedSize) ||
               !writeAll(f, &kPadByte, m_nRecordedSize & 1)) {
        failure = "can't write data chunk";
    }
    f.Close();
    if (failure) {
        ReportError(0, "SWriteFile", failure);
        return false;
    }
    return true;
}

// Writes the final header over the first bytes of the record file, with the sizes taken from the
// count of bytes written. It needs the format still in place and leaves the file position at the
// first sample.
bool CtWave::WriteHeader() {
    if (!m_pRecordFile) return false;
    CTFile& f = *m_pRecordFile;
    RiffHeader riff = riffHeader(riffSizeOf(m_nFormatSize, m_nTotalWritten));
    ChunkHeader fmt = chunkHeader("fmt ", m_nFormatSize);
    ChunkHeader data = chunkHeader("data", m_nTotalWritten);
    // The samples follow the header; an odd count of them is followed by the pad byte.
    const auto dataEnd = std::int64_t(recordHeaderSize()) + m_nTotalWritten;
    const char* failure = nullptr;
    // The pad byte goes to the end before the header is written at the front. With a 16-byte
    // format and 1001 bytes of samples it lands at 44 + 1001 = 1045.
    if ((m_nTotalWritten & 1) && (f.Seek(dataEnd) != dataEnd || !writeAll(f, &kPadByte, 1)))
        failure = "Can't write the pad byte after the data";
    else if (f.Seek(0) != 0 || !writeAll(f, &riff, sizeof riff))
        failure = "Can't write RIFF chunk";
    else if (!writeAll(f, &fmt, sizeof fmt))
        failure = "Can't write fmt chunk";
    else if (!writeAll(f, m_pFormat.get(), m_nFormatSize) ||
             !writeAll(f, &kPadByte, m_nFormatSize & 1))
        failure = "Can't write WAVEFORMATEX chunk";
    else if (!writeAll(f, &data, sizeof data))
        failure = "Can't write data chunk tag";
    if (failure) {
        ReportError(0, "CreateHeader", failure);
        return false;
    }
    return true;
}

// Where the samples of a record file begin: 12 + 8 + 16 + 8 = 44 for a 16-byte format, 46 for one
// of 18. It must match what WriteHeader writes, or the header would run into the samples.
std::uint32_t CtWave::recordHeaderSize() const {
    return std::uint32_t(sizeof(RiffHeader) + sizeof(ChunkHeader) + padded(m_nFormatSize) +
                         sizeof(ChunkHeader));
}

bool CtWave::WriteFileHeader(CTFile& file, const platform::WaveFormatEx& format,
                             std::uint32_t dataSize) {
    // The 36 bytes are the rest of this header after the RIFF size: 4 + 8 + 16 + 8. Starting at
    // offset 0 lets the converter call this twice, first with size 0 to take up the room and at
    // the end with the real size.
    RiffHeader riff = riffHeader(dataSize + 36);
    ChunkHeader fmt = chunkHeader("fmt ", sizeof(PcmFormatRecord));
    PcmFormatRecord record{format.formatTag,      format.channels,   format.samplesPerSec,
                           format.avgBytesPerSec, format.blockAlign, format.bitsPerSample};
    ChunkHeader data = chunkHeader("data", dataSize);
    const char* failure = nullptr;
    if (file.Seek(0) != 0 || !writeAll(file, &riff, sizeof riff))
        failure = "can't write RIFF";
    else if (!writeAll(file, &fmt, sizeof fmt))
        failure = "can't write fmt";
    else if (!writeAll(file, &record, sizeof record))
        failure = "can't write header";
    else if (!writeAll(file, &data, sizeof data))
        failure = "can't write data tag";
    if (failure) {
        ReportError(0, "CFHSWrite", failure);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The header reader and the editing operations

std::uint32_t CtWave::ReadFileHeader(const std::string& path, platform::WaveFormatEx* format,
                                     std::uint32_t* seconds) {
    // Returns the offset of the first sample. That is never below 44 in a file the walker accepts,
    // so 0 can stand for failure, with the reason left in m_szError. Both output pointers may be
    // null.
    HeaderInfo h;
    if (!readOwnHeader(path, h, m_szError)) return 0;
    if (format) {
        *format = platform::WaveFormatEx{};
        // A file without samples leaves the format all zero, while its data offset is still
        // returned.
        if (h.dataSize != 0) {
            format->formatTag = h.format.formatTag;
            format->channels = h.format.channels;
            format->samplesPerSec = h.format.samplesPerSec;
            format->avgBytesPerSec = h.format.avgBytesPerSec;
            format->blockAlign = h.format.blockAlign;
            format->bitsPerSample = h.format.bitsPerSample;
        }
    }
    if (seconds) *seconds = h.seconds;
    return h.dataOffset;
}

std::uint32_t CtWave::FileSeconds(const std::string& path) {
    platform::WaveFormatEx format;
    std::uint32_t seconds = 0;
    // An unreadable file and one without samples both count as 0 seconds.
    if (ReadFileHeader(path, &format, &seconds) == 0) return 0;
    return seconds;
}

namespace {

// Cuts the file's samples to newSize bytes (only ever shorter) and mends its sizes.
bool truncateData(const std::string& path, const HeaderInfo& h, std::uint64_t newSize) {
    // Only ever shorter: the size is what the file holds, not what its header claims.
    if (newSize == 0 || newSize > h.dataSize) return false;
    CTFile f;
    if (f.Open(path, kFileReadWrite) == kNoFileHandle) return false;
    ChunkHeader data = chunkHeader("data", std::uint32_t(newSize));
    // The first byte after the kept samples. For samples at 44 cut to 1001 bytes this is 1045; the
    // pad byte makes the file 1046 long and the RIFF size 1038.
    std::int64_t end = std::int64_t(h.dataOffset) + std::int64_t(newSize);
    // The pad byte of an odd size takes the place of a sample that goes.
    const bool pad = (newSize & 1) && end < f.Size();
    std::uint32_t riffSize = std::uint32_t(end + pad - h.riffOffset - 8);
    // The data chunk's header is the 8 bytes just before the first sample. Every later step runs
    // only while ok holds, so the first failure ends the work.
    bool ok = f.Seek(h.dataOffset - 8) == std::int64_t(h.dataOffset - 8) &&
              writeAll(f, &data, sizeof data);
    // This drops the surplus samples and also any chunks that stood behind them, which is why the
    // RIFF size is counted from the new end.
    ok = ok && ::ftruncate(f.Handle(), end + pad) == 0;
    ok = ok && (!pad || (f.Seek(end) == end && writeAll(f, &kPadByte, 1)));
    // Skips the four letters "RIFF" and replaces only the size after them.
    ok = ok && f.Seek(h.riffOffset + 4) == h.riffOffset + 4 && writeAll(f, &riffSize, 4);
    f.Close();
    return ok;
}

} // namespace

bool CtWave::TruncateFile(const std::string& path, int seconds) {
    if (seconds == 0) return false;
    try {
        HeaderInfo h;
        if (!readOwnHeader(path, h, m_szError) || h.dataSize == 0) return false; // nothing to cut
        // A positive count is the length to keep, a negative one is taken off the end: of 10
        // seconds, 3 keeps the first 3 and -3 the first 7.
        std::int64_t length = seconds > 0 ? seconds : std::int64_t(h.seconds) + seconds;
        if (length <= 0) return false;
        // Block size times rate is the bytes of one second: 2 * 8000 * 3 = 48000 for 3 seconds of
        // 16-bit mono at 8000 Hz. A result of 0, or one above what the file holds, is refused by
        // truncateData.
        return truncateData(path, h,
                            std::uint64_t(h.format.blockAlign) * h.format.samplesPerSec *
                                std::uint64_t(length));
    } catch (...) {
        return false;
    }
}

// Scans all samples, remembers where the last loud one ends, and cuts the file keepMs after it.
// Returns 1 when the tail is cut or already short enough, 0 when no sample reaches the threshold
// (the file then stays as it is) and -1 on failure.
int CtWave::TrimSilentTail(const std::string& path, std::int32_t threshold, std::uint32_t keepMs) {
    try {
        HeaderInfo h;
        if (!readOwnHeader(path, h, m_szError) || h.dataSize == 0) return -1;
        const unsigned bits = h.format.bitsPerSample;
        const std::uint32_t block = h.format.blockAlign;
        if ((bits != 8 && bits != 16) || block == 0) return -1;
        CTFile f;
        if (f.Open(path, kFileRead) == kNoFileHandle) return -1;
        const std::size_t width = bits / 8;
        std::vector<std::uint8_t> buf(width * kSamplesPerChunk);
        std::uint64_t lastLoudEnd = 0; // bytes up to the end of the last loud sample's block
        std::uint64_t at = 0;
        if (f.Seek(h.dataOffset) != std::int64_t(h.dataOffset)) return -1;
        while (at < h.dataSize) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(h.dataSize - at, buf.size()));
            const std::int64_t got = readFull(f, buf.data(), want);
            if (got <= 0) break;
            // Only whole samples are looked at; a lone byte at the end of a 16-bit file is left
            // out.
            const std::size_t n = std::size_t(got) - std::size_t(got) % width;
            for (std::size_t i = 0; i < n; i += width) {
                const std::int32_t v = sampleAt(&buf[i], bits);
                // Either direction counts as loud. The end is rounded up to a whole block, so that
                // a cut never parts the channels: with blocks of 4 bytes, a loud sample at byte 10
                // gives 10 / 4 * 4 + 4 = 12.
                if (v >= threshold || -v >= threshold)
                    lastLoudEnd = (at + i) / block * block + block;
            }
            at += std::uint64_t(got);
            if (std::size_t(got) < want) break;
        }
        f.Close();
        if (lastLoudEnd == 0) return 0;
        // The time is turned into whole frames before it is multiplied by the block size, so the
        // cut stays on a block boundary: 250 ms at 8000 Hz are 2000 frames, or 4000 bytes of
        // 16-bit mono.
        const std::uint64_t keep =
            std::uint64_t(h.format.samplesPerSec) * keepMs / 1000 * block;
        const std::uint64_t newSize = lastLoudEnd + keep;
        if (newSize >= h.dataSize) return 1; // no more silence than is kept
        return truncateData(path, h, newSize) ? 1 : -1;
    } catch (...) {
        return -1;
    }
}

// Runs every sample through the peak tracker and returns the gain that brings its level to 10000:
// a level of 2500 gives 4.0. Returns 0 for an unreadable file, another sample width or a level of
// 0, which ScaleFile takes as nothing to do.
double CtWave::NormalizeFactor(const std::string& path) {
    HeaderInfo h;
    if (!readOwnHeader(path, h, m_szError)) return 0;
    const unsigned bits = h.format.bitsPerSample;
    if (bits != 8 && bits != 16) return 0;
    CTFile f;
    if (f.Open(path, kFileReadWrite) == kNoFileHandle) return 0;
    const std::size_t width = bits / 8;
    std::vector<std::uint8_t> buf(width * kSamplesPerChunk);
    PeakTracker peaks;
    std::uint64_t left = h.dataSize;
    if (f.Seek(h.dataOffset) != std::int64_t(h.dataOffset)) left = 0;
    while (left > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
        std::int64_t got = readFull(f, buf.data(), want);
        if (got <= 0) break;
        std::size_t n = std::size_t(got) - std::size_t(got) % width;
        for (std::size_t i = 0; i < n; i += width)
            peaks.add(sampleAt(&buf[i], bits));
        left -= std::uint64_t(got);
        if (std::size_t(got) < want) break;
    }
    std::int32_t level = peaks.level();
    return level == 0 ? 0.0 : 10000.0 / level;
}

int CtWave::ScaleFile(const std::string& path, double gain) {
    // Scaling only makes louder: a gain up to 1.05, the 0 of NormalizeFactor included, leaves the
    // file untouched and returns 0. Otherwise the result is 1 after scaling and -1 on failure.
    if (gain <= 1.05) return 0;
    HeaderInfo h;
    if (!readOwnHeader(path, h, m_szError)) return -1;
    const unsigned bits = h.format.bitsPerSample;
    if (bits != 8 && bits != 16) return -1;
    CTFile f;
    if (f.Open(path, kFileReadWrite) == kNoFileHandle) return -1;
    const std::size_t width = bits / 8;
    std::vector<std::uint8_t> buf(width * kSamplesPerChunk);
    std::uint64_t done = 0;
    const std::uint64_t total = h.dataSize;
    while (done < total) {
        // Each round reads a block, scales it in memory and writes it back to the same place, so
        // the position is worked out from the bytes already done.
        std::int64_t at = std::int64_t(h.dataOffset + done);
        std::size_t want = std::size_t(std::min<std::uint64_t>(total - done, buf.size()));
        if (f.Seek(at) != at) return -1;
        std::int64_t got = readFull(f, buf.data(), want);
        if (got < 0) return -1;
        if (got == 0) break;
        std::size_t n = std::size_t(got) - std::size_t(got) % width;
        for (std::size_t i = 0; i < n; i += width) {
            if (bits == 16) {
                std::int16_t v;
                std::memcpy(&v, &buf[i], 2);
                double p = gain * v;
                // Limiting comes before the conversion, which would be undefined for a value
                // outside 16 bits. With a gain of 4, 5000 becomes 20000 and 9000 is held at 30000.
                auto s = std::int16_t(p > 30000 ? 30000 : p < -30000 ? -30000 : std::trunc(p));
                std::memcpy(&buf[i], &s, 2);
            } else {
                // 8-bit samples clip where 16-bit ones would: 30000 / 256.
                double p = gain * (int(buf[i]) - 128);
                // Works on the distance from the middle value 128. With a gain of 4, 150 gives 22
                // * 4 = 88 and is stored as 216; 160 gives 128, is held at 117 and is stored as
                // 245.
                int s = p > 117 ? 117 : p < -117 ? -117 : int(std::trunc(p));
                buf[i] = std::uint8_t(s + 128);
            }
        }
        // Reading moved the position on, hence the second seek. All bytes read go back, so a lone
        // last byte of a 16-bit file keeps its value.
        if (f.Seek(at) != at || !writeAll(f, buf.data(), std::size_t(got))) return -1;
        done += std::uint64_t(got);
        if (std::size_t(got) < want) break;
    }
    return 1;
}

// Reads the file twice, once to measure and once to scale. A file that yields no factor gives 0,
// as does one that is already loud enough.
int CtWave::NormalizeFile(const std::string& path) {
    return ScaleFile(path, NormalizeFactor(path));
}

namespace {

// Frames of the source read, mixed and resampled at a time in the conversion to 32000 Hz.
constexpr std::size_t kConvertFrames = 16384;

// One frame of PCM of any width and channel count, mixed to one 16-bit sample.
std::int16_t mixedSample(const std::uint8_t* frame, unsigned channels, unsigned bits) {
    // Every width is brought to the 16-bit scale before adding, so the channels can be averaged at
    // the end.
    float sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
        switch (bits) {
        case 8:
            sum += float((int(frame[c]) - 128) * 256);
            break;
        case 16: {
            std::int16_t v;
            std::memcpy(&v, frame + 2 * c, 2);
            sum += float(v);
            break;
        }
        case 24: {
            const std::uint8_t* p = frame + 3 * c;
            // The three bytes go to the top of a 32-bit value, so the sample's sign bit becomes
            // the value's own. Bytes 00 00 40 give 0x40000000, which divided by 65536 is 16384.
            auto v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                  std::uint32_t(p[2]) << 24);
            sum += float(v) * (1.0f / 65536.0f);
            break;
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, frame + 4 * c, 4);
            sum += float(v) * (1.0f / 65536.0f);
        }
        }
    }
    // The mean of the channels: 1000 and 2000 give 1500. The limit is needed because the largest
    // 32-bit sample rounds up to 32768 as a float, one more than 16 bits can hold.
    const float mixed = std::clamp(sum / float(channels), -32768.0f, 32767.0f);
    return std::int16_t(std::lrint(mixed));
}

} // namespace

// Works as a stream: a block of frames is read, mixed to 16-bit mono, resampled if needed and
// written, so the memory used does not grow with the file. Unsupported formats are turned away
// before the target is opened.
bool CtWave::ConvertTo32kHz(const std::string& source, const std::string& target) {
    HeaderInfo h;
    if (!readOwnHeader(source, h, m_szError)) return false;
    const PcmFormatRecord& sf = h.format;
    // Only PCM can be converted; anything else would come out as noise.
    const unsigned bits = sf.bitsPerSample, channels = sf.channels;
    if (sf.formatTag != platform::kFormatTagPcm ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32) || channels == 0)
        return false;
    // Any rate goes through the resampler as 16-bit mono (8000 Hz too: repeating samples
    // would leave images of the voice above 4 kHz).
    const platform::WaveFormatEx f32 = platform::pcmFormat(32000, 1, 16);
    std::unique_ptr<platform::SampleConverter> conv;
    // A source already at 32000 Hz gets no converter; its samples are written as soon as they are
    // mixed.
    if (sf.samplesPerSec != 32000) {
        conv = platform::createConverter(platform::pcmFormat(sf.samplesPerSec, 1, 16), f32,
                                         platform::ConvertQuality::Good);
        if (!conv) return false;
    }
    CTFile in, out;
    if (in.Open(source, kFileRead) == kNoFileHandle) return false;
    if (out.Open(target, kFileWriteNew) == kNoFileHandle) return false;
    if (!WriteFileHeader(out, f32, 0)) return false;

    // The bytes of one frame, worked out from width and channels and not taken from the header's
    // blockAlign. The read buffer is a multiple of it, so full reads end between frames.
    const std::size_t block = std::size_t(bits / 8) * channels;
    // Samples already in the target's form are used straight from the read buffer, so the mixing
    // buffer stays empty.
    const bool mono16 = bits == 16 && channels == 1;
    std::vector<std::uint8_t> buf(block * kConvertFrames), converted;
    std::vector<std::int16_t> mixed(mono16 ? 0 : kConvertFrames);
    std::uint64_t left = h.dataSize;
    std::uint64_t written = 0;
    bool writing = in.Seek(h.dataOffset) == std::int64_t(h.dataOffset);
    // Counts bytes only after a successful write, because the final header takes its size from
    // this count.
    auto put = [&](const std::uint8_t* p, std::size_t n) {
        if (!writeAll(out, p, n)) return false; // what was written so far stays
        written += n;
        return true;
    };
    while (writing && left > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
        std::int64_t got = readFull(in, buf.data(), want);
        if (got <= 0) break;
        // An incomplete frame at the end of the data is dropped.
        const std::size_t frames = std::size_t(got) / block;
        const std::uint8_t* samples = buf.data();
        if (!mono16) {
            for (std::size_t i = 0; i < frames; ++i)
                mixed[i] = mixedSample(buf.data() + i * block, channels, bits);
            samples = reinterpret_cast<const std::uint8_t*>(mixed.data());
        }
        if (conv) {
            converted.clear();
            conv->convert(samples, frames * 2, converted);
            writing = put(converted.data(), converted.size());
        } else {
            writing = put(samples, frames * 2);
        }
        left -= std::uint64_t(got);
        if (std::size_t(got) < want) break;
    }
    // After the last block the converter is flushed, so that sound it still holds reaches the
    // file. After a failed write this is skipped.
    if (writing && conv) {
        converted.clear();
        conv->flush(converted);
        put(converted.data(), converted.size());
    }
    // Replaces the header written at the start. The cap leaves room for the 36 bytes added to the
    // RIFF size, which would otherwise wrap round in 32 bits.
    WriteFileHeader(out, f32, std::uint32_t(std::min<std::uint64_t>(written, UINT32_MAX - 36)));
    in.Close();
    out.Close();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Devices

bool CtWave::Stop() {
    // ReportError below can run a callback that calls Stop again; the flag makes such an inner
    // call return at once instead of closing the same devices twice.
    if (m_bInStop) return true;
    m_bInStop = true;
    bool result = true;
    CloseOutputStream();
    if (m_hWaveIn) {
        auto& host = platform::host();
        m_bInputStopped = true;
        host.resetInput(m_hWaveIn); // every queued buffer comes back
        if (m_pRecordFile) {
            // Buffers whose data message has not been handled yet go to the file in the order
            // they were filled.
            std::vector<RecordBuffer*> done;
            for (auto& b : m_RecordHdr)
                if (b && b->header.done()) done.push_back(b.get());
            std::sort(done.begin(), done.end(), [](RecordBuffer* a, RecordBuffer* b) {
                return a->header.sequence.load() < b->header.sequence.load();
            });
            // After a failed write (reported) the later buffers would leave a gap: they go.
            bool writing = true;
            for (RecordBuffer* b : done) {
                // Every finished buffer is unprepared, even when its samples are no longer
                // written.
                host.unprepareInput(m_hWaveIn, &b->header);
                const std::uint32_t n = withinLimit(b->header.bytesRecorded.load());
                if (writing && n) writing = writeRecorded(b->bytes.get(), n);
            }
            // A recording to a file takes its length from the bytes written; one in memory takes
            // it from its single header.
            m_nRecordedSize = m_nTotalWritten;
        } else if (m_pWaveHdr) {
            m_nRecordedSize = m_pWaveHdr->bytesRecorded.load();
        }
        int code = host.closeInput(m_hWaveIn);
        // The handle is cleared only after a successful close, so after a failure a later Stop
        // tries again.
        if (code != platform::kAudioOk) {
            ReportError(code, "Stop", "!waveinclose");
            result = false;
        } else {
            m_hWaveIn = 0;
        }
        freeRecordBuffers();
    }
    if (m_hWaveOut) {
        auto& host = platform::host();
        // The reset comes first so that the block is no longer playing when it is unprepared and
        // the device closed.
        host.resetOutput(m_hWaveOut);
        if (m_pWaveHdr) host.unprepareOutput(m_hWaveOut, m_pWaveHdr.get());
        int code = host.closeOutput(m_hWaveOut);
        if (code != platform::kAudioOk)
            ReportError(code, "Stop", "!waveoutclose");
        else
            m_hWaveOut = 0;
    }
    // Input and output share this header, so it is released only after both have been dealt with.
    m_pWaveHdr.reset();
    m_bInStop = false;
    return result;
}

// Shuts down the streaming output, which has its own handle and header beside those of normal
// playing. With no stream open it only drops the header, so Stop and the destructor can both call
// it. A failed close keeps the handle for another try.
void CtWave::CloseOutputStream() {
    if (m_hStreamOut) {
        auto& host = platform::host();
        host.resetOutput(m_hStreamOut);
        if (m_pStreamHdr) host.unprepareOutput(m_hStreamOut, m_pStreamHdr.get());
        int code = host.closeOutput(m_hStreamOut);
        if (code != platform::kAudioOk)
            ReportError(code, "waveoutclose");
        else
            m_hStreamOut = 0;
    }
    m_pStreamHdr.reset();
}
