#include <memory>

#include "quit.hpp"
#include "setup.hpp"
#include "supervisor/supervisor.hpp"
#include "watchdog.hpp"

// Setup's last steps: the one Supervisor, the watchdog, then the first server start.
void start_session(platform::App& app, const SessionStart& start,
                   const std::optional<std::string>& password) {
    auto supervisor = Supervisor::create(start.quor_mirel, start.config, start.lang);
    supervisor->password = password;
    app.manage(supervisor);
    watchdog::start(app, supervisor, start.config.port, start.config.data_dir);
    supervisor->start_checked(app, std::nullopt);
}

void on_second_launch(platform::App& app) {
    if (auto supervisor = app.state<Supervisor>()) supervisor->open_console(app);
}

// The loop is ending: no more starts, and the server of whatever generation goes with us.
void on_exiting(platform::App& app) {
    if (auto supervisor = app.state<Supervisor>()) {
        supervisor->quitting.exchange(true);
        supervisor->kill_child_generation(std::nullopt);
    }
}

void on_exit_requested(platform::App& app, platform::ExitRequest& request) {
    quit::on_exit_requested(app, request);
}
