/*
 * Pins down the exact results of the CTString functions for scrambling, hex, numbers, text and
 * character buffers, and of CKeyValue and CVersion. Many tests run a table of inputs and expected
 * results through one loop and attach the row's text to a failure, so the row at fault can be
 * told. The key word and currency providers are state shared by the whole process, which is why
 * the tests that set them run in a fixture that clears both afterwards. Accented texts are spelled
 * as UTF-8 bytes in escapes, so the results do not hang on the encoding of the source.
 */
#include "foundation/core/ctstring.h"

#include "platform/version.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Leaves the scrambler and currency hooks as it found them.
class CTStringTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a provider set halfway through a test cannot leak into
    // the next one. A null provider brings back the built-in behaviour.
    void TearDown() override {
        CTString::SetKeyWordProvider(nullptr);
        CTString::SetCurrencySettingsProvider(nullptr);
    }
};

// --- Scrambler -----------------------------------------------------------------------------

TEST_F(CTStringTest, ScrambleRoundTrips) {
    // "0123" already looks like a stored text, so it shows that Scramble does not skip such input
    // and that Unscramble takes off one layer only: the result is "0123" again, not "u".
    const std::vector<std::string> secrets = {
        "",
        "secret",
        "0123",                                    // a PIN
        "V",                                       // equal to its key byte
        "Vorkan",                                  // every byte equal to its key byte
        "Mot de passe \xc3\xa9t\xc3\xa9 \xff\x80", // bytes of 0x80 and above
        "a longer passphrase that wraps the key word several times",
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        const ScrambledText s = CTString::Scramble(secret);
        // Two characters of marker, then two hex digits for each byte: "secret" with its 6 bytes
        // becomes 14 characters, and an empty secret is the marker alone.
        EXPECT_EQ(s.size(), 2 + 2 * secret.size());
        EXPECT_TRUE(CTString::IsScrambledText(s));
        EXPECT_EQ(CTString::Unscramble(s), secret);
    }
}

TEST_F(CTStringTest, ScrambledFormIsStable) {
    // Stored secrets must keep reading: the form is fixed.
    EXPECT_EQ(CTString::Scramble(""), "01");
    EXPECT_EQ(CTString::Unscramble("01"), "");
    // Each byte is XORed with the key word's byte at the same place and written as lower-case hex.
    // With "Vorkan", 'a' 0x61 ^ 'V' 0x56 = 0x37, 'b' 0x62 ^ 'o' 0x6f = 0x0d and 'c' 0x63 ^ 'r'
    // 0x72 = 0x11.
    EXPECT_EQ(CTString::Scramble("abc"), "01370d11");
    // A byte equal to its key byte is stored as it is.
    EXPECT_EQ(CTString::Scramble("V"), "0156");
    // Bytes of 0x80 and above must be taken as unsigned: 0xc3 ^ 0x56 = 0x95 and 0xa9 ^ 0x6f =
    // 0xc6. A sign-extended char would print more than two digits.
    EXPECT_EQ(CTString::Scramble("\xc3\xa9"), "0195c6");
}

TEST_F(CTStringTest, PlainTextsReadAsThemselves) {
    // A text counts as scrambled only if the whole of it fits the form Scramble writes. A byte 0
    // rules it out because a byte equal to its key byte, whose XOR would be 0, is stored unchanged
    // instead.
    const std::vector<std::string> plain = {
        "password", "1234", "012",    // odd length
        "01x3",     "01AB", "0100ab", // not hex, upper case, a byte 0 inside
        "02ab",     "",     "0",      "Jos\xc3\xa9"};
    for (const auto& text : plain) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CTString::IsScrambledText(text));
        EXPECT_EQ(CTString::Unscramble(text), text);
    }
    // A four-digit text with the marker is exactly the stored form of a one-letter secret, so
    // it cannot also be a plain PIN: "0123" is what "u" scrambles to.
    EXPECT_EQ(CTString::Scramble("u"), "0123");
    // 'u' 0x75 ^ 'V' 0x56 = 0x23, hence the digits "23" after the marker.
    EXPECT_EQ(CTString::Unscramble("0123"), "u");
}

TEST_F(CTStringTest, KeyWordComesFromTheProvider) {
    EXPECT_EQ(CTString::KeyWord(), CTString::DefaultKeyWord());
    const ScrambledText byDefault = CTString::Scramble("secret");

    CTString::SetKeyWordProvider([] { return std::string("Quiyet"); });
    EXPECT_EQ(CTString::KeyWord(), "Quiyet");
    const ScrambledText byOther = CTString::Scramble("secret");
    EXPECT_NE(byOther, byDefault);
    // This must run while the same provider is still set: the stored text does not carry its key
    // word, so another key would give other bytes.
    EXPECT_EQ(CTString::Unscramble(byOther), "secret");

    // An empty key word would leave nothing to XOR with, so it counts as no key word and the
    // default is used. The result must match the text made before any provider was set.
    CTString::SetKeyWordProvider([] { return std::string(); });
    EXPECT_EQ(CTString::KeyWord(), CTString::DefaultKeyWord());
    EXPECT_EQ(CTString::Scramble("secret"), byDefault);
}

TEST_F(CTStringTest, UnscrambleByComputerName) {
    char host[32] = {};
    // One byte less than the array is offered, so the last zero stays and the name is terminated
    // whatever the call writes.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string key(host);
    // Only the host part counts, "desk" for "desk.example". Without a dot, find gives npos and
    // substr keeps the whole name.
    key = key.substr(0, key.find('.'));
    if (key.empty()) key = CTString::KeyWord();

    const std::string secret = "dial-up pass";
    // This older-looking form differs from the hex one: the marker is the single byte 1, not the
    // digits "01", and the XORed bytes follow raw. The test builds the text by hand from the
    // computer's own name, so it passes on any machine.
    std::string stored(1, '\x01');
    for (std::size_t i = 0; i < secret.size(); ++i)
        stored.push_back(char(secret[i] ^ key[i % key.size()]));
    EXPECT_EQ(CTString::UnscrambleByComputerName(stored), secret);
    // Without the marker byte the text is handed back as it is, like the plain texts of
    // Unscramble.
    EXPECT_EQ(CTString::UnscrambleByComputerName("plain"), "plain");
    EXPECT_EQ(CTString::UnscrambleByComputerName(""), "");
}

// --- Hex -----------------------------------------------------------------------------------

TEST_F(CTStringTest, HexConversions) {
    // The byte 0x01 must keep its leading zero, or the pairs after it would shift by one digit.
    EXPECT_EQ(CTString::TextToHex("\xff\x01 A"), "ff012041");
    struct Case {
        std::string hex, text;
    } cases[] = {
        {"414243", "ABC"}, {"41424", "AB"}, // a last lone digit is ignored
        {"4", ""},         {"4100ff", "A"}, // ends at byte 0
        {"6a6B", "jk"},                     // either case
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // On the heap, so a read past the end would be caught.
        const std::string hex = c.hex;
        EXPECT_EQ(CTString::HexToText(hex), c.text);
    }
}

// --- Numbers -------------------------------------------------------------------------------

TEST_F(CTStringTest, FormatThousands) {
    // The rows sit on both sides of a group boundary, 999 and 1000, and include a value above 32
    // bits. The largest 64-bit value has 20 digits and so needs six commas, the longest result
    // there can be.
    struct Case {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {5000000000ULL, "5,000,000,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTString::FormatThousands(c.value), c.text) << c.value;
}

TEST_F(CTStringTest, FormatCurrencyPatterns) {
    // The two numbers choose the layout for amounts from zero up and for those below zero. For -5
    // and "$", negative layout 0 gives "($5.00)" and 8 gives "-5.00 $"; the positive one plays no
    // part then. Amounts are rounded to two decimals and not grouped, so 1234567.891 prints as
    // 1234567.89.
    struct Case {
        const char* symbol;
        int positive, negative;
        double amount;
        const char* text;
    } cases[] = {
        {"$", 0, 0, -5, "($5.00)"},
        {"$", 0, 0, 5, "$5.00"},
        {"$", 1, 1, 5, "5.00$"},
        {"$", 2, 1, 5, "$ 5.00"},
        {"$", 3, 1, 1234567.891, "1234567.89 $"},
        {"$", 0, 1, -5, "-$5.00"},
        {"$", 0, 2, -5, "$-5.00"},
        {"$", 0, 3, -5, "$5.00-"},
        {"$", 0, 4, -5, "(5.00$)"},
        {"$", 0, 8, -5, "-5.00 $"},
        {"$", 0, 13, -5, "5.00- $"},
        {"$", 0, 15, -5, "(5.00 $)"},
        {"\xe2\x82\xac", 3, 8, -1234.5, "-1234.50 \xe2\x82\xac"},
        {"$", 9, 99, 5, "$5.00"}, // unknown formats as 0 and 1
        {"$", 9, 99, -5, "-$5.00"},
        {"%s1%n", 0, 1, 2.5, "%s1%n2.50"}, // the symbol is text, never a format
        {"", 0, 1, -0.25, "-0.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The provider keeps a reference to the current row. That holds because each round
        // replaces it and TearDown drops the last one before any other test formats an amount.
        CTString::SetCurrencySettingsProvider([&c] {
            return CTString::CurrencySettings{c.symbol, c.positive, c.negative};
        });
        EXPECT_EQ(CTString::FormatCurrency(c.amount), c.text);
    }
}

TEST_F(CTStringTest, CurrencyOfTheCLocale) {
    // Copied into a string because the next setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_MONETARY, nullptr);
    std::setlocale(LC_MONETARY, "C");
    const auto s = CTString::SystemCurrencySettings();
    // The C locale names no currency symbol, so amounts come out bare, yet the minus sign must
    // still be there.
    EXPECT_EQ(s.symbol, "");
    EXPECT_EQ(CTString::FormatCurrency(5), "5.00");
    EXPECT_EQ(CTString::FormatCurrency(-5), "-5.00");
    std::setlocale(LC_MONETARY, saved.c_str());
}

TEST_F(CTStringTest, SpeakableNumber) {
    EXPECT_EQ(CTString::SpeakableNumber("555-1234"), "5 5 5 1 2 3 4");
    EXPECT_EQ(CTString::SpeakableNumber("000-0001"), "0 0 0 0 0 0 1");
    // A number made only of zeros has the digit sum 0 and is spoken as unknown, just like an empty
    // one, while a single 1 among zeros is enough to have it read out digit by digit.
    EXPECT_EQ(CTString::SpeakableNumber("0000000"), "unknown number");
    EXPECT_EQ(CTString::SpeakableNumber(""), "unknown number");
    EXPECT_EQ(CTString::DigitSum("0-0-1"), 1);
    EXPECT_EQ(CTString::DigitSum(nullptr), 0);
}

// --- Texts ---------------------------------------------------------------------------------

TEST_F(CTStringTest, ReplaceAll) {
    // The rows fix what is searched again after a replacement. "aaaa" shrinks through "aaa" and
    // "aa" to "a", where one plain pass would stop at "aa". In "a<~b" the find text inside the
    // replacement is left alone, and "abba" may keep the "ab" formed where the kept 'a' meets the
    // new text.
    struct Case {
        std::string text, find, replacement, result;
    } cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"---", "-", "--", "------"},
        {"abc", "", "x", "abc"}, // nothing to find
        {"abc", "b", "b", "abc"},
        {"abc", "x", "y", "abc"},
        {"abc", "abc", "", ""},
        {"<T<T>>", "<T>", "", ""}, // a deletion that joins a new tag removes it too
        {"aaaa", "aa", "a", "a"},
        {"a~b", "~", "~~", "a~~b"},
        {"a<~b", "<~", "x<~y", "ax<~yb"},
        {"aab", "ab", "bba", "abba"}, // would grow for ever if searched from the start
        {"M\xc3\xbcller", "\xc3\xbc", "ue", "Mueller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.find);
        EXPECT_EQ(CTString::ReplaceAll(c.text, c.find, c.replacement), c.result);
    }
}

TEST_F(CTStringTest, TrimsAndBlankTestsKeepAccentedText) {
    // The accent bytes are negative where char is signed, so a plain comparison with the space
    // character would cut them off as blanks.
    EXPECT_EQ(CTString::Trim(" \tJos\xc3\xa9\r\n"), "Jos\xc3\xa9");
    EXPECT_EQ(CTString::Trim("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(CTString::TrimRight("Zo\xc3\xab \t\r\n"), "Zo\xc3\xab");
    EXPECT_EQ(CTString::TrimRight(nullptr), "");
    EXPECT_TRUE(CTString::IsBlank(""));
    EXPECT_TRUE(CTString::IsBlank(" \t\r\n"));
    EXPECT_FALSE(CTString::IsBlank("\xc3\xa9"));
    EXPECT_TRUE(CTString::HasText("\xc3\xa9"));
    EXPECT_FALSE(CTString::HasText(" \t"));
    EXPECT_FALSE(CTString::HasText(nullptr));

    // Trimming comes first and replacing second. The comma, the space and the 3 therefore leave
    // three spaces, and the '!' leaves one at the end that is no longer trimmed.
    EXPECT_EQ(CTString::LettersSpacesDashes("  Jean-Luc Picard, 3rd! "), "Jean-Luc Picard   rd ");
    EXPECT_EQ(CTString::LettersSpacesDashes("Jos\xc3\xa9 \xc3\x91u\xc3\xb1o"),
              "Jos\xc3\xa9 \xc3\x91u\xc3\xb1o");
    // The three bytes of the euro sign become one space, not three, and the stray byte 0xff, which
    // starts no UTF-8 character, also becomes one.
    EXPECT_EQ(CTString::LettersSpacesDashes("x\xe2\x82\xacy\xffz"), "x y z");
}

TEST_F(CTStringTest, SmallTextHelpers) {
    EXPECT_EQ(CTString::DigitsOnly("(555) 123-4567"), "5551234567");
    EXPECT_EQ(CTString::DigitsOnly(""), "");
    // Only the pair CR LF is removed; a lone CR or a lone LF stays.
    EXPECT_EQ(CTString::RemoveLineBreaks("a\r\nb\rc\nd\r\n"), "ab\rc\nd");
    EXPECT_EQ(CTString::Reverse("abc"), "cba");
    // Whole characters are swapped, not bytes, or the two bytes of the accented letter would come
    // out the wrong way round.
    EXPECT_EQ(CTString::Reverse("x\xc3\xb1y"), "y\xc3\xb1x");
    EXPECT_EQ(CTString::LastChar("abc"), 'c');
    EXPECT_EQ(CTString::LastChar(""), '\0');
    EXPECT_EQ(CTString::QuotedPart("say \"hi\" now"), "hi");
    EXPECT_EQ(CTString::QuotedPart("one \" quote"), "one \" quote");
    EXPECT_TRUE(CTString::IsLetter('q'));
    EXPECT_FALSE(CTString::IsLetter('1'));
    EXPECT_TRUE(CTString::IsDigitOrOneOf('#', "*#"));
    // A search with strchr would find the list's own terminator, so the zero character needs to be
    // refused expressly.
    EXPECT_FALSE(CTString::IsDigitOrOneOf('\0', "*#"));
    // Null holds no character that is not a digit, so it passes. Callers that need a number must
    // test for text themselves.
    EXPECT_TRUE(CTString::IsAllDigits(nullptr));
    EXPECT_TRUE(CTString::IsAllDigits("0123"));
    EXPECT_FALSE(CTString::IsAllDigits("01a"));
}

TEST_F(CTStringTest, QuotedValue) {
    // The value must be closed by a quote and its opening quote must come after the equals sign,
    // otherwise the result is empty. A backslash is dropped only before a quote: a\"b reads as
    // a"b, but C:\dir keeps its backslash.
    struct Case {
        const char *key, *text, *value;
    } cases[] = {
        {"Name", "UserName=\"bob\"", "bob"}, // not matched as a whole word
        {"Key", "Key = \"a\\\"b\" rest", "a\"b"},
        {"Path", "Path=\"C:\\dir\"", "C:\\dir"},
        {"Key", "Key=x", ""},
        {"Key", "Key=\"open", ""},
        {"Key", "Key\"=\"v\"", ""},
        {"Key", "Key", ""},
        {"Missing", "Key=\"v\"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTString::QuotedValue(c.key, c.text), c.value) << c.text;
}

// --- Character buffers ---------------------------------------------------------------------

TEST_F(CTStringTest, NextFieldWalksDelimitedFields) {
    // Eight characters for a maximum of 7, since the terminator is not counted in the maximum.
    char field[8];
    const char* p = CTString::NextField("a;b;", field, ';', 7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(field, "a");
    p = CTString::NextField(p, field, ';', 7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(field, "b");
    // After "b;" the pointer stands at the end of the text but is not null; only this further call
    // returns null. A closing delimiter thus does not yield one more empty field.
    EXPECT_EQ(CTString::NextField(p, field, ';', 7), nullptr);
    EXPECT_STREQ(field, "");

    // Characters past the maximum are passed over; a character is never cut in two.
    p = CTString::NextField("abcdef;g", field, ';', 3);
    EXPECT_STREQ(field, "abc");
    EXPECT_STREQ(p, "g");
    p = CTString::NextField("\xc3\xa9;x", field, ';', 1);
    EXPECT_STREQ(field, "");
    EXPECT_STREQ(p, "x");
    EXPECT_EQ(CTString::NextField(nullptr, field, ';', 7), nullptr);
}

TEST_F(CTStringTest, NextTokenWalksWords) {
    char word[16];
    std::vector<std::string> words;
    const char* p = "  one, two;J\xc3\xb6rg  \xc3\xa9t\xc3\xa9 ";
    while ((p = CTString::NextToken(p, word, 15))) {
        words.emplace_back(word);
        // NextToken returns the stop character itself, unlike NextField, which returns the place
        // after it. At the end of the text that is the terminator, and stepping over it would read
        // outside the string.
        if (*p) ++p; // over the stop character
    }
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "J\xc3\xb6rg", "\xc3\xa9t\xc3\xa9"}));

    std::strcpy(word, "keep");
    EXPECT_EQ(CTString::NextToken("abc", word, 0), nullptr);
    EXPECT_STREQ(word, "keep"); // maximum 0 touches nothing
    EXPECT_EQ(CTString::NextToken(" \t ", word, 15), nullptr);

    p = CTString::NextToken("abcdef;x", word, 3);
    EXPECT_STREQ(word, "abc");
    // The letters past the maximum are skipped, so "def" does not turn up as a word of its own.
    EXPECT_STREQ(p, ";x");
}

TEST_F(CTStringTest, NextTagCutsTagsOut) {
    // A writable array, not a pointer to a literal, because NextTag moves the rest of the text
    // left over the tag it cuts out.
    char text[] = "Hello <name>, it is <time>.";
    char tag[33];
    char* at = CTString::NextTag(text, tag, 32);
    ASSERT_NE(at, nullptr);
    // The result points to where the tag stood, which now holds the text that followed it.
    EXPECT_EQ(at, text + 6);
    EXPECT_STREQ(tag, "<name>");
    EXPECT_STREQ(text, "Hello , it is <time>.");
    ASSERT_NE(CTString::NextTag(text, tag, 32), nullptr);
    EXPECT_STREQ(tag, "<time>");
    EXPECT_EQ(CTString::NextTag(text, tag, 32), nullptr);
    EXPECT_STREQ(text, "Hello , it is .");

    char open[] = "a < b";
    EXPECT_EQ(CTString::NextTag(open, tag, 32), nullptr);
    EXPECT_STREQ(open, "a < b");

    char longTag[] = "x<verylongtag>y";
    ASSERT_NE(CTString::NextTag(longTag, tag, 4), nullptr);
    EXPECT_STREQ(tag, "<ver");
    // The maximum limits only the copy: the whole tag leaves the text even when just "<ver" fits.
    EXPECT_STREQ(longTag, "xy");

    char several[] = "x<a>y<b>z";
    EXPECT_EQ(CTString::ExtractTags(several), (std::vector<std::string>{"<a>", "<b>"}));
    EXPECT_STREQ(several, "xyz");
    char none[] = "no tags";
    EXPECT_TRUE(CTString::ExtractTags(none).empty());
}

TEST_F(CTStringTest, OtherBufferWalkers) {
    char buf[32];
    // Of the extra characters allowed here none reaches the buffer, whereas '*' and '#' in the
    // next call do. The space is in this list, so the end lies past it at "now"; below it is not,
    // and the end is " ok".
    const char* end = CTString::ExtractNumber("Call +1 (555) 123-4567 now", buf, "+()- ", 31);
    EXPECT_STREQ(buf, "15551234567");
    EXPECT_STREQ(end, "now");
    end = CTString::ExtractNumber("code *12# ok", buf, "*#", 31);
    EXPECT_STREQ(buf, "*12#");
    EXPECT_STREQ(end, " ok");
    EXPECT_EQ(CTString::ExtractNumber("none", buf, "", 31), nullptr);
    end = CTString::ExtractNumber("123456", buf, nullptr, 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_STREQ(end, "");

    // CopyText counts the terminator, 3 + 1 = 4, while TrimCopy below returns the length without
    // it, 8 for "hi there". A null source gives 0, which an empty copy with its terminator would
    // not.
    EXPECT_EQ(CTString::CopyText("hello", buf, 3), 4);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(CTString::CopyText("a\xc3\xa9", buf, 2), 2); // the cut keeps whole characters
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(CTString::CopyText(nullptr, buf, 3), 0);

    EXPECT_EQ(CTString::TrimCopy("  hi there \t\r\n", buf, 31), 8);
    EXPECT_STREQ(buf, "hi there");
    EXPECT_EQ(CTString::TrimCopy(" \xc3\xa9 ", buf, 31), 2);
    EXPECT_STREQ(buf, "\xc3\xa9");
    EXPECT_EQ(CTString::TrimCopy("abcdef", buf, 4), 4);
    EXPECT_STREQ(buf, "abcd");

    EXPECT_EQ(CTString::DigitsOf("a1b2c3", buf, 4), "1");
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(CTString::DigitsOf("12345", buf, 32), "12345");
    EXPECT_EQ(CTString::DigitsOf(nullptr, buf, 4), "0");
    EXPECT_STREQ(buf, "0");
}

// --- CKeyValue, CVersion -------------------------------------------------------------------

TEST(CKeyValueTest, SplitsAtTheFirstEquals) {
    CKeyValue a("Port=COM1=x");
    EXPECT_EQ(a.key, "Port");
    EXPECT_EQ(a.value, "COM1=x");
    // Without an equals sign both parts stay empty; the text is not taken as a key.
    CKeyValue b("novalue");
    EXPECT_EQ(b.key, "");
    EXPECT_EQ(b.value, "");
    CKeyValue c("=x");
    EXPECT_EQ(c.key, "");
    EXPECT_EQ(c.value, "x");
}

TEST(CVersionTest, ProgramVersion) {
    CVersion v;
    EXPECT_EQ(v.Major, platform::kVersionMajor);
    EXPECT_EQ(v.Build, platform::kVersionBuild);
    v.Major = 1, v.Minor = 5, v.Release = 2, v.Build = 13;
    EXPECT_EQ(v.Text(), "01.05.02.13");
    EXPECT_EQ(v.StoredIsOlder(), 4); // nothing stored yet
}

TEST(CVersionTest, StoredIsOlder) {
    struct Case {
        const char* stored;
        int result;
    } cases[] = {
        {"0.9.9.9", 4},
        {"1.4.9.9", 3},
        {"1.5.1.99", 2},
        {"1.5.2.12", 1},
        {"1.5.2.13", 0},
        {"1.5.2.14", 0},
        {"1.5.3.0", 0},
        {"1.6.0.0", 0},
        {"2.0", 0}, // newer in major, though
                    // lower in minor
        {"1.5", 2}, // release and build stay 0
        {"1", 4},
        {"", 4},
        {"x.y", 4},
    };
    for (const auto& c : cases) {
        CVersion v;
        v.Major = 1, v.Minor = 5, v.Release = 2, v.Build = 13;
        v.SetStoredVersion(c.stored);
        EXPECT_EQ(v.StoredIsOlder(), c.result) << c.stored;
    }
}

TEST(CVersionTest, AbsentPartsKeepTheirValue) {
    CVersion v;
    v.SetStoredVersion("1.2.3.4");
    v.SetStoredVersion("5.6");
    EXPECT_EQ(v.StoredMajor, 5);
    EXPECT_EQ(v.StoredMinor, 6);
    EXPECT_EQ(v.StoredRelease, 3);
    EXPECT_EQ(v.StoredBuild, 4);
    // One number without a dot is not taken as a version and sets the stored parts back to 0,
    // unlike "5.6" above, which leaves release and build alone.
    v.SetStoredVersion("7");
    EXPECT_EQ(v.StoredMajor, 0);
    EXPECT_EQ(v.StoredBuild, 0);
}

} // namespace
