#pragma once
// Processes a test starts: each leads its own process group, and the group is killed and the leader reaped
// when the handle goes. Also short tool runs with captured output, and a look at /proc for what is still
// running.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// An environment as name -> value; nullopt removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The test's own environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(const EnvChanges& changes);

struct Redirect {
    std::optional<std::filesystem::path> stdout_path;  // absent: /dev/null
    std::optional<std::filesystem::path> stderr_path;  // absent: /dev/null
    int pass_fd = -1;                                  // handed to the child as descriptor 3
};

class Process {
  public:
    // argv[0] is looked up in PATH when it has no slash. Throws when the program cannot be started.
    Process(std::vector<std::string> argv, std::vector<std::string> env, const Redirect& redirect = {});
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // The exit code (or 128 + signal) once it ended within `timeout`; nullopt while it runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    // Both do nothing once the process has been reaped.
    void signal(int sig) const;
    void signal_group(int sig) const;
    // SIGTERM to the group, SIGKILL to the group after `grace` (or at once when the leader is gone), then the
    // leader is reaped. Does nothing once the process has been reaped.
    void stop(std::chrono::milliseconds grace = 2s);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct ToolResult {
    int status = -1;  // exit code, 128 + signal, or -1 when it could not run or overran its time
    std::string out;
};

// Runs a short command with `env`, captures its standard output, and kills it after `timeout`.
ToolResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::milliseconds timeout = 10s);

// Live (non-zombie) processes whose environment holds NAME=value, optionally only those whose command name
// (/proc/<pid>/comm, at most 15 bytes) is `comm`.
std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value,
                                      const std::optional<std::string>& comm = std::nullopt);
// Live (non-zombie) children of `parent` whose command name is `comm`.
std::vector<pid_t> live_children(pid_t parent, const std::string& comm);
// The environment of a running process, NAME -> value.
std::map<std::string, std::string> environment_of(pid_t pid);
// Running, that is: a zombie waiting for its reaper counts as gone.
bool process_alive(pid_t pid);
// Waits up to `timeout` for the process to be gone; answers whether it is.
bool wait_gone(pid_t pid, std::chrono::milliseconds timeout = 3s);
// Whether the kernel gives pidfds here (not before Linux 5.3, nor in a sandbox that forbids them).
bool system_has_pidfds();

// Polls `done` every `step` until it holds or `timeout` passes; answers the last result.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step = 50ms);

}  // namespace testing_support

#include <thread>

template <class F>
bool testing_support::eventually(F&& done, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}
