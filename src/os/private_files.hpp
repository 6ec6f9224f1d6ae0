#pragma once
// Files and folders that are the user's alone, whatever the umask: new folders 0700, new files 0600. One that
// exists already loses the group's and others' bits, its content kept, so a file made before the shell cared
// stops being readable by other local users; the owner's bits stay as the user set them, so a folder or file
// made read-only stays read-only.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/fd.hpp"
#include "util/result.hpp"

namespace os {

// Creates `dir` and every missing parent with mode 0700. An existing `dir` is fine (made private when it is
// ours); one that is not a folder is an error.
util::Result<> make_private_dirs(const std::filesystem::path& dir);

// Opens `file` with `flags` (O_CREAT and O_CLOEXEC added), creating it 0600. An existing regular file of ours
// is made private.
util::Result<Fd> open_private(const std::filesystem::path& file, int flags);

// Takes the group's and others' bits from an open regular file of ours; anything else is left alone. Failures
// are ignored: the file still works, and the folder around it is private.
void make_private(const Fd& file);

// Creates `file` afresh (0600, or `mode`), writes `content` and makes it durable. A stale file goes first,
// and whatever is found in its place then (a symbolic link planted there) is never followed: the write would
// land in the file it points to. The message is the system's error text.
util::Result<> write_fresh_file(const std::filesystem::path& file, std::string_view content,
                                mode_t mode = 0600);

// The whole content of `file` when it is a regular file of at most `max_size` bytes; nothing otherwise. A
// symbolic link is not followed and a FIFO or device is not waited on. The file is made private.
std::optional<std::string> read_private_file(const std::filesystem::path& file, std::size_t max_size);

// The rest of an open file, or nothing after a read error or more than `max_size` bytes.
std::optional<std::string> read_to_end(const Fd& file, std::size_t max_size);

// Replaces `file` as a whole: a reader sees the old content or the new, never a part, also after a power
// loss. The content goes to a fresh "<file>.tmp" (0600, a link planted there is never written through), is
// made durable, renamed over `file`, and the folder is synced. The message is the system's error text.
util::Result<> replace_private_file(const std::filesystem::path& file, std::string_view content);

}  // namespace os

namespace os {

// An open file, and whether something that was not a regular file stood in its place and was replaced.
struct OpenedFile {
    Fd fd;
    bool replaced = false;
};

// Opens `file` with `flags` (O_CREAT and O_CLOEXEC added) the way the shell reads desktop.toml: only a
// regular file is used, a symbolic link is not followed and a FIFO or device is not waited on. Whatever else
// stands there (a link, a FIFO, a socket, a device) is removed and a fresh file made in its place, 0600, as
// open_private makes one; a folder is an error.
util::Result<OpenedFile> open_regular_private(const std::filesystem::path& file, int flags);

}  // namespace os
