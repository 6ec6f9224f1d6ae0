#pragma once
// Further console windows, links that leave the console, and starting desktop programs without zombies.
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "util/result.hpp"
#include "util/url.hpp"
#include "window/host.hpp"

namespace window {

class PageRequests;

// A page's new-window request: the console's own origin opens a console window; http, https and mailto go to
// the desktop opener; everything else opens nothing. Answers the window that takes the request, or nullptr.
// `from` labels the window the request came from; `opener` is the request's, so the page gets the console
// window it opened. Each console window's label takes the next number of `host`.
std::shared_ptr<platform::Window> handle_new_window(platform::App& app, const Host& host,
                                                    const Url& console_origin, const std::string& from,
                                                    const std::string& url,
                                                    std::shared_ptr<const void> opener = nullptr);

// What every console view has, the main window and each further one: the page at `url`, whose heartbeat
// names `label`, the rule for the windows it opens (only after the user's gesture, and only a few: see
// page_requests.hpp), the shell's keys and zoom from `host`, and the guards below.
platform::WindowOptions console_view_options(platform::App& app, const Host& host, const Url& console_origin,
                                             const std::string& label, std::string url);
// A console view's own guards: a navigation that would leave the console goes to the desktop under the rule
// for new windows, when the user asked for it and not too often (`requests`, shared with the view's
// new-window rule; a fresh one when absent), a failed download gets a line in desktop.log, a lost renderer
// is reloaded.
void guard_console_view(platform::App& app, platform::WindowOptions& options,
                        std::shared_ptr<PageRequests> requests = nullptr);
// http, https and mailto go to the desktop opener with the whole URL, started from the window labelled
// `from`; everything else goes nowhere. Event-loop thread.
void hand_to_desktop(platform::App& app, const std::string& from, const std::string& url);

// Destroys every window but the splash, without close requests.
void close_console_windows(platform::App& app);
// Any thread: close_console_windows on the loop, waiting until it is done (or the loop is gone), so that no
// console page sends anything to a server that is about to stop.
void close_console_windows_and_wait(platform::App& app);

// The desktop opener (os::open_with_desktop) for a request from the window labelled `from`: without the web
// password and the shell's own launch token in its environment, with a startup id made for this launch
// (XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID) when the desktop gives one. Event-loop thread.
util::Result<> open_with_desktop(platform::App& app, const std::string& from, const std::string& target);

}  // namespace window
