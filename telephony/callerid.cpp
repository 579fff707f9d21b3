/*
 * Cleans caller text from the network, lays out telephone numbers by a pattern and writes dates
 * with a 12-hour clock. Format() fetches the stored pattern and hands it to FormatWith(), which
 * reduces the number to its digits and walks pattern and digits together from the right, filling
 * the parts on the way. The parts are cleared first, so they describe the number formatted last.
 * NowText() builds a 24-hour date text from the platform clock and lets TwelveHourText() convert
 * it.
 */
#include "telephony/callerid.h"

#include "foundation/core/registry.h"
#include "platform/clock.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <QDateTime>

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Above a blank and below 128: what counts as a character of the pattern.
bool isPatternChar(char c) {
    return c > ' ' && static_cast<unsigned char>(c) < 0x80;
}
} // namespace

std::string CallerIdNetworkText(const std::string& raw, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        // A well-formed sequence stays; any other byte is read as Latin-1.
        char32_t code = 0;
        // Input and output lengths can differ: the lone byte 0xE9 is one byte in but two bytes out
        // as UTF-8. So i moves by len, while the limit below is checked against the encoded size.
        const std::size_t len = platform::utf8::characterAt(raw, i, &code);
        std::string ch;
        platform::utf8::append(ch, code);
        i += len;
        // Control characters, DEL and the range 0x80 to 0x9F are skipped before the size test, so
        // they use up no room.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) continue;
        // Ends the text at the first character that does not fit, even if a shorter one follows.
        if (out.size() + ch.size() > maxBytes) break;
        out += ch;
    }
    return out;
}

std::string CCallerID::Pattern() {
    CRegistry reg;
    reg.SetSubKey("CID");
    return reg.ReadStringDefault("CIDFormat", kDefaultPattern);
}

std::string CCallerID::Format(const std::string& number) {
    return FormatWith(number, Pattern());
}

std::string CCallerID::FormatWith(const std::string& number, const std::string& pattern) {
    Formatted.clear();
    Country.clear();
    AreaCode.clear();
    Prefix.clear();
    Number.clear();

    std::string digits;
    for (char c : number)
        if (isDigit(c)) digits += c;

    // Built from the right end; the parts likewise, so each keeps the number's order.
    std::string result;
    // With "aaa-ppp-nnnn" and 5551234, the n places take 1234, the "-" goes in because digits
    // remain, and the p places take 555. Then left is 0, so the other "-" and the a places are
    // passed over: "555-1234", with AreaCode empty.
    std::size_t left = digits.size(); // digits not yet used, counted from the front
    for (std::size_t i = pattern.size(); i-- > 0;) {
        const char p = pattern[i];
        switch (p) {
        case 'a':
        case 'c':
        case 'p':
        case 'n':
        case 'x': {
            if (left == 0) break; // passed over
            const char d = digits[--left];
            result.insert(result.begin(), d);
            if (p == 'a') AreaCode.insert(AreaCode.begin(), d);
            if (p == 'c') Country.insert(Country.begin(), d);
            if (p == 'p') Prefix.insert(Prefix.begin(), d);
            if (p == 'n') Number.insert(Number.begin(), d);
            break;
        }
        case '-':
            if (left > 0) result.insert(result.begin(), '-');
            break;
        default:
            // Literals go in even when the digits are used up: "(aaa) ppp-nnnn" with 5551234 gives
            // "() 555-1234".
            result.insert(result.begin(), p);
            break;
        }
    }
    // A pattern that begins with a separator can leave one in front: "-nnnn" with 12345 gives
    // "-2345", shown as "2345".
    if (!result.empty() && result.front() == '-') result.erase(0, 1);

    if (result.size() > kMaxFormatted) {
        // The right end holds the number; never start inside a multi-byte character.
        result.erase(0, platform::utf8::tailPoint(result, result.size() - kMaxFormatted));
    }

    bool shows = false;
    for (char c : result)
        if (static_cast<unsigned char>(c) > ' ') shows = true;
    // A number without digits leaves nothing visible under the default pattern. The zeros are
    // shown then, while the parts stay empty.
    if (!shows) result = "000-000-0000";

    Formatted = result;
    return Formatted;
}

int CCallerID::ZeroTemplateOf(const std::string& pattern, std::string& buffer) {
    buffer.clear();
    for (char c : pattern)
        if (isPatternChar(c)) buffer += '0';
    return static_cast<int>(buffer.size());
}

int CCallerID::ZeroTemplate(std::string& buffer) {
    return ZeroTemplateOf(Pattern(), buffer);
}

std::string CCallerID::TwelveHourText(const std::string& dateText) {
    const std::size_t colon = dateText.find(':');
    // Two characters must stand before the first colon and two digits after it; otherwise the
    // result is empty.
    if (colon == std::string::npos || colon < 2 || colon + 2 >= dateText.size() ||
        !isDigit(dateText[colon + 1]) || !isDigit(dateText[colon + 2]))
        return {};
    const char h1 = dateText[colon - 2], h2 = dateText[colon - 1];
    if (!isDigit(h2) || !(isDigit(h1) || h1 == ' ')) return {};
    // A blank first character counts as 0, so " 9:30" is hour 9. "14:05:09" becomes "02:05 PM",
    // hour 0 becomes 12 AM and hour 12 stays 12 PM; what follows the minutes is dropped.
    int hour = (h1 == ' ' ? 0 : h1 - '0') * 10 + (h2 - '0');
    const int minute = (dateText[colon + 1] - '0') * 10 + (dateText[colon + 2] - '0');
    const char* half = hour >= 12 ? "PM" : "AM";
    if (hour == 0)
        hour = 12;
    else if (hour > 12)
        hour -= 12;
    return dateText.substr(0, colon - 2) + fmt::format("{:02d}:{:02d} {}", hour, minute, half);
}

int CCallerID::NowText(std::string& buffer) {
    buffer.clear();
    try {
        static constexpr const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const QDateTime now = platform::clock().localDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        // An invalid date has day and month 0, which would index before the start of the tables
        // below.
        if (!d.isValid() || !t.isValid()) return 0;
        const std::string text =
            fmt::format("{} {} {:2d} {:02d}:{:02d}:{:02d} {}", days[d.dayOfWeek() - 1],
                        months[d.month() - 1], d.day(), t.hour(), t.minute(), t.second(), d.year());
        buffer = TwelveHourText(text);
        return static_cast<int>(buffer.size());
    } catch (...) {
        buffer.clear();
        return 0;
    }
}
