#pragma once
// A minimal HTTP/1.1 GET to the companion server on 127.0.0.1, written by hand on a TCP socket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The trimmed body of a 200 answer, its chunked framing undone; nothing on any failure. Any thread; bounded
// in time (500 ms connect, read and write limits within an overall deadline) and in size (1 MiB).
std::optional<std::string> get_body(std::uint16_t port, std::string_view path);

}  // namespace http
