/*
 * Works on byte strings read as UTF-8: it trims, filters, replaces and cuts texts, scans C buffers
 * for tokens, fields, numbers and tags, formats numbers and money, scrambles secrets into hex text
 * and back, and compares a stored version with the program's own. The byte tests at the top are
 * plain ASCII ranges, so results do not hang on the locale. The scanners return the place to go on
 * from and null when nothing is left, which lets callers loop on them. Key word and currency
 * layout can come from providers set at run time; these live behind one mutex and are copied out
 * before being called.
 */
#include "foundation/core/ctstring.h"

#include "platform/utf8.h"
#include "platform/version.h"

#include <QChar>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

bool isBlankByte(char c) {
    // Controls and the blank; bytes of 0x80 and above are parts of characters.
    return static_cast<unsigned char>(c) <= 32;
}

// Unlike std::isdigit this may be given a negative char, so bytes of 0x80 and above can be passed
// straight from a text.
bool isDigitByte(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Ends a destination after n copied bytes; a cut (more text followed) keeps whole characters.
void terminate(char* destination, std::size_t n, bool cut) {
    if (cut) n = platform::utf8::completeLength(destination, n);
    // Written at index n, so a buffer that may take maximum bytes of text has to be maximum + 1
    // bytes long.
    destination[n] = '\0';
}

// "12-3" gives 6. Texts without digits and texts of zeros alone both give 0, which SpeakableNumber
// takes as "no number". The sum is kept in 16 bits and wraps beyond 65535.
std::uint16_t digitSum(std::string_view s) {
    std::uint16_t sum = 0;
    for (char c : s)
        if (isDigitByte(c)) sum = std::uint16_t(sum + (c - '0'));
    return sum;
}

// A static inside a function is built on first use, so a provider can be set even while other
// files' globals are still being constructed. The same holds for the two providers below, which
// are read and written with this mutex held.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::function<std::string()>& keyWordProvider() {
    static std::function<std::string()> provider;
    return provider;
}

std::function<CTString::CurrencySettings()>& currencyProvider() {
    static std::function<CTString::CurrencySettings()> provider;
    return provider;
}

// Reads as C does: leading blanks, a sign, then digits up to the first other character, so "12b"
// gives 12 and "" gives 0. The copy is needed because a view has no closing zero. Values outside
// 32 bits are clamped to the nearest limit, not wrapped.
std::int32_t cStyleInt(std::string_view text) {
    const std::string s(text);
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return std::int32_t(v);
}

std::string computerName() {
    char name[32] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    // A name too long for the buffer may come back cut without a closing zero, depending on the C
    // library; the last byte is set so that the string ends in any case.
    name[sizeof name - 1] = '\0';
    std::string s(name);
    // The short name, as the machine calls itself on the local network.
    if (auto dot = s.find('.'); dot != std::string::npos) s.resize(dot);
    return s;
}

} // namespace

// --- CKeyValue ---------------------------------------------------------------------------

CKeyValue::CKeyValue(std::string_view text) {
    // The first "=" splits, so "a=b=c" gives the key "a" and the value "b=c". Blanks around either
    // part are kept, and a text without "=" assigns neither.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return;
    key = std::string(text.substr(0, eq));
    value = std::string(text.substr(eq + 1));
}

// --- Texts -------------------------------------------------------------------------------

std::string CTString::ReplaceAll(std::string_view text, std::string_view find,
                                 std::string_view replacement) {
    // An empty find would match at every position, and replacing a text by itself would change
    // nothing; both leave before the loops.
    if (find.empty() || find == replacement) return std::string(text);
    std::string s(text);
    std::size_t pos = s.find(find);
    if (pos == std::string::npos) return s;
    if (replacement.size() < find.size()) {
        // Each step shortens the text, so searching again from the start ends. Nothing before
        // pos - (find.size() - 1) changed, so the search may start there.
        while (pos != std::string::npos) {
            // Joined neighbours are caught too: taking "ab" out of "aabb" leaves "ab" at first,
            // the search resumes at 1 - 1 = 0, and the result is empty. ReplaceEvery, with its
            // single pass, would return "ab".
            s.replace(pos, find.size(), replacement);
            pos = s.find(find, pos >= find.size() - 1 ? pos - (find.size() - 1) : 0);
        }
    } else {
        // A replacement as long as find (or one that holds it) could rebuild find with its
        // neighbours for ever: go on after what was inserted.
        while (pos != std::string::npos) {
            s.replace(pos, find.size(), replacement);
            pos = s.find(find, pos + replacement.size());
        }
    }
    return s;
}

std::string CTString::Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isBlankByte(text[b]))
        ++b;
    while (e > b && isBlankByte(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string CTString::TrimRight(const char* buffer) {
    if (!buffer) return {};
    std::size_t e = std::strlen(buffer);
    while (e > 0 && isBlankByte(buffer[e - 1]))
        --e;
    return std::string(buffer, e);
}

// Each rejected character becomes a blank instead of vanishing, which keeps words apart. Trimming
// comes first, so blanks made at the ends stay: "(Ann)" gives " Ann ".
std::string CTString::LettersSpacesDashes(std::string_view text) {
    const std::string t = Trim(text);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(isAsciiLetter(c) || c == ' ' || c == '-' ? c : ' ');
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = platform::utf8::sequenceAt(t, i, &cp);
        if (len == 0) {
            // No valid sequence starts here: this one byte becomes a blank and reading resumes at
            // the next, so a damaged text cannot stall the loop.
            out.push_back(' ');
            ++i;
        } else {
            // Accented and other letters stay (with their combining marks).
            if (QChar::isLetter(cp) || QChar::isMark(cp))
                out.append(t, i, len);
            else
                out.push_back(' ');
            i += len;
        }
    }
    return out;
}

std::string CTString::DigitsOnly(std::string_view text) {
    std::string out;
    for (char c : text)
        if (isDigitByte(c)) out.push_back(c);
    return out;
}

// Here length includes the closing zero, and it limits the source bytes looked at, not the digits
// found: "1-23" with length 4 reads "1-2" and gives "12". A null source counts as "0". The digits
// are returned whether or not there is a destination.
std::string CTString::DigitsOf(const char* source, char* destination, int length) {
    std::string out;
    if (!source) {
        out = "0";
    } else {
        for (int i = 0; i < length - 1 && source[i]; ++i)
            if (isDigitByte(source[i])) out.push_back(source[i]);
    }
    if (destination && length > 0) {
        const std::size_t n = std::min(out.size(), std::size_t(length - 1));
        std::memcpy(destination, out.data(), n);
        destination[n] = '\0';
    }
    return out;
}

// Takes out CR LF pairs; a lone "\n" or "\r" stays. It is one pass, so a pair formed by a removal
// stays as well.
std::string CTString::RemoveLineBreaks(std::string_view text) {
    return CTString::ReplaceEvery(text, "\r\n", "");
}

// Fills the result from its end with whole sequences, so the bytes inside a character keep their
// order. A byte that starts no valid sequence moves as one byte; the lengths therefore add up to
// the text size and w ends at 0.
std::string CTString::Reverse(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t w = text.size();
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = platform::utf8::sequenceAt(text, i);
        if (len == 0) len = 1;
        w -= len;
        std::memcpy(out.data() + w, text.data() + i, len);
        i += len;
    }
    return out;
}

// A byte, not a character: after a non-ASCII ending this is the last byte of its sequence. Fit for
// tests against ASCII characters.
char CTString::LastChar(std::string_view text) {
    return text.empty() ? '\0' : text.back();
}

// Without a complete pair of quotes the whole text comes back, a single quote included. A
// backslash has no meaning here, unlike in QuotedValue.
std::string CTString::QuotedPart(std::string_view text) {
    const auto open = text.find('"');
    if (open != std::string_view::npos) {
        const auto close = text.find('"', open + 1);
        if (close != std::string_view::npos)
            return std::string(text.substr(open + 1, close - open - 1));
    }
    return std::string(text);
}

// Reads key = "value" at the first place where key occurs: for the key name, the text name = "A
// \"B\"" gives A "B". A missing key, a value without quotes and a missing closing quote all give
// an empty text, which the caller cannot tell from an empty value.
std::string CTString::QuotedValue(std::string_view key, std::string_view text) {
    if (key.empty()) return {};
    std::size_t i = text.find(key);
    if (i == std::string_view::npos) return {};
    // A quote met before the "=" means that the key is not followed by its own assignment, so the
    // search gives up instead of taking a later value.
    for (; i < text.size() && text[i] != '='; ++i)
        if (text[i] == '"') return {};
    if (i >= text.size()) return {};
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size() || text[i] != '"') return {};
    std::string out;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        // The backslash escapes nothing but a quote; before other characters it is kept, so C:\dir
        // comes through unchanged.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            out.push_back('"');
            ++i;
        } else if (c == '"') {
            return out;
        } else {
            out.push_back(c);
        }
    }
    return {};
}

// Puts blanks between the characters and drops dashes, so that "12-34" becomes "1 2 3 4". A text
// whose digits are all 0, or which has none, becomes "unknown number".
std::string CTString::SpeakableNumber(std::string_view number) {
    if (digitSum(number) == 0) return "unknown number";
    std::string spaced;
    for (char c : number) {
        if (c == '-') continue;
        // No blank goes before a continuation byte, as it would split a multi-byte character.
        if (!spaced.empty() && !platform::utf8::isContinuation(c)) spaced.push_back(' ');
        spaced.push_back(c);
    }
    return CTString::ReplaceEvery(spaced, ",", ", ");
}

// --- Tests -------------------------------------------------------------------------------

bool CTString::IsDigit(char c) {
    return isDigitByte(c);
}

bool CTString::IsLetter(char c) {
    const char u = asciiUpper(c);
    return u >= 'A' && u <= 'Z';
}

bool CTString::IsDigitOrOneOf(char c, std::string_view characters) {
    // Byte 0 is refused even if the set holds one, so that runs scanned with this test stop at the
    // end of the buffer.
    return isDigitByte(c) || (c != '\0' && characters.find(c) != std::string_view::npos);
}

// Null and empty buffers pass, since no byte fails the test; a caller that needs a number must
// also check that there is one.
bool CTString::IsAllDigits(const char* buffer) {
    if (!buffer) return true;
    for (; *buffer; ++buffer)
        if (!isDigitByte(*buffer)) return false;
    return true;
}

// True for an empty text.
bool CTString::IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isBlankByte);
}

bool CTString::HasText(const char* buffer) {
    if (!buffer) return false;
    for (; *buffer; ++buffer)
        if (!isBlankByte(*buffer)) return true;
    return false;
}

// --- Character buffers -------------------------------------------------------------------

int CTString::CopyText(const char* source, char* destination, int maximum) {
    // Returns the bytes used including the closing zero: "Hello" with maximum 3 stores "Hel" and
    // returns 4. With a null argument it returns 0 and leaves the destination as it was.
    if (!source || !destination) return 0;
    const std::size_t max = maximum > 0 ? std::size_t(maximum) : 0;
    std::size_t n = 0;
    while (n < max && source[n]) {
        destination[n] = source[n];
        ++n;
    }
    const bool cut = source[n] != '\0';
    terminate(destination, n, cut);
    // Measured again because terminate may have shortened the text below n to keep a character
    // whole.
    return int(std::strlen(destination)) + 1;
}

// Returns the length without the closing zero, unlike CopyText. The destination is emptied before
// the source is read and filled with memcpy, so the two must not overlap.
int CTString::TrimCopy(const char* source, char* destination, int maximum) {
    if (!destination) return 0;
    destination[0] = '\0';
    if (!source) return 0;
    while (*source && isBlankByte(*source))
        ++source;
    std::size_t len = std::strlen(source);
    while (len > 0 && isBlankByte(source[len - 1]))
        --len;
    const std::size_t max = maximum > 0 ? std::size_t(maximum) : 0;
    // The cut comes after the trimming, so the result may end in a blank: "ab cd" with maximum 3
    // gives "ab ".
    const std::size_t n = std::min(len, max);
    std::memcpy(destination, source, n);
    terminate(destination, n, n < len);
    return int(std::strlen(destination));
}

// A token ends at a blank, ";" or ",", and the returned pointer stands on that character: "a;b"
// stores "a" and returns ";b". Only blanks are skipped at the start, so the caller has to step
// over a ";" or "," before the next call.
const char* CTString::NextToken(const char* source, char* destination, int maximum) {
    if (maximum <= 0 || !destination) return nullptr;
    destination[0] = '\0';
    if (!source) return nullptr;
    while (*source && isBlankByte(*source))
        ++source;
    if (!*source) return nullptr;
    std::size_t n = 0;
    bool cut = false;
    // An overlong token is still read to its end, though no more than maximum bytes are stored;
    // the rest does not turn up as the next token.
    for (; *source && !isBlankByte(*source) && *source != ';' && *source != ','; ++source) {
        if (n < std::size_t(maximum))
            destination[n++] = *source;
        else
            cut = true;
    }
    terminate(destination, n, cut);
    return source;
}

// Empty fields count: "a,,b" gives "a", "" and "b". After a closing delimiter there is no further
// field, since the next call finds the end of the text and returns null; "a," gives just "a".
const char* CTString::NextField(const char* source, char* destination, char delimiter,
                                int maximum) {
    if (!destination) return nullptr;
    destination[0] = '\0';
    if (!source || !*source) return nullptr;
    const std::size_t max = maximum > 0 ? std::size_t(maximum) : 0;
    std::size_t n = 0;
    bool cut = false;
    for (; *source && *source != delimiter; ++source) {
        if (n < max)
            destination[n++] = *source;
        else
            cut = true;
    }
    terminate(destination, n, cut);
    if (*source) ++source; // past the delimiter
    return source;
}

// The run consists of digits and the characters in extra, but of these only digits, "*" and "#"
// are stored. "Tel 555-12#" with extra "-#" gives "55512#". A run of other extra characters alone
// leaves the buffer empty yet returns non-null.
const char* CTString::ExtractNumber(const char* source, char* buffer, const char* extra,
                                    int maximum) {
    if (!buffer) return nullptr;
    buffer[0] = '\0';
    if (!source) return nullptr;
    const std::string_view more = extra ? std::string_view(extra) : std::string_view();
    auto inRun = [&](char c) { return IsDigitOrOneOf(c, more); };
    while (*source && !inRun(*source))
        ++source;
    if (!*source) return nullptr;
    const std::size_t max = maximum > 0 ? std::size_t(maximum) : 0;
    std::size_t n = 0;
    for (; *source && inRun(*source); ++source)
        if ((isDigitByte(*source) || *source == '*' || *source == '#') && n < max)
            buffer[n++] = *source;
    buffer[n] = '\0';
    return source;
}

// Cuts the first tag out of the buffer itself and returns the place where it stood: "a<b>c" gives
// "<b>", leaves "ac" and returns a pointer to the "c". The tag buffer needs maximum + 1 bytes. An
// unclosed "<" returns null and leaves the buffer unchanged.
char* CTString::NextTag(char* buffer, char* tag, int maximum) {
    if (tag) tag[0] = '\0';
    if (!buffer) return nullptr;
    char* open = std::strchr(buffer, '<');
    if (!open) return nullptr;
    char* close = std::strchr(open, '>');
    if (!close) return nullptr;
    const std::size_t len = std::size_t(close - open) + 1;
    if (tag) {
        const std::size_t n = std::min(len, maximum > 0 ? std::size_t(maximum) : 0);
        std::memcpy(tag, open, n);
        tag[n] = '\0';
    }
    // The ranges overlap, hence memmove; the + 1 takes the closing zero along.
    std::memmove(open, close + 1, std::strlen(close + 1) + 1);
    return open;
}

// Leaves the buffer without its tags. The search restarts at the beginning each time and ends
// because each hit shortens the text. Of a longer tag the first 32 bytes are returned, but all of
// it is removed.
std::vector<std::string> CTString::ExtractTags(char* buffer) {
    std::vector<std::string> tags;
    char tag[33];
    while (NextTag(buffer, tag, 32))
        tags.emplace_back(tag);
    return tags;
}

// --- Numbers and hex ---------------------------------------------------------------------

std::string CTString::TextToHex(std::string_view text) {
    // Lower case matters: IsScrambledText accepts no capitals.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// "4a" gives 4 * 16 + 10 = 74, the letter J. An odd last digit is ignored and a pair "00" ends the
// text. The digits are not checked here; Unscramble tests the form beforehand.
std::string CTString::HexToText(std::string_view hex) {
    auto value = [](char c) -> unsigned {
        if (isDigitByte(c)) return unsigned(c - 48);
        // 'A' is 65, so taking off 55 turns A to F into 10 to 15.
        return unsigned(static_cast<unsigned char>(asciiUpper(c))) - 55u;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const unsigned b = (16u * value(hex[i]) + value(hex[i + 1])) & 0xFFu;
        if (b == 0) break;
        out.push_back(char(b));
    }
    return out;
}

std::uint16_t CTString::DigitSum(const char* buffer) {
    return buffer ? digitSum(buffer) : std::uint16_t(0);
}

std::string CTString::FormatThousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 has 6
        // left at index 1 and 3 left at index 4, giving "1,234,567". The test for i > 0 keeps
        // 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

CTString::CurrencySettings CTString::SystemCurrencySettings() {
    CurrencySettings s;
    const std::lconv* lc = std::localeconv();
    if (!lc) return s;
    s.symbol = lc->currency_symbol ? lc->currency_symbol : "";
    // CHAR_MAX is the C library's mark for "not specified"; the defaults of CurrencySettings then
    // stay in force.
    auto given = [](char v) { return v != CHAR_MAX; };
    // The C library describes the layout by where the symbol goes, whether a blank parts it
    // from the number and where the sign stands; turned here into the format numbers.
    if (given(lc->p_cs_precedes)) {
        const bool before = lc->p_cs_precedes == 1;
        const bool blank = lc->p_sep_by_space == 1;
        s.positiveFormat = before ? (blank ? 2 : 0) : (blank ? 3 : 1);
    }
    if (given(lc->n_cs_precedes) && given(lc->n_sign_posn)) {
        const bool before = lc->n_cs_precedes == 1;
        const bool blank = lc->n_sep_by_space == 1;
        // The numbers index kNegative in FormatCurrency, so the two must change together. Sign
        // position 4 with the symbol first and no blank gives 2, which is "$-1" there.
        switch (lc->n_sign_posn) {
        case 0: // parentheses
            s.negativeFormat = before ? (blank ? 14 : 0) : (blank ? 15 : 4);
            break;
        case 2: // sign after number and symbol
            s.negativeFormat = before ? (blank ? 11 : 3) : (blank ? 10 : 7);
            break;
        case 3: // sign right before the symbol
            s.negativeFormat = before ? (blank ? 9 : 1) : (blank ? 8 : 6);
            break;
        case 4: // sign right after the symbol
            s.negativeFormat = before ? (blank ? 12 : 2) : (blank ? 10 : 7);
            break;
        default: // 1: sign before number and symbol
            s.negativeFormat = before ? (blank ? 9 : 1) : (blank ? 8 : 5);
            break;
        }
    }
    return s;
}

// An empty function brings back the system settings. A FormatCurrency call already running goes on
// with the copy it took.
void CTString::SetCurrencySettingsProvider(std::function<CurrencySettings()> provider) {
    std::lock_guard lock(hookMutex());
    currencyProvider() = std::move(provider);
}

std::string CTString::FormatCurrency(double amount) {
    std::function<CurrencySettings()> provider;
    {
        // The lock covers the copying alone. A provider that itself sets a provider would deadlock
        // if it were called with the mutex held.
        std::lock_guard lock(hookMutex());
        provider = currencyProvider();
    }
    const CurrencySettings s = provider ? provider() : SystemCurrencySettings();

    // In the patterns "$" stands for the symbol and "1" for the number. The position in each table
    // is the format number, so entries must not be reordered; numbers outside the tables fall back
    // to "-$1" and "$1".
    static constexpr const char* kPositive[] = {"$1", "1$", "$ 1", "1 $"};
    static constexpr const char* kNegative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                                "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                                "$ -1", "1- $", "($ 1)", "(1 $)"};
    const bool negative = amount < 0;
    const char* pattern;
    if (negative)
        pattern = kNegative[s.negativeFormat >= 0 && s.negativeFormat <= 15 ? s.negativeFormat : 1];
    else
        pattern = kPositive[s.positiveFormat >= 0 && s.positiveFormat <= 3 ? s.positiveFormat : 0];

    // Always "." and two decimals, whatever the numeric locale.
    char number[400];
    // The sign comes from the pattern, so the number is written without one: -1234.5 in format 1
    // with the symbol "$" gives "-$1234.50". The largest double has 309 digits before the point,
    // so 400 bytes are enough.
    const auto r = std::to_chars(number, number + sizeof number, std::fabs(amount),
                                 std::chars_format::fixed, 2);
    const std::string_view digits =
        r.ec == std::errc() ? std::string_view(number, std::size_t(r.ptr - number)) : "0.00";

    // The symbol and the number are put in as they are: neither is read as a format.
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '$')
            out += s.symbol;
        else if (*p == '1')
            out += digits;
        else
            out.push_back(*p);
    }
    return out;
}

// --- Scrambler ---------------------------------------------------------------------------

std::string CTString::KeyWord() {
    std::function<std::string()> provider;
    {
        std::lock_guard lock(hookMutex());
        provider = keyWordProvider();
    }
    if (provider) {
        std::string word = provider();
        // An empty word is passed over because the scrambler takes positions modulo the key's
        // length, which must not be 0.
        if (!word.empty()) return word;
    }
    return DefaultKeyWord();
}

void CTString::SetKeyWordProvider(std::function<std::string()> provider) {
    std::lock_guard lock(hookMutex());
    keyWordProvider() = std::move(provider);
}

// XORs the secret with the repeated key word and writes it as hex behind a marker byte 1. With the
// key "AB" the secret "CB" becomes "010242": 43 ^ 41 is 02, while B equals its key byte and stays
// 42. The secret must hold no byte 0, and reading it back takes the same key word.
ScrambledText CTString::Scramble(std::string_view secret) {
    const std::string key = KeyWord();
    std::string bytes(1, '\x01');
    bytes.reserve(secret.size() + 1);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const char k = key[i % key.size()];
        const char b = secret[i];
        // A byte equal to its key byte is kept, so no byte 0 arises.
        bytes.push_back(k != b ? char(k ^ b) : b);
    }
    return TextToHex(bytes);
}

// The test for the form that Scramble writes: the marker "01", then pairs of lower-case hex
// digits. "01" alone passes and stands for an empty secret.
bool CTString::IsScrambledText(std::string_view text) {
    if (text.size() < 2 || text.size() % 2 != 0 || text.substr(0, 2) != "01") return false;
    for (char c : text)
        if (!isDigitByte(c) && !(c >= 'a' && c <= 'f')) return false;
    // A byte 0 would end the hex text early: the form would not be whole.
    for (std::size_t i = 2; i < text.size(); i += 2)
        if (text[i] == '0' && text[i + 1] == '0') return false;
    return true;
}

// A text not in scrambled form is returned as it is, so values stored plainly can be read through
// the same call.
std::string CTString::Unscramble(std::string_view text) {
    if (!IsScrambledText(text)) return std::string(text);
    const std::string bytes = HexToText(text);
    const std::string key = KeyWord();
    std::string out;
    out.reserve(bytes.size());
    // Byte 0 of the decoded text is the marker, so the secret starts at 1 and its key position is
    // i - 1.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        const char k = key[(i - 1) % key.size()];
        const char c = bytes[i];
        // XOR with a non-zero byte cannot give the key byte itself, so a byte equal to its key
        // byte must be one that Scramble kept.
        out.push_back(k != c ? char(k ^ c) : c);
    }
    return out;
}

// Reads another form than Unscramble: raw bytes behind the marker instead of hex, and XOR
// throughout with no kept bytes. The key is this computer's short name, so the result depends on
// the machine; the key word steps in when no name can be had.
std::string CTString::UnscrambleByComputerName(std::string_view text) {
    if (text.empty() || text[0] != '\x01') return std::string(text);
    std::string key = computerName();
    if (key.empty()) key = KeyWord();
    std::string out;
    out.reserve(text.size() - 1);
    for (std::size_t i = 1; i < text.size(); ++i)
        out.push_back(char(key[(i - 1) % key.size()] ^ text[i]));
    return out;
}

// --- CVersion ----------------------------------------------------------------------------

CVersion::CVersion()
    : Major(platform::kVersionMajor), Minor(platform::kVersionMinor),
      Release(platform::kVersionRelease), Build(platform::kVersionBuild) {}

// Takes up to four parts separated by dots and ignores further ones. With fewer than two parts all
// four numbers become 0; with two or three, those not given keep their earlier values.
void CVersion::SetStoredVersion(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto dot = text.find('.', from);
        // Without a further dot the count is npos, which takes the rest of the text. An empty
        // part, as after the dot in "3.", is read as 0.
        parts.push_back(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (parts.size() < 2) {
        StoredMajor = StoredMinor = StoredRelease = StoredBuild = 0;
        return;
    }
    StoredMajor = cStyleInt(parts[0]);
    StoredMinor = cStyleInt(parts[1]);
    if (parts.size() > 2) StoredRelease = cStyleInt(parts[2]);
    if (parts.size() > 3) StoredBuild = cStyleInt(parts[3]);
}

std::string CVersion::Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d.%02d", int(Major), int(Minor), int(Release),
                  int(Build));
    return buf;
}

int CVersion::StoredIsOlder() const {
    // Compared part by part: the first part that differs decides.
    if (StoredMajor != Major) return StoredMajor < Major ? 4 : 0;
    if (StoredMinor != Minor) return StoredMinor < Minor ? 3 : 0;
    if (StoredRelease != Release) return StoredRelease < Release ? 2 : 0;
    if (StoredBuild != Build) return StoredBuild < Build ? 1 : 0;
    return 0;
}

// One pass from left to right over the original text: what is inserted is not searched again, so
// with may contain find.
std::string CTString::ReplaceEvery(std::string_view text, std::string_view find,
                                   std::string_view with) {
    if (find.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t pos; (pos = text.find(find, from)) != std::string_view::npos;
         from = pos + find.size()) {
        out.append(text.substr(from, pos - from));
        out.append(with);
    }
    out.append(text.substr(from));
    return out;
}

std::string CTString::CutText(std::string_view text, std::size_t max) {
    return std::string(platform::utf8::cut(text, max));
}

// Folds A to Z alone; other bytes must be identical, so accented letters that differ in case count
// as different.
bool CTString::EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
