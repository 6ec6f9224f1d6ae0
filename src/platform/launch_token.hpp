#pragma once
// What a desktop hands a program it starts, so that the program's window may take the focus: an
// xdg-activation token on Wayland (XDG_ACTIVATION_TOKEN), a startup id on X11 (DESKTOP_STARTUP_ID). Docks and
// launchers on Wayland set both to the same token. A token stands for one launch: it is used once and never
// passed on to another program.
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
inline constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

struct LaunchToken {
    std::string activation_token;  // XDG_ACTIVATION_TOKEN
    std::string startup_id;        // DESKTOP_STARTUP_ID
    bool empty() const { return activation_token.empty() && startup_id.empty(); }
    bool operator==(const LaunchToken&) const = default;
};

// The token this process was launched with, both variables removed from the environment, so neither the
// server nor any program the shell starts later inherits it. Call once, at entry, before any other thread
// runs.
LaunchToken take_launch_token();

// The environment of a program started with the startup id `id` made for it: both variables carry it. None
// when `id` is empty.
std::vector<std::pair<std::string, std::string>> launch_environment(const std::string& id);

}  // namespace platform
