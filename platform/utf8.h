#pragma once

// The program's one set of UTF-8 rules for texts held as bytes: what a well-formed sequence is,
// where a text may be cut without splitting a character, and how bytes that are no UTF-8 become
// text. Header-only and free of Qt, so the speech library uses it too.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// A byte that continues a multi-byte character.
inline bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length (1 to 4) of the well-formed sequence at text[at], with its code point in
// *codePoint when given; 0 when the bytes there form none: a stray or cut-short sequence, an
// overlong form, a surrogate or a value past U+10FFFF.
inline std::size_t sequenceAt(std::string_view text, std::size_t at,
                              char32_t* codePoint = nullptr) {
    if (at >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    char32_t cp;
    char32_t least;
    if (lead < 0x80) {
        if (codePoint) *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (!isContinuation(text[at + k])) return 0;
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (codePoint) *codePoint = cp;
    return length;
}

// Whether the whole text is well-formed UTF-8.
inline bool isValid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = sequenceAt(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Where a text cut to at most `bytes` ends without splitting a character: `bytes` stepped back
// over continuation bytes (the whole text when it is no longer).
inline std::size_t cutPoint(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text.size();
    std::size_t n = bytes;
    while (n > 0 && isContinuation(text[n]))
        --n;
    return n;
}
inline std::string_view cut(std::string_view text, std::size_t bytes) {
    return text.substr(0, cutPoint(text, bytes));
}

// Where a text's tail starts when it may start no earlier than `from`: `from` moved on over
// continuation bytes.
inline std::size_t tailPoint(std::string_view text, std::size_t from) {
    while (from < text.size() && isContinuation(text[from]))
        ++from;
    return from;
}

// The bytes of s[0..n) that remain when a cut at n left a multi-byte character incomplete at
// the end (for a buffer that holds only the copied bytes).
inline std::size_t completeLength(const char* s, std::size_t n) {
    std::size_t p = n;
    while (p > 0 && n - p < 3 && isContinuation(s[p - 1]))
        --p;
    if (p == 0) return n;
    const auto lead = static_cast<unsigned char>(s[p - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return n - (p - 1) < need ? p - 1 : n;
}

// Appends a code point (at most U+10FFFF) as UTF-8.
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One character of a text that may not be UTF-8: a well-formed sequence as it stands, else its
// first byte read as Latin-1. Returns the bytes taken (at least 1) with the code point in
// *codePoint.
inline std::size_t characterAt(std::string_view text, std::size_t at, char32_t* codePoint) {
    if (const std::size_t n = sequenceAt(text, at, codePoint)) return n;
    *codePoint = static_cast<unsigned char>(text[at]);
    return 1;
}

// The text as UTF-8, every byte that begins no well-formed sequence read as Latin-1.
inline std::string withLatin1Fallback(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const std::size_t n = characterAt(text, at, &cp);
        if (n > 1 || cp < 0x80)
            out.append(text.substr(at, n));
        else
            append(out, cp);
        at += n;
    }
    return out;
}

// The text with every byte that begins no well-formed sequence replaced by a blank.
inline std::string withBlanksForInvalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = sequenceAt(text, at);
        if (n == 0) {
            out += ' ';
            ++at;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

} // namespace platform::utf8
