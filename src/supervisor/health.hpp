#pragma once
// The readiness probe: is the program on the listening address our companion server, and how many UI files
// does it serve?
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "i18n/i18n.hpp"

struct Healthy {
    std::uint64_t files = 0;
};
struct NotReady {};
struct Wrong {
    std::string message;  // in the active language
};
using Health = std::variant<Healthy, NotReady, Wrong>;

// GET /api/health on `addr` ("host:port"), with Basic authorization when a password is given; a chunked body
// is decoded. Bounded in time (600 ms limits, 1800 ms overall or `within` when shorter) and in size (1 MiB).
Health check_health(std::string_view addr, const std::optional<std::string>& password, i18n::Lang lang,
                    std::chrono::milliseconds within = std::chrono::milliseconds::max());

// Why the shell will not talk to a server that announced `addr`: not "host:port" with an IP address, not a
// loopback address (127.0.0.0/8, ::1), or not on `port`, the one the server was started with (another
// program may hold any other). Nothing when it is fine.
std::optional<std::string> listen_address_problem(std::string_view addr, std::uint16_t port, i18n::Lang lang);

// The number after the first "files": in a health body; 0 when missing, not a number or too large.
std::uint64_t parse_asset_files(std::string_view body);
