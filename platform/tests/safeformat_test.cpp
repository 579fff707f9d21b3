/*
 * Checks the formatter through a table of calls and expected strings: a placeholder is filled when
 * its argument has a fitting kind, and otherwise its own text stays in the output. A second test
 * sends a format with a NUL inside and a multibyte argument through the same call.
 */
#include "platform/safeformat.h"

#include <gtest/gtest.h>

using platform::safeFormat;

TEST(SafeFormat, FillsOnlyMatchingPlaceholders) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {safeFormat("%s error\rReason: %s", "Open", "busy"), "Open error\rReason: busy"},
        {safeFormat("%d of %ld, %02d:%02d", 3, 10L, 7, 5), "3 of 10, 07:05"},
        {safeFormat("%.2f%%", 12.345), "12.35%"},
        {safeFormat("%5s|%-4d|%x", "ab", 7, 255), "   ab|7   |ff"},
        {safeFormat("%c%c", 'o', 'k'), "ok"},
        {safeFormat("%u", -1), "18446744073709551615"},
        {safeFormat("%f", 2), "2.000000"},
        // too few arguments: the rest stays visible
        {safeFormat("%s and %s and %d", "one"), "one and %s and %d"},
        // too many: ignored
        {safeFormat("only %d", 1, 2, "three"), "only 1"},
        // wrong kinds stay visible and use up their argument
        {safeFormat("%d then %s", "text", "next"), "%d then next"},
        {safeFormat("%s", 42), "%s"},
        // unknown, dangerous or malformed placeholders are never filled
        {safeFormat("%n%p%y", 1, 2, 3), "%n%p%y"},
        {safeFormat("100%", 1), "100%"},
        {safeFormat("%99999999d", 5), "%99999999d"},
        {safeFormat("%.99999s", "x"), "%.99999s"},
        {safeFormat(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// The explicit lengths keep the NUL, where a plain literal would end at it. The format has 6
// bytes, and so has the result: four before the placeholder and two for the UTF-8 letter.
TEST(SafeFormat, TextsWithNulAndHighBytesPassThrough) {
    std::string fmt("a\0b %s", 6);
    EXPECT_EQ(safeFormat(fmt, "é"), std::string("a\0b é", 6));
}
