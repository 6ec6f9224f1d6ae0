/*
 * Sends text to stdout or stderr through unbuffered write calls, joining each line with its
 * newline first so that both normally leave in one write.
 */
#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace companion {
namespace {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Any other error drops the rest silently; callers get no result.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_stdout(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

void emit_line(std::string_view text) {
    write_all(STDOUT_FILENO, std::string(text) + "\n");
}

void diagnose(std::string_view text) {
    write_all(STDERR_FILENO, "quor-mirel: " + std::string(text) + "\n");
}

}  // namespace companion
