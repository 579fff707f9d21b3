// The device side of CtWave: device lists, playing (asynchronously through the hidden window,
// or waiting on a signal), tones, recording into a ring of one-second buffers or one memory
// buffer, the monitor output, and the devices' messages turned into the owner's callbacks.

#include "foundation/core/ctwave.h"

#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

using platform::AudioCallback;
using platform::AudioHandle;
using platform::WaveBuffer;
using platform::WaveFormatEx;

namespace {

// Plays and records through the platform audio host. Playing and recording start alike: end what
// runs, build the format, ask the device with a query open, open it for real, prepare the header,
// then queue it. Asynchronous play and recording return at once and go on in OnWindowMessage,
// which matches the handle in each message with m_hWaveOut or m_hWaveIn, so a message of an
// earlier device is told apart from the current one. The waiting players keep handle, header and
// signal in locals instead and close the device before they return. Stop is the common way out for
// the member handles, both at a normal end and after an error.
const char* const kNewFailed = "new failed";
// A recording into memory is one buffer; longer ones go to a file.
constexpr std::uint32_t kMaxMemorySeconds = 3600;

// The step names of the error texts, as callers show and log them.
struct PlaySteps {
    // The query open only asks whether the device takes the format, while open names the real one;
    // separate texts show which of the two was refused.
    const char* query;
    const char* window;
    const char* windowText;
    const char* open;
    const char* header;
    const char* prepare;
    const char* write;
    const char* range; // a start offset outside the data
};
// Indexed by the numeric value of PlayKind, so the rows must stay in the order Whole, Offset,
// Fraction; a new kind needs a row at the same position.
const PlaySteps kPlaySteps[] = {
    {"P1Open sound device", "PCreate Window", "Can't create callback window", "P2Open wave device",
     "Pnew", "Pprepare header", "PwaveOurWrite", "Play"},
    {"PF1Open sound device", "PFCreate window", "Can't create window for callbacks",
     "PF2Open sound device", "PFnew", "PFprepare header", "PFwaveOutWrite", "PFoffset"},
    {"PF2waveOutOpen", "PF2Create window", "Can't create window for callbacks",
     "PF2Open sound device", "PF2new", "PF2prepare header", "PF2waveOutWrite", "PF2offset"},
};

struct RecordSteps {
    const char* format;
    const char* query;
    const char* window;
    const char* windowText;
    const char* open;
    // Reported when the single header of a recording into memory cannot be allocated. For the
    // ring, a failed header and a failed byte block are both reported under buffer.
    const char* header;
    const char* buffer;
    const char* prepare;
    const char* add;
    const char* start;
};
const RecordSteps kFileSteps = {
    "R2new1",        "R2waveInOpen1", "R2CreateWindow", "can't create callback window",
    "R2waveInOpen2", "R2new2",        "R2new2",         "R2PrepareHeader",
    "R2AddBuffer",   "R2waveInStart"};
const RecordSteps kMemorySteps = {
    "Rnew1",       "RwaveInOpen1", "RCreate Window", "Can't create callback window",
    "RwaveInOpen", "Rnew2",        "Rnew3",          "RPrepareHeader",
    "RAddBuffer",  "RwaveInStart"};

// A specific device is opened through the mapper, which converts what it lacks.
unsigned mappedFlag(int device) {
    return device == platform::kWaveMapper ? 0u : unsigned(platform::kOpenMapped);
}

// Copies the record out of the byte block, so the block needs no particular alignment. The block
// must hold at least sizeof(WaveFormatEx) bytes, however short the format read from a file was.
WaveFormatEx formatOf(const std::uint8_t* block) {
    WaveFormatEx f;
    std::memcpy(static_cast<void*>(&f), block, sizeof f);
    return f;
}

std::int64_t nowSeconds() {
    return platform::clock().unixTime();
}

// Whole frames: an odd offset is raised to keep whole 16-bit samples, a wider frame to its
// next boundary.
std::int64_t alignStart(std::int64_t offset, unsigned blockAlign) {
    // The lower bound of 2 also keeps a blockAlign of 0 from dividing by zero. Offset 1001 becomes
    // 1002 with a blockAlign of 1 or 2, and 1004 with 4; an offset already on a boundary stays.
    // Rounding goes up, so the result can land at or past the end of the data, and the caller has
    // to check the range afterwards.
    const std::int64_t align = blockAlign > 2 ? blockAlign : 2;
    return (offset + align - 1) / align * align;
}

// Shared by the output and input lookups, which differ only in the caps method passed in. The name
// must match exactly, the first of several equal names wins, and a device whose caps cannot be
// read is passed over. An unknown name also gives the mapper, so a caller cannot tell it from a
// request for the default device.
int deviceIdByName(const std::string& name, unsigned count,
                   int (platform::Host::*caps)(int, platform::DeviceCaps&)) {
    if (name.find("Default") != std::string::npos) return platform::kWaveMapper;
    auto& h = platform::host();
    for (unsigned i = 0; i < count; ++i) {
        platform::DeviceCaps c;
        if ((h.*caps)(int(i), c) == platform::kAudioOk && c.name == name) return int(i);
    }
    return platform::kWaveMapper;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Device lists

unsigned CtWave::OutputDeviceCount() {
    return platform::host().outputDeviceCount();
}

unsigned CtWave::InputDeviceCount() {
    return platform::host().inputDeviceCount();
}

std::string CtWave::OutputDeviceName(int device) {
    platform::DeviceCaps c;
    return platform::host().outputCaps(device, c) == platform::kAudioOk ? c.name : "Error";
}

std::string CtWave::InputDeviceName(int device) {
    platform::DeviceCaps c;
    return platform::host().inputCaps(device, c) == platform::kAudioOk ? c.name : "Error";
}

int CtWave::OutputDeviceId(const std::string& name) {
    return deviceIdByName(name, OutputDeviceCount(), &platform::Host::outputCaps);
}

int CtWave::InputDeviceId(const std::string& name) {
    return deviceIdByName(name, InputDeviceCount(), &platform::Host::inputCaps);
}

bool CtWave::OutputDeviceUsable(int device) {
    platform::DeviceCaps c;
    return platform::host().outputCaps(device, c) == platform::kAudioOk &&
           (c.formats & platform::kFormat4M16) != 0;
}

bool CtWave::InputDeviceUsable(int device) {
    platform::DeviceCaps c;
    return platform::host().inputCaps(device, c) == platform::kAudioOk &&
           (c.formats & platform::kFormat4M16) != 0;
}

// ---------------------------------------------------------------------------------------------
// Playing

bool CtWave::Play(int device, bool loop) {
    return startPlay(PlayKind::Whole, device, loop, 0);
}

bool CtWave::PlayFromOffset(int device, std::int32_t offset) {
    return startPlay(PlayKind::Offset, device, false, offset);
}

bool CtWave::PlayFromFraction(int device, double fraction) {
    return startPlay(PlayKind::Fraction, device, false, fraction);
}

// The common body of the three play calls: where is unused for Whole, a byte offset for Offset and
// a part of the data for Fraction. It returns as soon as the block is queued; the end arrives
// later as kMsgWaveOutDone. A true result therefore means started, not played.
bool CtWave::startPlay(PlayKind kind, int device, bool loop, double where) {
    const PlaySteps& s = kPlaySteps[int(kind)];
    if (!m_pData) return false;
    m_nStartOffset = 0;
    // An earlier play must be over before m_hWaveOut and m_pWaveHdr are filled again, as the
    // device still refers to that header until it is closed.
    Stop();
    assert(!m_hWaveOut && !m_pWaveHdr && m_pFormat);
    if (!m_pFormat || m_nRecordedSize == 0) return false;
    const WaveFormatEx format = formatOf(m_pFormat.get());

    std::int64_t offset = 0;
    if (kind == PlayKind::Offset) {
        // The offset came in as a 32-bit integer, which a double holds exactly, so nothing is lost
        // on the way back.
        offset = std::int64_t(where);
    } else if (kind == PlayKind::Fraction) {
        // Values outside 0..1 are clamped rather than refused. Half of 100001 bytes gives 50000.5,
        // cut to 50000. A fraction of 1.0 gives the size itself, which the range check below turns
        // down, so playing from the very end is an error and not an empty play.
        double fraction = where >= 0 ? std::min(where, 1.0) : 0.0; // NaN counts as 0
        offset = std::int64_t(std::trunc(fraction * double(m_nRecordedSize)));
    }
    if (offset > 0) offset = alignStart(offset, format.blockAlign);
    // Checked after the alignment, since rounding up can push an offset out: in 1001 bytes of
    // 16-bit mono, offset 1000 passes, but 1001 becomes 1002 and is refused.
    if (offset < 0 || offset >= std::int64_t(m_nRecordedSize)) {
        ReportError(0, s.range,
                    platform::safeFormat("Offset %d is not inside the %u bytes of data", offset,
                                         m_nRecordedSize));
        return false;
    }

    auto& h = platform::host();
    const unsigned flags = mappedFlag(device);
    int code = h.openOutput(nullptr, device, format, AudioCallback::toTarget(m_Window.Handle()),
                            flags | platform::kOpenQuery);
    if (code != platform::kAudioOk) {
        ReportError(code, s.query);
        return false;
    }
    // The window has to exist before the real open, because its handle is where the device sends
    // its messages.
    if (!m_Window.Create(this)) {
        ReportError(0, s.window, s.windowText);
        return false;
    }
    AudioHandle out = 0;
    code = h.openOutput(&out, device, format, AudioCallback::toTarget(m_Window.Handle()), flags);
    if (code != platform::kAudioOk) {
        // Only a whole play that finds no driver gets the handle, device number and window state
        // in its step text; the other kinds and codes use the plain step name.
        if (kind == PlayKind::Whole && code == platform::kAudioNoDriver) {
            const bool window = h.targets().exists(m_Window.Handle());
            ReportError(code, platform::safeFormat("P2Open hWaveOut=%d nWaveOut=%d IsWindow=%d",
                                                   out, device, window ? 1 : 0));
        } else {
            ReportError(code, s.open);
        }
        return false;
    }
    // From here on a failure closes the device through Stop.
    m_hWaveOut = out;
    // The device counts from the first byte it was given, so PlayPosition needs this to report a
    // place in the whole data. After a start at 1000 and 500 bytes played it returns 1500.
    m_nStartOffset = std::int32_t(offset);
    m_pWaveHdr.reset(new (std::nothrow) WaveBuffer);
    if (!m_pWaveHdr) {
        ReportError(0, s.header, kNewFailed);
        Stop();
        m_nStartOffset = 0;
        return false;
    }
    // The block points into m_pData itself, so neither the data nor this header may be freed or
    // moved until the device has been stopped.
    m_pWaveHdr->data = m_pData + offset;
    m_pWaveHdr->length = m_nRecordedSize - std::uint32_t(offset);
    // Both loop marks sit on the same buffer, which makes this one block the whole loop.
    m_pWaveHdr->flags = loop ? platform::kBufferBeginLoop | platform::kBufferEndLoop : 0;
    m_pWaveHdr->loops = loop ? platform::kLoopForever : 0;
    code = h.prepareOutput(out, m_pWaveHdr.get());
    // One code carries the result of both calls to the shared clean-up below, and the failing call
    // reports under its own step name. Writing is tried only on a prepared header, as the device
    // refuses others.
    if (code == platform::kAudioOk) {
        code = h.write(out, m_pWaveHdr.get());
        if (code != platform::kAudioOk) ReportError(code, s.write);
    } else {
        ReportError(code, s.prepare);
    }
    if (code != platform::kAudioOk) {
        Stop();
        m_nStartOffset = 0;
        return false;
    }
    return true;
}

std::uint32_t CtWave::PlayPosition() {
    if (!m_hWaveOut) return 0;
    std::uint32_t bytes = 0;
    // A position that cannot be read looks the same as no play at all: both give 0, without the
    // start offset.
    if (platform::host().outputPosition(m_hWaveOut, &bytes) != platform::kAudioOk) return 0;
    return bytes + std::uint32_t(m_nStartOffset);
}

// Replaces the data in memory with the file, and that data stays loaded afterwards. The device
// handle is local and m_hWaveOut stays 0, so PlayPosition gives 0 throughout and no window
// messages are involved; the calling thread simply blocks on the signal.
bool CtWave::PlayFileAndWait(const std::string& path, int device) {
    const std::uint32_t seconds = FileSeconds(path);
    if (!Load(path) || !m_pData) return false;
    m_nStartOffset = 0;
    Stop();
    assert(!m_hWaveOut && !m_pWaveHdr && m_pFormat);
    const WaveFormatEx format = formatOf(m_pFormat.get());
    auto& h = platform::host();
    const unsigned flags = mappedFlag(device);
    int code = h.openOutput(nullptr, device, format, AudioCallback{}, flags | platform::kOpenQuery);
    if (code != platform::kAudioOk) {
        ReportError(code, "PWwaveoutopen");
        return false;
    }
    // The device sets the signal until it is closed; a device that cannot be closed keeps it.
    auto done = std::make_unique<platform::Signal>();
    AudioHandle out = 0;
    code = h.openOutput(&out, device, format, AudioCallback::toSignal(*done), flags);
    if (code != platform::kAudioOk) {
        ReportError(code, "PWwaveoutopen2");
        return false;
    }
    // The reset comes first because a device that still holds a queued block refuses to close.
    // When the close fails all the same, the signal is deliberately left allocated, since the open
    // device may still set it. Paths that have already reported an error pass false, so the owner
    // gets one report and not two.
    auto closeDevice = [&](bool report) {
        h.resetOutput(out);
        int c = h.closeOutput(out);
        if (c != platform::kAudioOk) {
            (void)done.release();
            if (report) ReportError(c, "PWwaveclose");
        }
    };
    std::unique_ptr<WaveBuffer> header(new (std::nothrow) WaveBuffer);
    if (!header) {
        ReportError(0, "PWnew", kNewFailed);
        closeDevice(false);
        return false;
    }
    header->data = m_pData;
    header->length = m_nRecordedSize;
    code = h.prepareOutput(out, header.get());
    if (code != platform::kAudioOk) {
        ReportError(code, "PWprepareheader");
        closeDevice(false);
        return false;
    }
    // Left set, it would end the wait below at once, before the sound was heard. The reset must
    // come before the write, or the end of a very short block could be wiped out.
    done->reset(); // set by the open
    code = h.write(out, header.get());
    if (code != platform::kAudioOk) {
        ReportError(code, "PWwaveoutwrite");
        h.unprepareOutput(out, header.get());
        closeDevice(false);
        return false;
    }
    // A file of 3 seconds waits at most 4000 ms, so a device that never signals cannot hold the
    // caller for good.
    h.waitSignal(*done, std::int64_t(seconds) * 1000 + 1000);
    // After a timeout the device still owns the block; the reset makes it give the block back, so
    // that the header can be unprepared before it is freed.
    if (!header->done()) h.resetOutput(out);
    h.unprepareOutput(out, header.get());
    closeDevice(true); // a failing close is reported; the sound was played
    Stop();
    return true;
}

// Uses m_nRate and m_nBits but is mono whatever m_nChannels says, and leaves the data in memory
// alone. The device is opened without the mapped flag, so it must take the format itself. An
// exception, such as a failed allocation of the buffer, ends in false without a report.
bool CtWave::PlayTone(int device, int frequency, int milliseconds) {
    try {
        const std::uint32_t rate = m_nRate;
        const unsigned bits = unsigned(m_nBits);
        // At 8000 Hz, 250 ms make 2000 samples, which is 4000 bytes at 16 bits. A time of zero or
        // less gives no samples and is refused below.
        const std::size_t n =
            milliseconds > 0 ? std::size_t(std::trunc(rate * double(milliseconds) * 0.001)) : 0;
        const std::size_t width = bits / 8;
        // The size is checked with its 512 spare bytes, because the length in the header is a
        // 32-bit field.
        if (n == 0 || width == 0 || n * width + 512 > std::numeric_limits<std::uint32_t>::max()) {
            ReportError(0, "PBwaveOutOpen",
                        platform::safeFormat("No tone of %d ms at %u Hz and %u bits", milliseconds,
                                             rate, bits));
            return false;
        }
        std::vector<std::uint8_t> buffer(n * width + 512, 0);
        const WaveFormatEx format = platform::pcmFormat(rate, 1, std::uint16_t(bits));
        auto& h = platform::host();
        auto done = std::make_unique<platform::Signal>();
        AudioHandle out = 0;
        int code = h.openOutput(nullptr, device, format, AudioCallback{}, platform::kOpenQuery);
        if (code == platform::kAudioOk)
            code = h.openOutput(&out, device, format, AudioCallback::toSignal(*done), 0);
        if (code != platform::kAudioOk) {
            ReportError(code, "PBwaveOutOpen");
            return false;
        }
        auto closeDevice = [&](bool report) {
            h.resetOutput(out);
            int c = h.closeOutput(out);
            if (c != platform::kAudioOk) {
                (void)done.release();
                if (report) ReportError(c, "PBwaveclose");
            }
        };

        const double pi = 3.14159265358979;
        for (std::size_t k = 0; k < n; ++k) {
            const double v = std::sin(2 * pi * frequency * double(k) / rate);
            if (bits == 8) {
                // 8-bit samples are unsigned, so the wave swings around 127 and stays within
                // 0..254. At 8000 Hz a 1000 Hz tone peaks at sample 2, giving 254 here and 32767
                // in the signed 16-bit branch.
                buffer[k] = std::uint8_t(std::trunc(127 * v + 127));
            } else {
                const auto s = std::int16_t(std::trunc(32767 * v));
                std::memcpy(&buffer[2 * k], &s, 2);
            }
        }
        WaveBuffer header;
        header.data = buffer.data();
        // The zeroed spare bytes behind the samples are left out, so they are not played.
        header.length = std::uint32_t(n * width);
        header.flags = platform::kBufferBeginLoop | platform::kBufferEndLoop;
        header.loops = 0; // played once
        code = h.prepareOutput(out, &header);
        if (code != platform::kAudioOk) {
            ReportError(code, "PBprepareheader", "Failed to open stream: " + h.errorText(code));
            closeDevice(false);
            return false;
        }
        done->reset();
        code = h.write(out, &header);
        if (code != platform::kAudioOk) {
            ReportError(code, "PBwaveoutopen", "Error writing to sound card!");
            h.unprepareOutput(out, &header);
            closeDevice(false);
            return false;
        }
        h.waitSignal(*done, std::int64_t(milliseconds) + 1000);
        if (!header.done()) h.resetOutput(out);
        h.unprepareOutput(out, &header);
        closeDevice(true);
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Recording

bool CtWave::RecordToFile(int device, const std::string& path, std::uint32_t maxSeconds) {
    return startRecording(true, device, path, maxSeconds);
}

bool CtWave::Record(int device, std::uint32_t seconds) {
    return startRecording(false, device, {}, seconds);
}

// Takes the format from m_nRate, m_nChannels and m_nBits, which must be set before the call. Clear
// drops the sound and format held so far, even when the start then fails. Up to the open an error
// just returns; from there on it goes through fail, which undoes everything made here.
bool CtWave::startRecording(bool toFile, int device, const std::string& path,
                            std::uint32_t seconds) {
    const RecordSteps& s = toFile ? kFileSteps : kMemorySteps;
    Clear();
    assert(!m_pData && m_nRecordedSize == 0 && !m_pFormat && !m_pWaveHdr && !m_hWaveIn);
    if (!toFile && (seconds == 0 || seconds > kMaxMemorySeconds)) {
        ReportError(0, s.buffer,
                    platform::safeFormat("A recording into memory takes 1 to %u seconds, not %u",
                                         kMaxMemorySeconds, seconds));
        return false;
    }

    std::unique_ptr<std::uint8_t[]> formatBlock(new (std::nothrow)
                                                    std::uint8_t[sizeof(WaveFormatEx)]);
    if (!formatBlock) {
        ReportError(0, s.format, kNewFailed);
        return false;
    }
    const WaveFormatEx format =
        platform::pcmFormat(m_nRate, std::uint16_t(m_nChannels), std::uint16_t(m_nBits));
    std::memcpy(formatBlock.get(), &format, sizeof format);

    auto& h = platform::host();
    const unsigned flags = mappedFlag(device);
    int code = h.openInput(nullptr, device, format, AudioCallback{}, flags | platform::kOpenQuery);
    if (code != platform::kAudioOk) {
        ReportError(code, s.query);
        return false;
    }
    if (!m_Window.Create(this)) {
        ReportError(0, s.window, s.windowText);
        return false;
    }
    AudioHandle in = 0;
    code = h.openInput(&in, device, format, AudioCallback::toTarget(m_Window.Handle()), flags);
    if (code != platform::kAudioOk) {
        ReportError(code, s.open);
        return false;
    }
    m_hWaveIn = in;

    // Closes the input and frees what was made; buffer messages still on their way name a
    // handle that is no longer ours and are ignored.
    bool fileCreated = false;
    // The input is reset and closed before any buffer is freed, because until then the device may
    // still write into them. A null step skips the report, for errors already reported elsewhere.
    auto fail = [&](int c, const char* step, const std::string& text = {}) {
        if (step) ReportError(c, step, text);
        h.resetInput(in);
        h.closeInput(in);
        m_hWaveIn = 0;
        freeRecordBuffers();
        m_pWaveHdr.reset();
        freeData();
        m_pFormat.reset();
        m_nFormatSize = 0;
        m_pRecordFile.reset();
        // The file object is dropped first, then the file is removed, so a failed start leaves no
        // stub behind.
        if (fileCreated) std::remove(path.c_str());
        return false;
    };

    // With the default 8000 Hz and 16 bits this is 16000 bytes, so the ring of eight holds 128000
    // and an hour in memory takes 57,600,000.
    const std::uint64_t second = std::uint64_t(m_nRate) * std::uint64_t(m_nBits) / 8;
    if (toFile) {
        for (auto& b : m_RecordHdr) {
            if (!b) {
                b.reset(new (std::nothrow) RecordBuffer);
                if (b) b->bytes.reset(new (std::nothrow) std::uint8_t[second]);
                if (!b || !b->bytes) return fail(0, s.buffer, kNewFailed);
                b->header.data = b->bytes.get();
                b->header.length = std::uint32_t(second);
            }
        }
        // The whole ring is queued before the start, so the device has further buffers to fill
        // while onWaveInData deals with a finished one.
        for (auto& b : m_RecordHdr) {
            if ((code = h.prepareInput(in, &b->header)) != platform::kAudioOk)
                return fail(code, s.prepare);
            if ((code = h.addBuffer(in, &b->header)) != platform::kAudioOk)
                return fail(code, s.add);
        }
    } else {
        const std::uint64_t bytes = second * seconds; // at most an hour, so it fits 32 bits
        m_pWaveHdr.reset(new (std::nothrow) WaveBuffer);
        if (!m_pWaveHdr) return fail(0, s.header, kNewFailed);
        m_pData = new (std::nothrow) std::uint8_t[bytes];
        if (!m_pData) return fail(0, s.buffer, kNewFailed);
        // Set only once the allocation has succeeded, and before the first step that can fail, so
        // that the clean-up knows the data belongs to this object.
        m_bOwnsData = true;
        m_pWaveHdr->data = m_pData;
        m_pWaveHdr->length = std::uint32_t(bytes);
        if ((code = h.prepareInput(in, m_pWaveHdr.get())) != platform::kAudioOk)
            return fail(code, s.prepare);
        if ((code = h.addBuffer(in, m_pWaveHdr.get())) != platform::kAudioOk)
            return fail(code, s.add);
    }
    if ((code = h.start(in)) != platform::kAudioOk) return fail(code, s.start);

    m_bInputStopped = false;
    // Has to be zero before WriteHeader, which puts the count of bytes written so far into the
    // file's header.
    m_nTotalWritten = 0;
    m_nRecordedSize = 0;
    m_pFormat = std::move(formatBlock);
    m_nFormatSize = sizeof(WaveFormatEx);
    if (toFile && !m_bNoFile) {
        auto file = std::make_unique<CTFile>();
        if (file->Open(path, kFileWriteNew) == kNoFileHandle)
            return fail(0, "R2CreateFile", "Can't create file " + path + "\r" + file->ErrorText());
        // Set only after a successful open, so a failed one never makes fail remove whatever is at
        // that path.
        fileCreated = true;
        m_pRecordFile = std::move(file);
        if (!WriteHeader()) return fail(0, nullptr); // reported as "CreateHeader"
    }
    m_nMaxSeconds = seconds;
    m_nElapsed = 0;
    m_tStart = nowSeconds();
    m_bStopRequest = false;
    return true;
}

// With 16000 bytes a second and a limit of 10 seconds, 160000 bytes may be written; when 152000
// are already there, a buffer of 16000 is cut to 8000. At or past the limit the answer is 0. The
// product is built in 64 bits, so a large number of seconds cannot wrap.
std::uint32_t CtWave::withinLimit(std::uint32_t count) const {
    if (m_nMaxSeconds == 0 || !m_pFormat) return count;
    const std::uint64_t limit =
        std::uint64_t(m_nMaxSeconds) * formatOf(m_pFormat.get()).avgBytesPerSec;
    return limit > m_nTotalWritten
               ? std::uint32_t(std::min<std::uint64_t>(count, limit - m_nTotalWritten))
               : 0;
}

bool CtWave::limitReached() const {
    // Asks whether one more byte would fit, which keeps both checks on the same arithmetic.
    return m_nMaxSeconds != 0 && withinLimit(1) == 0;
}

bool CtWave::writeRecorded(const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint64_t header = recordHeaderSize();
    // Sizes in a wave file are 32-bit fields, so a buffer that would pass that range is refused as
    // a whole before anything is written. The sum is taken in 64 bits, as it would otherwise wrap
    // and pass the test.
    if (header + m_nTotalWritten + count > std::numeric_limits<std::uint32_t>::max()) {
        ReportError(0, "CWWriteFile", "The recording has reached the largest size of a wave file");
        return false;
    }
    if (m_pRecordFile->Write(bytes, count) == std::int64_t(count)) {
        m_nElapsed = std::int32_t(nowSeconds() - m_tStart);
        m_nTotalWritten += count;
        return true;
    }
    // Disk full or a size limit: what was written before stays a whole wave file, without the
    // part of this buffer that made it to the disk.
    const std::string reason = m_pRecordFile->ErrorText();
    // m_nTotalWritten has not moved, so this is the end of the last complete buffer: with a
    // 44-byte header and 32000 bytes written, the file is cut back to 32044.
    const auto end = std::int64_t(header + m_nTotalWritten);
    if (::ftruncate(m_pRecordFile->Handle(), end) == 0) m_pRecordFile->Seek(end);
    ReportError(0, "CWWriteFile", "Can't write the recording: " + reason);
    return false;
}

// Handles one finished buffer: take it back from the device, play it on the monitor, hand it to
// the owner, write what fits the limit, then queue it again. The owner gets the full count even
// when the limit cuts what goes into the file. Without a callbacks object the first buffer ends
// the recording.
void CtWave::onWaveInData(std::uintptr_t handle, WaveBuffer* header) {
    auto recording = [&] { return m_hWaveIn != 0 && m_hWaveIn == handle && !m_bInputStopped; };
    if (!recording()) return;
    if (!m_pCallbacks || !header) {
        Stop();
        return;
    }
    auto& h = platform::host();
    const bool memory = header == m_pWaveHdr.get();
    try {
        if (h.unprepareInput(m_hWaveIn, header) == platform::kAudioOk) {
            const std::uint32_t n = header->bytesRecorded.load();
            if (m_bMonitor && n) WriteOutputStream(header->data, n);
            if (m_pCallbacks->OnWaveInData) {
                m_pCallbacks->OnWaveInData(header->data, n, m_pUser);
                // The owner's callback may call Stop or start another recording, after which the
                // header may be gone. The handle is compared again before header is touched.
                if (!recording()) return; // the owner stopped (or started anew) meanwhile
            }
            if (m_pRecordFile && !memory) {
                const std::uint32_t keep = withinLimit(n);
                const bool written = keep == 0 || writeRecorded(header->data, keep);
                header->bytesRecorded = 0; // Stop must not write it again
                if (!written) {
                    Stop();
                    return;
                }
            }
        }
    } catch (...) {
        // Catches what the owner's callback or the writing throws, so that it does not travel out
        // through the window procedure; the recording ends instead.
        WriteDebugLine("\t!EOnWindowMessage");
        ReportError(platform::kAudioError, "\t!EOnWindowMessage");
        Stop();
        return;
    }
    if (memory) {
        Stop(); // a recording into memory ends with its one buffer
        return;
    }
    if (!m_bNoFile) {
        // The limit is the sound written, not the clock: buffers can come late or in a burst.
        if (m_bStopRequest || limitReached()) {
            Stop();
            return;
        }
    }
    if (!recording()) return;
    // The buffer was unprepared above to read it, so it has to be prepared again before the device
    // takes it back into the ring.
    int code = h.prepareInput(m_hWaveIn, header);
    if (code != platform::kAudioOk) {
        ReportError(code, "CWPrepareHeader");
        return;
    }
    code = h.addBuffer(m_hWaveIn, header);
    if (code != platform::kAudioOk) ReportError(code, "CWAddBuffer");
}

// ---------------------------------------------------------------------------------------------
// Monitoring

bool CtWave::OpenOutputStream(int device) {
    static const char* const step =
        "waveOutOpen-Uncheck \"I want to hear callers leaving a message in setup\"";
    CloseOutputStream();
    // Built from the same members as the recording format, so they must not change between the two
    // calls, or the recorded bytes would be played at the wrong rate or width.
    m_StreamFormat =
        platform::pcmFormat(m_nRate, std::uint16_t(m_nChannels), std::uint16_t(m_nBits));
    auto& h = platform::host();
    const unsigned flags = mappedFlag(device);
    // No callback is given: a finished monitor block would otherwise arrive as kMsgWaveOutDone and
    // reach the owner as the end of a play.
    int code = h.openOutput(nullptr, device, m_StreamFormat, AudioCallback{},
                            flags | platform::kOpenQuery);
    AudioHandle out = 0;
    if (code == platform::kAudioOk)
        code = h.openOutput(&out, device, m_StreamFormat, AudioCallback{}, flags);
    if (code != platform::kAudioOk) {
        ReportError(code, step);
        return false;
    }
    m_hStreamOut = out;
    m_bMonitor = true;
    return true;
}

bool CtWave::WriteOutputStream(const std::uint8_t* bytes, std::uint32_t count) {
    if (!m_hStreamOut) return false;
    auto& h = platform::host();
    if (!m_pStreamHdr) {
        m_pStreamHdr.reset(new (std::nothrow) WaveBuffer);
        if (!m_pStreamHdr) return false;
    }
    // Reset and unprepare must come before the copy below, which overwrites or reallocates the
    // very bytes the device may still be playing. Each call thus replaces the previous block
    // instead of queuing behind it.
    h.resetOutput(m_hStreamOut); // cuts off a block still playing
    h.unprepareOutput(m_hStreamOut, m_pStreamHdr.get());
    try {
        m_StreamBytes.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    WaveBuffer& b = *m_pStreamHdr;
    b.data = m_StreamBytes.data();
    b.length = count;
    b.flags = 0;
    b.loops = 0;
    if (h.prepareOutput(m_hStreamOut, &b) != platform::kAudioOk) return false;
    int code = h.write(m_hStreamOut, &b);
    if (code != platform::kAudioOk) {
        ReportError(code, "PSwaveOutWrite", "Failed to write stream: " + h.errorText(code));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Messages

std::intptr_t CtWave::OnWindowMessage(platform::TargetId window, unsigned message,
                                      std::uintptr_t wParam, std::intptr_t lParam) {
    auto notify = [this](void (*CtWaveCallbacks::*slot)(void*)) {
        if (m_pCallbacks && m_pCallbacks->*slot) (m_pCallbacks->*slot)(m_pUser);
    };
    switch (message) {
    case platform::kMsgWaveOutOpen:
        notify(&CtWaveCallbacks::OnWaveOutOpen);
        return 0;
    case platform::kMsgWaveOutClose:
        notify(&CtWaveCallbacks::OnWaveOutClose);
        return 0;
    case platform::kMsgWaveOutDone:
        // For the current play, Stop runs before the owner is told, so OnWaveOutDone may start the
        // next sound straight away. A message with another handle is dropped while something
        // plays; when nothing plays any more, the owner is still notified.
        if (m_hWaveOut && wParam == m_hWaveOut)
            Stop();
        else if (m_hWaveOut)
            return 0; // the end of an earlier play, stopped for the one that plays now
        notify(&CtWaveCallbacks::OnWaveOutDone);
        return 0;
    case platform::kMsgWaveInOpen:
        notify(&CtWaveCallbacks::OnWaveInOpen);
        return 0;
    case platform::kMsgWaveInClose:
        notify(&CtWaveCallbacks::OnWaveInClose);
        return 0;
    case platform::kMsgWaveInData:
        onWaveInData(wParam, reinterpret_cast<WaveBuffer*>(lParam));
        return 0;
    default:
        return InvisibleWindowSink::OnWindowMessage(window, message, wParam, lParam);
    }
}
