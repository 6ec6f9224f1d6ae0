#pragma once
// The server's events on its standard output: "quor-mirel: <event> key=value ...".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct OutputEvent {
    std::string name;
    std::map<std::string, std::string, std::less<>> values;  // a repeated key keeps its last value

    std::optional<std::string_view> get(std::string_view key) const;
};

// Nothing for a line that is not an event (any other output is only logged).
std::optional<OutputEvent> parse_output_event(std::string_view line);

// An unsigned decimal with an optional leading "+"; nothing for anything else, also on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
