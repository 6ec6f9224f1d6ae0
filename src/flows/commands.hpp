#pragma once
// The one command page script may call: the status page's Retry, Open log and Quit.
#include <string_view>

#include "platform/app.hpp"
#include "util/result.hpp"

namespace commands {

util::Result<> desktop_action(platform::App& app, std::string_view action);

}  // namespace commands
