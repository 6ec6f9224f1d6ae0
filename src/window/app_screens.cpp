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

class Windows final : public Screens {
  public:
    Windows(platform::App& app, Host host) : app_(app), host_(std::move(host)) {}

    void show_status(StatusUpdate update) override {
        on_loop(app_, [&app = app_, host = host_, update = std::move(update)] {
            auto supervisor = host.supervisor.lock();
            if (!supervisor) return;
            if (update.raise && supervisor->snapshot().generation == update.generation) {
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
        });
    }

    void open_console(std::optional<std::uint64_t> generation) override {
        on_loop(app_, [&app = app_, host = host_, generation] {
            auto supervisor = host.supervisor.lock();
            if (!supervisor) return;
            const Snapshot snapshot = supervisor->snapshot();
            if (generation && snapshot.generation != *generation) return;
            // A quitting shell brings nothing forward: every window it still has is on its way out.
            if (snapshot.quitting) return;
            // Only a running server's console is worth seeing: otherwise the status (starting, a restart's
            // countdown, a failure) is, even while the last server's console waits hidden.
            if (!snapshot.addr || snapshot.phase != Phase::Running) return ensure_splash(app, host);
            if (auto main = app.window("main")) return bring_to_front(*main);
            open_main(app, host, util::fill("http://{}/", *snapshot.addr));
        });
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
