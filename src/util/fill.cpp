/*
 * Puts arguments into "{}" holes in one pass from left to right, so a "{}" inside an argument is
 * copied as text and never filled.
 */
#include "util/fill.hpp"

namespace util::detail {

std::string fill_list(std::string_view text, const std::string* args, std::size_t count) {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (next < count && text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
            out += args[next++];
            // Steps over the closing brace.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace util::detail
