#pragma once
// Where the shell's files live, which port the server gets, and where the server executable is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "platform/app.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

struct AppConfig {
    std::filesystem::path data_dir;  // exists once resolved
    std::uint16_t port = DEFAULT_PORT;

    // The data directory from the platform, created with its parents; the port from the preferences (0 or
    // none: DEFAULT_PORT). Messages in `lang`.
    static util::Result<AppConfig> resolve(platform::App& app, const Prefs& prefs, i18n::Lang lang);
    // The same with the data directory given (what `resolve` does after asking the platform).
    static util::Result<AppConfig> resolve_in(const util::Result<std::filesystem::path>& data_dir,
                                              const Prefs& prefs, i18n::Lang lang);
};

// The server executable next to the running executable, else in the resource directory; otherwise the message
// listing every candidate tried, in `lang`.
util::Result<std::filesystem::path> locate_quor_mirel(
    const std::optional<std::filesystem::path>& resource_dir, i18n::Lang lang);
// The same with the running executable's path given (absent: unknown).
util::Result<std::filesystem::path> locate_quor_mirel_from(
    const std::optional<std::filesystem::path>& exe_path,
    const std::optional<std::filesystem::path>& resource_dir, i18n::Lang lang);

// Looks for each name in `dir`; `tried` (display texts) and `seen` (paths) are shared by the calls of one
// search, so a directory given twice is tried once.
std::optional<std::filesystem::path> find_in(const std::filesystem::path& dir,
                                             std::span<const std::string_view> names,
                                             std::vector<std::string>& tried,
                                             std::vector<std::filesystem::path>& seen);
