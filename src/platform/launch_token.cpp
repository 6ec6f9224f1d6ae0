/*
 * Moves the launch token out of this process's environment and builds the variables that carry one
 * to a started program.
 */
#include "platform/launch_token.hpp"

#include <cstdlib>

namespace platform {
namespace {

std::string take(const char* name) {
    const char* value = std::getenv(name);
    // Copied before unsetenv, which may invalidate value; unset and empty variables both give "".
    std::string taken = value ? value : "";
    ::unsetenv(name);
    return taken;
}

}  // namespace

LaunchToken take_launch_token() {
    LaunchToken token;
    token.activation_token = take(kActivationTokenVariable);
    token.startup_id = take(kStartupIdVariable);
    return token;
}

std::vector<std::pair<std::string, std::string>> launch_environment(const std::string& id) {
    if (id.empty()) return {};
    return {{kActivationTokenVariable, id}, {kStartupIdVariable, id}};
}

}  // namespace platform
