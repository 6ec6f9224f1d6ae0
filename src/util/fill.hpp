#pragma once
// "{}" texts: g++ 12 has no <format>, and the texts only ever need plain positional holes.
// Call it qualified (util::fill): with std::string arguments an unqualified call also finds std::fill.
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

namespace detail {
inline std::string to_text(std::string_view s) {
    return std::string(s);
}
inline std::string to_text(const char* s) {
    return s ? std::string(s) : std::string();
}
inline std::string to_text(const std::string& s) {
    return s;
}
inline std::string to_text(const std::filesystem::path& p) {
    return p.string();
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string to_text(T n) {
    return std::to_string(n);
}
std::string fill_list(std::string_view text, const std::string* args, std::size_t count);
}  // namespace detail

// Replaces each "{}" of `text`, in order, with the next argument. Holes without an argument stay as they are.
template <class... Args>
std::string fill(std::string_view text, const Args&... args) {
    const std::string list[sizeof...(Args) + 1] = {detail::to_text(args)..., std::string()};
    return detail::fill_list(text, list, sizeof...(Args));
}

}  // namespace util
