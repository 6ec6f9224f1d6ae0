#pragma once
// What the in-process tests of a whole session start and read of it on the loop thread: the shell's own
// session with the real server, whether the console is up, and which server runs.
#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "entry/session.hpp"
#include "free_port.hpp"
#include "platform/app.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"

namespace testing_support {

// Loop thread. The shell's English session with the real server on a free loopback port, its server started
// and its windows joined.
inline std::unique_ptr<entry::Session> live_session(platform::App& app, const std::filesystem::path& data_dir,
                                                    const Timings& timings) {
    const AppConfig config{data_dir, free_loopback_port()};
    auto shell = std::make_unique<entry::Session>(
        i18n::Lang::English,
        SessionStart{i18n::Lang::English, config, std::filesystem::path(QM_BIN_DIR) / "quor-mirel"},
        std::nullopt, timings);
    shell->begin();
    shell->show(app);
    return shell;
}

// Loop thread. The console is up: the server runs, its page loaded in a visible main window, the splash gone.
inline bool console_up(platform::App& app, Supervisor& sup) {
    const life::Inner state = SupervisorPeer::state(sup);
    if (life::phase_of(state) != Phase::Running || !state.child) return false;
    auto main = app.window("main");
    return state.main_loaded && main && main->is_visible().value_or(false) && !app.window("splash");
}

inline pid_t server_pid(Supervisor& sup) {
    const life::Inner state = SupervisorPeer::state(sup);
    return state.child ? state.child->pid() : 0;
}

}  // namespace testing_support
