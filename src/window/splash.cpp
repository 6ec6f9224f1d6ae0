#include "window/splash.hpp"

#include "manifest.hpp"
#include "supervisor/supervisor.hpp"

namespace window {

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

void ensure_splash(platform::App& app, const std::shared_ptr<Supervisor>& supervisor) {
    platform::assert_on_loop(app, "window::ensure_splash");
    if (auto splash = app.window("splash")) {
        (void)splash->show();
        (void)splash->focus();
        supervisor->apply_status_to(*splash);
        return;
    }
    auto options = status_window_options();
    // The page's own script defines the status functions; every load event pushes the status again.
    std::weak_ptr<Supervisor> weak = supervisor;
    auto splash_ref = std::make_shared<std::weak_ptr<platform::Window>>();
    options.on_page_load = [weak, splash_ref](platform::PageLoad) {
        auto self = weak.lock();
        auto splash = splash_ref->lock();
        if (self && splash) self->apply_status_to(*splash);
    };
    auto created = app.create_window(std::move(options));
    if (!created) return;
    *splash_ref = *created;
    (void)(*created)->set_size({520, 380});
    (void)(*created)->center();
    supervisor->apply_status_to(**created);
}

void inject_status_to_splash(platform::App& app, const std::shared_ptr<Supervisor>& supervisor) {
    if (auto splash = app.window("splash")) supervisor->apply_status_to(*splash);
}

}  // namespace window
