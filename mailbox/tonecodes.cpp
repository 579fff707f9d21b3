#include "mailbox/tonecodes.h"

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The leading digits as a number, held at the largest value when they do not fit.
std::uint64_t saturatingNumber(std::string_view s, bool* overflow = nullptr) {
    std::uint64_t v = 0;
    bool over = false;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        const auto d = std::uint64_t(c - '0');
        if (v > (kMax - d) / 10) {
            over = true;
            v = kMax;
            continue;
        }
        if (!over) v = v * 10 + d;
    }
    if (overflow) *overflow = over;
    return v;
}

std::string withoutDots(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '.') out.push_back(c);
    return out;
}

// Pieces between "-" as a field walker gives them: an empty first piece counts, nothing after
// a last "-" does («1??-» is one piece, «-5» two).
std::vector<std::string_view> rangePieces(std::string_view entry) {
    std::vector<std::string_view> pieces;
    while (!entry.empty()) {
        const auto dash = entry.find('-');
        if (dash == std::string_view::npos) {
            pieces.push_back(entry);
            break;
        }
        pieces.push_back(entry.substr(0, dash));
        entry.remove_prefix(dash + 1);
    }
    return pieces;
}

} // namespace

std::optional<std::uint64_t> ToneNumber(std::string_view digits) {
    bool overflow = false;
    const std::uint64_t v = saturatingNumber(digits, &overflow);
    if (overflow) return std::nullopt;
    return v;
}

ToneRange ParseToneRange(std::string_view entry) {
    const auto pieces = rangePieces(entry);
    const std::string first = withoutDots(pieces.empty() ? std::string_view() : pieces[0]);

    std::string lowerText = first;
    for (char& c : lowerText)
        if (c == '?') c = '0';
    ToneRange r;
    r.lower = saturatingNumber(lowerText);

    std::string second;
    bool haveSecond = pieces.size() >= 2;
    if (haveSecond) {
        second = std::string(pieces[1]);
    } else if (first.find('?') != std::string::npos) {
        second = first;
        haveSecond = true;
    }
    if (haveSecond) {
        for (char& c : second)
            if (c == '.' || c == '?') c = '9';
        r.upper = saturatingNumber(second);
    } else {
        // «5-»: an open end, read as "5 and above".
        r.upper = kMax;
    }
    if (r.upper < r.lower) std::swap(r.lower, r.upper);
    return r;
}

bool MatchToneEntry(std::string_view entry, std::string_view digits) {
    if (entry.empty() || digits.empty()) return false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char e = entry[i];
        if (e == '.') return true;
        if (i >= digits.size()) return false;
        if (e != '?' && e != digits[i]) return false;
        if (i + 1 == entry.size()) return digits.size() == i + 1;
    }
    return false;
}

bool MatchTonePattern(std::string_view pattern, std::string_view digits) {
    if (pattern.empty()) return false;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find(';', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string_view entry = pattern.substr(start, end - start);
        if (entry.find('-') != std::string_view::npos) {
            // Keys other than digits end the whole test at the first range.
            if (!allDigits(digits)) return false;
            const auto number = ToneNumber(digits);
            if (number) {
                const ToneRange r = ParseToneRange(entry);
                if (r.lower <= *number && *number <= r.upper) return true;
            }
        } else if (MatchToneEntry(entry, digits)) {
            return true;
        }
        if (end == pattern.size()) break;
        start = end + 1;
    }
    return false;
}

bool MatchTonePrefix(std::string_view pattern, std::string_view digits) {
    if (pattern.empty()) return false;
    std::string cut;
    for (std::size_t k = 1; k <= pattern.size(); ++k) {
        if (digits.size() < k - 1) return false;
        cut.assign(pattern.substr(0, k));
        cut.push_back('.');
        for (std::size_t j = 1; j <= digits.size(); ++j)
            if (MatchTonePattern(cut, digits.substr(0, j))) return true;
    }
    return false;
}
