#pragma once
// A started child process that is always waited for: dropping a running Child kills it (with its whole
// process group when it leads one) and reaps it.
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "os/fd.hpp"
#include "util/result.hpp"

namespace os {

class Child {
  public:
    explicit Child(pid_t pid) noexcept : pid_(pid) {}
    // With a descriptor of the process (a pidfd) that turns readable when it ends.
    Child(pid_t pid, Fd exit) noexcept : pid_(pid), exit_(std::move(exit)) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    // The child leads its own process group: a drop kills the whole group, not only the leader.
    void lead_group() noexcept { group_ = true; }
    // The raw wait status once the child has been reaped.
    std::optional<int> status() const noexcept { return status_; }

    // Non-blocking: the wait status when the child has ended, nullopt while it runs.
    util::Result<std::optional<int>> try_wait();
    // Blocks until the child ends; answers its wait status.
    util::Result<int> wait();
    // Waits until the child ends or `deadline` has passed: its wait status, or nullopt while it still runs
    // then. Without a pidfd (an old kernel, a sandbox that forbids them) it looks every `interval`.
    util::Result<std::optional<int>> wait_until(std::chrono::steady_clock::time_point deadline,
                                                std::chrono::milliseconds interval);
    // A descriptor of its own that turns readable once the child has ended, for a thread that waits for
    // that among other things (it still reaps through this Child); none without a pidfd.
    Fd watch_exit() const;
    // Signals the child itself, or its whole process group (the child leads its own session).
    util::Result<> kill(int signal);
    util::Result<> kill_group(int signal);

  private:
    void reap_if_running() noexcept;

    pid_t pid_ = -1;
    Fd exit_;
    std::optional<int> status_;
    bool group_ = false;
};

// "exit status: 1", "signal: 9 (SIGKILL)": how a wait status reads in a message.
std::string describe_status(int status);

}  // namespace os
