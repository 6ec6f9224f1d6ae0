#pragma once
// One request and its whole answer over a fresh TCP connection, bounded in time and size. Shared by the
// loopback probe and the health request, each with its own limits.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace http {

struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds io;       // the longest wait for the socket to accept or deliver bytes
    std::chrono::milliseconds overall;  // from the start of the connect to the end of the answer
    std::size_t max_bytes;              // a longer answer is a failure
};

// Why an exchange brought no answer: the peer could not be reached (refused, or the connect failed); it did
// not take the connection within the connect limit, or the whole answer did not arrive within the limits (a
// busy, silent or slow peer); or anything else that went wrong once connected (a reset, an answer over the
// size limit).
enum class Miss : std::uint8_t { Unreachable, NoAnswer, Broken };

// Connects to `addr`, writes `request` and answers every byte read until the peer closed; why not when any
// step fails or a limit is hit. The socket is close-on-exec, non-blocking with TCP_NODELAY, writes never
// raise SIGPIPE, and it is closed on every path.
std::expected<std::string, Miss> exchange(const sockaddr* addr, socklen_t addr_len, std::string_view request,
                                          const Limits& limits);

}  // namespace http
