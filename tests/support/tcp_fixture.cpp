/*
 * Serves loopback connections on a single thread: serve() accepts one, runs the script on it,
 * closes it and goes back to listening. Scripts act through a Connection, which borrows the
 * descriptor and never closes it. Waits are cut into short slices that look at stopping_, so the
 * destructor can join without waiting for a slow script or client. mutex_ guards last_request_,
 * which the serving thread writes and the test reads.
 */
#include "tcp_fixture.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int step_ms = 20;  // how often waits look at the stop flag

// Also true on hang-up or error, so the recv that follows reports the end instead of the caller
// waiting on. An interrupted poll counts as not readable, and callers just try again.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

std::string TcpFixture::Connection::read_request(std::chrono::milliseconds timeout) {
    std::string request;
    const auto deadline = Clock::now() + timeout;
    // The whole text is searched each time, so an end marker split over two reads is still found.
    // Body bytes that arrive along with the head are kept too.
    while (!fixture_.stopping_ && Clock::now() < deadline && request.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd_, step_ms)) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // Records whatever arrived, even a partial or empty request. The lock is taken only now, so
    // last_request() never waits on the network.
    std::lock_guard lock(fixture_.mutex_);
    fixture_.last_request_ = request;
    return request;
}

void TcpFixture::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process. A short write is continued with the remaining bytes.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TcpFixture::Connection::pause(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    while (!fixture_.stopping_ && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TcpFixture::Connection::hold_until_closed() {
    while (!fixture_.stopping_) {
        if (!readable(fd_, step_ms)) continue;
        // Bytes from the client are read and thrown away, since the close shows up only behind
        // them.
        char buffer[4096];
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// Only sets the option; the reset goes out when serve() closes the descriptor after the script
// returns.
void TcpFixture::Connection::reset() {
    linger hard{1, 0};  // closing with a zero linger time sends RST
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void TcpFixture::Connection::hang_up() {
    ::shutdown(fd_, SHUT_WR);
}

TcpFixture::TcpFixture(Script script, std::uint16_t port) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A port another server has just left still has its connections in TIME_WAIT.
    const int on = 1;
    if (port != 0 && listen_fd_ >= 0)
        (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname writes the bound address back into addr, which is how port 0 turns into the
    // number the kernel picked.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket and port are ready for the thread to use.
    thread_ = std::thread([this] { serve(); });
}

TcpFixture::~TcpFixture() {
    // The flag must be set before the join, or serve() would never return; the listening socket is
    // closed once the thread no longer polls it.
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::string TcpFixture::last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
}

void TcpFixture::serve() {
    while (!stopping_) {
        if (!readable(listen_fd_, step_ms)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the script runs, so a test can see a connection that is still being
        // served.
        ++connections_;
        Connection connection(fd, *this);
        // Further clients wait in the listen backlog until this script returns.
        script_(connection);
        ::close(fd);
    }
}

TcpFixture::Script TcpFixture::answer(std::string bytes) {
    return [bytes = std::move(bytes)](Connection& c) {
        c.read_request();
        c.send(bytes);
    };
}

TcpFixture::Script TcpFixture::trickle(std::string bytes, std::chrono::milliseconds interval) {
    return [bytes = std::move(bytes), interval](Connection& c) {
        c.read_request();
        // Three bytes at an interval of 100 ms take about 300 ms, as a pause follows each byte,
        // the last one included.
        for (char byte : bytes) {
            c.send(std::string_view(&byte, 1));
            c.pause(interval);
        }
    };
}

TcpFixture::Script TcpFixture::silent() {
    return [](Connection& c) {
        c.read_request();
        c.hold_until_closed();
    };
}

TcpFixture::Script TcpFixture::reset_after_request() {
    return [](Connection& c) {
        c.read_request();
        c.reset();
    };
}

// Does not read the request, so last_request() keeps its earlier value.
TcpFixture::Script TcpFixture::hang_up_then_reset() {
    return [](Connection& c) {
        c.hang_up();
        // Leaves the client a moment in which it reads end of stream while the connection still
        // takes its writes.
        c.pause(std::chrono::milliseconds(50));
        c.reset();
    };
}

}  // namespace testing_support
