#pragma once
// A minimal HTTP/1.1 GET to the companion server on 127.0.0.1, written by hand on a TCP socket.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Why a request brought no body.
enum class NoBody : std::uint8_t {
    Unreachable,  // no connection: refused, or the connect failed
    // no connection within the connect limit (on loopback a full accept queue), or the whole answer did not
    // come within the limits: a busy or hung server
    NoAnswer,
    Unusable,  // connected, and what came is no 200 answer with a text body (or the connection broke)
};
using Reply = std::expected<std::string, NoBody>;

// The trimmed body of a 200 answer, its chunked framing undone; or why there is none. Any thread; bounded in
// time (500 ms connect, read and write limits within an overall deadline) and in size (1 MiB).
Reply get(std::uint16_t port, std::string_view path);
// `get` for callers that only need to know whether there is a body.
std::optional<std::string> get_body(std::uint16_t port, std::string_view path);

}  // namespace http
