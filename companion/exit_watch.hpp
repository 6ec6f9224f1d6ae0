#pragma once
// Why the companion stops: end of its standard input, SIGTERM/SIGINT, or a planned crash.
#include <chrono>
#include <optional>

#include "settings.hpp"

namespace companion {

class ExitWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Must run before any thread starts: it blocks the exit signals so that only the watch receives them.
    explicit ExitWatch(const Settings& settings);
    ~ExitWatch();
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    // Waits for a reason to exit until `deadline` (none: for ever). Answers the exit status, or nothing when
    // the deadline passed first.
    std::optional<int> wait(std::optional<Clock::time_point> deadline);

  private:
    int signal_fd_ = -1;
    bool watch_stdin_ = false;
    bool ignore_stdin_eof_ = false;
};

}  // namespace companion
