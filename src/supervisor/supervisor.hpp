#pragma once
// The one shared object that owns the companion server process and the state its status page shows.
// Its life is one table (life.cpp): every event goes through `post`, which runs the table's `step` under the
// lock and carries out the actions after it; workers (workers.cpp, server_process.cpp, reader.cpp,
// monitor.cpp) and the deadline thread (deadlines.hpp) only do the blocking work or the waiting and report
// back as events. The windows learn what to show through `Screens` and read a `Snapshot`.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"
#include "settings/config.hpp"
#include "settings/timings.hpp"
#include "supervisor/deadlines.hpp"
#include "supervisor/failure.hpp"
#include "supervisor/life.hpp"
#include "supervisor/screens.hpp"
#include "supervisor/snapshot.hpp"
#include "util/result.hpp"

namespace testing_support {
struct SupervisorPeer;  // reads a copy of the state, for the supervisor's own tests
}

class Supervisor : public SupervisorLink, public std::enable_shared_from_this<Supervisor> {
  public:
    using Clock = life::Clock;

    // `server_exe` is the located executable or the locator's message; `password` is QUOR_WEB_PASSWORD as
    // taken at entry: for the health request, and in the server's environment (nobody else's).
    static std::shared_ptr<Supervisor> create(util::Result<std::filesystem::path> server_exe,
                                              AppConfig config, i18n::Lang lang, Timings timings = {},
                                              std::optional<std::string> password = std::nullopt);

    // The windows to tell what to show. Until then (and without any) nothing is shown; the server runs.
    // Windows attached after a start are shown at once what it has come to.
    void attach(std::shared_ptr<Screens> screens);

    const util::Result<std::filesystem::path> server_exe;
    const AppConfig config;
    const i18n::Lang lang;
    const Timings timings;

    std::filesystem::path log_path() const { return config.data_dir / "quor-mirel.log"; }

    // ---- the table: every event, from any thread ----
    void post(life::Event event);

    // ---- what the rest of the shell asks (any thread) ----
    // Starts a server unless one is wanted already.
    void start();
    // Retry: the automatic restarts count from zero again; a server still running or being stopped is
    // stopped first.
    void restart();
    // The shell is quitting: stops the server for good and waits until it and its group are gone. Nothing
    // starts again.
    void shut_down();
    void open_console();

    // ---- SupervisorLink ----
    Snapshot snapshot() override;
    void console_opened(std::uint64_t generation) override;
    void console_loaded(std::uint64_t generation) override;
    void console_failed(std::uint64_t generation, std::string detail) override;
    void console_load_error(std::uint64_t generation, std::string error) override;

    // ---- worker threads ----
    // Starts a detached worker named `name` (at most 15 bytes) that holds a reference to the supervisor;
    // failing to start one ends the process.
    void spawn_worker(const char* name, std::function<void(const std::shared_ptr<Supervisor>&)> body);

  private:
    friend struct testing_support::SupervisorPeer;

    Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t,
               std::optional<std::string> password);

    // `post`, with the windows to attach set in the same turn of the lock.
    void transition(life::Event event, std::shared_ptr<Screens>* attach);
    void perform(life::Actions actions, const std::shared_ptr<Screens>& screens);

    // ---- workers (server_process.cpp, reader.cpp, monitor.cpp) ----
    // A line the server of `generation` printed.
    void handle_event(std::uint64_t generation, std::string_view line);
    life::Spawned spawn_server(std::uint64_t generation);
    void read_output(std::filesystem::path log, os::Fd output, std::uint64_t generation);
    // Whether the table has a server for `generation`, whose exit `ended` (when the system has pidfds)
    // then turns readable for.
    bool watch_exit(std::uint64_t generation, os::Fd& ended);
    // Reports the exit of the server of `generation` once it has ended; answers whether it is still to be
    // watched.
    bool report_exit(std::uint64_t generation);
    void monitor(std::uint64_t generation);
    void stop(os::Child& child, std::chrono::milliseconds grace);

    const std::optional<std::string> password_;
    const life::Setting setting_;
    // Guards `inner_` and `screens_`. Only this class takes it; everyone else reads a snapshot.
    std::mutex mutex_;
    life::Inner inner_;
    std::shared_ptr<Screens> screens_;
    std::condition_variable changed_;  // with `mutex_`: notified after every transition
    std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    int workers_ = 0;
    // Last, so its thread has ended before anything it posts into goes.
    Deadlines deadlines_;
};
