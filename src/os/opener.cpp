/*
 * Starts programs without making the caller wait for their end; opening a target is the same path
 * with xdg-open as the program.
 */
#include "os/opener.hpp"

#include "os/thread.hpp"

namespace os {

util::Result<> spawn_and_reap(const SpawnOptions& command) {
    auto spawned = spawn(command);
    if (!spawned) return util::fail(spawned.error().text);
    // The thread must own the Child: left in this function, its destructor would kill the program
    // on return.
    start_detached([child = std::move(spawned->child)]() mutable { (void)child.wait(); });
    return {};
}

util::Result<> open_with_desktop(const std::string& target, std::vector<std::string> env_remove,
                                 std::vector<std::pair<std::string, std::string>> env_set) {
    SpawnOptions command;
    command.program = "xdg-open";
    command.search_path = true;
    command.args = {target};
    command.env_remove = std::move(env_remove);
    command.env_set = std::move(env_set);
    return spawn_and_reap(command);
}

}  // namespace os
