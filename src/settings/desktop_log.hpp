#pragma once
// desktop.log: bare lines about what happened without a window to show it. Never fails, never blocks for
// long.
#include <filesystem>
#include <string_view>

namespace desktop {

// Appends `message` and a line feed to data_dir/desktop.log. Any thread; errors are ignored.
void log(const std::filesystem::path& data_dir, std::string_view message);

}  // namespace desktop
