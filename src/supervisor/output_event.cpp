#include "supervisor/output_event.hpp"

#include <charconv>

namespace {

constexpr std::string_view kPrefix = "quor-mirel: ";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::string_view> OutputEvent::get(std::string_view key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<OutputEvent> parse_output_event(std::string_view line) {
    if (line.size() <= 8 || !line.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = line.substr(kPrefix.size());
    OutputEvent event;
    bool first = true;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_space(rest[i]))
            ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_space(rest[i]))
            ++i;
        if (start == i) break;
        std::string_view word = rest.substr(start, i - start);
        if (first) {
            event.name = word;
            first = false;
        } else if (auto eq = word.find('='); eq != std::string_view::npos) {
            event.values.insert_or_assign(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
        }
    }
    return event;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
