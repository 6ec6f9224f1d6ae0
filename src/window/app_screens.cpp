#include "window/app_screens.hpp"

#include <cstdio>

#include "util/fill.hpp"
#include "window/console_windows.hpp"
#include "window/main_window.hpp"
#include "window/splash.hpp"

namespace window {
namespace {

void on_loop(platform::App& app, std::function<void()> work) {
    if (app.on_loop_thread()) return work();
    if (auto posted = app.dispatch(std::move(work)); !posted)
        std::fprintf(stderr, "投递主线程任务失败：%s\n", posted.error().c_str());
}

// Only a running server's console is worth seeing: otherwise the status (starting, a restart's countdown, a
// failure) is, even while the last server's console waits hidden.
void bring_forward(platform::App& app, const Host& host, std::optional<std::uint64_t> generation) {
    auto supervisor = host.supervisor.lock();
    if (!supervisor) return;
    const Snapshot snapshot = supervisor->snapshot();
    if (generation && snapshot.generation != *generation) return;
    // A quitting shell brings nothing forward: every window it still has is on its way out.
    if (snapshot.quitting) return;
    if (!snapshot.addr || snapshot.phase != Phase::Running) return ensure_splash(app, host);
    if (auto main = app.window("main")) return bring_to_front(*main);
    open_main(app, host, util::fill("http://{}/", *snapshot.addr));
}

// Where the user is, as a failure comes up. Before the shell has any window (the launch's own first screen
// is on its way) they are not elsewhere: they just started it.
bool shell_active(platform::App& app) {
    const auto windows = app.windows();
    if (windows.empty()) return true;
    for (const auto& window : windows)
        if (auto focused = window->is_focused(); focused && *focused) return true;
    return false;
}

// The desktop hears of a failure the user is not looking at, and of its end; only for the status as it
// stands, not for one a newer has replaced.
void tell_desktop(platform::App& app, const Host& host, const StatusUpdate& update, const Snapshot& snapshot,
                  bool active) {
    if (!host.notifications || snapshot.status_sequence != update.sequence) return;
    const FailureNotice::Seen seen{.trouble = update.raise && (update.view.failed || update.view.restarting),
                                   .running = snapshot.phase == Phase::Running,
                                   .shell_active = active};
    switch (host.failure_notice->on_status(seen)) {
        case FailureNotice::Act::Show: {
            // The notifications keep the callback: it must not keep them.
            Host windows = host;
            windows.notifications.reset();
            host.notifications->show(notice_for(update.view, update.lang),
                                     [&app, windows](platform::LaunchToken token) {
                                         windows.failure_notice->on_activated();
                                         app.raise_with(std::move(token));
                                         bring_forward(app, windows, std::nullopt);
                                     });
            return;
        }
        case FailureNotice::Act::Withdraw:
            return host.notifications->withdraw();
        case FailureNotice::Act::Nothing:
            return;
    }
}

class Windows final : public Screens {
  public:
    Windows(platform::App& app, Host host) : app_(app), host_(std::move(host)) {}

    void show_status(StatusUpdate update) override {
        on_loop(app_, [&app = app_, host = host_, update = std::move(update)] {
            auto supervisor = host.supervisor.lock();
            if (!supervisor) return;
            const Snapshot snapshot = supervisor->snapshot();
            // Before the status window comes forward, which may make it the active one; only asked when the
            // desktop is told anything.
            const bool active = host.notifications && shell_active(app);
            if (update.raise && snapshot.generation == update.generation) {
                // A start gets the console's view ready first, so its web process comes up beside the
                // splash's and reaching Running only has to load the page; a failure leaves none of it.
                if (update.consoles == Consoles::Close) {
                    if (update.view.failed)
                        app.drop_prepared_view();
                    else
                        app.prepare_view("main");
                }
                // The splash comes first, so the desktop never loses its last window.
                (void)raise_splash(app, host);
                if (update.consoles == Consoles::Close) close_console_windows(app);
            }
            inject_update_to_splash(app, host, update);
            tell_desktop(app, host, update, snapshot, active);
        });
    }

    void open_console(std::optional<std::uint64_t> generation) override {
        on_loop(app_, [&app = app_, host = host_, generation] { bring_forward(app, host, generation); });
    }

  private:
    platform::App& app_;
    Host host_;
};

}  // namespace

std::shared_ptr<Screens> screens_for(platform::App& app, Host host) {
    return std::make_shared<Windows>(app, std::move(host));
}

}  // namespace window
