#pragma once
// Names that come from outside (a server's suggested download name) made fit to offer in a save dialog.
#include <string>
#include <string_view>

namespace util {

// The last path part of `suggested` (after any "/" or "\"), without leading dots or blanks and without
// control characters; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

}  // namespace util
