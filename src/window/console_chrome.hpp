#pragma once
// What every console window has beyond its page: the shell's keys (Ctrl+Q through the guarded quit) and the
// remembered zoom level; the web inspector only with QUOR_MIREL_DEVTOOLS=1.
#include <string>

#include "platform/window.hpp"
#include "window/host.hpp"

namespace window {

// QUOR_MIREL_DEVTOOLS is exactly "1".
bool devtools_enabled();

// The quit key and the store are the session's, handed over in `host`: the quit flow is not the windows' own.
// The key names the window labelled `label` as the one it came from.
platform::ConsoleChrome console_chrome(const Host& host, const std::string& label);

}  // namespace window
