#include "entry/session.hpp"

#include <cstdio>
#include <utility>

#include "flows/desktop_action.hpp"
#include "flows/quit.hpp"
#include "flows/watchdog.hpp"
#include "os/thread.hpp"
#include "supervisor/signals.hpp"
#include "supervisor/supervisor.hpp"
#include "window/app_screens.hpp"
#include "window/console_windows.hpp"
#include "window/fatal.hpp"
#include "window/host.hpp"
#include "window/window_state.hpp"

namespace entry {

Session::Session(i18n::Lang lang, util::Result<SessionStart> start, std::optional<std::string> password,
                 Timings timings, std::unique_ptr<LaunchTarget> launches)
    : lang_(lang),
      start_(std::move(start)),
      quit_(std::make_shared<quit::Flow>()),
      launches_(launches ? std::move(launches) : std::make_unique<LaunchTarget>()) {
    if (!start_) return;
    supervisor_ =
        Supervisor::create(start_->quor_mirel, start_->config, start_->lang, timings, std::move(password));
}

Session::~Session() {
    end();
}

void Session::begin() {
    if (supervisor_) supervisor_->start();
    if (watcher_.joinable()) return;
    auto pipe = os::make_pipe();
    if (!pipe) {
        // The handler still answers a second signal on its own.
        std::fprintf(stderr, "无法监听终止信号：%s\n", pipe.error().c_str());
        return;
    }
    watch_stop_ = std::move(*pipe);
    // A termination signal (a logout): the shell quits as on a quit, its windows first and then the server,
    // whose stop has the short grace; the stop itself is waited for as the loop ends.
    watcher_ = os::start_thread([this, stop = watch_stop_.read.get()] {
        os::name_this_thread("signal-watch");
        if (wait_for_termination(stop)) launches_->terminate(supervisor_);
    });
}

void Session::show(platform::App& app, std::shared_ptr<platform::Notifications> notifications) {
    platform::assert_on_loop(app, "Session::show");
    app_ = &app;
    notifications_ = std::move(notifications);
    if (!start_) {
        window::show_fatal(app, lang_, start_.error());
        return take_launches(app);
    }
    const AppConfig& config = start_->config;
    store_ = std::make_shared<window::WindowStateStore>(config.data_dir / window::kWindowStateFile);

    // The windows hold the supervisor weakly: the quit flow they start ends with it.
    std::weak_ptr<Supervisor> weak = supervisor_;
    std::weak_ptr<quit::Flow> flow = quit_;
    window::Host host;
    host.supervisor = supervisor_;
    host.request_quit = [&app, weak, flow] {
        if (auto self = weak.lock())
            if (auto quit = flow.lock()) quit->request_quit(app, self);
    };
    host.quit_key = [&app, weak, flow](const std::string& from) {
        if (auto quit = flow.lock()) quit->on_quit_key(app, weak.lock(), from);
    };
    host.status_quit_key = [&app, weak] { (void)desktop_action::run(app, weak.lock(), "quit"); };
    host.store = store_;
    host.load_retry = supervisor_->timings.main_load_retry;
    host.notifications = notifications_;
    // Windows attached after a start are shown what the start has come to.
    supervisor_->attach(window::screens_for(app, std::move(host)));

    watchdog_ = std::make_unique<watchdog::Thread>(std::make_unique<watchdog::Watchdog>(
        app, supervisor_, config.port, config.data_dir, supervisor_->timings));
    take_launches(app);
}

// The windows have joined: later launches are brought forward from now on, and one held meanwhile now.
void Session::take_launches(platform::App& app) {
    launches_->attach(app, [this](platform::LaunchToken token) { return bring_forward(std::move(token)); });
}

void Session::end() {
    launches_->detach();
    watchdog_.reset();
    stop_server();
    stop_watching();
    launches_->release();
}

void Session::stop_watching() {
    if (!watcher_.joinable()) return;
    // The wait sees the hang-up.
    watch_stop_.write.reset();
    watcher_.join();
    watch_stop_ = {};
}

void Session::stop_server() {
    if (supervisor_) supervisor_->shut_down();
}

bool Session::second_launch(platform::LaunchToken token) {
    return launches_->second_launch(std::move(token));
}

bool Session::bring_forward(platform::LaunchToken token) {
    // The fatal window stays as it is.
    if (!supervisor_ || !app_) return true;
    if (supervisor_->snapshot().quitting) return false;
    if (token.empty()) {
        supervisor_->open_console();
        return true;
    }
    // On the loop, where open_console brings its window forward at once: that window takes the token.
    if (auto posted =
            app_->dispatch([app = app_, supervisor = supervisor_, token = std::move(token)]() mutable {
                app->raise_with(std::move(token));
                supervisor->open_console();
            });
        !posted) {
        // The loop has ended: this launch must start on its own.
        std::fprintf(stderr, "投递主线程任务失败：%s\n", posted.error().c_str());
        return false;
    }
    return true;
}

void Session::run_event(platform::App& app, platform::RunEventKind kind, platform::ExitRequest* request) {
    switch (kind) {
        case platform::RunEventKind::Exiting:
            // No later launch is taken from here on: it is to start on its own once this process has gone.
            launches_->detach();
            // No more starts, and the server of whatever generation goes with us.
            if (store_)
                if (auto saved = store_->flush(); !saved)
                    std::fprintf(stderr, "保存窗口状态失败：%s\n", saved.error().c_str());
            // A failure the shell told the desktop of ends with it.
            if (notifications_) notifications_->withdraw();
            // The pages go before their server, not after it.
            window::close_console_windows(app);
            return stop_server();
        case platform::RunEventKind::ExitRequested:
            if (request && !request->code()) quit_->on_exit_requested(app, supervisor_, *request);
            return;
        case platform::RunEventKind::Ready:
            return;
    }
}

std::optional<util::Result<>> Session::command(platform::App& app, std::string_view name,
                                               const nlohmann::json& args) {
    return desktop_action::handle(app, supervisor_, name, args);
}

}  // namespace entry
