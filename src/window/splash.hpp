#pragma once
// The small "splash" window with the status page, shown while the server starts and whenever it fails.
#include "platform/app.hpp"
#include "window/host.hpp"

namespace window {

// Creates the splash, or raises the existing one; either way the current status is pushed into it.
void ensure_splash(platform::App& app, const Host& host);
// Pushes the current status into the splash when there is one.
void inject_status_to_splash(platform::App& app, const Host& host);

// The attributes the splash and the fatal window share.
platform::WindowOptions status_window_options();

}  // namespace window
