#pragma once
// Files only their user may read, replaced as a whole: a reader sees the old content or the new, never a
// part.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace os {

// Writes `content` to a temporary file beside `file` (mode 0600), makes it durable, renames it over `file`
// and syncs the directory. The message is the system's error text.
util::Result<> replace_private_file(const std::filesystem::path& file, std::string_view content);

}  // namespace os
