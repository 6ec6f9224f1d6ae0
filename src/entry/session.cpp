#include <cstdio>
#include <memory>

#include "entry/session.hpp"
#include "flows/quit.hpp"
#include "flows/watchdog.hpp"
#include "supervisor/supervisor.hpp"
#include "window/app_screens.hpp"
#include "window/console_chrome.hpp"
#include "window/fatal.hpp"
#include "window/window_state.hpp"

namespace {

// The supervisor's windows, and the supervisor registered with the application. Windows attached after a
// start are shown what the start has come to.
void attach_windows(platform::App& app, const std::shared_ptr<Supervisor>& supervisor) {
    std::weak_ptr<Supervisor> weak = supervisor;
    window::Host host{supervisor, [&app, weak] {
                          if (auto self = weak.lock()) quit::request_quit(app, self);
                      }};
    host.load_retry = supervisor->timings.main_load_retry;
    app.manage(supervisor);
    supervisor->attach(window::screens_for(app, std::move(host)));
}

}  // namespace

std::shared_ptr<Supervisor> make_supervisor(platform::App& app,
                                            util::Result<std::filesystem::path> server_exe, AppConfig config,
                                            i18n::Lang lang, Timings timings) {
    auto supervisor = Supervisor::create(std::move(server_exe), std::move(config), lang, timings);
    attach_windows(app, supervisor);
    return supervisor;
}

EarlySession begin_session(const Places& places, platform::LoginItems& login_items,
                           const std::optional<std::string>& password) {
    const i18n::Lang lang = i18n::system_lang();
    EarlySession session{lang, prepare_session(places, login_items, lang), nullptr};
    if (!session.start) return session;
    const SessionStart& start = *session.start;
    session.supervisor = Supervisor::create(start.quor_mirel, start.config, start.lang, {}, password);
    session.supervisor->start();
    return session;
}

// Setup's last steps, the server having started before: the windows and the watchdog.
void show_session(platform::App& app, const EarlySession& session) {
    if (!session.start) return window::show_fatal(app, session.lang, session.start.error());
    const AppConfig& config = session.start->config;
    app.manage(std::make_shared<window::WindowStateStore>(config.data_dir / window::kWindowStateFile));
    app.manage(std::make_shared<window::QuitKey>(window::QuitKey{[&app] { quit::on_quit_key(app); }}));
    attach_windows(app, session.supervisor);
    watchdog::start(app, session.supervisor, config.port, config.data_dir);
}

void end_session(const EarlySession& session) {
    if (!session.supervisor) return;
    session.supervisor->shut_down();
}

void on_second_launch(platform::App& app, platform::LaunchToken token) {
    auto supervisor = app.state<Supervisor>();
    if (!supervisor) return;
    if (token.empty()) return supervisor->open_console();
    // On the loop, where open_console brings its window forward at once: that window takes the token.
    if (auto posted = app.dispatch([&app, supervisor, token = std::move(token)]() mutable {
            app.raise_with(std::move(token));
            supervisor->open_console();
        });
        !posted)
        std::fprintf(stderr, "投递主线程任务失败：%s\n", posted.error().c_str());
}

// The loop is ending: no more starts, and the server of whatever generation goes with us.
void on_exiting(platform::App& app) {
    if (auto store = app.state<window::WindowStateStore>())
        if (auto saved = store->flush(); !saved)
            std::fprintf(stderr, "保存窗口状态失败：%s\n", saved.error().c_str());
    if (auto supervisor = app.state<Supervisor>()) supervisor->shut_down();
}

void on_exit_requested(platform::App& app, platform::ExitRequest& request) {
    quit::on_exit_requested(app, request);
}
