#pragma once
// What the windows are given to work with: the supervisor, read through snapshots and told of the console's
// fate, and the quit flow for a console that runs.
#include <functional>
#include <memory>

#include "supervisor/snapshot.hpp"

namespace window {

struct Host {
    std::weak_ptr<SupervisorLink> supervisor;
    // The close guard's way out while the console runs: asks before the sessions end.
    std::function<void()> request_quit;
};

}  // namespace window
