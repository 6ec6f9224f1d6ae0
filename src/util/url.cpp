/*
 * Reduces a URL to scheme, host and port, so that two can be compared or one named by its origin.
 * Parsing cuts the text down from the left: scheme, slashes, authority, user name, then host and
 * port. Opaque URLs leave early with the scheme alone, and the comparison and the text both check
 * that flag first.
 */
#include "util/url.hpp"

#include <algorithm>
#include <cctype>

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return default_port(scheme).has_value() || scheme == "file";
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere are ignored.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    // The first colon ends the scheme, which needs a letter in front; the loop below checks the
    // remaining characters.
    auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(input[0])))
        return {};
    for (std::size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    Url url;
    url.scheme = lower(std::string_view(input).substr(0, colon));
    // `opaque` is still true here: "mailto:x" is a valid result with no host, unlike the empty
    // answer for a malformed text.
    if (!is_special(url.scheme) || url.scheme == "file") return url;  // opaque origin

    std::string_view rest = std::string_view(input).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // The last "@" counts, so "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority, port;
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" gives "[::1]" and "8080".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return {};
            port = after.substr(1);
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return {};
    url.host = lower(host);
    // "host:" has an empty port, which counts as absent.
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so `value` never passes 655359 and cannot overflow,
            // however long the port is.
            if (value > 65535) return {};
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    url.opaque = false;
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    if (a.opaque || b.opaque) return false;
    auto effective = [](const Url& u) { return u.port ? u.port : default_port(u.scheme); };
    return a.scheme == b.scheme && a.host == b.host && effective(a) == effective(b);
}

std::string origin_text(const Url& url) {
    if (url.opaque) return url.scheme + ":";
    std::string text = url.scheme + "://" + url.host;
    // A default port written out is dropped, so URLs of the same origin give the same text.
    if (url.port && url.port != default_port(url.scheme)) text += ":" + std::to_string(*url.port);
    return text;
}
