/*
 * Brings text into a case-folded UTF-8 form, so that comparing and searching become plain byte
 * operations. EqualsFolded folds both sides itself, while ContainsFolded expects both already
 * folded, which lets a caller fold a long text once and try many needles on it. ValidUtf8 repairs
 * the encoding and leaves case alone.
 */
#include "MAPI/textfold.h"

#include "platform/utf8.h"

#include <glib.h>
#include <string.h>

#include <array>
#include <memory>

std::string ValidUtf8(std::string_view text) {
    return platform::utf8::isValid(text) ? std::string(text)
                                         : platform::utf8::withLatin1Fallback(text);
}

namespace {

// The folded form of each code point below U+0800 (case folding maps one code point at a time).
const std::array<std::string, 0x800>& smallFolds() {
    // Built on the first call and shared afterwards; C++ makes this initialization thread-safe.
    // Entries are strings because folding can lengthen a character, as with the sharp s, which
    // becomes "ss".
    static const std::array<std::string, 0x800> table = [] {
        std::array<std::string, 0x800> t;
        for (gunichar cp = 0; cp < 0x800; ++cp) {
            char utf8[8] = {};
            const int n = g_unichar_to_utf8(cp, utf8);
            std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(utf8, n), &g_free);
            t[cp] = folded ? folded.get() : std::string(utf8, std::size_t(n));
        }
        return t;
    }();
    return table;
}

} // namespace

std::string FoldCase(std::string_view text) {
    // ASCII folded in place, other characters one by one (the common ones from a table); a byte
    // that begins no UTF-8 sequence is read as Latin-1.
    const auto& table = smallFolds();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            char* w = out.data() + at;
            for (std::size_t k = i; k < end; ++k) {
                // For "A" to "Z" the unsigned difference is below 26 and the shift gives 32, the
                // bit that turns "A" (65) into "a" (97). Characters before "A" wrap to huge
                // values, so they and those after "Z" stay unchanged.
                const char ch = text[k];
                *w++ = char(ch | ((unsigned(ch - 'A') < 26u) << 5));
            }
            i = end;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = platform::utf8::characterAt(text, i, &cp);
        if (cp < 0x800) {
            out += table[cp];
        } else {
            std::unique_ptr<gchar, decltype(&g_free)> folded(
                g_utf8_casefold(text.data() + i, gssize(length)), &g_free);
            out += folded ? std::string_view(folded.get()) : text.substr(i, length);
        }
        i += length;
    }
    return out;
}

bool ContainsFolded(std::string_view foldedHaystack, std::string_view foldedNeedle) {
    if (foldedNeedle.empty()) return true;
    // memmem goes by lengths, so a zero byte in the text does not end the search early.
    return ::memmem(foldedHaystack.data(), foldedHaystack.size(), foldedNeedle.data(),
                    foldedNeedle.size()) != nullptr;
}

bool EqualsFolded(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }
