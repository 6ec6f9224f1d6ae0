#pragma once
// Rebuilds a main window whose page stopped sending its heartbeat, while the user is looking at it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/app.hpp"
#include "settings/timings.hpp"

class Supervisor;

namespace watchdog {

class Watchdog {
  public:
    using Clock = std::chrono::steady_clock;

    Watchdog(platform::App& app, std::shared_ptr<Supervisor> supervisor, std::uint16_t port,
             std::filesystem::path data_dir, Timings timings);

    // One cycle: sleep, look at the main window, probe when it has been focused long enough, rebuild when the
    // heartbeat is overdue. A stop ends the waits at once.
    void cycle(std::stop_token stop);

  private:
    void rebuild(const std::string& reason, std::stop_token stop);
    // Waits `duration` unless a stop comes first; answers whether the watchdog goes on.
    bool sleep(std::chrono::milliseconds duration, std::stop_token stop);

    platform::App& app_;
    std::shared_ptr<Supervisor> supervisor_;
    std::uint16_t port_;
    std::filesystem::path data_dir_;
    Timings timings_;
    std::optional<Clock::time_point> focused_since_;
    std::optional<Clock::time_point> last_rebuild_;
    std::uint32_t count_ = 0;
    // What the waits wait on: nothing but a stop wakes them early.
    std::mutex sleep_mutex_;
    std::condition_variable_any stopped_;
};

// The heartbeat age in an alive answer: "ageMs" as an unsigned integer, else nothing.
std::optional<std::uint64_t> parse_age(const std::optional<std::string>& body);

// The watchdog on a thread of its own from construction on; stopped and joined when this goes.
class Thread {
  public:
    explicit Thread(std::unique_ptr<Watchdog> dog);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

  private:
    std::unique_ptr<Watchdog> dog_;
    std::jthread thread_;  // last: it stops and joins before the watchdog goes
};

}  // namespace watchdog
