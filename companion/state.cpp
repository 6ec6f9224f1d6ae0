/*
 * Keeps session names and heartbeat times behind one mutex, which each method after construction
 * holds for its whole body; results are copies, so nothing shared escapes the lock. A heartbeat
 * feeds both the age kept per client and the one language shared by all clients.
 */
#include "state.hpp"

#include <algorithm>

namespace companion {

State::State(std::vector<std::string> sessions, std::optional<std::string> fixed_lang)
    : sessions_(std::move(sessions)), fixed_lang_(std::move(fixed_lang)) {}

std::vector<std::string> State::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::string State::add_session() {
    std::lock_guard lock(mutex_);
    std::string name;
    // The counter moves past each name it tries: with "session-1" preset, the first call gives
    // "session-2".
    do {
        name = "session-" + std::to_string(next_session_++);
    } while (std::find(sessions_.begin(), sessions_.end(), name) != sessions_.end());
    sessions_.push_back(name);
    return name;
}

bool State::end_session(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = std::find(sessions_.begin(), sessions_.end(), name);
    if (it == sessions_.end()) return false;
    // Removes the first match only; a duplicate from the initial list stays.
    sessions_.erase(it);
    return true;
}

std::string State::lang() const {
    std::lock_guard lock(mutex_);
    if (fixed_lang_) return *fixed_lang_;
    return heartbeat_lang_.empty() ? "en" : heartbeat_lang_;
}

void State::heartbeat(const std::string& client, const std::string& lang) {
    std::lock_guard lock(mutex_);
    beats_[client] = Clock::now();
    if (!lang.empty()) heartbeat_lang_ = lang;
}

std::optional<std::uint64_t> State::heartbeat_age_ms(const std::string& client) const {
    std::lock_guard lock(mutex_);
    auto it = beats_.find(client);
    if (it == beats_.end()) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second);
    return static_cast<std::uint64_t>(age.count());
}

}  // namespace companion
