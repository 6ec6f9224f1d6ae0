#include "http/exchange.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/fd.hpp"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd`, at most `limit` and never past `deadline`. False on timeout or error.
bool wait_for(int fd, short events, std::chrono::milliseconds limit, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        auto wait = std::min(limit, left);
        if (wait.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (n < 0 && errno == EINTR) continue;  // the limit starts over; the deadline still holds
        if (n <= 0) return false;
        // Errors and hang-ups are left for the following connect check, send or recv to report.
        return true;
    }
}

// A refusal or any other error is Unreachable. A connect that is still pending at its limit is NoAnswer: on
// loopback that is a full accept queue, a live server too busy to take the connection.
std::expected<void, Miss> connect_within(int fd, const sockaddr* addr, socklen_t len, const Limits& limits,
                                         Clock::time_point deadline) {
    if (::connect(fd, addr, len) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(Miss::Unreachable);
    if (!wait_for(fd, POLLOUT, limits.connect, deadline)) return std::unexpected(Miss::NoAnswer);
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0)
        return std::unexpected(Miss::Unreachable);
    return {};
}

std::expected<void, Miss> write_all(int fd, std::string_view data, const Limits& limits,
                                    Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, limits.io, deadline)) return std::unexpected(Miss::NoAnswer);
        } else {
            return std::unexpected(Miss::Broken);
        }
    }
    return {};
}

std::expected<std::string, Miss> read_to_end(int fd, const Limits& limits, Clock::time_point deadline) {
    std::string answer;
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return answer;
        if (n > 0) {
            if (answer.size() + static_cast<std::size_t>(n) > limits.max_bytes)
                return std::unexpected(Miss::Broken);
            answer.append(buffer, static_cast<std::size_t>(n));
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLIN, limits.io, deadline)) return std::unexpected(Miss::NoAnswer);
        } else {
            return std::unexpected(Miss::Broken);
        }
    }
}

}  // namespace

std::expected<std::string, Miss> exchange(const sockaddr* addr, socklen_t addr_len, std::string_view request,
                                          const Limits& limits) {
    const auto deadline = Clock::now() + limits.overall;
    os::Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(Miss::Unreachable);
    if (auto connected = connect_within(fd.get(), addr, addr_len, limits, deadline); !connected)
        return std::unexpected(connected.error());
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one,
                 sizeof one);  // only latency; a failure is harmless
    if (auto written = write_all(fd.get(), request, limits, deadline); !written)
        return std::unexpected(written.error());
    return read_to_end(fd.get(), limits, deadline);
}

}  // namespace http
