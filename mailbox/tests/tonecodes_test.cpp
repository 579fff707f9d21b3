/*
 * Checks how typed touch tones are compared with a pattern, a list of entries separated by ";"
 * that may hold plain keys, wildcards or number ranges. One table covers full matches and another
 * the looser test for digits that are still being typed. The remaining tests cover the two number
 * helpers, for the bounds of a range entry and the value of typed digits.
 */
#include "mailbox/tonecodes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

struct ToneCase {
    const char* pattern;
    const char* digits;
    bool match;
};

// "?" takes exactly one key, while a closing "." takes the rest, even if nothing is left: "4."
// accepts "4", "42" and "420".
TEST(ToneCodes, FullTest) {
    // Ranges compare numbers, so "0150" counts as 150. Once reached, a range settles the test,
    // except that digits too long for 64 bits pass it by and a later entry can still match. The
    // backslash in "1?\?-" keeps the compiler from reading a trigraph.
    const ToneCase cases[] = {
        {"42", "42", true},
        {"42", "420", false},
        {"42", "4", false},
        {"4.", "42", true},
        {"4.", "420", true},
        {"4.", "4", true},
        {"12.", "12", true},
        {"1;2", "2", true},
        {";", "", false},
        {";", "1", false},
        {"1;;2", "2", true},
        {"1??", "123", true},
        {"1??", "12", false},
        {"1??", "1234", false},
        {"*", "*", true},
        {"#9", "#9", true},
        {"100-199;*", "*", false}, // the range ends the whole test
        {"*;100-199", "*", true},
        {"0-5", "", true}, // empty digits read as 0
        {"5", "", false},
        {"", "", false},
        {"", "1", false},
        {"100-199", "100", true},
        {"100-199", "199", true},
        {"100-199", "99", false},
        {"100-199", "200", false},
        {"100-199", "0150", true},
        {"1?\?-", "150", true},
        {"1?\?-", "200", false},
        {"50-20", "35", true},
        {"50-20", "51", false},
        {"-5", "0", true},
        {"-5", "5", true},
        {"-5", "6", false},
        {"5-", "4", false},
        {"5-", "5", true},
        {"5-", "123456789", true},                    // 5 and above
        {"0-99", "1234567890123456789012345", false}, // 25 digits do not fit: no match
        {"0-99;1234567890123456789012345", "1234567890123456789012345", true},
        {"5-", "99999999999999999999", false},
    };
    for (const ToneCase& c : cases)
        EXPECT_EQ(MatchTonePattern(c.pattern, c.digits), c.match)
            << "«" << c.pattern << "» against «" << c.digits << "»";
}

// Not simply a looser full test: "260;7" refuses "7", which its second entry matches in full, yet
// accepts "777". Digits too long for a number are refused by "0-99" in the full test but accepted
// here.
TEST(ToneCodes, PrefixTest) {
    const ToneCase cases[] = {
        {"260", "29", true}, // the first characters agree
        {"260", "45", false},  {"260", "2", true},
        {"260", "26", true},   {"260", "", false},
        {"260;7", "7", false}, {"260;7", "777", true},
        {"", "1", false},      {"*;100-199", "1", true}, // a cut right after ";" accepts anything
        {"42", "5", false},    {"0-99", "1234567890123456789012345", true},
    };
    for (const ToneCase& c : cases)
        EXPECT_EQ(MatchTonePrefix(c.pattern, c.digits), c.match)
            << "«" << c.pattern << "» against «" << c.digits << "»";
}

TEST(ToneCodes, RangeBounds) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* entry;
        std::uint64_t lower, upper;
    };
    const Case cases[] = {
        {"100-199", 100, 199}, {"1?\?-", 100, 199},
        {"1?.-", 10, 19},      {"50-20", 20, 50},
        {"-5", 0, 5},          {"5-", 5, kMax},
        {"-", 0, kMax},        {"1-2-3", 1, 2},
        {"7-.", 7, 9},         {"0-99999999999999999999999", 0, kMax},
    };
    for (const Case& c : cases) {
        const ToneRange r = ParseToneRange(c.entry);
        EXPECT_EQ(r.lower, c.lower) << c.entry;
        EXPECT_EQ(r.upper, c.upper) << c.entry;
    }
}

TEST(ToneCodes, NumbersOfTypedDigits) {
    // Empty digits count as zero, which is why "0-5" accepts them in the full test.
    EXPECT_EQ(ToneNumber(""), 0u);
    EXPECT_EQ(ToneNumber("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // One more than the largest 64-bit value gives no number instead of wrapping to 0.
    EXPECT_FALSE(ToneNumber("18446744073709551616").has_value());
}

} // namespace
