#include "window/splash.hpp"

#include <memory>

#include "manifest.hpp"
#include "window/status_page.hpp"

namespace window {
namespace {

void push_status(platform::Window& window, const std::weak_ptr<SupervisorLink>& supervisor) {
    if (auto link = supervisor.lock()) {
        const Snapshot snapshot = link->snapshot();
        inject_status(window, snapshot.status, snapshot.lang);
    }
}

}  // namespace

platform::WindowOptions status_window_options() {
    platform::WindowOptions options;
    options.label = "splash";
    options.content = platform::AppAsset{std::string(manifest::kStatusPage)};
    options.title = std::string(manifest::kWindowTitle);
    options.inner_size = {520, 380};
    options.resizable = false;
    options.visible = true;
    return options;
}

void ensure_splash(platform::App& app, const Host& host) {
    platform::assert_on_loop(app, "window::ensure_splash");
    if (auto splash = app.window("splash")) {
        (void)splash->show();
        (void)splash->focus();
        push_status(*splash, host.supervisor);
        return;
    }
    auto options = status_window_options();
    // The page's own script defines the status functions; every load event pushes the status again.
    auto splash_ref = std::make_shared<std::weak_ptr<platform::Window>>();
    options.on_page_load = [weak = host.supervisor, splash_ref](platform::PageLoad) {
        if (auto splash = splash_ref->lock()) push_status(*splash, weak);
    };
    auto created = app.create_window(std::move(options));
    if (!created) return;
    *splash_ref = *created;
    (void)(*created)->set_size({520, 380});
    (void)(*created)->center();
    push_status(**created, host.supervisor);
}

void inject_status_to_splash(platform::App& app, const Host& host) {
    if (auto splash = app.window("splash")) push_status(*splash, host.supervisor);
}

}  // namespace window
