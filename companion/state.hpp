#pragma once
// The companion's little world: fake sessions and the last heartbeat of every page. Shared by the HTTP
// threads.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace companion {

class State {
  public:
    State(std::vector<std::string> sessions, std::optional<std::string> fixed_lang);

    std::vector<std::string> sessions() const;
    // Adds "session-N" with the lowest unused N counting up from the last one; answers its name.
    std::string add_session();
    // False when no session has that name.
    bool end_session(const std::string& name);

    // The running language: the fixed one, else the last non-empty language a heartbeat carried, else "en".
    std::string lang() const;

    void heartbeat(const std::string& client, const std::string& lang);
    // Milliseconds since the client's last heartbeat; nothing when it never sent one.
    std::optional<std::uint64_t> heartbeat_age_ms(const std::string& client) const;

  private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    std::vector<std::string> sessions_;
    unsigned next_session_ = 1;
    std::optional<std::string> fixed_lang_;
    std::string heartbeat_lang_;
    std::map<std::string, Clock::time_point> beats_;
};

}  // namespace companion
