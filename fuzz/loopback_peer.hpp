#pragma once
// A TCP peer on 127.0.0.1 that answers each connection with bytes the fuzzer chose: it reads the request up
// to its blank line, writes the answer, then closes. The code under test keeps talking to a real socket. Make
// one with `new` and keep it: libFuzzer ends the process with exit(), and its thread serves until then.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "os/fd.hpp"

namespace fuzz {

class LoopbackPeer {
  public:
    LoopbackPeer() {
        listener_ = os::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("loopback peer");
            std::abort();
        }
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }

    // What the next connections get.
    void answer_with(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        answer_.assign(bytes);
    }
    // The request of the last connection, as far as it was read.
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

  private:
    void serve() {
        for (;;) {
            os::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            std::string request = read_request(client.get());
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                request_ = request;
                answer = answer_;
            }
            for (std::string_view rest = answer; !rest.empty();) {
                ssize_t n = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            // The request was read whole, so closing sends a plain end of stream, not a reset that could
            // discard the answer before the client has read it.
            ::shutdown(client.get(), SHUT_WR);
        }
    }

    static std::string read_request(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 2000) <= 0) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }

    os::Fd listener_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
    std::string request_;
};

}  // namespace fuzz
