/*
 * Follows one child process until its wait status is collected, and kills it if its owner lets go
 * earlier. status_ is the pivot: once it is set the pid has been reaped, so try_wait and wait
 * answer from it and kill does nothing. wait_until repeats try_wait, sleeping on the pidfd or by
 * interval in between. There is no lock, so calls that may change one Child must not overlap
 * across threads.
 */
#include "os/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "os/fd.hpp"

namespace os {

// The source is left with pid -1, so its destructor does not kill the child that now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::move(other.exit_)),
      status_(std::exchange(other.status_, std::nullopt)),
      group_(std::exchange(other.group_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped first; overwriting its pid would leave it
        // running with nobody to wait for it.
        reap_if_running();
        pid_ = std::exchange(other.pid_, -1);
        exit_ = std::move(other.exit_);
        status_ = std::exchange(other.status_, std::nullopt);
        group_ = std::exchange(other.group_, false);
    }
    return *this;
}

Child::~Child() {
    reap_if_running();
}

void Child::reap_if_running() noexcept {
    // A moved-from Child holds -1, which waitpid reads as any child and kill as every process it
    // may signal.
    if (pid_ <= 0 || status_) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // Zero means still running. SIGKILL cannot be caught, so the blocking wait below follows it.
    if (r == 0) {
        ::kill(group_ ? -pid_ : pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Members the leader left behind go too.
    if (group_ && r >= 0) ::kill(-pid_, SIGKILL);
    status_ = status;
}

util::Result<std::optional<int>> Child::try_wait() {
    // A reaped pid cannot be waited for again, so repeated calls answer the stored status.
    if (status_) return status_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r < 0) return util::fail(error_text(errno));
    if (r == 0) return std::optional<int>();
    status_ = status;
    return status_;
}

util::Result<int> Child::wait() {
    if (status_) return *status_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return util::fail(error_text(errno));
    status_ = status;
    return status;
}

util::Result<std::optional<int>> Child::wait_until(std::chrono::steady_clock::time_point deadline,
                                                   std::chrono::milliseconds interval) {
    // After one wake of the pidfd (or a failed poll) the looks go by the interval: a pidfd readable for a
    // child still running would otherwise wake the poll for ever.
    bool by_exit = static_cast<bool>(exit_);
    for (;;) {
        // The look comes before the time check, so a child that has ended is reported even when
        // the deadline has already passed.
        auto status = try_wait();
        if (!status || *status) return status;
        // Rounded up: 0.4 ms left becomes 1, not a zero timeout that ends the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::optional<int>();
        if (by_exit) {
            pollfd ended{exit_.get(), POLLIN, 0};
            const int n = ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (n == 0 || (n < 0 && errno == EINTR)) continue;
            by_exit = false;
            if (n > 0) continue;  // the next look reaps it
        }
        // With 30 ms left and an interval of 100 this sleeps 30, so the deadline is not overslept.
        std::this_thread::sleep_for(std::min(left, interval));
    }
}

// The copy is numbered 3 or higher, clear of the standard streams, and the caller closes it
// independently of this Child.
Fd Child::watch_exit() const {
    return exit_ ? Fd(::fcntl(exit_.get(), F_DUPFD_CLOEXEC, 3)) : Fd();
}

util::Result<> Child::kill(int signal) {
    if (status_) return {};  // reaped: the pid may belong to someone else by now
    if (::kill(pid_, signal) != 0) return util::fail(error_text(errno));
    return {};
}

util::Result<> Child::kill_group(int signal) {
    if (::kill(-pid_, signal) != 0) return util::fail(error_text(errno));
    return {};
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // Null for a signal without an abbreviation; the number then stands alone.
        const char* abbrev = ::sigabbrev_np(sig);
        std::string text = "signal: " + std::to_string(sig);
        if (abbrev) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace os
