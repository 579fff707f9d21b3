#include "telephony/plainspokentext.h"

#include "foundation/core/ctstring.h"

namespace {

bool endsWithNoCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    text.remove_prefix(text.size() - end.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

} // namespace

std::string PlainSpokenText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '<' || c == '>') continue;
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    // ReplaceEvery restarts after each deletion, so "+++" leaves one "+" and "++++" none.
    out = CTString::ReplaceEvery(out, "++", "");

    // The player takes a piece by its extension after trimming; a value that ends a piece must
    // not name a file. "msg12.wav" becomes "msg12 wav", which speaks the same.
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ')
        --end;
    const std::string_view body(out.data(), end);
    if (endsWithNoCase(body, ".wav") || endsWithNoCase(body, ".txt")) out[end - 4] = ' ';
    return out;
}
