/*
 * Produces faults on demand: odd output, late event lines, a long-lived child process and an
 * abruptly reset connection. The delayed work and the reaping of the child run on detached
 * threads, so the calls return without waiting for them and the threads end with the process at
 * the latest.
 */
#include "faults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "output.hpp"

extern char** environ;

namespace companion {

// A kind that matches none of the names is skipped silently, and a repeated kind is written again.
void write_noise(const std::vector<std::string>& kinds) {
    for (const auto& kind : kinds) {
        if (kind == "garbage") {
            // Lines that look a little like events but are none.
            emit_line("starting the development companion");
            emit_line("quor-mirel:");
            emit_line("quor-mirel:listening addr=127.0.0.1:1");
            emit_line("quor-mirel: hello-world files=7 addr");
            emit_line("  quor-mirel: listening addr=127.0.0.1:1");
            emit_line("listening addr=127.0.0.1:1");
            emit_line("\t=\t==");
        } else if (kind == "invalid-utf8") {
            write_stdout("bytes \xff\xfe are not UTF-8\n");
        } else if (kind == "long-line") {
            // 204,800 bytes without a line break; the newline follows in a write of its own.
            write_stdout(std::string(200 * 1024, 'x'));
            write_stdout("\n");
        } else if (kind == "long-utf8-line") {
            // One ASCII byte first, so every 64 KiB boundary falls inside a two-byte character.
            std::string line = "x";
            // Characters start at odd offsets, so the boundary at 65,536 falls on the second byte
            // of the one that starts at 65,535.
            for (int i = 0; i < 100 * 1024; ++i)
                line += "\xC3\xA9";
            write_stdout(line + "\n");
        } else if (kind == "stderr-invalid-utf8") {
            diagnose("bytes \xff\xfe are not UTF-8");
        }
    }
}

// The thread copies both values, since it outlives this call and the caller's strings may be gone
// when it wakes.
void announce_late(std::uint64_t ms, const std::optional<std::string>& addr) {
    std::thread([ms, addr] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        emit_line(addr ? "quor-mirel: listening addr=" + *addr : std::string("quor-mirel: listening"));
    }).detach();
}

void report_late_bind_failure(std::uint64_t ms, const std::string& host) {
    std::thread([ms, host] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        emit_line("quor-mirel: bind-failed addr=" + host + ":9 kind=in-use");
    }).detach();
}

void start_grandchild(bool holds_output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With holds_output descriptor 1 gets no action, so the child inherits it.
    for (int fd : {0, 1, 2})
        if (fd != 1 || !holds_output)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char program[] = "sleep";
    char seconds[] = "1000";
    char* argv[] = {program, seconds, nullptr};
    // Our blocked or ignored SIGTERM must not pass on: the grandchild dies of the shell's SIGTERM to the
    // group.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The mask and the default set below take effect only because these flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno.
    int rc = ::posix_spawnp(&pid, program, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        diagnose(std::string("cannot start the grandchild: ") + std::strerror(rc));
        return;
    }
    emit_line("quor-mirel: grandchild pid=" + std::to_string(pid));
    // Without this wait an ended child would remain a zombie while the companion runs.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Finds the connection by trying every open descriptor of the process, and does nothing if none
// has that peer port.
void reset_connection(int remote_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    // The numbers are collected first, so the listing is finished and closed before any descriptor
    // is changed.
    std::vector<int> fds;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
    ::closedir(dir);
    for (int fd : fds) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // getpeername fails for files, pipes and listening sockets, which rules them out here.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != remote_port)
            continue;
        // Lingering for no time turns the close into a reset; dup2 closes the connection in place.
        linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        // The spare takes over the same number in one step, so no other thread can be handed that
        // number in between.
        int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (spare < 0) return;
        ::dup2(spare, fd);
        ::close(spare);
        return;
    }
}

}  // namespace companion
