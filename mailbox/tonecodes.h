#pragma once

// Touch-tone patterns: the key-code language of every code a caller can press.
//
// A pattern is a list of entries separated by ";". An entry holding "-" is a range of numbers
// («100-199», «1??-» the same, «-5» 0 to 5, «5-» 5 and above). Any other entry is positional:
// "?" is any one key, "." accepts whatever follows, every other character stands for itself.
// An empty pattern is no code and never matches.

#include <cstdint>
#include <optional>
#include <string_view>

struct ToneRange {
    std::uint64_t lower = 0;
    std::uint64_t upper = 0;
};

// The full test: the typed digits are one of the pattern's codes.
bool MatchTonePattern(std::string_view pattern, std::string_view digits);
// The prefix test: the typed digits may still become one of the codes, so it is worth waiting
// for more keys.
bool MatchTonePrefix(std::string_view pattern, std::string_view digits);
// The positional test of one entry.
bool MatchToneEntry(std::string_view entry, std::string_view digits);
// The bounds of a range entry, lower first. Bounds too long for 64 bits read as the largest
// number; a range without an upper bound («5-») reaches the largest number.
ToneRange ParseToneRange(std::string_view entry);
// Decimal digits read as a number; none when the value does not fit in 64 bits. No digits
// read as 0; the digits must be digits only.
std::optional<std::uint64_t> ToneNumber(std::string_view digits);
