#pragma once
// Failures are values: an operation returns its result or a user-facing message in the active language.
#include <expected>
#include <string>

namespace util {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

}  // namespace util
