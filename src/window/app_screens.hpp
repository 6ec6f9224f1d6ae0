#pragma once
// The supervisor's `Screens` on the application: the splash with the status page, and the main window.
#include <memory>

#include "platform/app.hpp"
#include "supervisor/screens.hpp"
#include "window/host.hpp"

namespace window {

// Work from another thread is posted to the event loop; on the loop it is done at once.
std::shared_ptr<Screens> screens_for(platform::App& app, Host host);

}  // namespace window
