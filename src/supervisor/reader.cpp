// The reader of one server generation: its output, and its exit.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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
//
// The server's exit is reported the moment it happens (its pidfd turns readable), after the output it
// printed before: another program may take the port from then on, and no console page may talk to it.
// Without a pidfd the child is looked at every tick, at once when its output closes (the server is exiting)
// and then often for one tick.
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

    bool reading = static_cast<bool>(output);
    os::Fd ended;
    bool watching = watch_exit(generation, ended);
    std::optional<Clock::time_point> closed_at;
    Clock::time_point next_look = Clock::now();  // without a pidfd
    // One read: the bytes it took, 0 once the output has closed.
    auto read_some = [&]() -> std::size_t {
        ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return 0;
        if (got <= 0) {
            reading = false;
            closed_at = next_look = Clock::now();  // the server is exiting: look at once
            if (!line.empty()) emit(line.size());
            return 0;
        }
        for (std::string_view chunk(buffer, static_cast<std::size_t>(got)); !chunk.empty();) {
            auto nl = chunk.find('\n');
            line.append(chunk.substr(0, nl));
            while (line.size() > kMaxLine)
                emit(util::utf8_boundary(line, kMaxLine));
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            emit(line.size());
        }
        return static_cast<std::size_t>(got);
    };
    while (reading || watching) {
        const bool by_exit_fd = watching && ended;
        const bool by_looks = watching && !ended;
        pollfd fds[2] = {{reading ? output.get() : -1, POLLIN, 0},
                         {by_exit_fd ? ended.get() : -1, POLLIN, 0}};
        int timeout = -1;
        if (by_looks)
            timeout = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next_look - Clock::now()).count()));
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (reading && fds[0].revents != 0) (void)read_some();
        if (by_exit_fd && fds[1].revents != 0) {
            // What the server printed before it ended goes first: all its pipe holds by now, and no more, as
            // what is left of its group may go on writing.
            int pending = 0;
            if (reading && ::ioctl(output.get(), FIONREAD, &pending) != 0) pending = 0;
            for (std::size_t left = pending > 0 ? static_cast<std::size_t>(pending) : 0; reading && left > 0;)
                left -= std::min(left, read_some());
        } else if (!by_looks || Clock::now() < next_look) {
            continue;
        }
        watching = report_exit(generation);
        // A pidfd readable for a child still running would wake the poll for ever: look by the tick then.
        if (watching && by_exit_fd) ended.reset();
        const bool exiting = closed_at && Clock::now() < *closed_at + timings.monitor_tick;
        next_look = Clock::now() + (exiting ? timings.exit_poll : timings.monitor_tick);
    }
}

// The exit to watch is that of the server the table has for `generation`, while it has it.
bool Supervisor::watch_exit(std::uint64_t generation, os::Fd& ended) {
    std::shared_ptr<os::Child> child;
    {
        std::lock_guard lock(mutex_);
        if (inner_.generation == generation) child = inner_.child;
    }
    if (!child) return false;
    ended = child->watch_exit();
    return true;
}

// Under the lock, so only the table's own server is waited for: once the table hands it to a stop (which
// starts a new generation), the stop waits for it. Answers whether the exit is still to be watched.
bool Supervisor::report_exit(std::uint64_t generation) {
    util::Result<std::optional<int>> status;
    {
        std::lock_guard lock(mutex_);
        if (inner_.generation != generation || !inner_.child) return false;
        status = inner_.child->try_wait();
    }
    if (status && !*status) return true;
    post(life::ChildExit{generation, status ? *status : std::nullopt});
    return false;
}

void Supervisor::handle_event(std::uint64_t generation, std::string_view line) {
    if (auto event = parse_output_event(line)) post(life::Output{generation, std::move(*event)});
}
