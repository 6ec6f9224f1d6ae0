#pragma once
// desktop.log: bare lines about what happened without a window to show it. Never fails, never waits.
#include <filesystem>
#include <string_view>

namespace desktop {

// Appends `message` and a line feed to data_dir/desktop.log. Any thread; errors are ignored. Only a regular
// file is written: anything else in its place (a link, a FIFO) is replaced by a fresh private file, whose
// first line says so.
void log(const std::filesystem::path& data_dir, std::string_view message);

}  // namespace desktop
