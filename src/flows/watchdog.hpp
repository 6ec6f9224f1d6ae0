#pragma once
// Rebuilds a main window whose page stopped sending its heartbeat, while the user is looking at it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    // heartbeat is overdue. `stop` ends the waits early.
    void cycle(const std::atomic<bool>& stop);

  private:
    void rebuild(const std::string& reason);
    bool sleep(std::chrono::milliseconds duration, const std::atomic<bool>& stop);

    platform::App& app_;
    std::shared_ptr<Supervisor> supervisor_;
    std::uint16_t port_;
    std::filesystem::path data_dir_;
    Timings timings_;
    std::optional<Clock::time_point> focused_since_;
    std::optional<Clock::time_point> last_rebuild_;
    std::uint32_t count_ = 0;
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
    std::atomic<bool> stop_{false};
    std::unique_ptr<Watchdog> dog_;
    std::thread thread_;
};

}  // namespace watchdog
