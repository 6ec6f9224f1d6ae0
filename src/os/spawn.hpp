#pragma once
// Starting programs with posix_spawn: the shell is multi-threaded, so it never forks.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "os/child.hpp"
#include "os/fd.hpp"

namespace os {

struct SpawnOptions {
    std::filesystem::path program;  // run as given; no search path unless `search_path` is set
    std::vector<std::string> args;  // after argv[0], which is the program text
    bool search_path = false;
    bool new_session = false;  // the child leads a new session and process group
    bool pipe_stdin = false;   // else inherited
    bool pipe_stdout = false;  // else inherited
    int stderr_fd = -1;        // duplicated onto the child's stderr; -1 inherits
    // The shell's environment is passed on, without these variables and with `env_set` on top.
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env_set;
};

struct Spawned {
    Child child;
    Fd stdin_write;  // valid when pipe_stdin
    Fd stdout_read;  // valid when pipe_stdout
};

// Why a start failed: the errno (ENOENT, EACCES, ...) classifies it, the text words it.
struct SpawnError {
    int err = 0;
    std::string text;
};

// The child gets exactly descriptors 0, 1 and 2, whatever the shell opened or inherited (libraries open files
// without close-on-exec), no blocked signal and every signal at its default disposition.
std::expected<Spawned, SpawnError> spawn(const SpawnOptions& options);

}  // namespace os
