/*
 * Turns signals and the end of standard input into an exit status that one thread can wait for.
 * The constructor blocks the signals and opens a descriptor that delivers them, and wait polls it
 * together with standard input until one gives a reason to exit or the deadline passes.
 */
#include "exit_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output.hpp"

namespace companion {

ExitWatch::ExitWatch(const Settings& settings)
    : watch_stdin_(settings.exit_on_stdin_eof), ignore_stdin_eof_(settings.ignore_stdin_eof) {
    ::signal(SIGPIPE, SIG_IGN);
    if (settings.ignore_sigterm) ::signal(SIGTERM, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    // An ignored SIGTERM must also stay out of the set: Linux keeps a blocked signal pending even
    // when it is ignored, so the descriptor would still report it.
    if (!settings.ignore_sigterm) sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signal_fd_ < 0) diagnose(std::string("signalfd failed: ") + std::strerror(errno));
}

ExitWatch::~ExitWatch() {
    if (signal_fd_ >= 0) ::close(signal_fd_);
}

std::optional<int> ExitWatch::wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            // Rounding up keeps a remainder such as 0.3 ms from becoming 0 and ending the wait
            // early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        // poll skips negative descriptors, which is how standard input is left out.
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {watch_stdin_ ? STDIN_FILENO : -1, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            diagnose(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                diagnose(std::string("received SIG") + ::sigabbrev_np(static_cast<int>(info.ssi_signo)) +
                         ", exiting");
                return 0;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                if (!ignore_stdin_eof_) {
                    diagnose("standard input closed, exiting");
                    return 0;
                }
                diagnose("standard input closed, staying up as asked");
                // A closed input stays readable for ever, so polling it further would make this
                // loop spin.
                watch_stdin_ = false;
            }
        }
    }
}

}  // namespace companion
