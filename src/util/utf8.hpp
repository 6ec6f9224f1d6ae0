#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
#include <string_view>

namespace util {

bool is_utf8(std::string_view bytes);

}  // namespace util
