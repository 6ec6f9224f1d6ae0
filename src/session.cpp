/*
 * Wires one run of the shell together and takes it apart again. The app holds the shared objects
 * by type, and the later event handlers look them up there instead of being passed them. Starting
 * fills that store before the first server start; exiting saves the window state, then stops the
 * server.
 */
#include <cstdio>
#include <memory>

#include "quit.hpp"
#include "setup.hpp"
#include "supervisor/supervisor.hpp"
#include "watchdog.hpp"
#include "window/console_chrome.hpp"
#include "window/screens.hpp"
#include "window/window_state.hpp"

std::shared_ptr<Supervisor> make_supervisor(platform::App& app,
                                            util::Result<std::filesystem::path> server_exe, AppConfig config,
                                            i18n::Lang lang, Timings timings) {
    auto supervisor = Supervisor::create(std::move(server_exe), std::move(config), lang, timings);
    std::weak_ptr<Supervisor> weak = supervisor;
    // Weak, because the supervisor is given the screens built from this host: a strong reference
    // here could keep it alive through itself. Once it is gone, a quit request from a screen does
    // nothing.
    window::Host host{supervisor, [&app, weak] {
                          if (auto self = weak.lock()) quit::request_quit(app, self);
                      }};
    host.load_retry = timings.main_load_retry;
    supervisor->attach(window::screens_for(app, std::move(host)));
    app.manage(supervisor);
    return supervisor;
}

// Setup's last steps: the one Supervisor, the watchdog, then the first server start.
void start_session(platform::App& app, const SessionStart& start,
                   const std::optional<std::string>& password) {
    app.manage(std::make_shared<window::WindowStateStore>(start.config.data_dir / window::kWindowStateFile));
    app.manage(std::make_shared<window::QuitKey>(window::QuitKey{[&app] { quit::on_quit_key(app); }}));
    auto supervisor = make_supervisor(app, start.quor_mirel, start.config, start.lang);
    // Set before `start_checked`, so the first start already finds it.
    supervisor->password = password;
    watchdog::start(app, supervisor, start.config.port, start.config.data_dir);
    supervisor->start_checked(std::nullopt);
}

// Before the session has started no supervisor is managed, and the launch is ignored.
void on_second_launch(platform::App& app) {
    if (auto supervisor = app.state<Supervisor>()) supervisor->open_console();
}

// The loop is ending: no more starts, and the server of whatever generation goes with us.
void on_exiting(platform::App& app) {
    // A failed save is only reported; the server is still stopped below.
    if (auto store = app.state<window::WindowStateStore>())
        if (auto saved = store->flush(); !saved)
            std::fprintf(stderr, "保存窗口状态失败：%s\n", saved.error().c_str());
    if (auto supervisor = app.state<Supervisor>()) {
        supervisor->quitting.exchange(true);
        supervisor->kill_child_generation(std::nullopt);
    }
}

void on_exit_requested(platform::App& app, platform::ExitRequest& request) {
    quit::on_exit_requested(app, request);
}
