#pragma once
// The script-to-host command bridge as logic sees it: a page calls a named command with one JSON argument
// object; the answer resolves the page's promise with null, rejects it with a message text, or (nullopt)
// tells the bridge that no such command exists, which it refuses in its own words.
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "util/result.hpp"

namespace platform {

using CommandHandler =
    std::function<std::optional<util::Result<>>(App& app, std::string_view name, const nlohmann::json& args)>;

}  // namespace platform
