/*
 * Decides whether an announced address may be contacted at all, and whether the program answering
 * there is the expected server. Both address checks go through loopback_target, which parses the
 * text and refuses anything but a loopback IP; listen_address_problem then compares the port,
 * which check_health does not do. check_health sends one GET and sorts the outcome: no usable
 * answer is NotReady, an answer from something else or with another status is Wrong, and a
 * recognised body is Healthy with its file count. Nothing is kept between calls.
 */
#include "supervisor/health.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "http/answer.hpp"
#include "http/exchange.hpp"
#include "util/fill.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

namespace {

using std::chrono::milliseconds;

constexpr http::Limits health_limits{milliseconds(600), milliseconds(600), milliseconds(1800), 1024 * 1024};

constexpr i18n::Texts invalid_address = {"Invalid listen address: {}", "监听地址非法：{}",
                                         "監聽位址無效：{}"};
constexpr i18n::Texts not_loopback = {
    "quor-mirel announced {}, which is not a loopback address; the shell sends nothing there",
    "quor-mirel 报告的监听地址 {} 不是回环地址；桌面壳不会向它发送任何内容",
    "quor-mirel 回報的監聽位址 {} 不是回送位址；桌面殼不會向它傳送任何內容",
};
constexpr i18n::Texts other_port = {
    "quor-mirel announced {}, which is not on its configured port {}; the shell sends nothing there",
    "quor-mirel 报告的监听地址 {} 不在配置的端口 {} 上；桌面壳不会向它发送任何内容",
    "quor-mirel 回報的監聽位址 {} 不在設定的連接埠 {} 上；桌面殼不會向它傳送任何內容",
};
constexpr i18n::Texts not_quor_mirel = {
    "The port is held by another program (health response is not quor-mirel)",
    "端口由其他程序占用（健康响应不是 quor-mirel）",
    "連接埠由其他程式佔用（健康回應不是 quor-mirel）",
};

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The whole text must be a number that fits 16 bits: "80x" stops early and "70000" is out of
// range, so both give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

// "a.b.c.d:port" or "[v6]:port", nothing else (no names, no missing port).
std::optional<SocketAddress> parse_socket_address(std::string_view addr) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:30151"
    // splits into "[::1]" and "30151".
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(addr.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    SocketAddress out;
    // Brackets are required for IPv6. A bare "::1:30151" goes to the IPv4 branch, where inet_pton
    // rejects "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        // inet_pton needs a terminated string, which a view does not promise, hence the copy.
        if (::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6->sin6_addr) != 1)
            return std::nullopt;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(*port);
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
        if (::inet_pton(AF_INET, std::string(host).c_str(), &v4->sin_addr) != 1) return std::nullopt;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(*port);
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

// Where a server that announced `addr` is reached, when the shell will talk to it at all.
util::Result<SocketAddress> loopback_target(std::string_view addr, i18n::Lang lang) {
    auto target = parse_socket_address(addr);
    if (!target) return util::fail(util::fill(lang.pick(invalid_address), addr));
    bool loopback = false;
    if (target->storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&target->storage);
        loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&target->storage);
        loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    if (!loopback) return util::fail(util::fill(lang.pick(not_loopback), addr));
    return *target;
}

// Standard base64 with padding.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // A short last group is padded with zero bits, and n bytes yield n + 1 symbols before the
        // "=" signs: "quor:" splits into "quo", giving "cXVv", and "r:", giving "cjo=".
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace

std::optional<std::string> listen_address_problem(std::string_view addr, std::uint16_t port,
                                                  i18n::Lang lang) {
    auto target = loopback_target(addr, lang);
    if (!target) return std::move(target.error());
    // The family decides which structure the storage really holds, so this pointer is used only in
    // the AF_INET case.
    const auto* any = reinterpret_cast<const sockaddr_in*>(&target->storage);
    const std::uint16_t announced =
        target->storage.ss_family == AF_INET
            ? ntohs(any->sin_port)
            : ntohs(reinterpret_cast<const sockaddr_in6*>(&target->storage)->sin6_port);
    if (announced != port) return util::fill(lang.pick(other_port), addr, port);
    return std::nullopt;
}

Health check_health(std::string_view addr, const std::optional<std::string>& password, i18n::Lang lang,
                    std::chrono::milliseconds within) {
    // The request carries the password: it goes to a loopback address or nowhere.
    auto target = loopback_target(addr, lang);
    if (!target) return Wrong{std::move(target.error())};

    // The header brings its own line end, so the request closes with exactly one blank line with
    // or without a password.
    const std::string auth =
        password ? util::fill("Authorization: Basic {}\r\n", base64("quor:" + *password)) : std::string();
    const std::string request =
        util::fill("GET /api/health HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n{}\r\n", addr, auth);
    http::Limits limits = health_limits;
    // The caller can only shorten the overall limit: 500 ms replaces the 1800 ms, and the default
    // maximum leaves it as it is.
    limits.overall = std::min(limits.overall, within);
    auto raw =
        http::exchange(reinterpret_cast<const sockaddr*>(&target->storage), target->length, request, limits);
    // A failed exchange is not held against the server, which may still be starting.
    if (!raw) return NotReady{};
    // No blank line, or a chunk stream that is malformed or cut short: no answer yet.
    auto answer = http::parse_answer(*raw);
    if (!answer) return NotReady{};

    const std::string head = util::lossy_utf8(answer->head);
    if (http::is_ok_status(head)) {
        const std::string body = util::lossy_utf8(answer->body);
        // An exact text match, not JSON parsing: a space after the colon in the body would make
        // the answer Wrong.
        if (body.find(R"("name":"quor-mirel")") != std::string::npos) return Healthy{parse_asset_files(body)};
        return Wrong{std::string(lang.pick(not_quor_mirel))};
    }
    // Without a line feed, find gives npos and substr keeps the whole head.
    std::string_view first_line = std::string_view(head).substr(0, head.find('\n'));
    if (first_line.ends_with('\r')) first_line.remove_suffix(1);
    return Wrong{i18n::Lang::health_not_200(lang, raw->empty() ? std::string_view("unknown") : first_line)};
}

std::uint64_t parse_asset_files(std::string_view body) {
    auto key = body.find(R"("files":)");
    if (key == std::string_view::npos) return 0;
    // Skips the 8 characters of the key, both quotes and the colon included.
    std::string_view rest = body.substr(key + 8);
    while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
        rest.remove_prefix(1);
    // Counting the digits first bounds the conversion: "42}" gives 42, while "-1" has no leading
    // digit and gives 0.
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    std::uint64_t files = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, files);
    if (digits == 0 || ec != std::errc()) return 0;
    return files;
}
