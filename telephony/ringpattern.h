#pragma once

// One distinctive-ring pattern: a 324-byte record of "RingPatterns.dat" in the program folder.
// The file is nothing but such records back to back, little-endian, without a header; a trailing
// piece shorter than a record is ignored by every reader. The line engine reads the patterns,
// the setup dialog writes them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

static_assert(std::endian::native == std::endian::little, "RingPattern is stored little-endian");

struct RingPattern {
    // Bits of Flags.
    static constexpr std::int32_t kNeverAnswer = 0x1;
    static constexpr std::int32_t kFaxLine = 0x2;

    char Name[24];              // NUL-terminated, at most 23 bytes
    std::int32_t Interval1;     // ms from the first ring burst to the second; 0 = not trained
    std::int32_t Interval2;     // ms from the second to the third; 0 = any
    std::int32_t Interval3;     // ms from the third to the fourth; 0 = any
    std::int32_t SampleSeconds; // the sampling window of a measurement
    std::int32_t Flags;         // kNeverAnswer, kFaxLine
    std::int32_t AnswerOnRing;  // 0 = the normal ring count, else that ring
    std::int32_t Enabled;       // 0 = takes no part in matching
    char MailboxGUID[272];      // NUL-terminated GUID of the mailbox that takes the call
};

static_assert(sizeof(RingPattern) == 324);
static_assert(offsetof(RingPattern, Name) == 0);
static_assert(offsetof(RingPattern, Interval1) == 24);
static_assert(offsetof(RingPattern, Interval2) == 28);
static_assert(offsetof(RingPattern, Interval3) == 32);
static_assert(offsetof(RingPattern, SampleSeconds) == 36);
static_assert(offsetof(RingPattern, Flags) == 40);
static_assert(offsetof(RingPattern, AnswerOnRing) == 44);
static_assert(offsetof(RingPattern, Enabled) == 48);
static_assert(offsetof(RingPattern, MailboxGUID) == 52);

// The file's name in the program folder.
inline constexpr const char* kRingPatternsFile = "RingPatterns.dat";

// A record of zeros.
RingPattern EmptyRingPattern();

// The text fields, read no further than their field even when a stored record has no NUL.
std::string RingPatternName(const RingPattern& pattern);
std::string RingPatternMailbox(const RingPattern& pattern);
// Puts a text into a field, cut at a character boundary so that its NUL fits.
void SetRingPatternName(RingPattern& pattern, std::string_view name);
void SetRingPatternMailbox(RingPattern& pattern, std::string_view guid);

// The whole records of the file in file order; empty when it is missing or cannot be read. With
// `error`, a file that exists but cannot be read leaves the reason there.
std::vector<RingPattern> ReadRingPatterns(const std::string& path, std::string* error = nullptr);
// The full path of "RingPatterns.dat" in the program folder.
std::string RingPatternsPath();

// Writes the records as the whole file: a temporary file beside it, then a rename, so a failed
// write leaves the old file as it was. An empty list removes the file. False with the reason in
// `error` when anything fails.
bool WriteRingPatterns(const std::string& path, const std::vector<RingPattern>& patterns,
                       std::string* error = nullptr);
