#pragma once
// Just enough of URL parsing to compare origins: scheme, host and port, as the URL standard derives them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Url {
    std::string scheme;                 // lower case
    std::string host;                   // lower case; IPv6 with its brackets
    std::optional<std::uint16_t> port;  // absent: the scheme's default (or none)
    bool opaque = true;  // no tuple origin (mailto:, data:, file:, custom schemes): equal to nothing
};

// Nothing when the text is no URL (no scheme, a special URL without a host, a bad port).
std::optional<Url> parse_url(std::string_view text);
// Tuple origins are equal when scheme, host and effective port are; an opaque origin equals nothing.
bool same_origin(const Url& a, const Url& b);
// The origin as text, what a log may say of a URL: "scheme://host", with ":port" when it is not the scheme's
// default; "scheme:" alone for an opaque origin. Never a path, query, fragment or user name.
std::string origin_text(const Url& url);
