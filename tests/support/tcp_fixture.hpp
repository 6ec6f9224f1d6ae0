#pragma once
// A tiny loopback TCP server in the test process that answers each connection with a scripted behaviour:
// given bytes, bytes trickled slowly, a reset, or silence. For tests of clients that must stay bounded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

class TcpFixture {
  public:
    // One accepted connection, as a script sees it. Every wait ends early when the fixture stops.
    class Connection {
      public:
        Connection(int fd, TcpFixture& fixture) : fd_(fd), fixture_(fixture) {}
        // Reads until the end of the request head ("\r\n\r\n"), the peer closes, or `timeout`; the fixture
        // keeps it as the last request.
        std::string read_request(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
        // Sends all of `bytes` (errors ignored: the client may have given up).
        void send(std::string_view bytes);
        // Sleeps, unless the fixture stops first.
        void pause(std::chrono::milliseconds time);
        // Waits until the client closes its end (or the fixture stops).
        void hold_until_closed();
        // Closes with a TCP reset instead of an orderly close.
        void reset();
        // Sends FIN: the client reads end of stream, its writes still go through.
        void hang_up();

      private:
        int fd_;
        TcpFixture& fixture_;
    };
    using Script = std::function<void(Connection&)>;

    // Serves every connection, one at a time, with `script`; the connection is closed when the script
    // returns. On `port`, or on one the kernel chooses; throws when it cannot listen.
    explicit TcpFixture(Script script, std::uint16_t port = 0);
    ~TcpFixture();
    TcpFixture(const TcpFixture&) = delete;
    TcpFixture& operator=(const TcpFixture&) = delete;

    std::uint16_t port() const { return port_; }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
    // The request head last read by a script.
    std::string last_request() const;
    int connections() const { return connections_.load(); }

    // Scripts for the usual cases. Each reads the request first and records it.
    static Script answer(std::string bytes);
    static Script trickle(std::string bytes, std::chrono::milliseconds interval);
    static Script silent();
    static Script reset_after_request();
    // Ends its side at once (FIN), then resets while the client is still writing: the client's next write
    // fails with EPIPE, the error that raises SIGPIPE.
    static Script hang_up_then_reset();

  private:
    void serve();

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    Script script_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string last_request_;
    std::thread thread_;
};

}  // namespace testing_support
