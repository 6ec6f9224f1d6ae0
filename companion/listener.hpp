#pragma once
// The listening socket is bound by hand, so a refused bind is known by its errno before the HTTP server
// starts.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <httplib.h>

namespace companion {

// A listening IPv4 TCP socket (close-on-exec, address reuse for restarts on the same port), or the errno.
std::expected<int, int> open_listener(const std::string& host, std::uint16_t port);

// The port a bound socket ended up on (the asked one, or the kernel's pick for port 0).
std::uint16_t bound_port(int fd);

// The "kind" word of the bind-failed event for an errno.
std::string_view bind_failure_kind(int err);

// An HTTP server that serves on a socket somebody else bound.
class Server : public httplib::Server {
  public:
    // Takes the socket over and serves until stopped.
    bool listen_on(int fd) {
        svr_sock_ = fd;
        return listen_after_bind();
    }
};

}  // namespace companion
