/*
 * Resolves the three directories through one helper, which reads the environment afresh on each
 * call and neither creates the directory nor checks that it exists.
 */
#include "settings/xdg.hpp"

#include <cstdlib>

namespace xdg {
namespace {

util::Result<std::filesystem::path> base(const char* variable, const char* fallback) {
    // A relative value is invalid by the rules and is ignored.
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    // Reached only when the variable is unset, empty or relative, so an absolute XDG value works
    // even without HOME.
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return util::fail(std::string("HOME is not set to an absolute path"));
    return std::filesystem::path(home) / fallback;
}

}  // namespace

util::Result<std::filesystem::path> data_home() {
    return base("XDG_DATA_HOME", ".local/share");
}
util::Result<std::filesystem::path> config_home() {
    return base("XDG_CONFIG_HOME", ".config");
}
util::Result<std::filesystem::path> cache_home() {
    return base("XDG_CACHE_HOME", ".cache");
}

}  // namespace xdg
