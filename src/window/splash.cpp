#include "window/splash.hpp"

#include <memory>

#include "settings/manifest.hpp"
#include "window/status_page.hpp"

namespace window {
namespace {

// Whether a status numbered `sequence` may replace what the splash shows.
bool newest(const Host& host, std::uint64_t sequence) {
    if (sequence < *host.shown) return false;
    *host.shown = sequence;
    return true;
}

void push_status(platform::Window& window, const Host& host) {
    if (auto link = host.supervisor.lock()) {
        const Snapshot snapshot = link->snapshot();
        if (newest(host, snapshot.status_sequence)) inject_status(window, snapshot.status, snapshot.lang);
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
    if (auto splash = raise_splash(app, host)) push_status(*splash, host);
}

std::shared_ptr<platform::Window> raise_splash(platform::App& app, const Host& host) {
    platform::assert_on_loop(app, "window::raise_splash");
    if (auto splash = app.window("splash")) {
        (void)splash->show();
        (void)splash->focus();
        return splash;
    }
    auto options = status_window_options();
    options.on_quit_key = host.status_quit_key;
    // The page's own script defines the status functions; every load event pushes the status again.
    auto splash_ref = std::make_shared<std::weak_ptr<platform::Window>>();
    options.on_page_load = [host, splash_ref](platform::PageLoad) {
        if (auto splash = splash_ref->lock()) push_status(*splash, host);
    };
    auto created = app.create_window(std::move(options));
    if (!created) return nullptr;
    *splash_ref = *created;
    (void)(*created)->set_size({520, 380});
    (void)(*created)->center();
    return *created;
}

void inject_update_to_splash(platform::App& app, const Host& host, const StatusUpdate& update) {
    if (auto splash = app.window("splash"); splash && newest(host, update.sequence))
        inject_status(*splash, update.view, update.lang);
}

}  // namespace window
