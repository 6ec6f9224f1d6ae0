#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
#include <string>
#include <string_view>

namespace util {

bool is_utf8(std::string_view bytes);
// Each byte that starts no valid sequence becomes U+FFFD; valid sequences are kept.
std::string lossy_utf8(std::string_view bytes);
// Where to cut `bytes` at most `at` bytes in so that no character is cut in two: `at` moved back over the
// continuation bytes there (at most three); `at` itself when that finds no boundary.
std::size_t utf8_boundary(std::string_view bytes, std::size_t at);

}  // namespace util
