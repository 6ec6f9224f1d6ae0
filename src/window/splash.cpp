/*
 * Creates or raises the status window and keeps its page on the latest status. A status arrives
 * either as a snapshot taken from the supervisor, when the splash is ensured or its page reports a
 * load event, or as an update handed in by the caller. Both ways pass the same sequence check
 * against the number the host points to, so an older status does not replace a newer one.
 */
#include "window/splash.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/manifest.hpp"
#include "window/status_page.hpp"

namespace window {
namespace {

// Whether a status numbered `sequence` may replace what the splash shows.
bool newest(const Host& host, std::uint64_t sequence) {
    // An equal number passes, because a page that has just loaded needs the current status again
    // even though it is already recorded as shown.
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

platform::Size status_window_size(double text_scale, const std::vector<platform::Rect>& work_areas) {
    constexpr platform::Size kDefault{520, 380};
    // Written as a negation so that NaN also gets the default size.
    if (!(text_scale > 1.0)) return kDefault;
    platform::Size size{static_cast<int>(std::lround(kDefault.width * text_scale)),
                        static_cast<int>(std::lround(kDefault.height * text_scale))};
    // Each axis is limited on its own: a scale of 2 gives 1040 x 760, and a 1920 x 700 area cuts
    // that to 1040 x 700.
    for (const auto& area : work_areas) {
        if (area.width <= 0 || area.height <= 0) continue;
        size.width = std::min(size.width, area.width);
        size.height = std::min(size.height, area.height);
    }
    // The default size is the floor, even where a work area is smaller.
    return {std::max(size.width, kDefault.width), std::max(size.height, kDefault.height)};
}

platform::Size status_window_size(platform::App& app) {
    return status_window_size(app.text_scale(), app.monitors());
}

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
    const platform::Size size = status_window_size(app);
    options.inner_size = size;
    options.on_quit_key = host.status_quit_key;
    // The page's own script defines the status functions; every load event pushes the status again.
    auto splash_ref = std::make_shared<std::weak_ptr<platform::Window>>();
    // The callback is needed before the window exists, so it reads a shared slot that is filled
    // after creation; an event before then pushes nothing. The slot holds a weak pointer so that
    // the callback does not keep its own window alive.
    options.on_page_load = [host, splash_ref](platform::PageLoad) {
        if (auto splash = splash_ref->lock()) push_status(*splash, host);
    };
    auto created = app.create_window(std::move(options));
    if (!created) return nullptr;
    *splash_ref = *created;
    (void)(*created)->set_size(size);
    (void)(*created)->center();
    return *created;
}

void inject_update_to_splash(platform::App& app, const Host& host, const StatusUpdate& update) {
    // The window is tested first: without a splash the sequence must not be recorded as shown.
    if (auto splash = app.window("splash"); splash && newest(host, update.sequence))
        inject_status(*splash, update.view, update.lang);
}

}  // namespace window
