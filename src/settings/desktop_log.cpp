#include "settings/desktop_log.hpp"

#include <fcntl.h>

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
    (void)os::write_all(fd->get(), entry);
}

}  // namespace desktop
