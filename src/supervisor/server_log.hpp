#pragma once
// quor-mirel.log: rotation before a start, and the tail the status page shows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "os/fd.hpp"

namespace server_log {

inline constexpr std::uintmax_t kRotateAbove = 5 * 1024 * 1024;

// Renames the log to "<log>.1" when it is larger than 5 MiB; a failed rename is ignored.
void rotate(const std::filesystem::path& log);
// Opens for appending, close-on-exec; the log is the user's alone (0600, or only the owner's bits of one from
// before). Only a regular file is written: anything else in its place (a link, a FIFO) is replaced by a fresh
// file, with a line in the desktop log of `data_dir`.
util::Result<os::Fd> open_append(const std::filesystem::path& log, const std::filesystem::path& data_dir);

// The end of the file (at most `max_bytes`), or nothing when it cannot be read.
std::optional<std::string> read_end(const std::filesystem::path& log, std::size_t max_bytes = 64 * 1024);
// The last 20 lines joined with "\n", terminal escape sequences removed, at most the last 2000 characters;
// bytes that are not UTF-8 become U+FFFD, so one bad byte cannot cost the page the whole text.
std::string tail_of(std::string_view text);
// tail_of the log's end, or nothing when it cannot be read.
std::optional<std::string> read_tail(const std::filesystem::path& log);
// "{detail}\n\n{marker}\n{tail}" with a tail, else `detail`.
std::string append_tail(i18n::Lang lang, std::string detail, const std::optional<std::string>& tail);
// append_tail of read_tail.
std::string with_log_tail(const std::filesystem::path& log, i18n::Lang lang, std::string detail);

}  // namespace server_log
