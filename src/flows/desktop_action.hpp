#pragma once
// The one command page script may call: the status page's Retry, Open log and Quit.
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "util/result.hpp"

class Supervisor;

namespace desktop_action {

// A command from the status page, as the bridge hands it over: "desktop_action" with a string "action";
// nullopt for any other name, which the bridge refuses as unknown. `supervisor` is empty while setup has not
// made one.
std::optional<util::Result<>> handle(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                                     std::string_view name, const nlohmann::json& args);

util::Result<> run(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
                   std::string_view action);

}  // namespace desktop_action
