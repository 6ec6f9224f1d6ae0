#pragma once
// What the supervisor tests read of a Supervisor beside its snapshot: a copy of its state, and its worker
// threads. Reading only; a test reaches a state through events.
#include <chrono>
#include <mutex>

#include "supervisor/supervisor.hpp"

namespace testing_support {

struct SupervisorPeer {
    static life::Inner state(Supervisor& sup) {
        std::lock_guard lock(sup.mutex_);
        return sup.inner_;
    }
    // Waits until no worker thread runs any more.
    static bool wait_for_workers(Supervisor& sup, std::chrono::milliseconds timeout) {
        std::unique_lock lock(sup.workers_mutex_);
        return sup.workers_done_.wait_for(lock, timeout, [&] { return sup.workers_ == 0; });
    }
    static int running_workers(Supervisor& sup) {
        std::lock_guard lock(sup.workers_mutex_);
        return sup.workers_;
    }
};

}  // namespace testing_support
