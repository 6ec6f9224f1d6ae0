#include "http/answer.hpp"

#include <cstdint>

namespace http {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The chunk size at the start of a size line; "; extension" after it (with optional blanks) is ignored.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && hex_value(line[digits]) >= 0; ++digits) {
        // No answer we accept holds more than 1 MiB; this only keeps the number from wrapping.
        if (size >> 56) return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(hex_value(line[digits]));
    }
    if (digits == 0) return std::nullopt;
    std::string_view rest = trim_blanks(line.substr(digits));
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return size;
}

}  // namespace

bool is_ok_status(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    static constexpr std::string_view kVersion = "HTTP/1.";
    if (!line.starts_with(kVersion) || line.size() < kVersion.size() + 5) return false;
    const char minor = line[kVersion.size()];
    if (minor < '0' || minor > '9') return false;
    line.remove_prefix(kVersion.size() + 1);
    // The reason phrase may be empty or left out, blank included.
    return line.starts_with(" 200") && (line.size() == 4 || line[4] == ' ');
}

bool is_chunked(std::string_view head) {
    std::string_view last_coding;
    // The status line comes first; every later line may be a header field.
    for (std::size_t pos = head.find('\n'); pos != std::string_view::npos;) {
        const std::size_t start = pos + 1;
        pos = head.find('\n', start);
        std::string_view line = head.substr(start, pos == std::string_view::npos ? pos : pos - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !equals_ignoring_case(line.substr(0, colon), "transfer-encoding"))
            continue;
        // "gzip, chunked": the codings in the order they were applied; the last one frames the body.
        std::string_view value = line.substr(colon + 1);
        for (std::size_t comma; (comma = value.find(',')) != std::string_view::npos;
             value.remove_prefix(comma + 1))
            if (auto coding = trim_blanks(value.substr(0, comma)); !coding.empty()) last_coding = coding;
        if (auto coding = trim_blanks(value); !coding.empty()) last_coding = coding;
    }
    return equals_ignoring_case(last_coding, "chunked");
}

std::optional<std::string> decode_chunked(std::string_view body) {
    std::string data;
    std::size_t pos = 0;
    for (;;) {
        const auto eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        const auto size = chunk_size(body.substr(pos, eol - pos));
        if (!size) return std::nullopt;
        pos = eol + 2;
        if (*size == 0) break;
        if (*size > body.size() - pos) return std::nullopt;
        data.append(body.substr(pos, static_cast<std::size_t>(*size)));
        pos += static_cast<std::size_t>(*size);
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
    }
    // Trailer fields, up to the blank line that ends the message.
    for (;;) {
        const auto eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        if (eol == pos) return data;
        pos = eol + 2;
    }
}

std::optional<Answer> parse_answer(std::string_view raw) {
    const auto blank = raw.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    Answer answer{raw.substr(0, blank), {}};
    const std::string_view body = raw.substr(blank + 4);
    if (!is_chunked(answer.head)) {
        answer.body = std::string(body);
        return answer;
    }
    auto data = decode_chunked(body);
    if (!data) return std::nullopt;
    answer.body = std::move(*data);
    return answer;
}

}  // namespace http
