#pragma once

// The one way text reaches the synthesiser: the few speech tags a caller may use are turned into
// their SSML counterparts, every other element is dropped, and every other "<" and "&" is
// escaped, so nothing in a caller's text can make the engine do more than speak.
//
// SILENCE (msec) becomes a break, EMPH emphasis, SPELL spelling; BOOKMARK and any other element,
// in any letter case, are left out. Entities of the escape function (&lt; &gt; &amp; &quot;
// &apos;) stand; text that is not UTF-8 is blanked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvs5 {

struct Markup {
    std::string ssml;                  // SSML text, for the synthesiser's SSML mode
    std::vector<std::uint32_t> source; // for each byte of ssml: the byte of the text it stands for
};

// The longest silence a tag may ask for.
inline constexpr unsigned kMaxSilenceMs = 65535;

Markup translateMarkup(std::string_view text);

} // namespace dvs5
