#include "util/json.hpp"

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace util {

std::string json_string(std::string_view text) {
    // Paths and log lines are bytes: one that is not UTF-8 must cost a character, never the whole text, so
    // the text is decoded lossily first. nlohmann's serializer with ensure_ascii off then writes exactly the
    // literal the pages expect: the short escapes, other controls as lower-case \u00xx, the solidus, U+007F
    // and non-ASCII as UTF-8.
    return nlohmann::json(lossy_utf8(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_option(const std::optional<std::string>& text) {
    if (!text) return "null";
    return json_string(*text);
}

}  // namespace util
