#pragma once
// desktop.log: bare lines about what happened without a window to show it. Never fails, never waits.
#include <filesystem>
#include <string_view>

namespace desktop {

// The line that says a log (its path in place of "{}") was no regular file and a fresh one took its place.
inline constexpr std::string_view kReplacedLine = "{} 不是普通文件（链接、FIFO 或其他），已换成新的空日志";

// Appends `message` and a line feed to data_dir/desktop.log. Any thread; errors are ignored. Only a regular
// file is written: anything else in its place (a link, a FIFO) is replaced by a fresh private file, whose
// first line says so.
void log(const std::filesystem::path& data_dir, std::string_view message);

}  // namespace desktop
