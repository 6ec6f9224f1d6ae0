#pragma once
// The small "splash" window with the status page, shown while the server starts and whenever it fails.
#include <memory>
#include <vector>

#include "platform/app.hpp"
#include "supervisor/screens.hpp"
#include "window/host.hpp"

namespace window {

// Creates the splash, or raises the existing one; either way the current status is pushed into it.
void ensure_splash(platform::App& app, const Host& host);
// The same without the push: the splash, created or raised. A new one shows the current status once its page
// has loaded.
std::shared_ptr<platform::Window> raise_splash(platform::App& app, const Host& host);
// Pushes the update's status into the splash when there is one and it shows nothing newer.
void inject_update_to_splash(platform::App& app, const Host& host, const StatusUpdate& update);

// The attributes the splash and the fatal window share.
platform::WindowOptions status_window_options();

// The status window's inner size: 520 x 380 at the default text size; larger text makes the page larger by
// the same factor, and the window grows with it, as far as the smallest monitor's work area allows.
platform::Size status_window_size(double text_scale, const std::vector<platform::Rect>& work_areas);
platform::Size status_window_size(platform::App& app);

}  // namespace window
