#pragma once
// What the windows are given to work with: the supervisor, read through snapshots and told of the console's
// fate, and the quit flow for a console that runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "settings/timings.hpp"
#include "supervisor/snapshot.hpp"

namespace window {

struct Host {
    std::weak_ptr<SupervisorLink> supervisor;
    // The close guard's way out while the console runs: asks before the sessions end.
    std::function<void()> request_quit;
    // The sequence number of the status the splash shows, so a late one never replaces a newer one.
    // Event-loop thread only.
    std::shared_ptr<std::uint64_t> shown = std::make_shared<std::uint64_t>(0);
    // How long a console page whose load failed waits before it is tried again.
    std::chrono::milliseconds load_retry = Timings{}.main_load_retry;
};

}  // namespace window
