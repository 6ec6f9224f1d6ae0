#pragma once
// The tests' loopback peer answering each connection with bytes the fuzzer chose: it reads the request up to
// its blank line, writes the answer, then ends its side. The code under test keeps talking to a real socket.
// Make one with `new` and keep it: libFuzzer ends the process with exit(), and its thread serves until then.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "tcp_fixture.hpp"

namespace fuzz {

class LoopbackPeer {
  public:
    LoopbackPeer()
        : server_([this](testing_support::TcpFixture::Connection& connection) {
              connection.read_request();
              std::string answer;
              {
                  std::lock_guard lock(mutex_);
                  answer = answer_;
              }
              connection.send(answer);
              // The request was read whole, so ending our side sends a plain end of stream, not a reset
              // that could discard the answer before the client has read it.
              connection.hang_up();
          }) {}
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return server_.port(); }

    // What the next connections get.
    void answer_with(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        answer_.assign(bytes);
    }
    // The request of the last connection, as far as it was read.
    std::string last_request() const { return server_.last_request(); }

  private:
    std::mutex mutex_;
    std::string answer_;
    testing_support::TcpFixture server_;  // last: it serves from its constructor on
};

}  // namespace fuzz
