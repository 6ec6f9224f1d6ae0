#pragma once
// The console page served at "/": sessions, links that exercise the shell's window policy, a renderer hang.
#include <string_view>

namespace companion {

extern const std::string_view console_page;

}  // namespace companion
