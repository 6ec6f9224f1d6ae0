#include "os/child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/fd.hpp"

namespace os {

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      group_(std::exchange(other.group_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reap_if_running();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        group_ = std::exchange(other.group_, false);
    }
    return *this;
}

Child::~Child() {
    reap_if_running();
}

void Child::reap_if_running() noexcept {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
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
        const char* abbrev = ::sigabbrev_np(sig);
        std::string text = "signal: " + std::to_string(sig);
        if (abbrev) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace os
