// Caller-ID numbers laid out by the pattern, the zero template, the short time text and the
// cleaning of names and numbers from the network.

#include "telephony/callerid.h"

#include "foundation/core/registry.h"
#include "tests/support/dovrintest.h"

#include <regex>

namespace {
class CallerIdFormatTest : public DovrinTest {};
} // namespace

TEST_F(CallerIdFormatTest, NumbersByPattern) {
    struct Case {
        std::string number;
        std::string pattern;
        std::string formatted;
        const char* country;
        const char* area;
        const char* prefix;
        const char* last;
    };
    // Digits fill the pattern from its right end, so "1-713-555-1212" loses its 1 when there is no
    // c. An x takes a digit that belongs to no part, and a capital A is plain text. Dashes with no
    // digit before them are dropped, but brackets stay, giving "() 555-1212". With no digits the
    // dashed pattern yields 000-000-0000, while the bracketed one yields "() ". The longest result
    // is 31 characters: 27 signs and 4 digits.
    const Case cases[] = {
        {"713-555-1212", "aaa-ppp-nnnn", "713-555-1212", "", "713", "555", "1212"},
        {"7135551212", "aaa-ppp-nnnn", "713-555-1212", "", "713", "555", "1212"},
        {"(713) 555-1212", "aaa-ppp-nnnn", "713-555-1212", "", "713", "555", "1212"},
        {"555-1212", "aaa-ppp-nnnn", "555-1212", "", "", "555", "1212"},
        {"1-713-555-1212", "aaa-ppp-nnnn", "713-555-1212", "", "713", "555", "1212"},
        {"1-713-555-1212", "c-aaa-ppp-nnnn", "1-713-555-1212", "1", "713", "555", "1212"},
        {"", "aaa-ppp-nnnn", "000-000-0000", "", "", "", ""},
        {"no digits", "aaa-ppp-nnnn", "000-000-0000", "", "", "", ""},
        {"555-1212", "(aaa) ppp-nnnn", "() 555-1212", "", "", "555", "1212"},
        {"7135551212", "Aaa-ppp-nnnn", "A13-555-1212", "", "13", "555", "1212"},
        {"12345", "-nnnn", "2345", "", "", "", "2345"},
        {"123456", "xx-nnnn", "12-3456", "", "", "", "3456"},
        {"", "(aaa) ppp-nnnn", "() ", "", "", "", ""},
        // The layout keeps its right end, which holds the number.
        {"5551212", std::string(40, '#') + "nnnn", std::string(27, '#') + "1212", "", "", "",
         "1212"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.number + " by " + tc.pattern);
        // A new object for each row, so no part can be left over from the number before. The
        // returned text and Formatted must agree.
        CCallerID id;
        EXPECT_EQ(tc.formatted, id.FormatWith(tc.number, tc.pattern));
        EXPECT_EQ(tc.formatted, id.Formatted);
        EXPECT_EQ(tc.country, id.Country);
        EXPECT_EQ(tc.area, id.AreaCode);
        EXPECT_EQ(tc.prefix, id.Prefix);
        EXPECT_EQ(tc.last, id.Number);
    }
}

TEST_F(CallerIdFormatTest, ThePatternIsTheInstallationsSetting) {
    // Missing: the default, written back.
    CCallerID first("7135551212");
    EXPECT_EQ("713-555-1212", first.Formatted);
    // Read only after the first CCallerID was built, since building it is what stores the missing
    // default.
    CRegistry reg;
    reg.SetSubKey("CID");
    EXPECT_EQ("aaa-ppp-nnnn", reg.ReadString("CIDFormat"));

    // The new pattern holds for objects built from here on; its c slot now takes the leading 1.
    reg.WriteString("CIDFormat", "c (aaa) ppp nnnn");
    CCallerID second("17135551212");
    EXPECT_EQ("1 (713) 555 1212", second.Formatted);
    std::string zeros;
    // Spaces are not counted: the 16 characters of "c (aaa) ppp nnnn" hold 3 spaces, which leaves
    // 13.
    EXPECT_EQ(13, CCallerID::ZeroTemplate(zeros));
    EXPECT_EQ(std::string(13, '0'), zeros);
}

TEST_F(CallerIdFormatTest, ZeroTemplate) {
    struct Case {
        std::string pattern;
        int count;
    };
    // Digit slots, brackets and dashes each give one zero; spaces and the two bytes of a non-ASCII
    // letter give none, so "a\xC3\xA9n" gives 2. The old content of the output string is replaced,
    // also when the count is 0.
    for (const auto& tc : {Case{"aaa-ppp-nnnn", 12}, Case{"(aaa) ppp-nnnn", 13},
                           Case{"a\xC3\xA9n", 2}, Case{"", 0}, Case{"   ", 0}}) {
        SCOPED_TRACE(tc.pattern);
        std::string zeros = "old";
        EXPECT_EQ(tc.count, CCallerID::ZeroTemplateOf(tc.pattern, zeros));
        EXPECT_EQ(std::string(static_cast<std::size_t>(tc.count), '0'), zeros);
    }
}

TEST_F(CallerIdFormatTest, TwelveHourTimeText) {
    struct Case {
        const char* date;
        const char* text;
    };
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM. Seconds are cut, not rounded, so
    // 13:07:59 is 01:07 PM. Text without a time gives an empty string.
    for (const auto& tc :
         {Case{"Mon Jan  5 00:30:12 2026", "Mon Jan  5 12:30 AM"},
          Case{"Mon Jan  5 12:05:00 2026", "Mon Jan  5 12:05 PM"},
          Case{"Mon Jan  5 13:07:59 2026", "Mon Jan  5 01:07 PM"},
          Case{"Mon Jan  5 09:41:00 2026", "Mon Jan  5 09:41 AM"},
          Case{"Mon Jan  5 23:59:59 2026", "Mon Jan  5 11:59 PM"}, Case{"no time here", ""}}) {
        SCOPED_TRACE(tc.date);
        EXPECT_EQ(tc.text, CCallerID::TwelveHourText(tc.date));
    }
    std::string now;
    // The current time differs on every run, so only the returned length and the shape of the text
    // can be checked.
    int length = CCallerID::NowText(now);
    EXPECT_EQ(static_cast<int>(now.size()), length);
    EXPECT_TRUE(std::regex_match(now, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                 "(0[1-9]|1[0-2]):[0-5]\\d [AP]M")))
        << now;
}

TEST_F(CallerIdFormatTest, NetworkTextIsMadeSafe) {
    struct Case {
        std::string raw;
        std::size_t max;
        std::string clean;
    };
    // The limit counts bytes and never splits a character: 40 letters and a three-byte euro sign
    // make 43, so with a limit of 42 the whole sign goes. The last row passes its length of 4 to
    // keep the NUL inside the string, and its literal is split because "\055" would be read as one
    // octal escape.
    const Case cases[] = {
        {"Ann Smith", 63, "Ann Smith"},
        {"Ann\r\nSmith\x07\x1b", 63, "AnnSmith"},
        {"Jos\xE9", 63, "Jos\xC3\xA9"},           // Latin-1
        {"Jos\xC3\xA9", 63, "Jos\xC3\xA9"},       // already UTF-8
        {"\xC2\x85x\xC2\xA0", 63, "x\xC2\xA0"},   // C1 control gone, no-break space kept
        {"\xE0\x80\xAF", 63, "\xC3\xA0\xC2\xAF"}, // overlong: bytes as Latin-1, U+0080 dropped
        {"\xED\xA0\x80", 63, "\xC3\xAD\xC2\xA0"}, // a surrogate likewise
        {std::string(40, 'a') + "\xE2\x82\xAC", 42, std::string(40, 'a')},
        {"12345678901234567890123456789012345", 31, "1234567890123456789012345678901"},
        {std::string("5\0"
                     "55",
                     4),
         31, "555"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.raw);
        EXPECT_EQ(tc.clean, CallerIdNetworkText(tc.raw, tc.max));
    }
}
