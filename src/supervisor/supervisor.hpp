#pragma once
// The one shared object that owns the companion server process and the state its status page shows.
// Worker threads change the state under `mutex` and never touch a window: window work goes through
// `dispatch`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config.hpp"
#include "i18n.hpp"
#include "os/child.hpp"
#include "os/fd.hpp"
#include "platform/app.hpp"
#include "status_view.hpp"
#include "supervisor/failure.hpp"
#include "timings.hpp"
#include "util/result.hpp"

enum class Phase : std::uint8_t { Starting = 0, Running = 1, Failed = 3 };

struct Inner {
    using Clock = std::chrono::steady_clock;

    std::optional<std::uint64_t> assets;
    std::string status;
    std::optional<std::string> detail;
    std::optional<std::string> addr;
    Clock::time_point started = Clock::now();
    std::uint64_t generation = 0;
    std::optional<os::Child> child;
    os::Fd stdin;
    std::uint32_t restarts = 0;
    Phase phase = Phase::Starting;
    std::optional<FailureKind> failure;
    // The last Healthy answer of a running generation: a running server fails only after a whole startup
    // budget without one, never on a single slow or odd probe.
    Clock::time_point last_healthy = Clock::now();
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
  public:
    using Clock = Inner::Clock;

    // `server_exe` is the located executable or the locator's message.
    static std::shared_ptr<Supervisor> create(util::Result<std::filesystem::path> server_exe,
                                              AppConfig config, i18n::Lang lang, Timings timings = {});

    // ---- shared state ----
    const util::Result<std::filesystem::path> server_exe;
    const AppConfig config;
    // QUOR_WEB_PASSWORD as taken at entry, set before the first start: for the health request, and in the
    // server's environment (nobody else's).
    std::optional<std::string> password;
    const i18n::Lang lang;
    const Timings timings;
    std::mutex mutex;
    Inner inner;  // guarded by `mutex`
    std::atomic<bool> quitting{false};
    std::atomic<bool> main_loaded{false};

    std::filesystem::path log_path() const { return config.data_dir / "quor-mirel.log"; }

    // ---- the core ----
    // Posts `work` to the event loop holding its own reference to the supervisor; a failed post is reported
    // on stderr and the work dropped.
    void dispatch(platform::App& app, std::function<void(const std::shared_ptr<Supervisor>&)> work);
    void handle_event(platform::App& app, std::uint64_t generation, std::string_view line);
    void open_console(platform::App& app);
    void open_console_now(platform::App& app);
    std::chrono::milliseconds startup_remaining();

    // ---- launch and stop ----
    void start_now(platform::App& app, std::optional<std::uint64_t> expected_generation);
    void kill_child_generation(std::optional<std::uint64_t> expected_generation);

    // ---- readiness ----
    void on_running(platform::App& app, std::uint64_t generation, std::string addr, std::uint64_t files);

    // ---- failures ----
    void fail(platform::App& app, FailureKind kind, std::string detail);
    void fail_now(platform::App& app, FailureKind kind, std::string detail);
    std::string with_log_tail(const std::filesystem::path& log, std::string detail) const;
    std::string timeout_detail(std::string_view reason) const;
    void apply_status_to(platform::Window& window);
    StatusView status_view();

    // ---- exit and restart ----
    void on_child_exit(platform::App& app, std::uint64_t generation);
    void restart(platform::App& app);
    void start_checked(platform::App& app, std::optional<std::uint64_t> expected_generation);

    // ---- worker threads ----
    // Starts a detached worker that holds a reference to the supervisor; failing to start one ends the
    // process.
    void spawn_worker(std::function<void(const std::shared_ptr<Supervisor>&)> body);
    // Sleeps up to `duration`; wakes early, answering false, once `generation` is no longer current.
    bool sleep_in_generation(std::chrono::milliseconds duration, std::uint64_t generation);
    // Wakes every sleeping worker to re-check its generation.
    void wake_workers();
    // Tests: waits until no worker thread runs any more.
    bool wait_for_workers(std::chrono::milliseconds timeout);
    int running_workers();

  private:
    Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t);

    void monitor(platform::App& app, std::uint64_t generation);
    void spawn_reader(platform::App& app, std::filesystem::path log, os::Fd output, std::uint64_t generation);

    std::condition_variable generation_changed_;  // with `mutex`
    std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    int workers_ = 0;
};

// The starting status line, in every language.
std::string_view starting_text(i18n::Lang lang);
