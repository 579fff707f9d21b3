#pragma once

// Fills a printf-style format text that comes from outside the program (string tables, notes,
// settings). Only placeholders that match the next argument are filled; a placeholder with no
// argument left, one of the wrong kind, or one it does not know stays in the text as it stands.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace platform {

using FormatArg = std::variant<std::int64_t, std::uint64_t, double, std::string>;

std::string safeFormatArgs(std::string_view format, std::initializer_list<FormatArg> args);

namespace detail {
template <class T> FormatArg toFormatArg(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<T>)
        return FormatArg(std::string(v));
    else if constexpr (std::is_same_v<D, bool>)
        return FormatArg(std::int64_t(v ? 1 : 0));
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>)
        return FormatArg(std::int64_t(v));
    else if constexpr (std::is_integral_v<D>)
        return FormatArg(std::uint64_t(v));
    else if constexpr (std::is_enum_v<D>)
        return FormatArg(std::int64_t(v));
    else if constexpr (std::is_floating_point_v<D>)
        return FormatArg(double(v));
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return FormatArg(std::string(v ? v : ""));
    else
        return FormatArg(std::string(std::string_view(v)));
}
} // namespace detail

template <class... Args> std::string safeFormat(std::string_view format, const Args&... args) {
    return safeFormatArgs(format, {detail::toFormatArg(args)...});
}

} // namespace platform
