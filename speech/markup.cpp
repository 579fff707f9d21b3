/*
 * Rewrites caller text as SSML in one left-to-right pass and records, for each output byte, the
 * text offset that produced it. At a '<' the tag reader either accepts a whole tag, which is then
 * translated or skipped, or refuses it, and that '<' is spoken as text. A stack of open elements
 * keeps the output properly nested even when the caller's tags overlap or are never closed. Output
 * goes through one writer, so the SSML and its offset table grow in step.
 */
#include "speech/markup.h"

#include "platform/text.h"
#include "speech/internal.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace dvs5 {

namespace {

bool nameStart(char c) {
    // The cast matters: a byte above 127 may be negative as char, which isalpha() must not be
    // given.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' ||
           c == '-';
}
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Tag {
    std::size_t end = 0; // one past the closing '>'
    std::string name;    // in lower case
    bool closing = false;
    // Set for "/>". Never set together with closing, because readTag refuses a '/' after the name
    // of an end tag.
    bool empty = false;
    std::vector<std::pair<std::string, std::string>> attributes; // names in lower case
};

// Reads a well-formed start, end or empty-element tag at text[i] == '<'.
bool readTag(std::string_view text, std::size_t i, Tag& tag) {
    // On false the tag may be half filled, so the caller has to discard it.
    std::size_t j = i + 1;
    const std::size_t n = text.size();
    if (j < n && text[j] == '/') {
        tag.closing = true;
        ++j;
    }
    if (j >= n || !nameStart(text[j])) return false;
    std::size_t start = j;
    while (j < n && nameChar(text[j]))
        ++j;
    tag.name = platform::text::asciiLower(text.substr(start, j - start));
    for (;;) {
        // A blank is required before an attribute but not before '>' or "/>": <emph/> is accepted,
        // while a="1"b="2" is refused at the b.
        bool spaced = false;
        while (j < n && blank(text[j])) {
            ++j;
            spaced = true;
        }
        if (j >= n) return false;
        if (text[j] == '>') {
            tag.end = j + 1;
            return true;
        }
        if (text[j] == '/' && !tag.closing) {
            if (j + 1 < n && text[j + 1] == '>') {
                tag.empty = true;
                tag.end = j + 2;
                return true;
            }
            return false;
        }
        if (tag.closing || !spaced || !nameStart(text[j])) return false;
        start = j;
        while (j < n && nameChar(text[j]))
            ++j;
        std::string attr = platform::text::asciiLower(text.substr(start, j - start));
        while (j < n && blank(text[j]))
            ++j;
        if (j >= n || text[j] != '=') return false;
        ++j;
        while (j < n && blank(text[j]))
            ++j;
        if (j >= n || (text[j] != '\'' && text[j] != '"')) return false;
        const char quote = text[j++];
        start = j;
        // Stopping at '<' keeps an unclosed quote from swallowing the tags that follow it.
        while (j < n && text[j] != quote && text[j] != '<')
            ++j;
        if (j >= n || text[j] != quote) return false;
        tag.attributes.emplace_back(std::move(attr), std::string(text.substr(start, j - start)));
        ++j;
    }
}

// A silence length in ms, or -1 when the value is not a number.
long silenceMs(std::string_view value) {
    std::size_t b = 0, e = value.size();
    while (b < e && blank(value[b]))
        ++b;
    while (e > b && blank(value[e - 1]))
        --e;
    if (b == e) return -1;
    long ms = 0;
    for (std::size_t k = b; k < e; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(value[k]))) return -1;
        // Clamping at each digit keeps a long number from overflowing: "99999" reaches 9999, then
        // 99999 becomes 65535 and stays there.
        ms = std::min<long>(ms * 10 + (value[k] - '0'), long(kMaxSilenceMs));
    }
    return ms;
}

// Matched exactly, with case and semicolon, so "&LT;" and "&lt" have their ampersand escaped
// instead.
constexpr std::array<std::string_view, 5> kEntities = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};

class Writer {
public:
    explicit Writer(Markup& m) : m_(m) {}
    // Gives all bytes of s the same source offset, so ssml and source stay equal in length.
    void put(std::string_view s, std::size_t from) {
        m_.ssml.append(s);
        m_.source.insert(m_.source.end(), s.size(), std::uint32_t(from));
    }

private:
    Markup& m_;
};

enum class Open { Emphasis, Spell };

std::string_view closeTag(Open o) {
    return o == Open::Emphasis ? "</emphasis>" : "</say-as>";
}

} // namespace

Markup translateMarkup(std::string_view input) {
    const std::string text = validUtf8(input);
    Markup m;
    m.ssml.reserve(text.size() + 32);
    m.source.reserve(text.size() + 32);
    Writer w(m);
    // No <speak> around it: the synthesiser keeps state of an unfinished document when speech
    // is stopped, and loses memory with it.
    std::vector<Open> open;

    // Ends the innermost open element of this kind, first closing whatever was opened inside it.
    // For "<emph><spell>a</emph>" the stack holds Emphasis, Spell; keep is 0, so </say-as> and
    // then </emphasis> are written. A later </spell> finds nothing to close.
    auto closeTo = [&](Open which, std::size_t at) {
        auto it = std::find(open.rbegin(), open.rend(), which);
        if (it == open.rend()) return; // nothing of that kind is open: the end tag is dropped
        const std::size_t keep = std::size_t(open.rend() - it) - 1;
        while (open.size() > keep) {
            w.put(closeTag(open.back()), at);
            open.pop_back();
        }
    };

    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '<') {
            Tag tag;
            if (!readTag(text, i, tag)) {
                // Only the '<' is consumed; what follows is read again as ordinary text, so "a <
                // b" gives "a &lt; b".
                w.put("&lt;", i);
                ++i;
                continue;
            }
            if (tag.name == "silence") {
                if (!tag.closing) {
                    for (const auto& [name, value] : tag.attributes) {
                        if (name != "msec") continue;
                        if (long ms = silenceMs(value); ms >= 0)
                            w.put("<break time=\"" + std::to_string(ms) + "ms\"/>", i);
                        // The first msec attribute decides, even when its value is not a number
                        // and no break is written.
                        break;
                    }
                }
            } else if (tag.name == "emph" || tag.name == "spell") {
                const Open kind = tag.name == "emph" ? Open::Emphasis : Open::Spell;
                if (tag.closing) {
                    closeTo(kind, i);
                } else if (!tag.empty) {
                    // An empty element encloses nothing, so it writes nothing and is not pushed.
                    w.put(kind == Open::Emphasis ? "<emphasis>"
                                                 : "<say-as interpret-as=\"characters\">",
                          i);
                    open.push_back(kind);
                }
            }
            // Bookmarks and every other element are left out.
            i = tag.end;
            continue;
        }
        if (c == '&') {
            std::string_view rest = std::string_view(text).substr(i);
            auto known = std::find_if(kEntities.begin(), kEntities.end(), [&](std::string_view e) {
                return rest.substr(0, e.size()) == e;
            });
            if (known != kEntities.end()) {
                w.put(*known, i);
                i += known->size();
            } else {
                w.put("&amp;", i);
                ++i;
            }
            continue;
        }
        if (c == '>') {
            w.put("&gt;", i);
            ++i;
            continue;
        }
        // Bytes of a multibyte character pass one at a time and each keeps its own offset; none of
        // them can equal the ASCII characters tested above.
        w.put(std::string_view(&text[i], 1), i);
        ++i;
    }
    while (!open.empty()) {
        // These end tags map to text.size(), one past the last byte, so users of source must
        // accept that value.
        w.put(closeTag(open.back()), text.size());
        open.pop_back();
    }
    return m;
}

} // namespace dvs5
