#pragma once
// The real companion server `quor-mirel` as a child of the test: started in its own process group with extra
// environment, its events read from stdout, its stderr and request record kept in a temporary folder. The
// whole group is killed and the companion reaped when the fixture goes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/child.hpp"
#include "os/fd.hpp"
#include "temp_dir.hpp"

namespace testing_support {

struct CompanionOptions {
    // QUOR_* variables for the companion. Every QUOR_* variable of the test's own environment is removed
    // first.
    std::map<std::string, std::string> env = {};
    std::uint16_t port = 0;  // 0: the companion lets the kernel choose, and its listening line tells
    bool exit_on_stdin_eof = true;
    // A command that runs the companion (e.g. setpriv with its options), placed in front of it.
    std::vector<std::string> launcher = {};
    // Replaces the whole command line after the program name when set.
    std::optional<std::vector<std::string>> args = std::nullopt;
    // Waits for the listening line in the constructor (and fails the test when it does not come).
    bool wait_listening = true;
};

class Companion {
  public:
    using ms = std::chrono::milliseconds;

    explicit Companion(CompanionOptions options = {});
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    pid_t pid() const { return child_.pid(); }
    // From the listening line; 0 / empty before it came.
    std::uint16_t port() const;
    std::string addr() const;

    // The stdout lines so far, without their "\n".
    std::vector<std::string> lines() const;
    // The first line starting with `prefix`, waiting up to `timeout` for it.
    std::optional<std::string> wait_line(const std::string& prefix, ms timeout = ms(5000));
    // Waits for the listening line; false when it does not come in time or the companion ended.
    bool wait_listening(ms timeout = ms(5000));
    // Waits until stdout is closed (the companion and everything sharing its stdout ended).
    bool wait_stdout_closed(ms timeout = ms(5000));

    // The exit code (128 + signal when killed) once the companion ended within `timeout`.
    std::optional<int> wait_exit(ms timeout = ms(5000));
    void close_stdin() { stdin_.reset(); }
    void signal(int sig);

    std::string stderr_text() const;
    const std::filesystem::path& record_path() const { return record_path_; }
    // Every request recorded so far, one JSON object each.
    std::vector<nlohmann::json> records() const;

  private:
    void read_stdout();

    TempDir dir_;
    std::filesystem::path record_path_;
    os::Child child_{-1};
    os::Fd stdin_;
    os::Fd stdout_;
    std::thread reader_;
    bool stop_reading_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool stdout_closed_ = false;
    std::uint16_t port_ = 0;
};

// Sends `request` as is to 127.0.0.1:`port` and answers every byte until the server closes (5 s at most).
std::string send_request(std::uint16_t port, const std::string& request);
// "METHOD TARGET HTTP/1.1" with Host and "Connection: close", plus `headers` (each ending in "\r\n").
std::string send_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& headers = "");

}  // namespace testing_support
