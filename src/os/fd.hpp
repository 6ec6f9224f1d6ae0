#pragma once
// Owned file descriptors. Everything the shell opens is close-on-exec, so no child inherits it by accident.
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace os {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// The text of a system error number, as the C library words it.
std::string error_text(int err);

// Writes all of `bytes` to the blocking `fd`, going on after a signal or a short write. The message is the
// system's error text.
util::Result<> write_all(int fd, std::string_view bytes);

// A pipe with both ends close-on-exec.
util::Result<Pipe> make_pipe();

}  // namespace os
