#pragma once
// desktop.toml: the one user-editable setting, the server's loopback port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "util/result.hpp"

// The port when desktop.toml names none.
inline constexpr std::uint16_t DEFAULT_PORT = 30151;

enum class PrefsLoadOutcome { Loaded, Missing, NoPort, Invalid };

struct Prefs {
    std::optional<std::uint16_t> port;

    // Never fails: every problem with the file is an outcome that asks for a rewrite. Anything but a regular
    // file of at most 64 KiB is unreadable (Missing). A file that is read is made the user's alone (0600).
    static std::pair<Prefs, PrefsLoadOutcome> load(const std::filesystem::path& data_dir);
    // Replaces desktop.toml atomically (temporary file, fsync, rename, directory fsync). Messages in
    // Simplified Chinese.
    static util::Result<> save(const Prefs& prefs, const std::filesystem::path& data_dir);
};
