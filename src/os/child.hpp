#pragma once
// A started child process that is always waited for: dropping a running Child kills it (with its whole
// process group when it leads one) and reaps it.
#include <sys/types.h>

#include <optional>

#include "util/result.hpp"

namespace os {

class Child {
  public:
    explicit Child(pid_t pid) noexcept : pid_(pid) {}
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
    // Signals the child itself, or its whole process group (the child leads its own session).
    util::Result<> kill(int signal);
    util::Result<> kill_group(int signal);

  private:
    void reap_if_running() noexcept;

    pid_t pid_ = -1;
    std::optional<int> status_;
    bool group_ = false;
};

// "exit status: 1", "signal: 9 (SIGKILL)": how a wait status reads in a message.
std::string describe_status(int status);

}  // namespace os
