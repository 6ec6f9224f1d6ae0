#include "supervisor/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

std::atomic<pid_t> CHILD_PID{0};
std::atomic<pid_t> STOPPING_PID{0};

static_assert(std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch a lock-free atomic");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

namespace {

std::atomic<int> SIGNALS{0};  // termination signals seen
// The self-pipe: the handler writes the signal's number, `wait_for_termination` reads it.
int WAKE_READ = -1;
int WAKE_WRITE = -1;

// Only async-signal-safe calls: no locks, no allocation, no stdio.
extern "C" void on_terminate(int signal) {
    const int saved = errno;
    if (SIGNALS.fetch_add(1) > 0 || WAKE_WRITE < 0) {
        // Asked again (or nobody could be woken): nobody waits any longer.
        kill_server_groups();
        ::_exit(0);
    }
    // A stop already under way has had its chance: its server goes at once.
    if (const pid_t stopping = STOPPING_PID.load(); stopping > 0) ::kill(-stopping, SIGKILL);
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(WAKE_WRITE, &number, 1);
    errno = saved;
}

}  // namespace

void kill_server_groups() {
    // A server that ignores SIGTERM may be in the middle of its stop: it goes too.
    for (const pid_t pid : {CHILD_PID.load(), STOPPING_PID.load()})
        if (pid > 0) ::kill(-pid, SIGKILL);
}

void install_signal_handlers() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        WAKE_READ = fds[0];
        WAKE_WRITE = fds[1];
        // The handler must never block; one byte always fits anyway.
        ::fcntl(WAKE_WRITE, F_SETFL, ::fcntl(WAKE_WRITE, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

std::optional<int> wait_for_termination(int stop) {
    // Without the pipe the handler itself ends the shell; only `stop` can come here.
    pollfd fds[2] = {{stop, POLLIN, 0}, {WAKE_READ, POLLIN, 0}};
    const nfds_t count = WAKE_READ >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            unsigned char number = 0;
            const ssize_t n = ::read(WAKE_READ, &number, 1);
            if (n == 1) return number;
            if (n < 0 && errno != EINTR) return std::nullopt;
        }
        if (fds[0].revents != 0) return std::nullopt;
    }
}
