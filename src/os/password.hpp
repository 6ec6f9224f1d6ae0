#pragma once
// QUOR_WEB_PASSWORD: the server's password, which the shell uses for its health requests and hands to the
// server alone. It is taken out of the shell's environment at entry, so no library, web process, opener or
// other child started later can read it.
#include <optional>
#include <string>

namespace password {

inline constexpr const char* kVariable = "QUOR_WEB_PASSWORD";

// The password (an empty value counts as none), removed from the environment, its bytes wiped from the
// environment block the process started with (what /proc/<pid>/environ shows). Call once, at entry, before
// any other thread runs.
std::optional<std::string> take_from_environment();

}  // namespace password
