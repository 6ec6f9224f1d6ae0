#include "supervisor/signals.hpp"

#include <unistd.h>
#include <csignal>

std::atomic<pid_t> CHILD_PID{0};
std::atomic<pid_t> STOPPING_PID{0};

static_assert(std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch a lock-free atomic");

namespace {

// Only async-signal-safe calls: no locks, no allocation, no stdio.
extern "C" void on_terminate(int) {
    // A server that ignores SIGTERM may be in the middle of its stop: it goes too.
    for (const pid_t pid : {CHILD_PID.load(), STOPPING_PID.load()})
        if (pid > 0) ::kill(-pid, SIGKILL);
    ::_exit(0);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
