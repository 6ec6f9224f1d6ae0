#pragma once
// What every console window has beyond its page: the shell's keys (Ctrl+Q through the guarded quit) and the
// remembered zoom level; the web inspector only with QUOR_MIREL_DEVTOOLS=1.
#include <functional>

#include "platform/app.hpp"

namespace window {

// What Ctrl+Q does, given by whoever sets up the session (App::manage): the quit flow is not the windows'
// own.
struct QuitKey {
    std::function<void()> press;
};

// QUOR_MIREL_DEVTOOLS is exactly "1".
bool devtools_enabled();

platform::ConsoleChrome console_chrome(platform::App& app);

}  // namespace window
