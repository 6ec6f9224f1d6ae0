#pragma once
// One request and its whole answer over a fresh TCP connection, bounded in time and size. Shared by the
// loopback probe and the health request, each with its own limits.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds io;       // the longest wait for the socket to accept or deliver bytes
    std::chrono::milliseconds overall;  // from the start of the connect to the end of the answer
    std::size_t max_bytes;              // a longer answer is a failure
};

// Connects to `addr`, writes `request` and answers every byte read until the peer closed; nothing when any
// step fails or a limit is hit. The socket is close-on-exec, non-blocking with TCP_NODELAY, writes never
// raise SIGPIPE, and it is closed on every path.
std::optional<std::string> exchange(const sockaddr* addr, socklen_t addr_len, std::string_view request,
                                    const Limits& limits);

}  // namespace http
