#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
#include <string>
#include <string_view>

namespace util {

bool is_utf8(std::string_view bytes);
// Each byte that starts no valid sequence becomes U+FFFD; valid sequences are kept.
std::string lossy_utf8(std::string_view bytes);

}  // namespace util
