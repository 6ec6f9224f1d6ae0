#pragma once
// A console view whose web process ended (crashed, killed, over its memory limit) is reloaded at once, a few
// times a minute; past that the watchdog's rebuilds take over.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/app.hpp"

namespace window {

// Reloads allowed per window within one minute.
inline constexpr std::size_t kReloadsPerMinute = 3;

// The callback for `WindowOptions::on_web_process_terminated` of the window labelled `label`: one line in
// desktop.log per end, then a reload unless the window has had its share this minute. An end the shell asked
// for itself (a web process shared with a rebuilt main window) is only reloaded.
std::function<void(platform::WebProcessEnd)> reload_on_renderer_loss(platform::App& app, std::string label);

}  // namespace window
