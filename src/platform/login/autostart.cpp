/*
 * Tells whether the program's autostart entry is in force, and removes it. Both operations find
 * the file through entry_path and go to the disk on each call, so changes made by other programs
 * are seen. An absent entry counts as disabled, while an unresolved path or a failed read comes
 * back as an error.
 */
#include "platform/login/autostart.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "os/fd.hpp"
#include "platform/manifest.hpp"
#include "settings/xdg.hpp"

namespace platform::login {
namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Hidden=true in the [Desktop Entry] group means the user or the desktop turned the entry off.
bool hidden(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    bool in_entry = false;
    while (std::getline(in, raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group's header ends the entry, so a Hidden key below it is not considered.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The first Hidden key decides, and case matters: "Hidden = true" gives true,
        // "Hidden=True" gives false.
        if (trim(line.substr(0, eq)) == "Hidden") return trim(line.substr(eq + 1)) == "true";
    }
    return false;
}

}  // namespace

util::Result<std::filesystem::path> Autostart::entry_path() const {
    const std::string file = std::string(manifest::kProductName) + ".desktop";
    // An explicit dir_ is used as it is, with no "autostart" below it.
    if (dir_) return *dir_ / file;
    auto config = xdg::config_home();
    if (!config) return util::fail(config.error());
    return *config / "autostart" / file;
}

util::Result<bool> Autostart::is_enabled() {
    auto path = entry_path();
    if (!path) return util::fail(path.error());
    std::error_code ec;
    const auto st = std::filesystem::status(*path, ec);
    // Must precede the ec test: status may set ec for a missing file too, which would turn
    // "disabled" into an error.
    if (st.type() == std::filesystem::file_type::not_found) return false;
    if (ec) return util::fail(ec.message());
    if (st.type() != std::filesystem::file_type::regular)
        return util::fail(path->string() + " is not a regular file");
    std::ifstream in(*path, std::ios::binary);
    if (!in) return util::fail(os::error_text(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return util::fail(std::string("cannot read ") + path->string());
    return !hidden(text.str());
}

util::Result<> Autostart::disable() {
    auto path = entry_path();
    if (!path) return util::fail(path.error());
    std::error_code ec;
    // Removing an absent file leaves ec clear, so disabling twice succeeds.
    std::filesystem::remove(*path, ec);
    if (ec) return util::fail(ec.message());
    return {};
}

}  // namespace platform::login
