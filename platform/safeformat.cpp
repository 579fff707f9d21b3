/*
 * Expands a printf-style text against a list of typed values, whether or not the two fit.
 * safeFormatArgs walks the text once and copies plain characters; at a "%" it has parseSpec
 * measure the placeholder and fill format it with the next argument. fill goes by the type held in
 * the variant, so a length modifier in the text has no effect. What cannot be filled is copied as
 * it stands, and one index, next, keeps arguments and placeholders in step.
 */
#include "platform/safeformat.h"

#include <fmt/printf.h>

#include <vector>

namespace platform {

namespace {
constexpr int kMaxWidth = 1024; // a wider field is not a real format

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// One placeholder: "%", flags, width, precision, length, conversion.
struct Spec {
    std::string flagsWidthPrecision; // without the length modifier
    char conversion = 0;
    size_t length = 0; // characters of the whole placeholder
    bool valid = false;
};

// pos must be at the "%". For "%-08.3lld" the body becomes "%-08.3", the conversion 'd' and the
// length 9, so the caller can skip or copy the whole placeholder.
Spec parseSpec(std::string_view f, size_t pos) {
    Spec s;
    size_t i = pos + 1;
    std::string body = "%";
    while (i < f.size() && isFlag(f[i]))
        body += f[i++];
    auto readNumber = [&](int& value) {
        value = 0;
        bool any = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            value = value * 10 + (f[i] - '0');
            // Holds the value at 1025 once it passes the limit, so a long run of digits cannot
            // overflow the int: 1025 * 10 + 9 is 10259 and drops back to 1025.
            if (value > kMaxWidth) value = kMaxWidth + 1;
            body += f[i++];
            any = true;
        }
        return any;
    };
    int width = 0, precision = 0;
    readNumber(width);
    if (i < f.size() && f[i] == '.') {
        body += f[i++];
        readNumber(precision);
    }
    while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L' || f[i] == 'q' ||
                            f[i] == 'j' || f[i] == 'z' || f[i] == 't'))
        ++i;
    // The text ended inside the placeholder: valid stays false and the length covers the rest, so
    // a lone "%" at the end has length 1.
    if (i >= f.size()) {
        s.length = i - pos;
        return s;
    }
    s.conversion = f[i];
    s.length = i - pos + 1;
    s.flagsWidthPrecision = body;
    s.valid = width <= kMaxWidth && precision <= kMaxWidth;
    return s;
}

bool fill(const Spec& s, const FormatArg& arg, std::string& out) {
    const std::string spec = s.flagsWidthPrecision + s.conversion;
    // sprintf finishes before its result is appended, so an exception over a bad specification
    // leaves out unchanged.
    try {
        switch (s.conversion) {
        case 'd':
        case 'i':
            if (auto* v = std::get_if<std::int64_t>(&arg))
                return out += fmt::sprintf(spec, *v), true;
            if (auto* v = std::get_if<std::uint64_t>(&arg))
                return out += fmt::sprintf(spec, *v), true;
            return false;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (auto* v = std::get_if<std::uint64_t>(&arg))
                return out += fmt::sprintf(spec, *v), true;
            // A negative value shows its 64-bit pattern: -1 with %x gives sixteen f's.
            if (auto* v = std::get_if<std::int64_t>(&arg))
                return out += fmt::sprintf(spec, static_cast<std::uint64_t>(*v)), true;
            return false;
        case 'c':
            if (auto* v = std::get_if<std::int64_t>(&arg))
                return out += fmt::sprintf(spec, static_cast<char>(*v)), true;
            if (auto* v = std::get_if<std::uint64_t>(&arg))
                return out += fmt::sprintf(spec, static_cast<char>(*v)), true;
            return false;
        case 's':
            if (auto* v = std::get_if<std::string>(&arg))
                return out += fmt::sprintf(spec, *v), true;
            return false;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (auto* v = std::get_if<double>(&arg)) return out += fmt::sprintf(spec, *v), true;
            if (auto* v = std::get_if<std::int64_t>(&arg))
                return out += fmt::sprintf(spec, static_cast<double>(*v)), true;
            return false;
        default:
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace

std::string safeFormatArgs(std::string_view format, std::initializer_list<FormatArg> argList) {
    std::vector<FormatArg> args(argList);
    size_t next = 0;
    std::string out;
    out.reserve(format.size() + 16);
    for (size_t i = 0; i < format.size();) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // Must come before parseSpec, which would take the second "%" as a conversion.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Spec s = parseSpec(format, i);
        std::string_view raw = format.substr(i, s.length);
        i += s.length;
        // An unknown or malformed placeholder takes no argument; a mismatched one keeps its
        // argument for nothing else either, so later placeholders stay aligned with the text.
        if (!s.valid || next >= args.size() || !fill(s, args[next], out)) {
            out += raw;
            // Only a known conversion uses up the argument: "%d %s" with "a" and "b" gives "%d b",
            // while "%5000d %d" with 7 gives "%5000d 7".
            if (s.valid && next < args.size() && s.conversion != 0 &&
                std::string_view("diuxXocsfFeEgG").find(s.conversion) != std::string_view::npos)
                ++next;
            continue;
        }
        ++next;
    }
    return out;
}

} // namespace platform
