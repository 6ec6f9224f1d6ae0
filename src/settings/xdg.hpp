#pragma once
// The user's base directories as the XDG rules give them: an absolute XDG_* value, otherwise under HOME.
#include <filesystem>

#include "util/result.hpp"

namespace xdg {

util::Result<std::filesystem::path> data_home();    // XDG_DATA_HOME, default ~/.local/share
util::Result<std::filesystem::path> config_home();  // XDG_CONFIG_HOME, default ~/.config
util::Result<std::filesystem::path> cache_home();   // XDG_CACHE_HOME, default ~/.cache

}  // namespace xdg
