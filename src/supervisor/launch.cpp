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
#include "window/console_windows.hpp"
#include "window/splash.hpp"

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void Supervisor::start_now(platform::App& app, std::optional<std::uint64_t> expected_generation) {
    platform::assert_on_loop(app, "Supervisor::start_now");
    if (quitting) return;
    if (expected_generation) {
        std::lock_guard lock(mutex);
        if (inner.generation != *expected_generation || inner.child) return;
    }
    main_loaded = false;

    // The splash comes first whenever console windows are about to close, so the desktop never loses its last
    // window; on the very first start it is built after the spawn.
    const bool no_window_yet = app.windows().empty();
    if (!no_window_yet) window::ensure_splash(app, shared_from_this());
    window::close_console_windows(app);

    if (!server_exe) return fail_now(app, FailureKind::NotFound, server_exe.error());
    const std::filesystem::path& exe = *server_exe;

    const std::filesystem::path log = log_path();
    server_log::rotate(log);
    auto log_fd = server_log::open_append(log);
    if (!log_fd) {
        static constexpr i18n::Texts kOpenLog = {"Cannot open the log {}: {}", "打开日志 {} 失败：{}",
                                                 "開啟日誌 {} 失敗：{}"};
        return fail_now(app, FailureKind::SpawnFailed, util::fill(lang.pick(kOpenLog), log, log_fd.error()));
    }
    os::Fd child_stderr(::fcntl(log_fd->get(), F_DUPFD_CLOEXEC, 3));
    if (!child_stderr)
        return fail_now(app, FailureKind::SpawnFailed,
                        i18n::Lang::dup_log_failed(lang, os::error_text(errno)));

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
        return fail_now(app, kind, i18n::Lang::spawn_failed(lang, exe.string(), spawned.error().text));
    }
    if (!spawned->stdin_write) {
        static constexpr i18n::Texts kNoStdin = {"Cannot get quor-mirel's stdin pipe",
                                                 "无法取得 quor-mirel 的 stdin 管道",
                                                 "無法取得 quor-mirel 的 stdin 管線"};
        return fail_now(app, FailureKind::SpawnFailed, std::string(lang.pick(kNoStdin)));
    }
    CHILD_PID = spawned->child.pid();
    child_stderr.reset();
    log_fd->reset();

    std::optional<os::Child> previous;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex);
        generation = ++inner.generation;
        inner.phase = Phase::Starting;
        inner.status = std::string(starting_text(lang));
        inner.detail.reset();
        inner.failure.reset();
        inner.addr.reset();
        inner.assets.reset();
        previous = std::exchange(inner.child, std::move(spawned->child));
        inner.stdin = std::move(spawned->stdin_write);
        inner.started = Clock::now();
        inner.last_healthy = inner.started;
    }
    wake_workers();
    previous.reset();  // an older child is killed and reaped here, outside the lock

    if (spawned->stdout_read) {
        auto output = std::make_shared<os::Fd>(std::move(spawned->stdout_read));
        spawn_worker([&app, log, output, generation](const std::shared_ptr<Supervisor>& self) {
            self->spawn_reader(app, log, std::move(*output), generation);
        });
    }
    spawn_worker(
        [&app, generation](const std::shared_ptr<Supervisor>& self) { self->monitor(app, generation); });
    // Building the splash's web view takes the loop about a third of the first monitor tick; the server
    // starts meanwhile instead of after it.
    if (no_window_yet) window::ensure_splash(app, shared_from_this());
    window::inject_status_to_splash(app, shared_from_this());
}

// Copies the server's output into the log line by line and hands each line to handle_event. Invalid UTF-8
// becomes U+FFFD for the parser (the log gets the bytes as received), and a line longer than 64 KiB is split,
// so neither garbage nor output without line feeds can stop the reading or exhaust memory.
void Supervisor::spawn_reader(platform::App& app, std::filesystem::path log, os::Fd output,
                              std::uint64_t generation) {
    auto log_fd = server_log::open_append(log);
    std::string line;
    char buffer[8192];
    auto emit = [&] {
        if (log_fd) {
            line.push_back('\n');
            write_all(log_fd->get(), line);
            line.pop_back();
        }
        std::string_view text = line;
        if (text.ends_with('\r')) text.remove_suffix(1);
        handle_event(app, generation, util::lossy_utf8(text));
        line.clear();
    };
    for (;;) {
        ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (std::string_view chunk(buffer, static_cast<std::size_t>(n)); !chunk.empty();) {
            auto nl = chunk.find('\n');
            std::string_view piece = chunk.substr(0, nl);
            std::size_t room = kMaxLine - line.size();
            if (piece.size() > room) {
                line.append(piece.substr(0, room));
                chunk.remove_prefix(room);
                emit();
                continue;
            }
            line.append(piece);
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            emit();
        }
    }
    if (!line.empty()) emit();
}

void Supervisor::kill_child_generation(std::optional<std::uint64_t> expected_generation) {
    std::optional<os::Child> child;
    {
        std::lock_guard lock(mutex);
        if (expected_generation && inner.generation != *expected_generation) return;
        ++inner.generation;
        inner.addr.reset();
        inner.stdin.reset();
        CHILD_PID = 0;
        child = std::exchange(inner.child, std::nullopt);
    }
    wake_workers();
    if (!child) return;

    bool exited = false;
    if (!child->status()) {
        (void)child->kill_group(SIGTERM);
        for (auto waited = std::chrono::milliseconds(0); waited < timings.stop_grace;
             waited += timings.stop_poll) {
            auto status = child->try_wait();
            if (!status) break;
            if (*status) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(timings.stop_poll);
        }
        if (!exited) {
            (void)child->kill_group(SIGKILL);
            (void)child->kill(SIGKILL);
            (void)child->wait();
        }
    }
    // The leader is reaped now; whatever it left behind in its group goes too, so nothing holds the port.
    (void)child->kill_group(SIGKILL);
}
