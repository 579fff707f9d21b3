// The ring-pattern file: records read back as written, damaged files read safely.

#include "telephony/ringpattern.h"

#include "foundation/core/tfile.h"
#include "tests/support/dovrintest.h"

#include <QFile>

#include <cstring>

namespace {
class RingPatternTest : public DovrinTest {};

// The record's memory is its file format, so these bytes can be written straight to a file.
std::string bytesOf(const RingPattern& p) {
    return std::string(reinterpret_cast<const char*>(&p), sizeof p);
}
} // namespace

TEST_F(RingPatternTest, WrittenRecordsReadBackInOrder) {
    RingPattern a = EmptyRingPattern(), b = EmptyRingPattern();
    SetRingPatternName(a, "Pattern 1");
    a.Interval1 = 800;
    a.Interval2 = 3200;
    a.Flags = RingPattern::kNeverAnswer;
    a.Enabled = 1;
    SetRingPatternMailbox(a, "18F3A2C");
    SetRingPatternName(b, "Fax");
    b.Interval1 = -1; // any value goes back as it was
    b.AnswerOnRing = 2;
    b.SampleSeconds = 6;
    ASSERT_TRUE(WriteRingPatterns(RingPatternsPath(), {a, b}));
    // Two records of 324 bytes each, with no header or count around them.
    EXPECT_EQ(648, CTFile::FileSize(RingPatternsPath()));

    auto read = ReadRingPatterns(RingPatternsPath());
    ASSERT_EQ(2u, read.size());
    // Compares every byte, including those after the NUL of each text, so nothing may be tidied on
    // the way.
    EXPECT_EQ(0, std::memcmp(&a, &read[0], sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &read[1], sizeof b));
    EXPECT_EQ("Pattern 1", RingPatternName(read[0]));
    EXPECT_EQ("18F3A2C", RingPatternMailbox(read[0]));
    // Little-endian, byte-exact: Interval1 of the first record at offset 24.
    const std::string file = readFileText(RingPatternsPath());
    // 800 is 0x320, low byte first. The explicit length is needed because the literal contains
    // NULs.
    EXPECT_EQ(std::string("\x20\x03\0\0", 4), file.substr(24, 4));
    EXPECT_EQ(std::string("\x80\x0C\0\0", 4), file.substr(28, 4));

    // An empty list leaves no file.
    ASSERT_TRUE(WriteRingPatterns(RingPatternsPath(), {}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(RingPatternsPath())));
    EXPECT_TRUE(ReadRingPatterns(RingPatternsPath()).empty());
}

TEST_F(RingPatternTest, FieldsWithoutTheirNulAndAShortTailAreReadSafely) {
    RingPattern p = EmptyRingPattern();
    std::memset(p.Name, 'N', sizeof p.Name);
    std::memset(p.MailboxGUID, 'G', sizeof p.MailboxGUID);
    p.Interval1 = 2000;
    // 324 + 300 = 624 bytes: one whole record and a tail 24 bytes short of a second, which is
    // dropped without an error.
    writeFileText(RingPatternsPath(), bytesOf(p) + std::string(300, '\x7F'));
    std::string error;
    auto read = ReadRingPatterns(RingPatternsPath(), &error);
    EXPECT_EQ("", error);
    ASSERT_EQ(1u, read.size());
    // With no NUL in the field, the reader has to stop at the field's size or it would run on into
    // Interval1.
    EXPECT_EQ(std::string(24, 'N'), RingPatternName(read[0]));
    EXPECT_EQ(std::string(272, 'G'), RingPatternMailbox(read[0]));
    EXPECT_EQ(2000, read[0].Interval1);
}

TEST_F(RingPatternTest, TextsAreCutToTheirFieldsAtACharacterBoundary) {
    RingPattern p = EmptyRingPattern();
    // 22 ASCII bytes and a two-byte character would need 24 bytes with the NUL.
    SetRingPatternName(p, std::string(22, 'a') + "\xC3\xA9");
    // The field takes 23 bytes and a NUL. Cutting at 23 would keep half of the last character, so
    // the whole character goes.
    EXPECT_EQ(std::string(22, 'a'), RingPatternName(p));
    SetRingPatternName(p, "Pattern 2");
    EXPECT_EQ("Pattern 2", RingPatternName(p));
    // The last byte of the field stays zero after a shorter name replaces a longer one.
    EXPECT_EQ(0, p.Name[23]);
    SetRingPatternMailbox(p, std::string(400, 'x'));
    // One byte of the 272 is kept for the NUL.
    EXPECT_EQ(271u, RingPatternMailbox(p).size());
}

TEST_F(RingPatternTest, AWriteThatCannotBeDoneSaysWhy) {
    RingPattern p = EmptyRingPattern();
    SetRingPatternName(p, "Kept");
    std::string error;
    EXPECT_FALSE(WriteRingPatterns(homePath("missing/folder/RingPatterns.dat"), {p}, &error));
    EXPECT_FALSE(error.empty());
    // The writer does not create missing folders, not even on its way to failing.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(homePath("missing"))));
}
