/*
 * Byte-wise text helpers that use neither locale nor Qt. Trimming and line splitting work on views
 * into the caller's text, and the forms that return std::string copy the result. Functions
 * returning string_view need that text to outlive what they give back.
 */
#include "platform/text.h"

namespace platform::text {

namespace {

// Bytes of multi-byte characters are outside A to Z whether char is signed or not, so they pass
// unchanged.
char lowerByte(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerByte(c);
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    // Must come first: it keeps text[i] in range below. An empty prefix matches any text.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerByte(text[i]) != lowerByte(prefix[i])) return false;
    return true;
}

std::string_view trimView(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // For "  ab " first is 2 and the last non-blank 3, so 3 - 2 + 1 = 2 bytes stay.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string trim(std::string_view text, std::string_view blanks) {
    return std::string(trimView(text, blanks));
}

std::string trimEnd(std::string_view text, std::string_view blanks) {
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // The last part takes npos as its count, meaning the rest; start may equal the size there,
        // which substr allows.
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::string& part : split(text, separator))
        if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

std::vector<std::string_view> splitLines(std::string_view text, LineEnd ends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end =
            ends == LineEnd::Any ? text.find_first_of("\r\n", start) : text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // One CR at most: "a\r\r\n" gives "a\r". A last line without LF loses its CR too.
        if (ends == LineEnd::Lf && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Steps over the LF of a CRLF, which would otherwise give an extra empty line.
        if (ends == LineEnd::Any && end + 1 < text.size() && text[end] == '\r' &&
            text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

} // namespace platform::text
