#include "desktop_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/private_files.hpp"

namespace desktop {

void log(const std::filesystem::path& data_dir, std::string_view message) {
    const std::filesystem::path file = data_dir / "desktop.log";
    auto fd = os::open_private(file, O_WRONLY | O_APPEND);
    if (!fd) return;
    // One write per entry: with O_APPEND, entries from other threads land whole, never on top of this one.
    std::string entry;
    entry.reserve(message.size() + 1);
    entry.append(message).push_back('\n');
    std::string_view rest(entry);
    while (!rest.empty()) {
        ssize_t n = ::write(fd->get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace desktop
