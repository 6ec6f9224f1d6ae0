#pragma once
// Files and folders that are the user's alone, whatever the umask: folders 0700, files 0600. One that exists
// already is narrowed to that mode too, its content kept, so a file made before the shell cared stops being
// readable by other local users.
#include <filesystem>

#include "os/fd.hpp"
#include "util/result.hpp"

namespace os {

// Creates `dir` and every missing parent with mode 0700. An existing `dir` is fine (made 0700 when it is
// ours); one that is not a folder is an error.
util::Result<> make_private_dirs(const std::filesystem::path& dir);

// Opens `file` with `flags` (O_CREAT and O_CLOEXEC added), creating it 0600. An existing regular file of ours
// is made 0600.
util::Result<Fd> open_private(const std::filesystem::path& file, int flags);

// Narrows an open regular file of ours to 0600; anything else is left alone. Failures are ignored: the file
// still works, and the folder around it is private.
void make_private(const Fd& file);

}  // namespace os
