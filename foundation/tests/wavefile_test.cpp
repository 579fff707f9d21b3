/*
 * Checks CtWave, which loads, saves, measures, cuts, scales and resamples WAV files, against files
 * built byte by byte. The helpers below assemble RIFF chunks and tones, the fixture writes them to
 * disk, a CtWave works on the path, and the test then compares the return value, the error text
 * and the bytes left in the file. The sox and soxi programs act as a second opinion on lengths and
 * formats, so both must be runnable or those comparisons get -1. Many tests reuse one CtWave or
 * one file name, and edits work on the file in place, so the order of steps inside a test matters.
 */
#include "foundation/core/ctwave.h"

#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/testsupport/scopedhooks.h"
#include "platform/safeformat.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the low byte first whatever the host's byte order, so 8000 (0x1f40) becomes 40 1f. The
// braces build the string from single chars, which keeps zero bytes that a C string would stop at.
std::string le16(std::uint16_t v) {
    return {char(v & 0xff), char(v >> 8)};
}
std::string le32(std::uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
// The size field holds the body alone, without the eight header bytes or the pad. A five-byte body
// therefore gives 8 + 5 + 1 = 14 bytes with a stored size of 5, and a reader must round up to find
// the next chunk.
std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string c = id + le32(std::uint32_t(body.size())) + body;
    if (pad && body.size() % 2) c += '\0';
    return c;
}
// Builds a 16-byte format record, or 18 bytes when extra adds a zero count of extension bytes. The
// fields that depend on others are derived here: 8000 Hz, two channels and 16 bits give a frame of
// 4 bytes and 32000 bytes a second.
std::string fmtBody(std::uint32_t rate, std::uint16_t ch, std::uint16_t bits, std::uint16_t tag = 1,
                    bool extra = false) {
    // Integer division: no channels, or one channel of 4 bits, gives a frame size of 0. Cases
    // below use such records to see that the readers cope with them.
    std::uint16_t align = std::uint16_t(ch * bits / 8);
    std::string b =
        le16(tag) + le16(ch) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    if (extra) b += le16(0);
    return b;
}
// The bits of one frame (all channels) of a format record.
unsigned frameBits(const std::string& fmt) {
    // Reads the low bytes of the bit width (offset 14) and the channel count (offset 2), which is
    // enough for values below 256. Going through uint8_t keeps a byte of 0x80 or more from turning
    // negative. Two channels of 8 bits give 16.
    return unsigned(std::uint8_t(fmt[14])) * unsigned(std::uint8_t(fmt[2]));
}
// The RIFF size counts the four bytes of "WAVE" and the chunks, but not the tag and the size
// field, so it is the file size less 8. A chunk appended to the result afterwards lies outside
// that size.
std::string riff(const std::string& chunks) {
    return "RIFF" + le32(std::uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}
// With the 16-byte format record the samples start at 12 + 24 + 8 = 44. The tests that slice a
// file at 44 depend on this layout.
std::string pcmFile(std::uint32_t rate, std::uint16_t ch, std::uint16_t bits,
                    const std::string& samples) {
    return riff(chunk("fmt ", fmtBody(rate, ch, bits)) + chunk("data", samples));
}
// Copies the samples in the host's own byte order, so the result is valid WAV data on a
// little-endian host.
std::string samples16(const std::vector<std::int16_t>& v) {
    std::string s(v.size() * 2, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}
// The reverse of samples16. Halving the size drops an odd last byte, so the copy stays within the
// input.
std::vector<std::int16_t> toSamples(const std::string& bytes) {
    std::vector<std::int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}
// Starts at phase zero and gives each channel of a frame the same value. At 8000 Hz a 50 Hz tone
// has 160 samples a cycle, so sample 40 falls on the peak and sample 120 on the trough; the peak
// checks below use this.
std::vector<std::int16_t> tone(double hz, double amplitude, std::uint32_t rate, std::size_t n,
                               unsigned channels = 1) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
            v.push_back(
                std::int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * double(i) / rate))));
    return v;
}

// The amplitude of one frequency in the samples (Goertzel); exact for whole cycles.
double toneLevel(const std::vector<std::int16_t>& samples, double rate, double hz) {
    // The phase step per sample in radians. The loop runs a resonator tuned to this step, which
    // needs only its last two states instead of a sine table.
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (std::int16_t v : samples) {
        const double s0 = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    // A sine of amplitude A over N samples leaves a magnitude of A * N / 2, so the factor 2 / N
    // turns it back into A. An empty vector would divide by zero, so callers must pass samples.
    return 2 * std::sqrt(re * re + im * im) / double(samples.size());
}

// What soxi says about a file: -r, -c, -b, -s or -D (as a number; -1 when sox cannot read it).
double soxInfo(const std::string& what, const std::string& path) {
    QProcess p;
    p.start("soxi", {QString::fromStdString(what), QString::fromStdString(path)});
    // A program that does not start, runs past ten seconds or reports failure gives -1, which no
    // real length, rate or channel count can equal.
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toDouble();
}
long soxi(const std::string& what, const std::string& path) {
    // Rounding lets whole-number answers be compared exactly and keeps the -1 of a failure.
    return std::lround(soxInfo(what, path));
}
// The samples per channel sox decodes from a file, which for a data chunk cut short are fewer
// than soxi reports from the header.
long soxDecoded(const std::string& path) {
    QProcess p;
    // Mixing down to one channel of 16 bits makes two bytes stand for one frame whatever the
    // source format, so half the output size is the count per channel.
    p.start("sox", {QString::fromStdString(path), "-t", "raw", "-e", "signed", "-b", "16", "-c",
                    "1", "-"});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return -1;
    return long(p.readAllStandardOutput().size() / 2);
}

} // namespace

class WaveFile : public DovrinTest {
protected:
    // Returns the full path so that a call can be nested in Load and the like. Loops reuse one
    // name for case after case, relying on the write to replace the earlier content.
    std::string put(const std::string& name, const std::string& bytes) {
        std::string path = homePath(name);
        writeFileText(path, bytes);
        return path;
    }
};

TEST_F(WaveFile, SaveWritesTheExactLayoutAndLoadReadsItBack) {
    struct Case {
        const char* what;
        std::string fmt;     // the format block as stored
        std::string before;  // chunks before the format
        std::string samples; // the data
        std::string after;   // chunks after the data
    } cases[] = {
        {"recording format", fmtBody(8000, 1, 16, 1, true), "",
         samples16(tone(440, 3000, 8000, 800)), ""},
        {"LIST before fmt", fmtBody(22050, 2, 8), chunk("LIST", "INFOISFT" + le32(5) + "test!"),
         std::string(1000, '\x90'), chunk("LIST", "INFO")},
        {"odd data", fmtBody(11025, 1, 8), "", "abcde", ""},
        {"odd format", fmtBody(8000, 1, 16) + "x", chunk("LIST", "INFO"), "abcdef", ""},
        {"odd format and data", fmtBody(8000, 1, 8) + "xyz", "", "abc", chunk("LIST", "INFO")},
    };
    // The odd data case shows the sizes: five bytes of 8-bit mono get a data size of 5 and one pad
    // byte, and the RIFF size is 4 + 24 + 14 = 42. The odd format cases check that a record of 17
    // or 19 bytes is kept at its own length, not cut to the standard fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string src = put(
            "in.wav", riff(c.before + chunk("fmt ", c.fmt) + chunk("data", c.samples) + c.after));
        CtWave wave;
        ASSERT_TRUE(wave.Load(src)) << wave.GetLastError();
        EXPECT_EQ(wave.FormatSize(), c.fmt.size());
        ASSERT_EQ(wave.DataSize(), c.samples.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(wave.Data()), wave.DataSize()),
                  c.samples);
        // Save writes the format and the data and nothing else, so the LIST chunks around them in
        // the source must be gone from the output.
        std::string out = homePath("out.wav");
        ASSERT_TRUE(wave.Save(out));
        // An odd-sized chunk is followed by a pad byte, which the RIFF size counts.
        std::string expected = riff(chunk("fmt ", c.fmt) + chunk("data", c.samples));
        EXPECT_EQ(readFileText(out), expected);
        // sox does not skip the pad byte after an odd format chunk; there only we can tell.
        if (c.fmt.size() % 2 == 0) {
            // Bytes times 8 over the bits of a frame gives the samples per channel: 1000 bytes of
            // 8-bit stereo are 8000 / 16 = 500.
            EXPECT_EQ(soxi("-s", out), long(c.samples.size() * 8 / frameBits(c.fmt)));
        }
        // And back again, byte for byte.
        CtWave again;
        ASSERT_TRUE(again.Load(out));
        std::string out2 = homePath("out2.wav");
        ASSERT_TRUE(again.Save(out2));
        EXPECT_EQ(readFileText(out2), expected);
    }
}

TEST_F(WaveFile, SaveWithNoFileWritesNothingAndWithoutDataFails) {
    CtWave wave;
    // With this flag set Save reports success without creating a file, even though nothing has
    // been loaded. Cleared, the same call on the same empty object must fail.
    wave.m_bNoFile = true;
    EXPECT_TRUE(wave.Save(homePath("none.wav")));
    EXPECT_FALSE(CTFile::FileExists(homePath("none.wav")));
    wave.m_bNoFile = false;
    EXPECT_FALSE(wave.Save(homePath("none.wav")));
    ASSERT_TRUE(wave.Load(put("a.wav", pcmFile(8000, 1, 16, std::string(100, '\1')))));
    // Valid data is loaded by now, so the failure can only come from the path; the error text must
    // name the step that creates the file.
    EXPECT_FALSE(wave.Save(homePath("missing-folder/x.wav")));
    EXPECT_EQ(wave.GetLastError().rfind("Wave error during SCreateFile Reason:Can't open file ", 0),
              0u);
}

TEST_F(WaveFile, SoxiReadsEveryKindOfFileWeWrite) {
    struct Made {
        std::string path;
        long rate, channels, bits, samples;
    };
    // Expected properties are collected as the files are made and checked in one loop at the end,
    // after all the edits are done.
    std::vector<Made> made;
    CtWave wave;
    // Saved: the recording format (18-byte format record) and an 8-bit stereo file.
    ASSERT_TRUE(
        wave.Load(put("s1.wav", riff(chunk("fmt ", fmtBody(8000, 1, 16, 1, true)) +
                                     chunk("data", samples16(tone(300, 5000, 8000, 16000)))))));
    ASSERT_TRUE(wave.Save(homePath("saved16.wav")));
    made.push_back({homePath("saved16.wav"), 8000, 1, 16, 16000});
    ASSERT_TRUE(wave.Load(put("s2.wav", pcmFile(22050, 2, 8, std::string(22050 * 2, '\x80')))));
    ASSERT_TRUE(wave.Save(homePath("saved8.wav")));
    made.push_back({homePath("saved8.wav"), 22050, 2, 8, 22050});
    // Converted, cut and scaled files.
    ASSERT_TRUE(wave.ConvertTo32kHz(homePath("saved16.wav"), homePath("conv.wav")));
    // Two seconds at 8000 Hz become two seconds at 32000 Hz, so 16000 samples turn into 64000.
    made.push_back({homePath("conv.wav"), 32000, 1, 16, 64000});
    put("cut.wav", pcmFile(8000, 1, 16, samples16(tone(300, 5000, 8000, 8000 * 5))));
    // A negative count removes seconds from the end: 5 - 2 leaves 3 seconds, or 24000 samples.
    ASSERT_TRUE(wave.TruncateFile(homePath("cut.wav"), -2));
    made.push_back({homePath("cut.wav"), 8000, 1, 16, 24000});
    put("scaled.wav", pcmFile(8000, 1, 16, samples16(tone(300, 2000, 8000, 8000))));
    // The result 1 means the file was rewritten; a tone of 2000 needs a gain of about 5 to reach
    // 10000.
    ASSERT_EQ(wave.NormalizeFile(homePath("scaled.wav")), 1);
    made.push_back({homePath("scaled.wav"), 8000, 1, 16, 8000});
    for (const auto& m : made) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(soxi("-r", m.path), m.rate);
        EXPECT_EQ(soxi("-c", m.path), m.channels);
        EXPECT_EQ(soxi("-b", m.path), m.bits);
        EXPECT_EQ(soxi("-s", m.path), m.samples);
    }
}

TEST_F(WaveFile, TheHeaderReaderFindsTheDataOrSaysWhyNot) {
    const std::string fmt = chunk("fmt ", fmtBody(8000, 1, 16));
    // One second of silence at 8000 Hz, mono, 16 bits: 8000 * 2 = 16000 bytes.
    const std::string second(16000, '\0');
    // A case with offset 0 must fail and is judged by its error text alone; the rate and seconds
    // are compared only when the data was found.
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t offset; // 0: not read
        std::uint32_t rate;   // 0: a zeroed format record
        std::uint32_t seconds;
        const char* error = ""; // the start of the error text
    } cases[] = {
        {"plain", pcmFile(8000, 1, 16, second + second), 44, 8000, 2},
        {"lower-case riff", "riff" + pcmFile(8000, 1, 16, second).substr(4), 0, 0, 0,
         "%s is a corrupt"},
        {"not WAVE", "RIFF" + le32(4) + "AVI ", 0, 0, 0, "%s is a corrupt"},
        {"only RIFF", "RIFF", 0, 0, 0, "%s is a corrupt"},
        {"a data tag in another case is no data chunk", riff(fmt + chunk("Data", second)), 0, 0, 0,
         "%s is a corrupt wave file: it has no data chunk"},
        {"padding chunk", riff(fmt + chunk("PAD ", std::string(100, 'x')) + chunk("data", second)),
         152, 8000, 1},
        {"short data lasts a second", pcmFile(8000, 1, 16, "ab"), 44, 8000, 1},
        {"data 60 bytes on",
         riff(fmt + chunk("LIST", std::string(52, 'x')) + chunk("data", second)), 104, 8000, 1},
        {"a data chunk with no samples has no format",
         riff(fmt + chunk("LIST", std::string(50, 'x')) + "data" + le32(16000)), 102, 0, 0},
        {"an odd chunk is followed by its pad byte",
         riff(fmt + chunk("LIST", std::string(51, 'x')) + chunk("data", second)), 104, 8000, 1},
        {"LIST before fmt", riff(chunk("LIST", std::string(8, 'y')) + fmt + chunk("data", second)),
         60, 8000, 1},
        {"no channels", riff(chunk("fmt ", fmtBody(8000, 0, 16)) + chunk("data", second)), 44, 8000,
         1},
        {"no rate", riff(chunk("fmt ", fmtBody(0, 1, 16)) + chunk("data", second)), 44, 0, 1},
        {"cut inside the format", "RIFF" + le32(20) + "WAVEfmt " + le32(16) + "ab", 0, 0, 0,
         "%s is a corrupt wave file: its format chunk is cut short"},
        {"a format chunk shorter than a format record",
         riff(chunk("fmt ", fmtBody(8000, 1, 16).substr(0, 14)) + chunk("data", second)), 0, 0, 0,
         "%s is a corrupt wave file: its format chunk is too short"},
        {"no fmt chunk", riff(chunk("FMT ", fmtBody(8000, 1, 16)) + chunk("data", second)), 0, 0, 0,
         "%s is a corrupt wave file: it has no format chunk"},
        {"the word data in a comment is no data chunk",
         riff(fmt + chunk("LIST", "INFOICMT" + le32(12) + "data" + le32(0x7ffffff0) + "abcd")), 0,
         0, 0, "%s is a corrupt wave file: it has no data chunk"},
    };
    // The offsets follow from the chunk sizes. With a LIST of 52 bytes the data starts at 12 + 24
    // + 60 + 8 = 104, and a LIST of 51 bytes gives the same 104 because its pad byte is skipped.
    // Zero channels or a zero rate must still yield a duration, so the length cannot come from an
    // unchecked division by those fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = put("h.wav", c.bytes);
        CtWave wave;
        platform::WaveFormatEx f;
        // The odd starting values here and in seconds show whether the reader really fills both
        // outputs. When the file ends right after the data header, it must replace them with zeros
        // although it returns an offset.
        f.samplesPerSec = 12345;
        std::uint32_t seconds = 99;
        std::uint32_t offset = wave.ReadFileHeader(path, &f, &seconds);
        EXPECT_EQ(offset, c.offset);
        if (c.offset == 0) {
            // The table's %s stands for the path. Only the start of the message is compared, so
            // any detail after it is free to vary.
            std::string expected = platform::safeFormat(c.error, path);
            EXPECT_EQ(wave.GetLastError().rfind(expected, 0), 0u) << wave.GetLastError();
            continue;
        }
        EXPECT_EQ(f.samplesPerSec, c.rate);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(wave.FileSeconds(path), c.seconds);
    }
    CtWave wave;
    // Both output pointers may be null when the caller wants only the offset.
    EXPECT_EQ(wave.ReadFileHeader(homePath("missing.wav"), nullptr, nullptr), 0u);
    EXPECT_EQ(wave.GetLastError().rfind("Can't open " + homePath("missing.wav") + "\rReason ", 0),
              0u);
    EXPECT_EQ(wave.FileSeconds(homePath("missing.wav")), 0u);
}

// Valid files with chunks around the data, as other programs write them: every reader finds the
// samples where sox does, and the edits leave files sox reads.
TEST_F(WaveFile, EveryReaderFindsTheSamplesWhereSoxDoes) {
    const std::string fmt = chunk("fmt ", fmtBody(8000, 1, 16));
    // Three seconds, or 48000 bytes. A tone rather than silence gives the normaliser a level to
    // work with and makes the block easy to find in the file.
    const std::string three = samples16(tone(50, 2000, 8000, 3 * 8000));
    // An odd-sized comment, so the LIST chunk holds a pad byte.
    const std::string info = chunk("LIST", "INFO" + chunk("ICMT", "the data of this call"));
    const std::string longInfo = chunk("LIST", "INFO" + chunk("ICMT", std::string(200, 'c')));
    struct Case {
        const char* what;
        std::string bytes;
        // The cut case claims five seconds (80000 bytes) and holds three. Its header and its
        // content disagree, so checks that trust the header are skipped until the file has been
        // cut.
        bool whole; // false: the data chunk claims more than the file holds
    } cases[] = {
        {"the word data in a LIST/INFO comment", riff(fmt + info + chunk("data", three)), true},
        {"the data chunk far after the format", riff(fmt + longInfo + chunk("data", three)), true},
        {"LIST before the format and after the data",
         riff(info + chunk("fmt ", fmtBody(8000, 1, 16, 1, true)) + chunk("data", three) + info),
         true},
        {"a data chunk cut short", riff(fmt + info + "data" + le32(5 * 16000) + three), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = put("w.wav", c.bytes);
        CtWave wave;
        // The length, as sox decodes it and (for a whole chunk) as its header gives it.
        ASSERT_EQ(soxDecoded(path), 3 * 8000);
        EXPECT_EQ(wave.FileSeconds(path), 3u);
        if (c.whole) {
            EXPECT_EQ(soxInfo("-D", path), 3.0);
        }
        const std::uint32_t offset = wave.ReadFileHeader(path, nullptr, nullptr);
        // Searching the built bytes for the samples gives the expected offset without hand
        // counting. In the first case the LIST chunk takes 42 bytes, so it is 12 + 24 + 42 + 8 =
        // 86.
        ASSERT_EQ(offset, c.bytes.find(three));
        if (c.whole) {
            ASSERT_TRUE(wave.Load(path)) << wave.GetLastError();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(wave.Data()), wave.DataSize()),
                      three);
        } else {
            EXPECT_FALSE(wave.Load(path)); // Load takes a chunk whole or not at all
            EXPECT_EQ(wave.GetLastError().rfind("Wave error during LmmioRead", 0), 0u);
        }

        ASSERT_TRUE(wave.ConvertTo32kHz(path, homePath("c.wav")));
        // Three seconds at four times the rate are 96000 samples; the margin of 240 is 7.5 ms at
        // 32000 Hz. The cut file must convert as well, using the samples it holds.
        EXPECT_NEAR(soxi("-s", homePath("c.wav")), 4 * 3 * 8000, 240);

        // Scaling changes the samples and nothing else.
        ASSERT_EQ(wave.NormalizeFile(path), 1);
        std::string after = readFileText(path);
        // Scaling works in place and must keep the size. In the cut case the bytes before the
        // offset include the data size that claims too much, and that stays as it was.
        ASSERT_EQ(after.size(), c.bytes.size());
        EXPECT_EQ(after.substr(0, offset), c.bytes.substr(0, offset));
        EXPECT_EQ(after.substr(offset + three.size()), c.bytes.substr(offset + three.size()));
        const std::string scaled = after.substr(offset, three.size());
        const auto values = toSamples(scaled);
        EXPECT_NEAR(*std::max_element(values.begin(), values.end()), 10000, 20);
        EXPECT_EQ(soxDecoded(path), 3 * 8000);
        if (c.whole) {
            EXPECT_EQ(soxi("-s", path), 3 * 8000);
        }

        // Cutting keeps the chunks before the data, and sox and we agree on what is left.
        ASSERT_TRUE(wave.TruncateFile(path, -1));
        // Unlike scaling, cutting rewrites the sizes, so soxi's header-based count now holds for
        // the cut case too.
        EXPECT_EQ(soxi("-s", path), 2 * 8000);
        EXPECT_EQ(soxDecoded(path), 2 * 8000);
        EXPECT_EQ(wave.FileSeconds(path), 2u);
        after = readFileText(path);
        ASSERT_EQ(after.size(), offset + 2 * 16000u);
        // Compares from the first chunk up to the data tag: 12 + (offset - 20) ends 8 bytes before
        // the samples. The RIFF size and the data size lie outside this range because cutting
        // changes them.
        EXPECT_EQ(after.substr(12, offset - 20), c.bytes.substr(12, offset - 20));
        EXPECT_EQ(after.substr(offset), scaled.substr(0, 2 * 16000));
    }
}

TEST_F(WaveFile, LoadFailuresSayWhereAndLeaveNothingBehind) {
    const std::string fmt = chunk("fmt ", fmtBody(8000, 1, 16));
    // The step is the part of the error text that names where Load stopped. An empty step marks a
    // file that must load.
    struct Case {
        const char* what;
        std::string bytes;
        const char* step; // "": loads
    } cases[] = {
        {"not a wave file", "hello world, this is text", "LmmioDescend"},
        {"no fmt", riff(chunk("data", "abcd")), "LmmioDescend"},
        {"no data", riff(fmt), "LmmioDescend"},
        {"data before fmt", riff(chunk("data", "abcd") + fmt), "LmmioDescend"},
        {"empty data", riff(fmt + chunk("data", "")), "LSubchunk"},
        {"data claims 4 GB",
         "RIFF" + le32(0xffffffff) + "WAVE" + fmt + "data" + le32(0xfffffff0) + "abcd",
         "LmmioRead"},
        {"fmt claims 4 GB", "RIFF" + le32(100) + "WAVEfmt " + le32(0xfffffff0) + "abcd",
         "LmmioRead"},
        {"format of two bytes", riff(chunk("fmt ", "\x01\x00") + chunk("data", "abcd")),
         "LmmioRead"},
        {"a RIFF of another form first",
         "RIFF" + le32(8) + "AVI " + "xxxx" + pcmFile(8000, 1, 16, "abcd"), ""},
    };
    // Receives what the error callback was given. The address of this object serves as the user
    // pointer, so comparing it shows that the pointer comes through unchanged.
    struct Seen {
        void* user = nullptr;
        std::string text;
    } seen;
    CtWaveCallbacks callbacks;
    callbacks.OnWaveError = [](void* user, const std::string& text) {
        auto* s = static_cast<Seen*>(user);
        s->user = user;
        s->text = text;
    };
    std::vector<std::string> boxes;
    ScopedFoundationHooks hooks;
    // Replaces the message box with a recorder that answers OK, so the test can read the text and
    // does not wait for a user.
    hooks.set(&FoundationHooks::plainBox,
              [&](const std::string& text, const std::string&, unsigned) {
                  boxes.push_back(text);
                  return kBoxResultOk;
              });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CtWave wave(&callbacks);
        wave.m_pUser = &seen;
        wave.m_hErrorWindow = &seen;
        // A good file is loaded first so that the object holds data and a format. The failed load
        // that follows must drop both rather than leave the old ones in place.
        ASSERT_TRUE(wave.Load(put("ok.wav", pcmFile(8000, 1, 16, "abcd"))));
        seen = {};
        boxes.clear();
        bool loaded = wave.Load(put("bad.wav", c.bytes));
        // A RIFF of another form comes first in this case, and Load must pass over it to the WAVE
        // form behind it and find the four bytes of data there.
        if (!*c.step) {
            EXPECT_TRUE(loaded) << wave.GetLastError();
            EXPECT_EQ(wave.DataSize(), 4u);
            EXPECT_TRUE(wave.Save(homePath("resaved.wav")));
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(wave.Data(), nullptr);
        EXPECT_EQ(wave.DataSize(), 0u);
        EXPECT_EQ(wave.FormatBlock(), nullptr);
        std::string prefix = std::string("Wave error during ") + c.step + " Reason:";
        EXPECT_EQ(wave.GetLastError().rfind(prefix, 0), 0u) << wave.GetLastError();
        EXPECT_EQ(seen.user, &seen);
        EXPECT_EQ(seen.text, wave.GetLastError());
        // Comparing the whole list shows that one failure brings up exactly one box, with the same
        // text as the callback and GetLastError.
        EXPECT_EQ(boxes, std::vector<std::string>{wave.GetLastError()});
    }
    CtWave wave;
    EXPECT_FALSE(wave.Load(homePath("missing.wav")));
    EXPECT_EQ(wave.GetLastError(),
              "Wave error during Load Reason:Can't open file: \"" + homePath("missing.wav") + "\"");
}

TEST_F(WaveFile, ErrorTextsAreBoundedAndTheWindowIsThere) {
    CtWave wave;
    // A new object has a readable error text before anything has failed.
    EXPECT_EQ(wave.GetLastError(), "no error");
    EXPECT_NE(wave.WindowHandle(), 0u);
    wave.ReportError(platform::kAudioBadFormat, "P2Open wave device");
    EXPECT_EQ(wave.GetLastError(), "Wave error during P2Open wave device Reason:" +
                                       platform::audioErrorText(platform::kAudioBadFormat));
    // The prefix is 30 bytes, so the full text would be 730 and has to be cut to at most 511. The
    // tail is a run of UTF-8 lead bytes with nothing following them, so the text is cut inside
    // bytes that form no valid characters.
    wave.ReportError(0, "Step", std::string(300, 'x') + std::string(400, '\xc3'));
    EXPECT_LE(wave.GetLastError().size(), 511u);
    EXPECT_EQ(wave.GetLastError().rfind("Wave error during Step Reason:xxx", 0), 0u);
    wave.ReportError(0, "%s%n", "%d"); // outside texts are never formats
    EXPECT_EQ(wave.GetLastError(), "Wave error during %s%n Reason:%d");
}

TEST_F(WaveFile, TruncateKeepsWholeSecondsOfTheData) {
    // Twelve seconds at 8000 Hz, mono, 16 bits. The same bytes read as stereo last only six
    // seconds, because a second then takes 32000 bytes.
    const std::string twelve = std::string(12 * 16000, '\x11');
    const std::string fmt = chunk("fmt ", fmtBody(8000, 1, 16));
    struct Case {
        const char* what;
        std::string bytes;
        int seconds;
        bool result;
        std::uint32_t dataSize; // after; the file is unchanged when the result is false
    } cases[] = {
        {"-5 of 12", pcmFile(8000, 1, 16, twelve), -5, true, 7 * 16000},
        {"first 3", pcmFile(8000, 1, 16, twelve), 3, true, 3 * 16000},
        {"all 12", pcmFile(8000, 1, 16, twelve), 12, true, 12 * 16000},
        {"zero", pcmFile(8000, 1, 16, twelve), 0, false, 0},
        {"-12 of 12", pcmFile(8000, 1, 16, twelve), -12, false, 0},
        {"-20 of 12", pcmFile(8000, 1, 16, twelve), -20, false, 0},
        {"past the data", pcmFile(8000, 1, 16, twelve), 20, false, 0},
        {"stereo counts both channels", pcmFile(8000, 2, 16, twelve), 2, true, 2 * 32000},
        {"no data chunk", riff(chunk("fmt ", fmtBody(8000, 1, 16)) + chunk("LIST", twelve)), 2,
         false, 0},
        {"trailing chunk goes", pcmFile(8000, 1, 16, twelve) + chunk("LIST", "INFO"), 1, true,
         16000},
        {"never past what the file holds", riff(fmt + "data" + le32(20 * 16000) + twelve), 15,
         false, 0},
        {"from the end of what the file holds", riff(fmt + "data" + le32(20 * 16000) + twelve), -2,
         true, 10 * 16000},
        {"an odd size gets its pad byte", pcmFile(11025, 1, 8, std::string(3 * 11025, '\x90')), -2,
         true, 11025},
    };
    // A positive count keeps that many seconds from the start, a negative one drops them from the
    // end. The limit is what the file holds: with 20 seconds claimed and 12 present, 15 is refused
    // and -2 leaves 10. A cut that would leave nothing is refused too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = put("t.wav", c.bytes);
        CtWave wave;
        EXPECT_EQ(wave.TruncateFile(path, c.seconds), c.result);
        std::string after = readFileText(path);
        if (!c.result) {
            // A refused cut must not touch the file, not even to correct a header that claims too
            // much.
            EXPECT_EQ(after, c.bytes);
            continue;
        }
        const std::uint32_t pad = c.dataSize % 2;
        // One second of 8-bit mono at 11025 Hz is an odd 11025 bytes, so the file is 44 + 11025 +
        // 1 = 11070 bytes. The RIFF size, 11062, counts the pad; the data size does not.
        ASSERT_EQ(after.size(), 44u + c.dataSize + pad);
        EXPECT_EQ(after.substr(4, 4), le32(std::uint32_t(after.size() - 8)));
        EXPECT_EQ(after.substr(36, 8), "data" + le32(c.dataSize));
        EXPECT_EQ(after.substr(44, c.dataSize), c.bytes.substr(44, c.dataSize));
        if (pad) {
            EXPECT_EQ(after.back(), '\0');
        }
        // Converts sox's count per channel back to bytes with the format record at offset 20:
        // 16000 stereo frames of 32 bits are 64000 bytes.
        EXPECT_EQ(soxDecoded(path) * frameBits(after.substr(20, 16)) / 8, long(c.dataSize));
    }
    CtWave wave;
    EXPECT_FALSE(wave.TruncateFile(homePath("missing.wav"), 2));
}

TEST_F(WaveFile, NormaliseFindsTheLevelAndScalingClips) {
    CtWave wave;
    // A steady tone of amplitude 2000 has level 2000: factor 5.
    std::string path = put("n.wav", pcmFile(8000, 1, 16, samples16(tone(50, 2000, 8000, 16000))));
    EXPECT_NEAR(wave.NormalizeFactor(path), 5.0, 0.01);
    // A trailing chunk is not samples.
    path = put("n2.wav", pcmFile(8000, 1, 16, samples16(tone(50, 2000, 8000, 16000))) +
                             chunk("LIST", samples16(std::vector<std::int16_t>(400, 30000))));
    EXPECT_NEAR(wave.NormalizeFactor(path), 5.0, 0.01);
    // A factor of 0 says there is no usable level, both for a file that cannot be opened and for
    // silence, where 10000 divided by the level has no value.
    EXPECT_EQ(wave.NormalizeFactor(homePath("missing.wav")), 0.0);
    EXPECT_EQ(wave.NormalizeFactor(put("silent.wav", pcmFile(8000, 1, 16, std::string(800, '\0')))),
              0.0);
    // For the same missing file NormalizeFile gives 0 while ScaleFile gives -1; callers must not
    // treat the two results alike.
    EXPECT_EQ(wave.NormalizeFile(homePath("missing.wav")), 0);

    struct Case {
        const char* what;
        std::vector<std::int16_t> in;
        double gain;
        int result;
        std::vector<std::int16_t> out;
    } cases[] = {
        {"1.05 changes nothing", {1000, -1000}, 1.05, 0, {1000, -1000}},
        {"truncates toward zero", {1000, -1001, 3}, 1.5, 1, {1500, -1501, 4}},
        {"clips, never wraps", {10000, -10000, 29000, 20001}, 4, 1, {30000, -30000, 30000, 30000}},
    };
    // A gain of 1.05 is too close to 1 to be applied and returns 0. At 1.5, -1001 becomes -1501.5
    // and is stored as -1501, and 3 becomes 4. At 4, 10000 would be 40000, which does not fit 16
    // bits; it stops at 30000, the limit for both signs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The trailer's values would change under the larger gains, so a scaler running past the
        // data size would show up here.
        std::string trailer = chunk("LIST", samples16({20000, 20000}));
        std::string p = put("s.wav", pcmFile(8000, 1, 16, samples16(c.in)) + trailer);
        EXPECT_EQ(wave.ScaleFile(p, c.gain), c.result);
        std::string after = readFileText(p);
        EXPECT_EQ(toSamples(after.substr(44, c.in.size() * 2)), c.out);
        EXPECT_EQ(after.substr(44 + c.in.size() * 2), trailer); // stops at the data's end
    }
    EXPECT_EQ(wave.ScaleFile(homePath("missing.wav"), 2), -1);

    // NormalizeFile brings the tone to the level of 10000.
    path = put("n3.wav", pcmFile(8000, 1, 16, samples16(tone(50, 2000, 8000, 16000))));
    EXPECT_EQ(wave.NormalizeFile(path), 1);
    auto scaled = toSamples(readFileText(path).substr(44));
    EXPECT_NEAR(*std::max_element(scaled.begin(), scaled.end()), 10000, 20);

    // 8-bit samples are unsigned around 128 and clip at the same place.
    std::string eight;
    // The offset 128 is the zero line of 8-bit WAV samples, so the tone swings between 108 and
    // 148.
    for (int i = 0; i < 8000; ++i)
        eight += char(128 + std::lrint(20 * std::sin(2 * M_PI * 50 * i / 8000.0)));
    path = put("e.wav", pcmFile(8000, 1, 8, eight));
    // An 8-bit step counts as 256 in the 16-bit scale, so amplitude 20 is level 5120 and the
    // factor about 1.95. The wider tolerance allows for rounding to such coarse steps.
    EXPECT_NEAR(wave.NormalizeFactor(path), 10000.0 / (20 * 256), 0.06); // the 16-bit level
    EXPECT_EQ(wave.ScaleFile(path, 2), 1);
    std::string after = readFileText(path).substr(44);
    EXPECT_EQ(std::uint8_t(after[40]), 128 + 40); // the peak of the first cycle
    EXPECT_EQ(std::uint8_t(after[120]), 128 - 40);
    EXPECT_EQ(wave.ScaleFile(path, 10), 1);
    after = readFileText(path).substr(44);
    // The file already holds amplitude 40 from the scaling before, so a gain of 10 asks for 400.
    // The limit is 30000 / 256, which is 117 in whole steps, giving 245 and 11.
    EXPECT_EQ(std::uint8_t(after[40]), 128 + 117);
    EXPECT_EQ(std::uint8_t(after[120]), 128 - 117);
}

TEST_F(WaveFile, ConvertTo32kHzResamplesAnyRateWidthAndChannelCount) {
    CtWave wave;
    // A 1 kHz tone of 10000 in each case: the copy holds it at 32000 Hz with its level, and
    // what repeating samples would add (images around multiples of the source rate) stays
    // at least 50 dB below it.
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels, bits;
        // An image lies at a multiple of the source rate plus or minus 1000 Hz: 8000 gives 7000
        // and 9000, and 16000 - 1000 gives 15000. Those above 16000 Hz, half the output rate,
        // cannot appear in the copy and are not listed.
        std::vector<double> images; // Hz
    } cases[] = {
        {8000, 1, 16, {7000, 9000, 15000}},
        {8000, 1, 8, {7000, 9000, 15000}},
        {11025, 2, 16, {10025, 12025}},
        {44100, 2, 16, {}},
        {48000, 2, 24, {}},
        {16000, 1, 32, {15000}},
        {32000, 3, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.bits) + " bits");
        std::string data;
        for (std::size_t i = 0; i < c.rate; ++i) {
            const double v = 10000 * std::sin(2 * M_PI * 1000 * double(i) / c.rate);
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                if (c.bits == 8) {
                    data += char(std::lrint(v / 256) + 128);
                } else {
                    // Scales the tone to the sample width, so that it has the same loudness in
                    // each case: 24 bits multiply by 256, 32 bits by 65536. The peak of 655360000
                    // still fits an int32. The loop below stores the low byte first.
                    const auto s = std::int32_t(std::lrint(v * std::pow(2.0, c.bits - 16)));
                    for (unsigned b = 0; b < c.bits / 8u; ++b)
                        data += char((std::uint32_t(s) >> (8 * b)) & 0xff);
                }
            }
        }
        std::string path = put("c.wav", pcmFile(c.rate, c.channels, c.bits, data));
        ASSERT_TRUE(wave.ConvertTo32kHz(path, homePath("o.wav")));
        std::string out = readFileText(homePath("o.wav"));
        // Whatever the source format, the copy is 16-bit mono at 32000 Hz with a plain 44-byte
        // header whose sizes match the file.
        EXPECT_EQ(out.substr(0, 44), "RIFF" + le32(std::uint32_t(out.size() - 8)) + "WAVEfmt " +
                                         le32(16) + fmtBody(32000, 1, 16) + "data" +
                                         le32(std::uint32_t(out.size() - 44)));
        auto got = toSamples(out.substr(44));
        EXPECT_NEAR(double(got.size()), 32000.0, 1.0);
        // Guards the slice below, whose iterators would otherwise run past the end of a copy that
        // came out short.
        ASSERT_GE(got.size(), 24000u);
        // Half a second away from the edges: a whole number of cycles of every tone.
        const std::vector<std::int16_t> mid(got.begin() + 8000, got.begin() + 24000);
        const double level = toneLevel(mid, 32000, 1000);
        // An 8-bit source holds this tone in only about 39 steps each way, hence the wider
        // tolerance.
        EXPECT_NEAR(level, 10000.0, c.bits == 8 ? 150.0 : 50.0);
        for (double hz : c.images)
            EXPECT_LT(20 * std::log10(toneLevel(mid, 32000, hz) / level), -50.0) << hz << " Hz";
    }

    // 8000 Hz gives four times the samples, however short.
    std::vector<std::int16_t> in = {0, 1000, -1000, 32767, -32768};
    std::string path = put("c16.wav", pcmFile(8000, 1, 16, samples16(in)) + chunk("LIST", "INFO"));
    ASSERT_TRUE(wave.ConvertTo32kHz(path, homePath("o16.wav")));
    // Five samples become 20, or 40 bytes, for a file of 84. The LIST chunk behind the data must
    // be neither converted nor copied.
    EXPECT_EQ(readFileText(homePath("o16.wav")).size(), 44u + 4 * in.size() * 2);

    // Not PCM, or a width we do not know: nothing is made.
    path = put("adpcm.wav", riff(chunk("fmt ", fmtBody(8000, 1, 4, 2)) + chunk("data", "abcd")));
    EXPECT_FALSE(wave.ConvertTo32kHz(path, homePath("oa.wav")));
    // The refusal has to come before the output is created, or must remove it, so that no empty or
    // partial file is left.
    EXPECT_FALSE(CTFile::FileExists(homePath("oa.wav")));
    EXPECT_FALSE(wave.ConvertTo32kHz(homePath("missing.wav"), homePath("om.wav")));
}
