#pragma once
// What the in-process tests of a whole session read of it on the loop thread: whether the console is up,
// and which server runs.
#include <sys/types.h>

#include "platform/app.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"

namespace testing_support {

// Loop thread. The console is up: the server runs, its page loaded in a visible main window, the splash gone.
inline bool console_up(platform::App& app, Supervisor& sup) {
    const Inner state = SupervisorPeer::state(sup);
    if (life::phase_of(state) != Phase::Running || !state.child) return false;
    auto main = app.window("main");
    return state.main_loaded && main && main->is_visible().value_or(false) && !app.window("splash");
}

inline pid_t server_pid(Supervisor& sup) {
    const Inner state = SupervisorPeer::state(sup);
    return state.child ? state.child->pid() : 0;
}

}  // namespace testing_support
