#include "os/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

extern char** environ;

namespace os {
namespace {

// A descriptor of the process, close-on-exec, or -1 where the kernel has none to give (before Linux 5.3, or
// a sandbox that forbids the call). The system call itself: glibc 2.36's <sys/pidfd.h> cannot be included
// from C++.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attr;
    Attributes() { posix_spawnattr_init(&attr); }
    ~Attributes() { posix_spawnattr_destroy(&attr); }
};

std::unexpected<SpawnError> spawn_error(int err) {
    return std::unexpected(SpawnError{err, error_text(err)});
}

// Every signal. sigfillset leaves out the two the C library keeps for itself (SIGCANCEL and SIGSETXID, just
// below SIGRTMIN), and posix_spawn then sets those to "ignored" in the child, which keeps that across exec;
// sigaddset refuses them, so their bits are set directly.
sigset_t every_signal() {
    sigset_t set;
    sigfillset(&set);
    auto* words = reinterpret_cast<unsigned long*>(&set);
    constexpr int kBits = 8 * sizeof(unsigned long);
    static_assert(sizeof(sigset_t) % sizeof(unsigned long) == 0);
    for (int sig = 1; sig < SIGRTMIN; ++sig)
        if (sigismember(&set, sig) != 1) words[(sig - 1) / kBits] |= 1ul << ((sig - 1) % kBits);
    return set;
}

bool named(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

std::expected<Spawned, SpawnError> spawn(const SpawnOptions& options) {
    Pipe in, out;
    auto open_pipe = [](Pipe& p) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        p.read.reset(fds[0]);
        p.write.reset(fds[1]);
        return 0;
    };
    if (options.pipe_stdin)
        if (int err = open_pipe(in)) return spawn_error(err);
    if (options.pipe_stdout)
        if (int err = open_pipe(out)) return spawn_error(err);

    FileActions fa;
    // dup2 onto 0/1/2 clears close-on-exec for the child's copy only.
    if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&fa.actions, in.read.get(), STDIN_FILENO);
    if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&fa.actions, out.write.get(), STDOUT_FILENO);
    if (options.stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa.actions, options.stderr_fd, STDERR_FILENO);
    // After the dup2s, which may read from descriptors above 2.
    if (int err = posix_spawn_file_actions_addclosefrom_np(&fa.actions, STDERR_FILENO + 1))
        return spawn_error(err);

    // The child starts with no blocked signals and default dispositions, whatever threads of ours did.
    Attributes at;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&at.attr, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&at.attr, &none);
    const sigset_t defaults = every_signal();
    posix_spawnattr_setsigdefault(&at.attr, &defaults);

    std::string program = options.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = options.args;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    char** envp = environ;
    std::vector<char*> kept;
    std::vector<std::string> added;
    if (!options.env_remove.empty() || !options.env_set.empty()) {
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            bool drop = false;
            for (const auto& name : options.env_remove)
                drop = drop || named(entry, name);
            for (const auto& [name, value] : options.env_set)
                drop = drop || named(entry, name);
            if (!drop) kept.push_back(*e);
        }
        for (const auto& [name, value] : options.env_set)
            added.push_back(name + "=" + value);
        for (auto& entry : added)
            kept.push_back(entry.data());
        kept.push_back(nullptr);
        envp = kept.data();
    }

    pid_t pid = -1;
    int rc = options.search_path
                 ? ::posix_spawnp(&pid, program.c_str(), &fa.actions, &at.attr, argv.data(), envp)
                 : ::posix_spawn(&pid, program.c_str(), &fa.actions, &at.attr, argv.data(), envp);
    if (rc != 0) return spawn_error(rc);
    // Its end is an event to poll for; where the system has no pidfds, Child looks for it instead.
    return Spawned{Child(pid, Fd(open_pidfd(pid))), std::move(in.write), std::move(out.read)};
}

}  // namespace os
