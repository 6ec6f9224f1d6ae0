#pragma once
// Texts placed into page scripts, as JSON string literals.
#include <optional>
#include <string>
#include <string_view>

namespace util {

// `text` as a JSON string literal, quotes included: \" \\ \b \t \n \f \r, other controls as \u00xx,
// everything else (solidus, U+007F, non-ASCII) as UTF-8. Each byte that starts no valid UTF-8 sequence
// becomes U+FFFD (util::lossy_utf8), so the rest of the text survives.
std::string json_string(std::string_view text);
// "null" when absent, else json_string.
std::string json_option(const std::optional<std::string>& text);

}  // namespace util
