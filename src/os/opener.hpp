#pragma once
// Programs started for the user and left to run: the desktop's opener above all. Each is reaped on a thread
// of its own, so none stays behind as a zombie.
#include <string>
#include <utility>
#include <vector>

#include "os/spawn.hpp"
#include "util/result.hpp"

namespace os {

// Starts the program and reaps it on a thread of its own; answers the start error.
util::Result<> spawn_and_reap(const SpawnOptions& command);

// "xdg-open <target>", found on the search path, with the target as its only argument. The shell's
// environment is passed on without `env_remove` and with `env_set` on top.
util::Result<> open_with_desktop(const std::string& target, std::vector<std::string> env_remove,
                                 std::vector<std::pair<std::string, std::string>> env_set);

}  // namespace os
