// The server's process: spawned with its output wired into the log, and stopped with its whole group.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "os/spawn.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/signals.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"

// Spawns the server of `generation` with its output wired into the log. Blocking only briefly; any thread.
life::Spawned Supervisor::spawn_server(std::uint64_t generation) {
    life::Spawned out{generation, nullptr, nullptr, nullptr, FailureKind::SpawnFailed, {}};
    auto failed = [&out](FailureKind kind, std::string detail) {
        out.kind = kind;
        out.detail = std::move(detail);
        return std::move(out);
    };

    if (!server_exe) return failed(FailureKind::NotFound, server_exe.error());
    const std::filesystem::path& exe = *server_exe;

    const std::filesystem::path log = log_path();
    server_log::rotate(log);
    auto log_fd = server_log::open_append(log, config.data_dir);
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
    if (password_) options.env_set = {{"QUOR_WEB_PASSWORD", *password_}};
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
    // The one write a worker makes besides its report: from here until the table takes the server (or stops
    // it as unwanted), a termination signal must still kill its group, and only the handler can. It replaces
    // no pid: while a spawn is in flight nothing else is, and the table holds no server.
    CHILD_PID = spawned->child.pid();
    out.child = std::make_shared<os::Child>(std::move(spawned->child));
    out.stdin_write = std::make_shared<os::Fd>(std::move(spawned->stdin_write));
    out.stdout_read = std::make_shared<os::Fd>(std::move(spawned->stdout_read));
    return out;
}

// SIGTERM to the group, then SIGKILL once the grace period is over, however long this thread was kept from
// running meanwhile.
void Supervisor::stop(os::Child& child, std::chrono::milliseconds grace) {
    if (!child.status()) {
        const auto deadline = Clock::now() + grace;
        (void)child.kill_group(SIGTERM);
        auto status = child.wait_until(deadline, timings.stop_poll);
        if (!status || !*status) {
            (void)child.kill_group(SIGKILL);
            (void)child.kill(SIGKILL);
            (void)child.wait();
        }
    }
    // The leader is reaped now; whatever it left behind in its group goes too, so nothing holds the port.
    (void)child.kill_group(SIGKILL);
}
