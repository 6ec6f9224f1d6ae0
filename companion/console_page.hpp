#pragma once
// The console page served at "/": sessions, links that exercise the shell's window policy, a renderer hang.
#include <string>
#include <string_view>

namespace companion {

extern const std::string_view console_page;

// The page as served: with `owns_f5` its script handles F5 itself (and reports the key) instead of leaving it
// to the browser.
std::string console_page_for(bool owns_f5);

}  // namespace companion
