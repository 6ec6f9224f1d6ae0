#include "os/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

util::Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return util::fail(error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace os
