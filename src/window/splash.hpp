#pragma once
// The small "splash" window with the status page, shown while the server starts and whenever it fails.
#include <memory>

#include "platform/app.hpp"

class Supervisor;

namespace window {

// Creates the splash, or raises the existing one; either way the current status is pushed into it.
void ensure_splash(platform::App& app, const std::shared_ptr<Supervisor>& supervisor);
// Pushes the current status into the splash when there is one.
void inject_status_to_splash(platform::App& app, const std::shared_ptr<Supervisor>& supervisor);

// The attributes the splash and the fatal window share.
platform::WindowOptions status_window_options();

}  // namespace window
