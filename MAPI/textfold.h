#pragma once

// Texts compared the way a reader expects: decoded UTF-8, case folded (any script, not just
// ASCII), so "STRASSE" finds "straße" and "ÉTÉ" finds "été".

#include <string>
#include <string_view>

// The case-folded form of a UTF-8 text; invalid bytes are read as Latin-1 first.
std::string FoldCase(std::string_view text);
// True when the folded needle occurs in the folded haystack ("" occurs everywhere).
bool ContainsFolded(std::string_view foldedHaystack, std::string_view foldedNeedle);
// Equal after folding.
bool EqualsFolded(std::string_view a, std::string_view b);
// The text as valid UTF-8: valid text unchanged, anything else read as Latin-1.
std::string ValidUtf8(std::string_view text);
