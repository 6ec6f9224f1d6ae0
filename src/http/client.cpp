#include "http/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "http/answer.hpp"
#include "http/exchange.hpp"
#include "util/fill.hpp"
#include "util/utf8.hpp"

namespace http {
namespace {

using std::chrono::milliseconds;

// 500 ms for each of connect, write and read; the sum bounds the whole request, so a peer that trickles bytes
// just inside the read limit cannot hold the caller for longer.
constexpr Limits probe_limits{milliseconds(500), milliseconds(500), milliseconds(1500), 1024 * 1024};

// Unicode White_Space at `pos` of valid UTF-8: its length in bytes, or 0.
std::size_t whitespace_at(std::string_view s, std::size_t pos) {
    static constexpr std::string_view wide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    char c = s[pos];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : wide)
        if (s.substr(pos, w.size()) == w) return w.size();
    return 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = whitespace_at(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // The last character starts at the last byte that is not a continuation byte.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        if (whitespace_at(s, start) != s.size() - start) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

Reply get(std::uint16_t port, std::string_view path) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request =
        util::fill("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", path);
    auto raw = exchange(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, request, probe_limits);
    if (!raw) {
        switch (raw.error()) {
            case Miss::Unreachable:
                return std::unexpected(NoBody::Unreachable);
            case Miss::NoAnswer:
                return std::unexpected(NoBody::NoAnswer);
            case Miss::Broken:
                return std::unexpected(NoBody::Unusable);
        }
    }
    // Text is checked after the chunk framing is gone: a character may be split across two chunks.
    auto answer = parse_answer(*raw);
    if (!answer || !util::is_utf8(answer->head) || !util::is_utf8(answer->body))
        return std::unexpected(NoBody::Unusable);
    if (!is_ok_status(answer->head)) return std::unexpected(NoBody::Unusable);
    return std::string(trim(answer->body));
}

std::optional<std::string> get_body(std::uint16_t port, std::string_view path) {
    auto reply = get(port, path);
    if (!reply) return std::nullopt;
    return std::move(*reply);
}

}  // namespace http
