/*
 * Table-driven tests of platform::utf8: reading the sequence at a position, judging whole texts,
 * cutting at a byte count and repairing bytes that do not decode. Expected results are byte
 * offsets or escaped bytes, and SCOPED_TRACE puts the row into a failure message.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, SequencesAndValidity) {
    struct Case {
        const char* what;
        // A hex escape swallows the hex digits after it, so the last row needs "\xC3" and "a" as
        // two literals; joined, they would be one escape.
        std::string bytes;
        std::size_t length;
        char32_t codePoint;
    } cases[] = {
        {"ASCII", "a", 1, U'a'},
        {"two bytes", "\xC3\xA9", 2, U'\u00E9'},
        {"three bytes", "\xE2\x82\xAC", 3, U'\u20AC'},
        {"four bytes", "\xF0\x9F\x93\x9E", 4, U'\U0001F4DE'},
        {"the last code point", "\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"overlong two", "\xC1\xBF", 0, 0},
        {"overlong three", "\xE0\x9F\xBF", 0, 0},
        {"overlong four", "\xF0\x8F\xBF\xBF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"past the last", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"cut short", "\xE2\x82", 0, 0},
        {"stray continuation", "\x80", 0, 0},
        {"continuation missing",
         "\xC3"
         "a",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char32_t cp = 0;
        EXPECT_EQ(platform::utf8::sequenceAt(c.bytes, 0, &cp), c.length);
        if (c.length) {
            EXPECT_EQ(cp, c.codePoint);
        }
        // A valid row holds exactly one sequence, so its length equals its size; a refused row has
        // length 0 but some bytes, so false is expected.
        EXPECT_EQ(platform::utf8::isValid(c.bytes), c.length == c.bytes.size());
        if (c.length) {
            std::string again;
            platform::utf8::append(again, cp);
            EXPECT_EQ(again, c.bytes);
        }
    }
    EXPECT_TRUE(platform::utf8::isValid(""));
    EXPECT_FALSE(platform::utf8::isValid("ok \xFF"));
}

TEST(Utf8, CutsKeepWholeCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC"; // a, e acute, euro: bytes 0, 1-2, 3-5
    // Byte 2 lies inside the e acute, so a limit of 2 cuts back to 1; a limit of 7 is past the six
    // bytes and gives 6.
    const std::size_t cuts[] = {0, 1, 1, 3, 3, 3, 6, 6};
    for (std::size_t bytes = 0; bytes < 8; ++bytes) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(platform::utf8::cutPoint(text, bytes), cuts[bytes]);
        EXPECT_EQ(platform::utf8::cut(text, bytes), text.substr(0, cuts[bytes]));
        if (bytes <= text.size()) {
            EXPECT_EQ(platform::utf8::completeLength(text.data(), bytes), cuts[bytes]);
        }
    }
    // A start inside a character moves forward instead: 2 gives 3, and 4 gives 6, the end.
    const std::size_t tails[] = {0, 1, 3, 3, 6, 6, 6};
    for (std::size_t from = 0; from <= text.size(); ++from)
        EXPECT_EQ(platform::utf8::tailPoint(text, from), tails[from]) << from;
}

TEST(Utf8, BytesThatAreNoUtf8) {
    const std::string mixed = "M\xFCller \xC3\xA9t\xE9 \xED\xA0\x80";
    EXPECT_EQ(platform::utf8::withLatin1Fallback(mixed),
              "M\xC3\xBCller \xC3\xA9t\xC3\xA9 \xC3\xAD\xC2\xA0\xC2\x80");
    // One blank for each bad byte: E9, then the three surrogate bytes; with the text's own blank
    // between them that makes five.
    EXPECT_EQ(platform::utf8::withBlanksForInvalid(mixed), "M ller \xC3\xA9t     ");
    char32_t cp = 0;
    EXPECT_EQ(platform::utf8::characterAt(mixed, 1, &cp), 1u);
    EXPECT_EQ(cp, U'\u00FC');
}

} // namespace
