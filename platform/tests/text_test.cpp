/*
 * Runs the text helpers over tables of inputs and expected results, with SCOPED_TRACE naming the
 * row that fails. Where functions are siblings, such as trim and trimEnd or split and
 * splitNonEmpty, one row holds the result of both, so their differences can be read side by side.
 * The multibyte rows show that the helpers work on bytes and leave UTF-8 sequences whole.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
namespace text = platform::text;

// The Latin-1 row holds 0xC0 and 0xE0, which differ by 0x20 just as 'A' and 'a' do. Both must
// stay, so neither a plain bit flip nor a locale's case table would pass.
TEST(Text, CaseTouchesAsciiLettersOnly) {
    struct Case {
        const char* what;
        std::string in, lower, upper;
    } cases[] = {
        {"empty", "", "", ""},
        {"mixed", "Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
        // The bytes of e-acute and capital A-umlaut must come out unchanged.
        {"multibyte", "Caf\xC3\xA9 \xC3\x84rger", "caf\xC3\xA9 \xC3\x84rger",
         "CAF\xC3\xA9 \xC3\x84RGER"},
        {"Latin-1 bytes", "\xC0\xE0", "\xC0\xE0", "\xC0\xE0"},
        {"NUL kept", "A\0b"s, "a\0b"s, "A\0B"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::asciiLower(c.in), c.lower);
        EXPECT_EQ(text::asciiUpper(c.in), c.upper);
    }
}

// An empty prefix matches even an empty text, and a text shorter than its prefix does not match.
// The accented row compares C3 A9 with C3 89, again two bytes 0x20 apart that must not be taken as
// equal.
TEST(Text, StartsWithNoCase) {
    struct Case {
        const char* text;
        const char* prefix;
        bool starts;
    } cases[] = {
        {"", "", true},
        {"abc", "", true},
        {"", "a", false},
        {"Content-Type: x", "content-type:", true},
        {"CONTENT", "content-type", false},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89", false}, // no case folding past ASCII
        {"[abc]", "{ABC", false},                 // '[' and '{' differ by the case bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
        EXPECT_EQ(text::startsWithNoCase(c.text, c.prefix), c.starts);
    }
}

// The set of blanks is the caller's choice, so the same bytes trim differently: with kBlanks the
// CR and LF in " \r\n\t" stop the trimming from both sides, while kWhitespace takes them too. The
// column "end" keeps the leading blanks.
TEST(Text, TrimTakesOnlyTheNamedBlanks) {
    struct Case {
        const char* what;
        std::string in;
        std::string_view blanks;
        std::string both, end;
    } cases[] = {
        {"empty", "", text::kWhitespace, "", ""},
        {"all blanks", " \t\r\n ", text::kWhitespace, "", ""},
        {"all blanks, CR/LF not blank", " \r\n\t", text::kBlanks, "\r\n", " \r\n"},
        {"CRLF line", "  key = v \r\n", text::kWhitespace, "key = v", "  key = v"},
        {"CR left by an LF split", "\tkey\r", text::kBlanksAndCr, "key", "\tkey"},
        {"inner blanks stay", " a  b ", text::kBlanks, "a  b", " a  b"},
        {"vertical tab and form feed", "\v\fx\f", text::kCSpace, "x", "\v\fx"},
        {"vertical tab is no kWhitespace", "\vx", text::kWhitespace, "\vx", "\vx"},
        {"controls", "\x01x\0\x1f "s, text::kControlsAndSpace, "x", "\x01x"},
        // The second byte of a no-break space (C2 A0) is no blank in any set.
        {"multibyte at the ends", "\xC2\xA0x\xC2\xA0", text::kControlsAndSpace, "\xC2\xA0x\xC2\xA0",
         "\xC2\xA0x\xC2\xA0"},
        {"multibyte kept whole", " \xE2\x82\xAC ", text::kBlanks, "\xE2\x82\xAC", " \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::trimView(c.in, c.blanks), c.both);
        EXPECT_EQ(text::trim(c.in, c.blanks), c.both);
        EXPECT_EQ(text::trimEnd(c.in, c.blanks), c.end);
    }
}

// With empty parts kept, n separators give n + 1 parts: ";a;;b" has three and gives four, and an
// empty input gives one empty part. Without them both the empty input and ";" give an empty list.
TEST(Text, SplitKeepsOrDropsEmptyParts) {
    using Parts = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string in;
        Parts kept, nonEmpty;
    } cases[] = {
        {"empty", "", {""}, {}},
        {"separator only", ";", {"", ""}, {}},
        {"one part", "a", {"a"}, {"a"}},
        {"trailing", "a;", {"a", ""}, {"a"}},
        {"leading and doubled", ";a;;b", {"", "a", "", "b"}, {"a", "b"}},
        {"blanks are parts", " ; ", {" ", " "}, {" ", " "}},
        {"multibyte",
         "\xC3\xA9;\xE2\x82\xAC",
         {"\xC3\xA9", "\xE2\x82\xAC"},
         {"\xC3\xA9", "\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::split(c.in, ';'), c.kept);
        EXPECT_EQ(text::splitNonEmpty(c.in, ';'), c.nonEmpty);
    }
}

// A line end closes a line instead of separating two, so "a\n" is one line and an empty input has
// none, unlike split. In Lf mode one CR before the LF or at the end of the text is dropped with
// it: "a\r\r\n" gives "a\r", and a CR inside a line stays.
TEST(Text, SplitLinesAtAnyLineEndOrAtLfAlone) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        const char* what;
        std::string in;
        Lines any, lf;
    } cases[] = {
        {"empty", "", {}, {}},
        {"no line end", "a", {"a"}, {"a"}},
        {"final LF adds no line", "a\n", {"a"}, {"a"}},
        {"final CRLF adds no line", "a\r\n", {"a"}, {"a"}},
        {"one empty line", "\n", {""}, {""}},
        {"CRLF is one break", "a\r\nb", {"a", "b"}, {"a", "b"}},
        {"LF CR", "a\n\rb", {"a", "", "b"}, {"a", "\rb"}},
        {"lone CR", "a\rb", {"a", "b"}, {"a\rb"}},
        {"CR CR LF", "a\r\r\n", {"a", ""}, {"a\r"}},
        {"final lone CR", "a\r", {"a"}, {"a"}},
        {"empty lines kept", "a\r\n\r\nb\n\n", {"a", "", "b", ""}, {"a", "", "b", ""}},
        {"blanks kept", " a \r\n", {" a "}, {" a "}},
        {"multibyte",
         "\xC3\xA9\r\n\xE2\x82\xAC",
         {"\xC3\xA9", "\xE2\x82\xAC"},
         {"\xC3\xA9", "\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The results are string views, compared while the row's string is still alive in the
        // table.
        EXPECT_EQ(text::splitLines(c.in), c.any);
        EXPECT_EQ(text::splitLines(c.in, text::LineEnd::Lf), c.lf);
    }
}

} // namespace
