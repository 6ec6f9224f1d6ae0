#include "os/desktop_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "os/private_files.hpp"
#include "util/fill.hpp"

namespace desktop {

void log(const std::filesystem::path& data_dir, std::string_view message) {
    const std::filesystem::path file = data_dir / "desktop.log";
    // As the server log: a link planted here would send the line into the file it names, a FIFO would hold
    // the caller (often the event loop) until someone reads it.
    auto opened = os::open_regular_private(file, O_WRONLY | O_APPEND | O_NONBLOCK);
    if (!opened) return;
    std::string entry;
    if (opened->replaced) entry = util::fill(kReplacedLine, file) + "\n";
    entry.append(message).push_back('\n');
    // One write per entry: with O_APPEND, entries from other threads land whole, never on top of this one. A
    // line the file does not take at once is dropped; logging never waits.
    (void)!::write(opened->fd.get(), entry.data(), entry.size());
}

}  // namespace desktop
