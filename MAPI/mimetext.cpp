/*
 * Turns raw mail text into what the reader shows and searches: envelope fields, a plain-text body
 * and folder names. A body can be reached in two ways. MessageBodyText parses the whole message
 * with GMime and takes the first plain part, else the first HTML part through HtmlToText;
 * BodyMayContain scans the bytes with collectText, gathers the text parts and answers true when it
 * meets something it cannot judge. ParseEnvelope reads only a header block, through the same
 * readFields that collectText uses. The GMime parsers share one options object, whose creation
 * also initialises the library.
 */
#include "MAPI/mimetext.h"

#include "MAPI/textfold.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <gmime/gmime.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// The options are built once, on first use, and the language makes that initialisation
// thread-safe. They are shared and never freed, so a caller must not release them.
GMimeParserOptions* parserOptions() {
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        // Undeclared 8-bit header text: UTF-8 when it is valid, else the usual western charset.
        const char* fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return options;
}

// For GObject references that this code owns. Borrowed parts, and strings that need g_free, must
// not be put in it.
struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

GPtr<GMimeMessage> parseMessage(std::string_view text) {
    // Fetched first because the call also runs g_mime_init, which has to come before the stream
    // and the parser are made.
    GMimeParserOptions* options = parserOptions();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // The result may be null, which the caller has to check.
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
}

std::string text(const char* s) { return s ? ValidUtf8(s) : std::string(); }

// Display texts ("; " between recipients) and the folded names and addresses of a list.
void describe(InternetAddressList* list, std::string& display, std::string& folded) {
    // Both strings are appended to, which lets the members of a group join the same list by
    // recursion. Ann at a@b followed by a bare c@d gives the display "Ann; c@d" and, folded, the
    // lines ann, a@b, an empty one and c@d.
    if (!list) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            describe(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), display,
                     folded);
            continue;
        }
        const std::string name = text(internet_address_get_name(ia));
        const std::string addr =
            INTERNET_ADDRESS_IS_MAILBOX(ia)
                ? text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)))
                : std::string();
        const std::string& shown = name.empty() ? addr : name;
        if (shown.empty()) continue;
        if (!display.empty()) display += "; ";
        display += shown;
        // Names and addresses sit on separate lines, so a search text without a newline cannot
        // match across two of them.
        if (!folded.empty()) folded += '\n';
        folded += FoldCase(name);
        folded += '\n';
        folded += FoldCase(addr);
    }
}

std::string withoutCr(std::string s) {
    if (s.find('\r') == std::string::npos) return s;
    std::size_t w = 0;
    // Compacts in place, as w never passes i. Only a CR directly before an LF goes; a lone CR
    // stays in the text.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        s[w++] = s[i];
    }
    s.resize(w);
    return s;
}

// The first non-attachment part of the type in document order.
GMimeTextPart* findText(GMimeObject* object, const char* subtype) {
    if (!object) return nullptr;
    if (GMIME_IS_MULTIPART(object)) {
        // The parts are borrowed from the multipart, so the result is valid only while the parsed
        // message lives.
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multi);
        for (int i = 0; i < n; ++i)
            if (GMimeTextPart* found = findText(g_mime_multipart_get_part(multi, i), subtype))
                return found;
        return nullptr;
    }
    // An embedded message is neither a multipart nor a text part, so its text is not taken for the
    // body.
    if (!GMIME_IS_TEXT_PART(object)) return nullptr;
    if (g_mime_part_is_attachment(GMIME_PART(object))) return nullptr;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // A part without a content type is plain text.
    if (!type || g_mime_content_type_is_type(type, "text", subtype)) return GMIME_TEXT_PART(object);
    return nullptr;
}

std::string partText(GMimeTextPart* part) {
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    std::string out;
    // A part that names no charset takes this path too, so its bytes go to ValidUtf8 without
    // conversion.
    if (!charset || !g_ascii_strcasecmp(charset, "utf-8") || !g_ascii_strcasecmp(charset, "utf8") ||
        !g_ascii_strcasecmp(charset, "us-ascii")) {
        // Only the transfer encoding to undo: no conversion between charsets.
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (!content) return {};
        GPtr<GMimeStream> stream(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(content, stream.get());
        // The array belongs to the stream, so the text is copied out of it before the stream is
        // released at the end of the block.
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
        out = ValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
    } else {
        char* s = g_mime_text_part_get_text(part);
        out = s ? ValidUtf8(s) : std::string();
        g_free(s);
    }
    return withoutCr(std::move(out));
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    // Zero, surrogates and values above the Unicode range would put a NUL or invalid UTF-8 into
    // the text, so U+FFFD stands in for them.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    platform::utf8::append(out, char32_t(cp));
}

const std::unordered_map<std::string_view, std::uint32_t>& entities() {
    static const std::unordered_map<std::string_view, std::uint32_t> table = [] {
        // The keys are views of string literals, which live as long as the program. Lookup is
        // case-sensitive, as it must be: Auml and auml are different letters.
        std::unordered_map<std::string_view, std::uint32_t> t = {
            {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},
            {"apos", '\''},     {"nbsp", ' '},      {"euro", 0x20AC},   {"hellip", 0x2026},
            {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
            {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bull", 0x2022},   {"trade", 0x2122},
            {"sbquo", 0x201A},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"permil", 0x2030},
            {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oelig", 0x153},   {"OElig", 0x152},
            {"scaron", 0x161},  {"Scaron", 0x160},  {"zwnj", 0x200C},   {"zwj", 0x200D},
            {"thinsp", 0x2009}, {"ensp", 0x2002},   {"emsp", 0x2003},
        };
        // The Latin-1 names from U+00A1 on, in code order.
        static const char* const latin1[] = {
            "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
            "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",
            "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",
            "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
            "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
            "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",
            "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash",
            "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
            "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
            "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
            "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash",
            "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        // A name's value follows from its position, so adding, dropping or moving one shifts those
        // after it. iexcl is U+00A1, cent U+00A2, and the last of the 95, yuml, U+00FF. The code
        // before these, nbsp, is in the table above as a plain space.
        std::uint32_t cp = 0xA1;
        for (const char* name : latin1) t.emplace(name, cp++);
        return t;
    }();
    return table;
}

// Decodes the entity at html[i] ("&...;"); returns the characters used, 0 when none.
std::size_t decodeEntity(std::string_view html, std::size_t i, std::string& out) {
    const std::size_t end = html.find(';', i + 1);
    // At most 11 characters may stand between the "&" and the semicolon, so a stray "&" does not
    // pair with a distant one. A return of 0 appends nothing, and HtmlToText then writes the "&"
    // as it is.
    if (end == std::string_view::npos || end - i > 12) return 0;
    std::string_view name = html.substr(i + 1, end - i - 1);
    if (name.size() >= 2 && name[0] == '#') {
        std::uint32_t cp = 0;
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        for (char c : digits) {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return 0;
            cp = cp * (hex ? 16 : 10) + std::uint32_t(v);
            // Checked after each digit, so cp cannot overflow however many digits come. The
            // hexadecimal digits 20AC take it through 2, 0x20, 0x20A and 0x20AC.
            if (cp > 0x10FFFF) return 0;
        }
        // A no-break space becomes a plain one, as nbsp does in the table.
        appendUtf8(out, cp == 0xA0 ? ' ' : cp);
        return end - i + 1;
    }
    const auto it = entities().find(name);
    if (it == entities().end()) return 0;
    appendUtf8(out, it->second);
    return end - i + 1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Finds "</name" from pos without regard to case.
std::size_t findClosing(std::string_view html, std::size_t pos, std::string_view name) {
    for (std::size_t at = html.find("</", pos); at != std::string_view::npos;
         at = html.find("</", at + 2))
        if (html.size() - at - 2 >= name.size() &&
            g_ascii_strncasecmp(html.data() + at + 2, name.data(), name.size()) == 0)
            return at;
    return std::string_view::npos;
}

} // namespace

std::string_view HeaderBlock(std::string_view message) {
    // The blank line that ends the headers is part of the result, so the body begins exactly at
    // its size. "A: 1", two CRLF and "hi" give 8 bytes and leave "hi". Without a blank line the
    // whole text counts as headers.
    std::size_t pos = 0;
    while (pos < message.size()) {
        const std::size_t nl = message.find('\n', pos);
        if (nl == std::string_view::npos) return message;
        const std::size_t lineLength = nl - pos;
        if (lineLength == 0 || (lineLength == 1 && message[pos] == '\r'))
            return message.substr(0, nl + 1);
        pos = nl + 1;
    }
    return message;
}

namespace {

// The first occurrence of each named field of a header block, unfolded.
template <std::size_t N>
void readFields(std::string_view headers, const char* const (&names)[N], std::string (&values)[N],
                bool (&found)[N], bool* repeated = nullptr) {
    // The field whose continuation lines are being collected. It is -1 inside a field that is not
    // wanted or is a repeat, so the continuation lines of those are dropped. The caller passes
    // values empty and found all false.
    int current = -1;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t nl = headers.find('\n', pos);
        if (nl == std::string_view::npos) nl = headers.size();
        std::string_view line = headers.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        // Unfolding drops only the line break and keeps the blank: "Subject: a" continued by " b"
        // gives "a b".
        if (line[0] == ' ' || line[0] == '\t') {
            if (current >= 0) values[current].append(line);
            continue;
        }
        current = -1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        for (std::size_t i = 0; i < N; ++i) {
            // Equal length has to be tested first, because the comparison below covers only
            // name.size() characters and would accept a mere beginning of names[i].
            if (name.size() != std::strlen(names[i])) continue;
            if (g_ascii_strncasecmp(name.data(), names[i], name.size()) != 0) continue;
            if (found[i]) {
                if (repeated) *repeated = true;
                break;
            }
            found[i] = true;
            current = int(i);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
            values[i].assign(value);
            break;
        }
    }
}

} // namespace

// describe appends, so out must come in empty, or old recipients would stay in front of the new
// ones. The order of kNames fixes the indexes 0 to 4 used below.
void ParseEnvelope(std::string_view headers, Envelope& out) {
    // The five fields read without building a whole message.
    static const char* const kNames[] = {"from", "to", "cc", "bcc", "subject"};
    std::string values[5];
    bool found[5] = {false, false, false, false, false};
    readFields(headers, kNames, values, found);
    GMimeParserOptions* options = parserOptions();
    auto addresses = [&](int i, std::string& display, std::string& folded) {
        if (!found[i]) return;
        GPtr<InternetAddressList> list(internet_address_list_parse(options, values[i].c_str()));
        describe(list.get(), display, folded);
    };
    std::string foldedSender, ignored;
    addresses(0, out.from, foldedSender);
    // Only the first sender is the one shown.
    if (const auto cut = out.from.find("; "); cut != std::string::npos) out.from.resize(cut);
    // Keeps all senders although out.from was cut to the first, so a search can still match the
    // others.
    out.foldedFrom = std::move(foldedSender);
    addresses(1, out.to, out.foldedTo);
    // The folded forms of Cc and Bcc are thrown away; describe just needs somewhere to write them.
    addresses(2, out.cc, ignored);
    ignored.clear();
    addresses(3, out.bcc, ignored);
    if (found[4]) {
        char* decoded = g_mime_utils_header_decode_text(options, values[4].c_str());
        out.subject = text(decoded);
        g_free(decoded);
        while (!out.subject.empty() && (out.subject.back() == ' ' || out.subject.back() == '\t'))
            out.subject.pop_back();
    }
    out.foldedSubject = FoldCase(out.subject);
}

std::string MessageBodyText(std::string_view raw) {
    auto message = parseMessage(raw);
    if (!message) return {};
    // Borrowed from message, as are the parts found in it, so message has to outlive both
    // searches.
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    // The whole tree is searched for plain text before HTML is tried, so a plain part wins even
    // when an HTML part comes earlier.
    if (GMimeTextPart* plain = findText(top, "plain")) return partText(plain);
    if (GMimeTextPart* html = findText(top, "html")) return HtmlToText(partText(html));
    return {};
}

namespace {

// A plain Content-Type ("type/subtype; name=value; name=\"value\"") read without an object;
// false for anything else (comments, encoded or continued parameters), which GMime reads.
bool quickContentType(std::string_view v, std::string& type, std::string& subtype,
                      std::string& boundary, std::string& charset) {
    // A bracket may open a comment, an asterisk marks an encoded or continued parameter and a
    // backslash an escaped character. The splitting below understands none of them.
    if (v.find_first_of("(*\\") != std::string_view::npos) return false;
    const std::size_t semi = v.find(';');
    const std::string_view media =
        platform::text::trimView(v.substr(0, semi), platform::text::kBlanks);
    const std::size_t slash = media.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= media.size()) return false;
    type.assign(platform::text::trimView(media.substr(0, slash), platform::text::kBlanks));
    subtype.assign(platform::text::trimView(media.substr(slash + 1), platform::text::kBlanks));
    bool seenBoundary = false, seenCharset = false;
    // pos stands on the semicolon before the next parameter, or is npos after the last. In
    // text/html; charset="x" it starts at 9, the loop reads the name charset and the value x, and
    // pos ends as npos.
    std::size_t pos = semi;
    while (pos != std::string_view::npos && pos < v.size()) {
        ++pos;
        const std::size_t eq = v.find('=', pos);
        if (eq == std::string_view::npos) break;
        const std::string_view name =
            platform::text::trimView(v.substr(pos, eq - pos), platform::text::kBlanks);
        std::size_t p = eq + 1;
        while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
        std::string_view value;
        if (p < v.size() && v[p] == '"') {
            const std::size_t close = v.find('"', p + 1);
            if (close == std::string_view::npos) return false;
            value = v.substr(p + 1, close - p - 1);
            // Searched from the closing quote, so a semicolon inside the quotes does not end the
            // value.
            pos = v.find(';', close);
        } else {
            const std::size_t next = v.find(';', p);
            value = platform::text::trimView(
                v.substr(p, next == std::string_view::npos ? next : next - p),
                platform::text::kBlanks);
            pos = next;
        }
        // A repeated parameter is left to GMime, so both readers take the same one.
        if (name.size() == 8 && !g_ascii_strncasecmp(name.data(), "boundary", 8)) {
            if (seenBoundary) return false;
            seenBoundary = true;
            boundary.assign(value);
        } else if (name.size() == 7 && !g_ascii_strncasecmp(name.data(), "charset", 7)) {
            if (seenCharset) return false;
            seenCharset = true;
            charset.assign(value);
        }
    }
    return true;
}

// Appends the decoded, folded text of every text part of the entity (HTML as text); false when the
// entity holds something this reader does not know, so only the full parse can tell.
bool collectText(std::string_view entity, std::string& out, int depth) {
    // Bounds the recursion; a message nested deeper than this is left to the full reader.
    if (depth > 20) return false;
    const std::string_view head = HeaderBlock(entity);
    const std::string_view body = entity.substr(head.size());
    static const char* const kNames[] = {"content-type", "content-transfer-encoding"};
    std::string values[2];
    bool found[2] = {false, false};
    bool repeated = false;
    readFields(head, kNames, values, found, &repeated);
    // Which of two types or encodings counts, and what a control character in them means,
    // is the full reader's choice.
    if (repeated) return false;
    for (const std::string& value : values)
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    // The default for an entity without a Content-Type, in step with findText, which takes such a
    // part as plain text.
    std::string type = "text", subtype = "plain", boundary, charset;
    if (found[0] && !quickContentType(values[0], type, subtype, boundary, charset)) {
        // This parse replaces whatever quickContentType had written into type and subtype before
        // it gave up.
        GPtr<GMimeContentType> ct(g_mime_content_type_parse(parserOptions(), values[0].c_str()));
        if (!ct) return false;
        const char* t = g_mime_content_type_get_media_type(ct.get());
        const char* st = g_mime_content_type_get_media_subtype(ct.get());
        type = t ? t : "";
        subtype = st ? st : "";
        if (const char* b = g_mime_content_type_get_parameter(ct.get(), "boundary")) boundary = b;
        if (const char* c = g_mime_content_type_get_parameter(ct.get(), "charset")) charset = c;
    }
    if (!g_ascii_strcasecmp(type.c_str(), "multipart")) {
        if (boundary.empty()) return false;
        const std::string delimiter = "--" + boundary;
        std::size_t pos = 0;
        // Stays npos until the first delimiter line, which is how the text before that line is
        // left out.
        std::size_t partStart = std::string_view::npos;
        while (pos <= body.size()) {
            const std::size_t at = body.find(delimiter, pos);
            if (at == std::string_view::npos) break;
            std::size_t lineEnd = body.find('\n', at);
            if (lineEnd == std::string_view::npos) lineEnd = body.size();
            // As the full reader takes it: the delimiter, "--" after it on the last one, then
            // blanks only. Any other line that begins with it is content.
            std::size_t after = at + delimiter.size();
            const bool last = body.compare(after, 2, "--") == 0;
            if (last) after += 2;
            auto onlyBlanks = [&](std::size_t from) {
                for (std::size_t k = from; k < lineEnd; ++k)
                    if (body[k] != ' ' && body[k] != '\t' && body[k] != '\r') return false;
                return true;
            };
            // The delimiter must open a line and stand alone on it. With the boundary ab, the line
            // --abc is also found, but its c fails onlyBlanks and the search goes on one byte
            // later.
            if ((at != 0 && body[at - 1] != '\n') || !onlyBlanks(after)) {
                pos = at + 1;
                continue;
            }
            if (partStart != std::string_view::npos) {
                // The line break before a delimiter belongs to the delimiter, so the LF, and a CR
                // before it, are cut from the part.
                std::size_t partEnd = at > 0 ? at - 1 : 0;
                if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
                if (!collectText(body.substr(partStart, partEnd - partStart), out, depth + 1))
                    return false;
            }
            // Text after the closing delimiter is no part and is ignored.
            if (last) return true;
            // When the delimiter line has no LF, partStart ends up one past body.size(). That ends
            // the loop, and the test after the loop keeps substr in range.
            partStart = lineEnd + 1;
            pos = partStart;
        }
        // No closing delimiter came, so what follows the last one found counts as a part.
        if (partStart != std::string_view::npos && partStart < body.size())
            return collectText(body.substr(partStart), out, depth + 1);
        return true;
    }
    if (!g_ascii_strcasecmp(type.c_str(), "message")) return true; // never the body
    // An image, for example, adds no text but is understood, so it is no reason to ask for the
    // full parse.
    if (g_ascii_strcasecmp(type.c_str(), "text") != 0) return true;
    std::string decoded;
    // content views body, decoded or converted, whichever was written last. The strings are
    // declared at this level so that they outlive its use below.
    std::string_view content;
    const std::string& cte = values[1];
    // The value is compared whole, so one with anything after it, even a trailing blank, ends in
    // the last branch and goes to the full reader.
    if (!found[1] || !g_ascii_strcasecmp(cte.c_str(), "7bit") ||
        !g_ascii_strcasecmp(cte.c_str(), "8bit") || !g_ascii_strcasecmp(cte.c_str(), "binary")) {
        content = body;
    } else if (!g_ascii_strcasecmp(cte.c_str(), "base64")) {
        // Four characters give three bytes, and the extra 3 cover an incomplete group. The
        // returned count then cuts the buffer to size: "aGk=" gets 6 bytes and keeps 2, "hi".
        decoded.resize(body.size() * 3 / 4 + 3);
        int state = 0;
        unsigned save = 0;
        decoded.resize(g_base64_decode_step(body.data(), body.size(),
                                            reinterpret_cast<guchar*>(decoded.data()), &state,
                                            &save));
        content = decoded;
    } else if (!g_ascii_strcasecmp(cte.c_str(), "quoted-printable")) {
        decoded.resize(body.size() + 3);
        int state = 0;
        guint32 save = 0;
        decoded.resize(g_mime_encoding_quoted_decode_step(
            reinterpret_cast<const unsigned char*>(body.data()), body.size(),
            reinterpret_cast<unsigned char*>(decoded.data()), &state, &save));
        content = decoded;
    } else {
        return false;
    }
    std::string converted;
    if (!charset.empty() && g_ascii_strcasecmp(charset.c_str(), "utf-8") &&
        g_ascii_strcasecmp(charset.c_str(), "utf8") &&
        g_ascii_strcasecmp(charset.c_str(), "us-ascii")) {
        gsize written = 0;
        // Gives null for an unknown charset or for bytes the charset does not allow. The message
        // is then left to the full reader instead of being ruled out.
        gchar* c = g_convert(content.data(), gssize(content.size()), "UTF-8", charset.c_str(),
                             nullptr, &written, nullptr);
        if (!c) return false;
        converted.assign(c, written);
        g_free(c);
        content = converted;
    } else if (!platform::utf8::isValid(content)) {
        converted = ValidUtf8(content);
        content = converted;
    }
    // Tags and entities would hide words from the search, so HTML becomes text first. Folding has
    // to come after that, because entity names are case-sensitive.
    if (!g_ascii_strcasecmp(subtype.c_str(), "html"))
        out += FoldCase(HtmlToText(content));
    else
        out += FoldCase(content);
    // Keeps a match from running out of one part into the next.
    out += '\n';
    return true;
}

} // namespace

bool BodyMayContain(std::string_view message, std::string_view foldedText) {
    std::string folded;
    // True means perhaps: either the scan gave up, or the text is in some part, which need not be
    // the one MessageBodyText picks. foldedText must come in folded, since only the message is
    // folded here.
    if (!collectText(message, folded, 0)) return true;
    return ContainsFolded(folded, foldedText);
}

std::string HtmlToText(std::string_view html) {
    static const char* const kBlocks[] = {
        "br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "table",
        "ul", "ol", "blockquote", "hr", "pre", "dt", "dd", "section", "article", "header",
        "footer", "address"};
    std::string out;
    out.reserve(html.size());
    // A run of blanks is only noted here, and written as one space when more text follows on the
    // same line. Two paragraphs holding "a  b " and "c" therefore give "a b", a line break and
    // "c".
    bool pendingSpace = false;
    // Adds no break at the start or after another break, so nested and neighbouring blocks leave
    // no empty lines.
    auto newline = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (!out.empty() && out.back() != '\n') out += '\n';
        pendingSpace = false;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // Tested before the tag rules, because a comment may contain ">". One that never
            // closes swallows the rest of the text.
            if (html.compare(i, 4, "<!--") == 0) {
                const std::size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            std::size_t j = i + 1;
            const bool closing = j < html.size() && html[j] == '/';
            if (closing) ++j;
            std::size_t nameStart = j;
            while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j]))))
                ++j;
            // A doctype, which has "!" here, is not text: it goes on with an empty name and is
            // skipped like a tag.
            if (j == nameStart && !closing && (j >= html.size() || html[j] != '!')) {
                // A lone "<" is text.
                if (pendingSpace && !out.empty() && out.back() != '\n') out += ' ';
                pendingSpace = false;
                out += '<';
                ++i;
                continue;
            }
            const std::string name =
                platform::text::asciiLower(html.substr(nameStart, j - nameStart));
            // The end of the tag, skipping quoted attribute values.
            char quote = 0;
            // A ">" inside quotes, as in the attribute value "x>y", does not end the tag. A tag
            // that never ends takes the rest of the text with it.
            while (j < html.size()) {
                if (quote) {
                    if (html[j] == quote) quote = 0;
                } else if (html[j] == '"' || html[j] == '\'') {
                    quote = html[j];
                } else if (html[j] == '>') {
                    break;
                }
                ++j;
            }
            i = j < html.size() ? j + 1 : html.size();
            // These elements are dropped with their content. title and style are named besides
            // head because an unclosed head is walked through, and their content would otherwise
            // land in the text.
            if (!closing && (name == "script" || name == "style" || name == "title" ||
                             name == "head")) {
                const std::size_t end = findClosing(html, i, name);
                if (end == std::string_view::npos) {
                    if (name == "head") continue; // an unclosed head holds the body
                    // An unclosed script, style or title is taken to run to the end, so the output
                    // stops here.
                    break;
                }
                const std::size_t gt = html.find('>', end);
                i = gt == std::string_view::npos ? html.size() : gt + 1;
                continue;
            }
            // Opening and closing tags alike start a new line. An inline tag leaves pendingSpace
            // as it was, so a blank beside it survives.
            for (const char* block : kBlocks)
                if (name == block) {
                    newline();
                    break;
                }
            // Without a blank between them, the words of neighbouring cells would run together.
            if (name == "td" || name == "th") pendingSpace = true;
            continue;
        }
        if (isSpace(c)) {
            pendingSpace = true;
            ++i;
            continue;
        }
        if (pendingSpace && !out.empty() && out.back() != '\n') out += ' ';
        pendingSpace = false;
        if (c == '&') {
            // The decoded character goes straight to out, past the collapsing of blanks, so two
            // nbsp in a row give two spaces.
            const std::size_t used = decodeEntity(html, i, out);
            if (used) {
                i += used;
                continue;
            }
        }
        out += c;
        ++i;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return ValidUtf8(out);
}

// Decodes the modified UTF-7 of IMAP folder names. When an encoded section is unclosed or holds a
// foreign character, the name comes back as it was given, not half decoded.
std::string DecodeMailboxName(std::string_view name) {
    // A character's position is its six-bit value, from A as 0 to the comma as 63, so the order
    // must not change.
    static const std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        if (name[i] != '&') {
            out += name[i++];
            continue;
        }
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) return std::string(name);
        // An "&" directly followed by "-" is the encoding of a plain "&".
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        std::uint32_t high = 0;
        // Each character adds six bits, and a 16-bit unit is taken once enough have gathered. In
        // "&AOk-" the values 0, 14 and 36 make 18 bits: the top 16 are 0x00E9, and the two left
        // over are padding and are dropped.
        for (std::size_t k = i + 1; k < end; ++k) {
            const auto v = kAlphabet.find(name[k]);
            if (v == std::string_view::npos) return std::string(name);
            bits = (bits << 6) | std::uint32_t(v);
            count += 6;
            // count is below 16 between rounds, so at most 21 bits matter at a time. Older ones
            // are shifted off the top or masked out.
            if (count >= 16) {
                count -= 16;
                const std::uint32_t unit = (bits >> count) & 0xFFFF;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    high = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
                    // The units 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    high = 0;
                } else {
                    // A low surrogate with no high one before it lands here too, and appendUtf8
                    // turns it into U+FFFD.
                    appendUtf8(out, unit);
                    high = 0;
                }
            }
        }
        i = end + 1;
    }
    return out;
}
