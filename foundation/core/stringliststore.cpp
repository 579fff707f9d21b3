/*
 * Turns name=value text into lists in memory and back. The line store splits its text into a
 * public vector of lines, and each lookup scans that vector afresh through IndexOfName, so direct
 * edits to it take effect at once. The typed readers build on GetValue and therefore share its
 * treatment of missing and "(null)" values. The pair list fills two parallel vectors in Parse, and
 * GetText writes them out with the escapes that Parse undoes.
 */
#include "foundation/core/stringliststore.h"

#include "foundation/core/ctstring.h"
#include "platform/text.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// from_chars ignores the locale and accepts no leading plus, so one is removed first. The number
// must use up the whole text: "12x" fails, and "inf" is parsed but then refused by isfinite.
bool parseWholeDouble(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

} // namespace

// --- CStringListStore --------------------------------------------------------------------

CStringListStore::CStringListStore(std::string_view text) {
    SetText(text);
}

void CStringListStore::SetText(std::string_view text) {
    // Declared outside the branch because text may become a view into it and is read until the end
    // of the method.
    std::string decoded;
    if (text.find(kLineBreakToken) != std::string_view::npos) {
        decoded = Decode(text);
        text = decoded;
    }
    Lines.clear();
    // A line ends at CR, LF or CR LF; a last line break adds no empty line.
    std::size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b": the CR LF pair counts as one break, and the second LF ends
    // an empty line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        Lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) Lines.emplace_back(text.substr(start));
}

std::string CStringListStore::GetText() const {
    std::string out;
    for (const auto& line : Lines) {
        out += line;
        out += kCrLf;
    }
    return out;
}

// A lone CR or LF is left alone, so the result is a single line only when the breaks are CR LF, as
// GetText writes them.
std::string CStringListStore::Encode(std::string_view text) {
    return CTString::ReplaceEvery(text, kCrLf, kLineBreakToken);
}

std::string CStringListStore::Decode(std::string_view text) {
    return CTString::ReplaceEvery(text, kLineBreakToken, kCrLf);
}

// The first matching line wins, so a later duplicate is not reached by name. Blanks count: the
// line "a =1" has the name "a ". Lines without "=" are passed over.
int CStringListStore::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const std::string_view line = Lines[i];
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && CTString::EqualsNoCase(line.substr(0, eq), name))
            return int(i);
    }
    return -1;
}

// The whole line is replaced, so the name takes the letter case given here. A name must not
// contain "=", because lookups end the name at the first one and would not find the line again.
int CStringListStore::SetValue(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append("=").append(value);
    const int i = IndexOfName(name);
    if (i < 0) {
        Lines.push_back(std::move(line));
        return int(Lines.size()) - 1;
    }
    Lines[std::size_t(i)] = std::move(line);
    return i;
}

std::string CStringListStore::GetValue(std::string_view name) const {
    const int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string& line = Lines[std::size_t(i)];
    std::string value = line.substr(line.find('=') + 1);
    if (CTString::EqualsNoCase(value, "(null)")) return {};
    return value;
}

std::string CStringListStore::ReadString(std::string_view name, std::string_view def) const {
    std::string value = GetValue(name);
    return value.empty() ? std::string(def) : value;
}

// "12abc" reads as 12 and "abc" as 0, not def. Values outside the int range are clamped:
// "3000000000" gives 2147483647.
int CStringListStore::ReadInt(std::string_view name, int def) const {
    const std::string value = GetValue(name);
    if (value.empty()) return def;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

double CStringListStore::ReadFloat(std::string_view name, double def) const {
    const std::string value = GetValue(name);
    const std::string_view t = platform::text::trimView(value);
    if (t.empty()) return def;
    double v = 0;
    if (parseWholeDouble(t, v)) return v;
    // Written with the locale's decimal point.
    const std::lconv* lc = std::localeconv();
    const std::string_view point = lc && lc->decimal_point ? lc->decimal_point : ".";
    // With a decimal comma, "3,5" fails the first parse and is read as "3.5" here. "1.234,5"
    // becomes "1.234.5", fails again and gives def.
    if (!point.empty() && point != ".") {
        const std::string dotted = CTString::ReplaceEvery(t, point, ".");
        if (parseWholeDouble(dotted, v)) return v;
    }
    return def;
}

// --- CKeyValueList -----------------------------------------------------------------------

void CKeyValueList::SetText(std::string_view text) {
    Keys.clear();
    Values.clear();
    Parse(text);
}

std::string CKeyValueList::GetText() const {
    std::string out;
    for (std::size_t i = 0; i < Keys.size(); ++i) {
        out += Keys[i];
        out += "=\"";
        // Both vectors are public, so a key without a matching value entry is written with an
        // empty value instead of reading past the end.
        for (char c : i < Values.size() ? std::string_view(Values[i]) : std::string_view()) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out += '"';
    }
    return out;
}

// Works pair by pair from pos. The result counts the pairs that were already in the list as well
// as the new ones.
int CKeyValueList::Parse(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The key: its "=" must come within the first 81 characters of the rest.
        const std::string_view rest = text.substr(pos);
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos || eq > kMaxKeyLength) break;
        std::size_t k = 0;
        // Blanks before a key are dropped, though they count towards the length limit.
        while (k < eq && isBlank(rest[k]))
            ++k;
        Keys.emplace_back(rest.substr(k, eq - k));
        pos += eq + 1;

        // The value: from the next double quote to the closing one.
        std::string value;
        // Text between the "=" and the opening quote is skipped.
        const auto open = text.find('"', pos);
        if (open == std::string_view::npos) {
            // No value follows: the key stays with an empty one and the parse ends.
            Values.emplace_back();
            break;
        }
        bool closed = false;
        std::size_t i = open + 1;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\\' && i + 1 < text.size()) {
                const char next = text[i + 1];
                // Only an escaped quote or backslash loses its backslash; before another character
                // both are kept. A backslash that ends the text falls through to the plain branch
                // below.
                if (next != '"' && next != '\\') value.push_back(c);
                value.push_back(next);
                i += 2;
            } else if (c == '"') {
                closed = true;
                ++i;
                break;
            } else {
                value.push_back(c);
                ++i;
            }
        }
        // An unclosed value keeps what was read and ends the parse: nothing is lost.
        Values.push_back(std::move(value));
        if (!closed) break;
        pos = i;
    }
    return Count();
}
