#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/spawn.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/signals.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "util/utf8.hpp"

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

// Spawns the server of `generation` with its output wired into the log. Blocking only briefly; any thread.
life::Spawned Supervisor::launch(std::uint64_t generation) {
    life::Spawned out{generation, std::nullopt, {}, {}, FailureKind::SpawnFailed, {}};
    auto failed = [&out](FailureKind kind, std::string detail) {
        out.kind = kind;
        out.detail = std::move(detail);
        return std::move(out);
    };

    if (!server_exe) return failed(FailureKind::NotFound, server_exe.error());
    const std::filesystem::path& exe = *server_exe;

    const std::filesystem::path log = log_path();
    server_log::rotate(log);
    auto log_fd = server_log::open_append(log);
    if (!log_fd) {
        static constexpr i18n::Texts kOpenLog = {"Cannot open the log {}: {}", "打开日志 {} 失败：{}",
                                                 "開啟日誌 {} 失敗：{}"};
        return failed(FailureKind::SpawnFailed, util::fill(lang.pick(kOpenLog), log, log_fd.error()));
    }
    os::Fd child_stderr(::fcntl(log_fd->get(), F_DUPFD_CLOEXEC, 3));
    if (!child_stderr)
        return failed(FailureKind::SpawnFailed, i18n::Lang::dup_log_failed(lang, os::error_text(errno)));

    os::SpawnOptions options;
    options.program = exe;
    options.args = {"--hostname", "127.0.0.1", "--port", std::to_string(config.port), "--exit-on-stdin-eof"};
    options.new_session = true;
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.stderr_fd = child_stderr.get();
    if (password) options.env_set = {{"QUOR_WEB_PASSWORD", *password}};
    auto spawned = os::spawn(options);
    if (!spawned) {
        FailureKind kind = spawned.error().err == ENOENT   ? FailureKind::NotFound
                           : spawned.error().err == EACCES ? FailureKind::NoExecPermission
                                                           : FailureKind::SpawnFailed;
        return failed(kind, i18n::Lang::spawn_failed(lang, exe.string(), spawned.error().text));
    }
    // Whatever becomes of this server, its whole group goes with it.
    spawned->child.lead_group();
    if (!spawned->stdin_write) {
        static constexpr i18n::Texts kNoStdin = {"Cannot get quor-mirel's stdin pipe",
                                                 "无法取得 quor-mirel 的 stdin 管道",
                                                 "無法取得 quor-mirel 的 stdin 管線"};
        return failed(FailureKind::SpawnFailed, std::string(lang.pick(kNoStdin)));
    }
    CHILD_PID = spawned->child.pid();
    out.child = std::move(spawned->child);
    out.stdin_write = std::move(spawned->stdin_write);
    out.stdout_read = std::move(spawned->stdout_read);
    return out;
}

// Copies the server's output into the log line by line and hands each line to handle_event. Invalid UTF-8
// becomes U+FFFD for the parser (the log gets the bytes as received), and a line longer than 64 KiB is split
// at a character boundary, so neither garbage nor output without line feeds can stop the reading or exhaust
// memory.
void Supervisor::read_output(std::filesystem::path log, os::Fd output, std::uint64_t generation) {
    auto log_fd = server_log::open_append(log);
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
}

// SIGTERM to the group, up to the grace period for the leader to go, then SIGKILL.
void Supervisor::stop(os::Child& child) {
    bool exited = false;
    if (!child.status()) {
        (void)child.kill_group(SIGTERM);
        for (auto waited = std::chrono::milliseconds(0); waited < timings.stop_grace;
             waited += timings.stop_poll) {
            auto status = child.try_wait();
            if (!status) break;
            if (*status) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(timings.stop_poll);
        }
        if (!exited) {
            (void)child.kill_group(SIGKILL);
            (void)child.kill(SIGKILL);
            (void)child.wait();
        }
    }
    // The leader is reaped now; whatever it left behind in its group goes too, so nothing holds the port.
    (void)child.kill_group(SIGKILL);
}
