#pragma once
// What /proc says about processes: each one's name, state and parent.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct ProcessStat {
    pid_t pid = 0;
    std::string name;  // the command name, as the kernel keeps it (at most 15 bytes)
    char state = '?';  // 'R', 'S', ...; 'Z' for one that ended and was not reaped yet
    pid_t ppid = 0;
    bool ended() const { return state == 'Z'; }
};

// A /proc file as it is now: empty when the process is gone or exec'ing.
std::string read_proc_file(const std::filesystem::path& path);
// One process as /proc/<pid>/stat shows it now; nothing once it is gone.
std::optional<ProcessStat> read_stat(pid_t pid);
// Every process; one that goes while /proc is read is left out.
std::vector<ProcessStat> processes();
// The direct children of `parent`, running or not yet reaped.
std::vector<ProcessStat> children_of(pid_t parent);

}  // namespace os
