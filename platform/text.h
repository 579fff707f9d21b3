#pragma once

// The program's small text helpers for texts held as bytes: ASCII case, trimming a chosen set of
// blanks, splitting at a separator or at line ends. Free of Qt, so the speech library uses it too.
// Cutting a text without splitting a character is platform/utf8.h's cut().

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Sets of blanks to trim; each caller names the one its format allows.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhitespace = " \t\r\n";
// Blanks and the CR a CRLF file leaves at the end of a line split at LF.
inline constexpr std::string_view kBlanksAndCr = " \t\r";
// What std::isspace takes in the C locale.
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";
// Every byte up to and including the space: control characters, NUL too.
inline constexpr char kControlsAndSpaceBytes[] =
    "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20";
inline constexpr std::string_view kControlsAndSpace{kControlsAndSpaceBytes, 33};

// ASCII letters only: the bytes of multi-byte characters stay as they are.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// The text without the bytes of `blanks` at either end (or at its end only).
std::string_view trimView(std::string_view text, std::string_view blanks = kWhitespace);
std::string trim(std::string_view text, std::string_view blanks = kWhitespace);
std::string trimEnd(std::string_view text, std::string_view blanks = kWhitespace);

// The parts between separators, empty ones kept: "" gives one empty part, "a;" gives "a" and "".
std::vector<std::string> split(std::string_view text, char separator);
// The same without the empty parts.
std::vector<std::string> splitNonEmpty(std::string_view text, char separator);

// What ends a line: CRLF, LF or a lone CR; or LF alone, with one CR before it dropped (a lone CR
// stays in its line).
enum class LineEnd { Any, Lf };

// The lines of a text; empty lines kept, none after a final line end ("" gives none, "a\n"
// gives "a").
std::vector<std::string_view> splitLines(std::string_view text, LineEnd ends = LineEnd::Any);

} // namespace platform::text
