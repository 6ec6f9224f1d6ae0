#pragma once
// The "main" window with the server's web console.
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "window/host.hpp"

namespace window {

// The word `window.__QUOR_MIREL__.shell` carries in every window.
inline constexpr std::string_view kShellKind = "gtk";

// Opens the console hidden at `console_address`; it shows once its page has loaded. An existing main window
// is only brought to the front.
void open_main(platform::App& app, const Host& host, std::string console_address);
void bring_to_front(platform::Window& window);
// Closing the main window while the console runs goes to the quit flow.
void install_close_guard(platform::Window& window, const Host& host);

// The page global and the heartbeat script of a console window whose heartbeat names `client_id`.
std::string init_script(std::string_view client_id);

}  // namespace window
