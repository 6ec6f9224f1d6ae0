#pragma once
// desktop.toml: the one user-editable setting, the server's loopback port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

// The port when desktop.toml names none.
inline constexpr std::uint16_t DEFAULT_PORT = 30151;

enum class PrefsLoadOutcome { Loaded, Missing, NoPort, Invalid };

struct PrefsFile;

struct Prefs {
    std::optional<std::uint16_t> port;

    // Never fails: every problem with the file is an outcome. Anything but a regular file of at most 64 KiB
    // of UTF-8 is unreadable (Missing); such a file that could be read all the same is kept to be set aside.
    // A file that is read is made private (only the owner's bits stay). desktop.toml
    // may be a symbolic link of the user's (a dotfile manager keeps it so) to a regular file of theirs of at
    // most 64 KiB: it is read through, its mode left alone; a link to anything else is Missing and unusable.
    static PrefsFile read(const std::filesystem::path& data_dir);
    // The port and the outcome of `read`.
    static std::pair<Prefs, PrefsLoadOutcome> load(const std::filesystem::path& data_dir);
    // Replaces desktop.toml atomically (temporary file, fsync, rename, directory fsync; a failed directory
    // fsync after the rename is a desktop.log line, the save has landed); through the user's
    // link, the file it leads to is replaced and the link stays. With `set_aside`, those bytes are kept as
    // desktop.toml.invalid first (0600, replacing an older one), and nothing is replaced unless they are. A
    // file the user made read-only is never replaced. Messages in Simplified Chinese.
    static util::Result<> save(const Prefs& prefs, const std::filesystem::path& data_dir,
                               std::optional<std::string_view> set_aside = std::nullopt);
};

// What reading desktop.toml found.
struct PrefsFile {
    Prefs prefs;
    PrefsLoadOutcome outcome = PrefsLoadOutcome::Missing;
    // The file was read but cannot be used (NoPort, Invalid, over 64 KiB, not UTF-8): a rewrite sets
    // `content`, the bytes read, aside first.
    bool set_aside = false;
    std::string content;
    // Why the file gives no port (the parse error, the bad port, its size, its encoding), or why a link was
    // not read through; Simplified Chinese, for the shell log.
    std::string reason;
    // A regular file too large to be set aside: it stays as the user left it, and the start goes on with the
    // defaults.
    bool left_alone = false;
    // desktop.toml is a link that leads to nothing the shell may read: it stays as the user left it, and the
    // start goes on with the defaults.
    bool unusable_link = false;
};

// desktop.toml.invalid in `data_dir`: where an unusable desktop.toml is set aside before it is rewritten.
std::filesystem::path invalid_prefs_path(const std::filesystem::path& data_dir);
