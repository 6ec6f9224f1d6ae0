// The reader of one server generation's output.
#include <unistd.h>

#include <cerrno>

#include "supervisor/server_log.hpp"
#include "supervisor/supervisor.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

// Copies the server's output into the log line by line and hands each line to handle_event. Invalid UTF-8
// becomes U+FFFD for the parser (the log gets the bytes as received), and a line longer than 64 KiB is split
// at a character boundary, so neither garbage nor output without line feeds can stop the reading or exhaust
// memory.
void Supervisor::read_output(std::filesystem::path log, os::Fd output, std::uint64_t generation) {
    auto log_fd = server_log::open_append(log, config.data_dir);
    std::string line;
    char buffer[8192];
    auto emit = [&](std::size_t length) {
        std::string_view text(line.data(), length);
        if (log_fd) (void)os::write_all(log_fd->get(), std::string(text) + '\n');
        if (text.ends_with('\r')) text.remove_suffix(1);
        handle_event(generation, util::lossy_utf8(text));
        line.erase(0, length);
    };
    for (;;) {
        ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (std::string_view chunk(buffer, static_cast<std::size_t>(n)); !chunk.empty();) {
            auto nl = chunk.find('\n');
            line.append(chunk.substr(0, nl));
            while (line.size() > kMaxLine)
                emit(util::utf8_boundary(line, kMaxLine));
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            emit(line.size());
        }
    }
    if (!line.empty()) emit(line.size());
    // The end of the output is usually the server's exit: the monitor looks for it at once.
    {
        std::lock_guard lock(mutex_);
        output_closed_ = generation;
    }
    changed_.notify_all();
}

void Supervisor::handle_event(std::uint64_t generation, std::string_view line) {
    if (auto event = parse_output_event(line)) post(life::Output{generation, std::move(*event)});
}
