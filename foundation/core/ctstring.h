#pragma once

// Text helpers of the foundation library: replacing, trimming and filtering texts, walkers over
// character buffers (tokens, fields, tags), hex, number and currency formats, the spoken form of
// phone numbers and the reversible scrambler for stored passwords.
//
// Texts are UTF-8. Bytes of 0x80 and above belong to characters, so they count as text in the
// blank tests and trims (an accented name is neither trimmed nor blank).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The stored form of a scrambled secret: lower-case hex of the marker byte 0x01 followed by one
// scrambled byte per byte of the secret.
using ScrambledText = std::string;

// A text of the form key=value split at its first "=".
struct CKeyValue {
    CKeyValue() = default;
    explicit CKeyValue(std::string_view text);

    std::string key;
    std::string value;
};

class CTString {
public:
    // --- Texts ---------------------------------------------------------------------------

    // Every occurrence of find replaced; the text unchanged when find is empty, does not occur
    // or equals the replacement. A replacement shorter than find restarts the search at the
    // beginning after each step, so a deletion that joins a new occurrence removes it too.
    // Equal but for ASCII letter case (the system's names compare so).
    static bool EqualsNoCase(std::string_view a, std::string_view b);
    // Every occurrence replaced once, left to right (no rescanning).
    static std::string ReplaceEvery(std::string_view text, std::string_view find,
                                    std::string_view with);
    // At most max bytes, never cutting a UTF-8 character in two.
    static std::string CutText(std::string_view text, std::size_t max);
    static std::string ReplaceAll(std::string_view text, std::string_view find,
                                  std::string_view replacement);
    // Without leading and trailing control characters and blanks.
    static std::string Trim(std::string_view text);
    // Without trailing control characters and blanks; null gives "".
    static std::string TrimRight(const char* buffer);
    // The trimmed text with every character but a letter, a blank or "-" turned into a blank.
    static std::string LettersSpacesDashes(std::string_view text);
    static std::string DigitsOnly(std::string_view text);
    // The digits among the first length-1 characters of source, written into destination (which
    // holds length bytes) and returned; "0" when source is null.
    static std::string DigitsOf(const char* source, char* destination, int length);
    // Every CR LF pair removed; a lone CR or LF stays.
    static std::string RemoveLineBreaks(std::string_view text);
    // The characters in reverse order (a multi-byte character stays whole).
    static std::string Reverse(std::string_view text);
    static char LastChar(std::string_view text);
    // Between the first double quote and the next; the whole text without such a pair.
    static std::string QuotedPart(std::string_view text);
    // The quoted value that follows the first occurrence of key and an "=" ("" when none).
    static std::string QuotedValue(std::string_view key, std::string_view text);
    // A phone number as words a speech engine reads digit by digit.
    static std::string SpeakableNumber(std::string_view number);

    // --- Tests ---------------------------------------------------------------------------

    static bool IsDigit(char c);
    static bool IsLetter(char c);
    static bool IsDigitOrOneOf(char c, std::string_view characters);
    // True for null, empty or digits only.
    static bool IsAllDigits(const char* buffer);
    // True when empty or made of control characters and blanks only.
    static bool IsBlank(std::string_view text);
    // True when not null and holding a character other than a control character or blank.
    static bool HasText(const char* buffer);

    // --- Character buffers ---------------------------------------------------------------
    // maximum is the most characters written; a destination holds maximum + 1 bytes.

    // Copies up to maximum characters and a NUL; returns the count copied + 1, 0 for null.
    static int CopyText(const char* source, char* destination, int maximum);
    // Copies without leading blanks and trailing controls or blanks; returns the length.
    static int TrimCopy(const char* source, char* destination, int maximum);
    // The next word ending at a blank, ";" or ","; returns the position of that stop character
    // (or the end), null when only blanks or nothing are left (or maximum is 0).
    static const char* NextToken(const char* source, char* destination, int maximum);
    // The text up to the delimiter; returns the position after it (or the end), null when the
    // source is null or empty.
    static const char* NextField(const char* source, char* destination, char delimiter,
                                 int maximum);
    // The first run of digits and extra characters, keeping digits, "*" and "#"; returns the end
    // of the run, null when there is none.
    static const char* ExtractNumber(const char* source, char* buffer, const char* extra,
                                     int maximum);
    // Cuts the first tag "<...>" out of buffer (in place) into tag; returns where it stood,
    // null when there is none.
    static char* NextTag(char* buffer, char* tag, int maximum);
    // Cuts every tag out of buffer (in place) and returns them in order (at most 32 characters
    // of each); empty when there is none.
    static std::vector<std::string> ExtractTags(char* buffer);

    // --- Numbers and hex -----------------------------------------------------------------

    static std::string TextToHex(std::string_view text);
    // A byte from each pair of characters up to the first byte 0; a last lone character is
    // ignored.
    static std::string HexToText(std::string_view hex);
    // The sum of the digit values; 0 means no digit other than 0.
    static std::uint16_t DigitSum(const char* buffer);
    static std::string FormatThousands(std::uint64_t value);

    // The currency settings of the system, as the currency format numbers in use:
    // positive 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; negative 0 "($1)" ... 15 "(1 $)".
    struct CurrencySettings {
        std::string symbol;
        int positiveFormat = 0;
        int negativeFormat = 1;
    };
    // From the C library's locale; a provider (tests, settings) may stand in for it.
    static CurrencySettings SystemCurrencySettings();
    static void SetCurrencySettingsProvider(std::function<CurrencySettings()> provider);
    // The amount with two decimals and the system's symbol in the system's pattern.
    static std::string FormatCurrency(double amount);

    // --- Scrambler -----------------------------------------------------------------------

    // The scrambler's key word: from the installed provider (the setting), else the built-in
    // default. Every program must see the same word.
    static std::string KeyWord();
    static void SetKeyWordProvider(std::function<std::string()> provider);
    static const char* DefaultKeyWord() { return "Vorkan"; }

    static ScrambledText Scramble(std::string_view secret);
    // True for a whole stored form: even length, lower-case hex digits, marker 01, no 00 byte.
    static bool IsScrambledText(std::string_view text);
    // The secret of a stored form; any other text unchanged (a plain secret reads as itself).
    static std::string Unscramble(std::string_view text);
    // The secret of a text that is the marker byte 0x01 followed by bytes combined with the
    // computer's name; any other text unchanged.
    static std::string UnscrambleByComputerName(std::string_view text);
};

// The version stamp of a data file against the running program.
class CVersion {
public:
    // The running program's version; the stored version 0.
    CVersion();

    // "major.minor[.release[.build]]"; fewer than two parts set the stored version to 0.
    void SetStoredVersion(std::string_view text);
    // The program's version as "%02d.%02d.%02d.%02d".
    std::string Text() const;
    // 4, 3, 2 or 1 when the stored version is older and first differs in major, minor, release
    // or build; 0 when it is the same or newer.
    int StoredIsOlder() const;

    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Release = 0;
    std::int32_t Build = 0;
    std::int32_t StoredMajor = 0;
    std::int32_t StoredMinor = 0;
    std::int32_t StoredRelease = 0;
    std::int32_t StoredBuild = 0;
};
