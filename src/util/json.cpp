#include "util/json.hpp"

#include <nlohmann/json.hpp>

namespace util {

std::string json_string(std::string_view text) {
    // nlohmann's serializer with ensure_ascii off writes exactly the literal the pages expect: the short
    // escapes, other controls as lower-case \u00xx, the solidus, U+007F and non-ASCII as UTF-8. It throws on
    // bad UTF-8.
    try {
        return nlohmann::json(std::string(text))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "\"\"";
    }
}

std::string json_option(const std::optional<std::string>& text) {
    if (!text) return "null";
    return json_string(*text);
}

}  // namespace util
