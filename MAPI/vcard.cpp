/*
 * Reads vCards into VCard records and writes a user's edits back while lines that were not edited
 * keep their original bytes. Both directions go through splitLogical and parseProperty:
 * ParseVCards keeps the raw lines of each card in card.text, and RewriteVCard parses that text
 * again to decide which lines to keep, replace or drop. MapPhones and RewriteVCard share
 * chosenPhones, so an edited field changes the very line whose number was shown.
 */
#include "MAPI/vcard.h"

#include "MAPI/mapilists.h"
#include "MAPI/textfold.h"
#include "platform/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// One logical line: its physical lines as they stood (with their line ends) and unfolded.
struct Logical {
    // Each physical line ends up in exactly one raw, so the raws joined in order give the input
    // back unchanged. RewriteVCard relies on this for lines it does not touch.
    std::string raw;
    std::string line;
    int number = 0; // 1-based number of its first physical line
};

// Searches everything before the first colon, which catches both "ENCODING=QUOTED-PRINTABLE" and
// the bare 2.1 parameter, in any letter case.
bool isQuotedPrintable(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos &&
           platform::text::asciiUpper(line.substr(0, colon)).find("QUOTED-PRINTABLE") !=
               std::string::npos;
}

// Joins physical lines in two ways: a line that starts with a blank or tab continues the one
// before it, and so does the line after a quoted-printable "=" at the line end. "NOTE:ab" followed
// by " cd" gives the line "NOTE:abcd", while raw keeps both lines with their ends.
std::vector<Logical> splitLogical(std::string_view text) {
    std::vector<Logical> out;
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view physical = text.substr(pos, next - pos);
        std::string_view content = physical;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.remove_suffix(1);
        ++number;
        pos = next;
        if (!out.empty() && !content.empty() && (content[0] == ' ' || content[0] == '\t')) {
            Logical& cur = out.back();
            // A soft break of quoted-printable text before the fold is dropped with it.
            if (isQuotedPrintable(cur.line) && !cur.line.empty() && cur.line.back() == '=')
                cur.line.pop_back();
            // Only the one fold character goes; further blanks belong to the value.
            cur.line.append(content.substr(1));
            cur.raw.append(physical);
            continue;
        }
        // The "=" is removed as the next line is joined, so the joining goes on only while the
        // added text itself ends in "=". "a=" followed by "b" gives "ab". An empty line is taken
        // in too and ends the value.
        if (!out.empty() && isQuotedPrintable(out.back().line) && !out.back().line.empty() &&
            out.back().line.back() == '=') {
            Logical& cur = out.back();
            cur.line.pop_back();
            cur.line.append(content);
            cur.raw.append(physical);
            continue;
        }
        out.push_back(Logical{std::string(physical), std::string(content), number});
    }
    return out;
}

// One parsed line. The value stays undecoded because TEL, N and plain text need different
// treatment, and prefix keeps group and parameters as written so that RewriteVCard can reuse them.
struct Property {
    std::string group;
    std::string name; // upper case
    std::vector<std::pair<std::string, std::string>> params; // upper-case names
    std::vector<std::string> types;                           // lower case
    std::string value;                                        // as written (not decoded)
    std::string prefix;                                       // the line up to the ":"
    bool pref = false;

    // Names are stored in upper case, so wanted must be upper case. The first match wins, and a
    // missing parameter looks the same as an empty one.
    std::string param(std::string_view wanted) const {
        for (const auto& [k, v] : params)
            if (k == wanted) return v;
        return {};
    }
};

// Returns false and leaves p untouched when no colon lies outside quotes. Otherwise p should be
// fresh, since types, params and pref are added to and not reset. For example,
// item1.TEL;TYPE="work,voice":+1 gives group "item1", name "TEL", types "work" and "voice", and
// value "+1".
bool parseProperty(std::string_view line, Property& p) {
    // The ":" that ends the name and parameters lies outside quotes.
    std::size_t colon = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (!quoted && line[i] == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return false;
    p.prefix = std::string(line.substr(0, colon));
    p.value = std::string(line.substr(colon + 1));
    std::vector<std::string> parts;
    std::string cur;
    quoted = false;
    for (char c : p.prefix) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Pushed even when empty, so parts[0] exists for a line that starts with its colon.
    parts.push_back(cur);
    std::string name = parts[0];
    if (const auto dot = name.find('.'); dot != std::string::npos) {
        p.group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    p.name = platform::text::asciiUpper(platform::text::trim(name, platform::text::kBlanks));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const auto eq = part.find('=');
        std::string key, value;
        // Version 2.1 writes parameters without a name: "TEL;HOME" is stored as TYPE=HOME, and
        // "NOTE;QUOTED-PRINTABLE" as ENCODING=QUOTED-PRINTABLE, so later code sees one form.
        if (eq == std::string::npos) {
            value = platform::text::trim(part, platform::text::kBlanks);
            const std::string v = platform::text::asciiUpper(value);
            key = v == "QUOTED-PRINTABLE" || v == "BASE64" || v == "8BIT" || v == "7BIT"
                      ? "ENCODING"
                      : "TYPE";
        } else {
            key = platform::text::asciiUpper(
                platform::text::trim(part.substr(0, eq), platform::text::kBlanks));
            value = platform::text::trim(part.substr(eq + 1), platform::text::kBlanks);
        }
        // The quotes go before the commas are split, so that TYPE="work,fax" gives two types
        // without stray quote marks.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "TYPE") {
            std::size_t start = 0;
            for (;;) {
                const auto comma = value.find(',', start);
                std::string t = platform::text::asciiLower(platform::text::trim(
                    value.substr(start,
                                 comma == std::string::npos ? std::string::npos : comma - start),
                    platform::text::kBlanks));
                if (!t.empty()) {
                    if (t == "pref") p.pref = true;
                    p.types.push_back(t);
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        // Preference can also come as a parameter of its own instead of a type. Its number is not
        // weighed: PREF=1 and PREF=50 both just set the flag.
        if (key == "PREF") p.pref = true;
        p.params.emplace_back(key, value);
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "=41" into the byte 4 * 16 + 1 = 65, an "A". An "=" without two hex digits after it is
// copied as it stands. Soft line breaks do not reach this point, because splitLogical has already
// joined them.
std::string decodeQuotedPrintable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size()) {
            const int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += char(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string toUtf8(const std::string& bytes, const std::string& charset) {
    if (!charset.empty() && platform::text::asciiUpper(charset) != "UTF-8") {
        // g_convert gives null for an unknown charset or bytes that do not fit it, and the text
        // then falls through to ValidUtf8, so a wrong CHARSET never loses the value. The written
        // length is used so that a zero byte does not cut the result.
        gsize written = 0;
        std::unique_ptr<gchar, decltype(&g_free)> converted(
            g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", charset.c_str(), nullptr,
                      &written, nullptr),
            &g_free);
        if (converted) return std::string(converted.get(), written);
    }
    return ValidUtf8(bytes);
}

// The value of a property as text: transfer encoding and charset decoded, escapes undone.
std::string textValue(const Property& p, bool keepSemicolons = false) {
    std::string raw = p.value;
    // The order matters: quoted-printable yields the bytes that CHARSET describes, and escapes are
    // undone last, on UTF-8, where a backslash byte cannot be the second half of another
    // character.
    if (platform::text::asciiUpper(p.param("ENCODING")) == "QUOTED-PRINTABLE")
        raw = decodeQuotedPrintable(raw);
    raw = toUtf8(raw, p.param("CHARSET"));
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char n = raw[i + 1];
            if (n == 'n' || n == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            // With keepSemicolons, "\;" passes through with its backslash, which structuredName
            // needs to keep that semicolon inside a component. A backslash before any other
            // character not handled here is kept as text.
            if (n == ',' || n == '\\' || (n == ';' && !keepSemicolons)) {
                out += n;
                ++i;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

// The components of N come as family, given, middle, prefix, suffix, and are put together in
// reading order with empty ones skipped: "Berg;Anna;;Dr.;" gives "Dr. Anna Berg".
std::string structuredName(const Property& p) {
    const std::string v = textValue(p, true);
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == ';') {
            cur += ';';
            ++i;
        } else if (v[i] == ';') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += v[i];
        }
    }
    parts.push_back(cur);
    // Short names such as "Berg;Anna" are filled up with empty components so that indexes 0 to 4
    // exist. Components beyond the fifth are ignored.
    parts.resize(std::max<std::size_t>(parts.size(), 5));
    // prefix given middle family suffix
    std::string out;
    for (const std::string* part : {&parts[3], &parts[1], &parts[2], &parts[0], &parts[4]}) {
        const std::string t = platform::text::trim(*part, platform::text::kBlanks);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// A value may be a plain number or a tel: URI. For the URI both the scheme and its parameters go:
// "tel:+49-30;ext=5" gives "+49-30". A plain number keeps any semicolon.
std::string phoneNumber(const Property& p) {
    std::string v = platform::text::trim(textValue(p), platform::text::kBlanks);
    if (platform::text::asciiLower(v.substr(0, 4)) == "tel:") {
        v = v.substr(4);
        if (const auto semi = v.find(';'); semi != std::string::npos) v.resize(semi);
    }
    return platform::text::trim(v, platform::text::kBlanks);
}

bool has(const std::vector<std::string>& types, std::string_view t) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

// The first four values index chosen as well as the arrays in MapPhones and RewriteVCard, so their
// order must match in all of these places. kNone must never be used as an index.
enum Field { kHome, kMobile, kOffice, kFax, kNone };

// The order of the tests settles phones with several types: "work,fax" is a fax and not an office
// number, and "cell,work" is a mobile. A phone with no type, or just "voice" or "pref", counts as
// office.
Field fieldOf(const VCardPhone& phone) {
    if (has(phone.types, "fax")) return kFax;
    if (has(phone.types, "cell")) return kMobile;
    if (has(phone.types, "home")) return kHome;
    if (has(phone.types, "work")) return kOffice;
    for (const auto& t : phone.types)
        if (t != "voice" && t != "pref") return kNone; // pager, text, video, ...
    return kOffice;
}

// The index of the phone shown in each field (-1 when none).
std::array<int, 4> chosenPhones(const std::vector<VCardPhone>& phones) {
    // The first pass takes preferred phones only, and the second fills the fields still at -1;
    // within a pass the first in card order wins. With two office numbers of which the second is
    // preferred, the result is index 1. Phones without a number are passed over.
    std::array<int, 4> chosen{-1, -1, -1, -1};
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < phones.size(); ++i) {
            const Field f = fieldOf(phones[i]);
            if (f == kNone || chosen[f] >= 0 || phones[i].number.empty()) continue;
            if (pass == 0 && !phones[i].pref) continue;
            chosen[f] = int(i);
        }
    return chosen;
}

} // namespace

// Each field shows one number at most. Further phones of the same kind, and those that fit no
// field, are left out of the result but remain in the card's text.
ContactPhones MapPhones(const std::vector<VCardPhone>& phones) {
    const auto chosen = chosenPhones(phones);
    ContactPhones out;
    std::string* fields[4] = {&out.home, &out.mobile, &out.office, &out.fax};
    for (int f = 0; f < 4; ++f)
        if (chosen[f] >= 0) *fields[f] = phones[std::size_t(chosen[f])].number;
    return out;
}

std::vector<VCard> ParseVCards(std::string_view text, std::vector<std::string>* problems) {
    std::vector<VCard> cards;
    const std::vector<Logical> lines = splitLogical(text);
    bool open = false;
    int openedAt = 0;
    VCard card;
    auto report = [&](const std::string& problem) {
        if (problems) problems->push_back(problem);
    };
    for (const Logical& l : lines) {
        Property p;
        if (!parseProperty(l.line, p)) {
            // Lines without a usable colon mean nothing here but stay in the text, so that a later
            // rewrite gives them back.
            if (open) card.text += l.raw;
            continue;
        }
        if (p.name == "BEGIN" && platform::text::asciiUpper(platform::text::trim(
                                     p.value, platform::text::kBlanks)) == "VCARD") {
            if (open) report("card at line " + std::to_string(openedAt) + " has no END");
            open = true;
            openedAt = l.number;
            card = VCard{};
            card.text = l.raw;
            continue;
        }
        if (!open) continue;
        card.text += l.raw;
        if (p.name == "END" && platform::text::asciiUpper(platform::text::trim(
                                   p.value, platform::text::kBlanks)) == "VCARD") {
            cards.push_back(std::move(card));
            // A moved-from card has no specified contents, so it is replaced by an empty one
            // before reuse.
            card = VCard{};
            open = false;
            continue;
        }
        if (p.name == "FN") {
            // For FN, and likewise N and UID below, the first line that yields text wins; a later
            // one counts only when those before it were empty.
            if (card.fn.empty())
                card.fn = platform::text::trim(textValue(p), platform::text::kBlanks);
        } else if (p.name == "N") {
            if (card.n.empty()) card.n = structuredName(p);
        } else if (p.name == "UID") {
            if (card.uid.empty())
                card.uid = platform::text::trim(textValue(p), platform::text::kBlanks);
        } else if (p.name == "TEL") {
            // A phone with an empty number is stored too, and chosenPhones passes over it. Empty
            // e-mail addresses, in contrast, are left out below.
            VCardPhone phone{p.types, phoneNumber(p), p.pref};
            card.phones.push_back(std::move(phone));
        } else if (p.name == "EMAIL") {
            const std::string address = platform::text::trim(textValue(p), platform::text::kBlanks);
            if (!address.empty()) card.emails.push_back(address);
        }
    }
    // Without this check a card cut off by the end of the input would vanish unreported, as no
    // later BEGIN reveals it.
    if (open) report("card at line " + std::to_string(openedAt) + " has no END");
    return cards;
}

namespace {

// Carriage returns are dropped and newlines become the two characters "\n", so a CRLF gives a
// single escape and the value cannot break its line. "a,b" comes out as "a\,b".
std::string escapeText(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// 2.1 knows no escapes in a text value, but the reader undoes "\n", "\," and the like in
// every version: only a backslash it would read as one is doubled.
std::string escapeBackslashes21(std::string_view s) {
    // "C:\new" becomes "C:\\new", since the reader would turn "\n" into a line break, while
    // "C:\temp" stays as it is. A backslash at the very end has nothing to escape and stays
    // single.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == 'n' || n == 'N' || n == ',' || n == ';' || n == '\\') out += '\\';
        }
    }
    return out;
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool hasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

// The result is ASCII on a single physical line, with no soft breaks: a newline becomes "=0A", and
// the two bytes C3 BC become "=C3=BC". "=" itself must be encoded, or the reader could take it for
// the start of a code.
std::string encodeQuotedPrintable(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        // A plain char may be negative, which would make a negative index into hex.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '=') {
            out += '=';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// One property line with its value written as the version requires: escaped in 3.0 and 4.0;
// in 2.1 a value with line breaks or other control characters as quoted-printable, so that no
// value can end its line and start lines of its own.
std::string propertyLine(const std::string& head, std::string_view value, bool v21,
                         const std::string& eol) {
    if (!v21) return head + ":" + escapeText(value) + eol;
    std::string params;
    // Backslashes are doubled before the quoted-printable step because textValue works the other
    // way round, decoding first and undoing escapes afterwards. In 2.1 a value of "a", a newline
    // and "b" is written as ";ENCODING=QUOTED-PRINTABLE:a=0Ab".
    std::string written = escapeBackslashes21(value);
    if (hasControl(written)) {
        params += ";ENCODING=QUOTED-PRINTABLE";
        written = encodeQuotedPrintable(written);
    }
    // Tests the original value, because after quoted-printable encoding the written one holds only
    // ASCII and would no longer show that a charset is needed.
    if (hasNonAscii(value)) params += ";CHARSET=UTF-8";
    return head + params + ":" + written + eol;
}

// A property's name and parameters without those of the value's encoding, which the written
// value brings along itself.
std::string prefixWithoutEncoding(std::string_view prefix) {
    // Splits at semicolons outside quotes, as parseProperty does, but keeps the remaining parts
    // exactly as written. "item1.TEL;WORK;ENCODING=QUOTED-PRINTABLE" gives "item1.TEL;WORK". A
    // leftover encoding parameter would make the reader decode the new value wrongly.
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (char c : prefix) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        // For a parameter without "=", eq is npos and substr takes the whole part as the key.
        const std::string key = platform::text::asciiUpper(
            platform::text::trim(parts[i].substr(0, eq), platform::text::kBlanks));
        if (key == "ENCODING" || key == "CHARSET") continue;
        if (eq == std::string::npos && (key == "QUOTED-PRINTABLE" || key == "BASE64" ||
                                        key == "8BIT" || key == "7BIT"))
            continue;
        out += ';';
        out += parts[i];
    }
    return out;
}

} // namespace

std::string RewriteVCard(const VCard& card, const std::string& fn, const ContactPhones& phones,
                         const std::vector<std::string>& emails) {
    // Edits are planned per logical line and carried out at the end: out starts as the raw lines,
    // drop marks those to leave out, and added collects new ones. The card itself is not changed.
    std::vector<Logical> lines = splitLogical(card.text);
    // A single CRLF anywhere in the card selects CRLF for the lines written here; untouched lines
    // keep the ends they had.
    const bool crlf = card.text.find("\r\n") != std::string::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string version;
    for (const auto& l : lines) {
        Property p;
        if (parseProperty(l.line, p) && p.name == "VERSION")
            version = platform::text::trim(p.value, platform::text::kBlanks);
    }
    // Anything but "2.1", including a card without a VERSION line, is written with the escapes of
    // 3.0 and 4.0.
    const bool v21 = version == "2.1";

    std::vector<int> telLine;   // logical line of each phone in card order
    std::vector<VCardPhone> tels;
    std::vector<std::pair<int, std::string>> emailLines;
    int fnLine = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Property p;
        if (!parseProperty(lines[i].line, p)) continue;
        if (p.name == "TEL") {
            telLine.push_back(int(i));
            tels.push_back(VCardPhone{p.types, phoneNumber(p), p.pref});
        } else if (p.name == "EMAIL") {
            emailLines.emplace_back(int(i),
                                    platform::text::trim(textValue(p), platform::text::kBlanks));
        } else if (p.name == "FN" && fnLine < 0) {
            fnLine = int(i);
        }
    }

    std::vector<std::string> out(lines.size());
    std::vector<bool> drop(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) out[i] = lines[i].raw;
    std::vector<std::string> added;

    auto textLine = [&](const std::string& name, const std::string& value) {
        return propertyLine(name, value, v21, eol);
    };

    // A name the user did not change stays as it stood, whatever its encoding.
    if (fn != card.DisplayName()) {
        // An existing FN line is replaced where it stands, even by an empty name; without one, a
        // line is added only for a name that has text. The group is carried over, so other lines
        // of the same group still belong to it.
        if (fnLine >= 0) {
            Property p;
            parseProperty(lines[std::size_t(fnLine)].line, p);
            const std::string group = p.group.empty() ? std::string() : p.group + ".";
            out[std::size_t(fnLine)] = textLine(group + "FN", fn);
        } else if (!fn.empty()) {
            added.push_back(textLine("FN", fn));
        }
    }

    // The indexes in chosen refer to tels, and telLine turns them into line numbers, so both
    // vectors must grow together.
    const auto chosen = chosenPhones(tels);
    const std::string* wanted[4] = {&phones.home, &phones.mobile, &phones.office, &phones.fax};
    static const char* const kNew21[4] = {"TEL;HOME", "TEL;CELL", "TEL;WORK", "TEL;WORK;FAX"};
    static const char* const kNew[4] = {"TEL;TYPE=HOME", "TEL;TYPE=CELL", "TEL;TYPE=WORK",
                                        "TEL;TYPE=WORK,FAX"};
    // Each field has four outcomes: cleared drops the chosen line, changed rewrites it, equal
    // leaves its bytes alone, and a value with no chosen line adds a new one. Clearing the office
    // field of a card with two work numbers removes just the chosen one, and the other is shown
    // when the card is next read.
    for (int f = 0; f < 4; ++f) {
        const std::string& value = *wanted[f];
        if (chosen[f] >= 0) {
            const std::size_t li = std::size_t(telLine[std::size_t(chosen[f])]);
            if (value.empty()) {
                drop[li] = true;
            } else if (value != tels[std::size_t(chosen[f])].number) {
                Property p;
                parseProperty(lines[li].line, p);
                // phoneNumber took the scheme off for display, so a value that was a URI gets it
                // back: "tel:+1" edited to "+2" is written as "tel:+2".
                const bool uri = platform::text::asciiLower(
                                     platform::text::trim(p.value, platform::text::kBlanks))
                                     .rfind("tel:", 0) == 0;
                // The line keeps its group, types and preference; only the encoding parameters go,
                // since propertyLine adds those the new value needs.
                out[li] = propertyLine(prefixWithoutEncoding(p.prefix),
                                       (uri ? "tel:" : "") + value, v21, eol);
            }
        } else if (!value.empty()) {
            added.push_back(textLine(v21 ? kNew21[f] : kNew[f], value));
        }
    }

    for (const auto& [li, address] : emailLines) {
        // An address that fails this test is left in the card, so its absence from emails does not
        // delete it.
        if (!IsPlausibleAddress(address)) continue;
        const bool kept = std::any_of(emails.begin(), emails.end(), [&](const std::string& e) {
            // Folded comparison means that a change of letter case alone neither drops the old
            // line nor adds a new one.
            return EqualsFolded(e, address);
        });
        if (!kept) drop[std::size_t(li)] = true;
    }
    for (const auto& e : emails) {
        // Compares with all the old lines, also those just marked as dropped. Changing one address
        // to another therefore drops the old line and adds a fresh one, which does not take over
        // the old parameters.
        const bool known = std::any_of(emailLines.begin(), emailLines.end(),
                                       [&](const auto& old) { return EqualsFolded(old.second, e); });
        if (!known) added.push_back(textLine(v21 ? "EMAIL;INTERNET" : "EMAIL", e));
    }

    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Property p;
        // New lines must stand inside the card, so they go in just before END, in the order
        // collected: name, phones, addresses. Cards returned by ParseVCards have that line in
        // their text.
        const bool isEnd = parseProperty(lines[i].line, p) && p.name == "END";
        if (isEnd)
            for (const auto& a : added) result += a;
        if (!drop[i]) result += out[i];
    }
    return result;
}
