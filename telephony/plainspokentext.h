#pragma once

// Text from outside (a caller-ID name, a number, an e-mail field) made safe to put into a text
// that the call audio plays or speaks. Such a text is a play list: "++" splits it into pieces,
// a piece that ends in ".wav" or ".txt" is a file that is played or read out, "<delay=...>" and
// "<!repeat>" are markup, and tag names are in angle brackets. A value from outside must stay
// words to be spoken and never turn into any of these.

#include <string>
#include <string_view>

// The value with control characters turned into blanks, every "<" and ">" removed, every "++"
// removed, and a trailing ".wav" or ".txt" (any letter case) broken up so it names no file.
std::string PlainSpokenText(std::string_view value);
