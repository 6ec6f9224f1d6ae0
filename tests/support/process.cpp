/*
 * Spawns children in process groups of their own, reaps them, and queries the process table
 * through /proc. A Process holds pid_ for the child and status_ once that child has been reaped;
 * waiting and signalling check status_ first, because after reaping the kernel may give the number
 * to a stranger. Reaping happens in wait_exit or in stop, which the destructor calls. run_tool
 * keeps no such state: it spawns, drains a pipe until end of stream or deadline, then kills if
 * needed and reaps. The queries are snapshots, so a process they report may already be gone when
 * the caller looks.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "os/proc.hpp"

extern char** environ;

namespace testing_support {
namespace {

// Folds a wait status into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 137.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The pointers lead into `texts`, so the caller must keep that vector alive and unchanged until
// the spawn call has returned. The closing null is how the spawn call finds the end of the array.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Every process that is not a zombie.
template <class F>
void for_each_live_process(F&& visit) {
    for (const auto& process : os::processes())
        if (!process.ended()) visit(process.pid, process);
}

// The "NAME=value" entries of a process's environment.
std::vector<std::string> environ_entries(pid_t pid) {
    std::vector<std::string> out;
    const std::string env = os::read_proc_file("/proc/" + std::to_string(pid) + "/environ");
    // For "A=1\0B=2\0" the entries start at 0 and 4, then `at` becomes 8, the size, and the loop
    // ends. An empty text yields no entries.
    for (std::size_t at = 0; at < env.size();) {
        auto end = env.find('\0', at);
        // A last entry without its terminator still counts; `at` then lands one past the size,
        // which also ends the loop.
        if (end == std::string::npos) end = env.size();
        out.push_back(env.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

// With A=1 and B=2 inherited, and changes that remove A and set C to 3, the result is B=2, C=3.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Every variable named in `changes` is dropped here, whether removed or replaced, so the
        // second loop cannot create a duplicate name.
        if (!changes.contains(name)) out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// argv and env are taken by value because c_strings needs writable strings that outlive the spawn
// call.
Process::Process(std::vector<std::string> argv, std::vector<std::string> env, const Redirect& redirect) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);

    const std::string out = redirect.stdout_path ? redirect.stdout_path->string() : "/dev/null";
    const std::string err = redirect.stderr_path ? redirect.stderr_path->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Moved out of the way first: a dup2 onto the same number would keep its close-on-exec flag.
    int passed = -1;
    if (redirect.pass_fd >= 0) {
        // Starting at 10 keeps the copy clear of 0 to 3, which the child's file actions overwrite.
        // If pass_fd is already 3, dup2 from the copy yields a 3 without the close-on-exec flag,
        // and the copy itself vanishes at exec.
        passed = ::fcntl(redirect.pass_fd, F_DUPFD_CLOEXEC, 10);
        if (passed >= 0) posix_spawn_file_actions_adddup2(&fa, passed, 3);
    }

    // Blocked and ignored signals survive exec, so without the mask and default settings the child
    // could inherit a state in which SIGTERM does nothing.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means the child's own pid becomes its group id, which is what lets signal_group
    // address the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    auto args = c_strings(argv);
    auto envp = c_strings(env);
    const int rc = ::posix_spawnp(&pid_, argv.at(0).c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (passed >= 0) ::close(passed);
    // posix_spawnp returns the error number instead of setting errno. The cleanup stands before
    // the throw because no destructor runs for an object whose constructor fails.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// The source is left with pid_ -1, which makes its destructor's stop return at once, so just one
// handle kills and reaps the child.
Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

Process::~Process() {
    // Can block for up to the one-second grace period, and then until the killed leader has been
    // reaped.
    stop(1s);
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    // A child can be reaped once only, so later calls answer from the stored status.
    if (status_ || pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = exit_code(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Checked after the probe, so a timeout of 0 still asks the kernel once; running() relies
        // on that.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// Not a pure query: if the child has ended, this call reaps it and stores its status.
bool Process::running() {
    return pid_ > 0 && !wait_exit(0ms);
}

void Process::signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void Process::signal_group(int sig) const {
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

void Process::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    signal_group(SIGTERM);
    // Watched without reaping: while the leader is unreaped its id cannot be reused, so the group kill below
    // reaches only what we started.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        // Zeroed because waitid also returns 0 when nothing has ended yet; only a filled-in si_pid
        // tells the two apart.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid_) || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    // Sent even when the leader has already exited, since other members of its group may still be
    // running.
    signal_group(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = exit_code(status);
}

// An empty argv, a failed pipe or a failed spawn gives the default result: status -1 and no
// output.
ToolResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::milliseconds timeout) {
    // Close-on-exec drops both pipe ends in the child, leaving it the copy made on its standard
    // output.
    int fds[2];
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return {};
    ToolResult result;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> a = argv, e = env;
    auto args = c_strings(a);
    auto envp = c_strings(e);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, a[0].c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool overran = false;
    // The parent has closed its own write end, so read reports end of stream once the tool and
    // whatever inherited its output have closed theirs.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds, so 0.4 ms left already counts as
        // overrun.
        if (left.count() <= 0) {
            overran = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // Only a poll result of 0 is a timeout; an error ends the reading without marking the run
        // as overrun.
        if (n <= 0) {
            overran = n == 0;
            break;
        }
        char buf[4096];
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // The kill reaches the tool's whole group and comes before the wait, which would otherwise
    // last as long as the tool does.
    if (overran) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // On overrun the status is -1 whatever the tool returned, but output read before the deadline
    // is kept.
    result.status = overran ? -1 : exit_code(status);
    return result;
}

std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value,
                                      const std::optional<std::string>& comm) {
    std::vector<pid_t> found;
    const std::string wanted = name + "=" + value;
    for_each_live_process([&](pid_t pid, const os::ProcessStat& stat) {
        // The name is compared first, which spares reading the environment of processes that
        // cannot match.
        if (comm && stat.name != *comm) return;
        const auto entries = environ_entries(pid);
        // Whole entries are compared, so looking for A=1 does not find A=10.
        if (std::find(entries.begin(), entries.end(), wanted) != entries.end()) found.push_back(pid);
    });
    return found;
}

std::vector<pid_t> live_children(pid_t parent, const std::string& comm) {
    std::vector<pid_t> found;
    for_each_live_process([&](pid_t pid, const os::ProcessStat& stat) {
        if (stat.ppid == parent && stat.name == comm) found.push_back(pid);
    });
    return found;
}

// Splits at the first '=', so "A=b=c" becomes A -> "b=c". For a repeated name the first entry
// wins, and entries without '=' are left out.
std::map<std::string, std::string> environment_of(pid_t pid) {
    std::map<std::string, std::string> out;
    for (const auto& entry : environ_entries(pid))
        if (const auto eq = entry.find('='); eq != std::string::npos)
            out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    return out;
}

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    const auto stat = os::read_stat(pid);
    return stat && !stat->ended();
}

bool system_has_pidfds() {
    // Asks about the calling process, which surely exists, so a failure speaks of the system and
    // not of the pid.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_alive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Looks once more after the loop, so a process that ends during the last sleep counts as gone.
    return !process_alive(pid);
}

}  // namespace testing_support
