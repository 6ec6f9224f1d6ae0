#pragma once
// The window for failures before a supervisor exists: the status page with a fixed failed status.
#include <string>

#include "i18n/i18n.hpp"
#include "platform/app.hpp"
#include "supervisor/status_view.hpp"

namespace window {

// The failed status the fatal window shows: the message as its detail, no hint, no log path and no Retry.
StatusView fatal_status(i18n::Lang lang, std::string message);

// Event-loop thread. Opens the status page labelled "splash" with the fatal status; when the platform refuses
// the window (also when a "splash" exists already), nothing is shown.
void show_fatal(platform::App& app, i18n::Lang lang, std::string message);

}  // namespace window
