#pragma once
// The console page served at "/": sessions, links that exercise the shell's window policy, a renderer hang.
#include <string>
#include <string_view>

namespace companion {

// The page as served: its cross-origin link points at `foreign_url`; with `owns_f5` its script handles F5
// itself (and reports the key) instead of leaving it to the browser; with a `frame_url` it embeds that page
// in a frame at its top right corner.
std::string console_page(std::string_view foreign_url, bool owns_f5, std::string_view frame_url = {});

}  // namespace companion
