#pragma once
// The one shared object that owns the companion server process and the state its status page shows.
// Its life is one table (supervisor.cpp): every event goes through `post`, which checks the event's
// generation and writes the next state under `mutex`; workers (supervisor/workers.cpp) only do the blocking
// work and report back. The windows learn what to show through `Screens` and read a `Snapshot`.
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
#include <variant>
#include <vector>

#include "os/child.hpp"
#include "os/fd.hpp"
#include "settings/config.hpp"
#include "settings/i18n.hpp"
#include "settings/timings.hpp"
#include "supervisor/failure.hpp"
#include "supervisor/health.hpp"
#include "supervisor/output_event.hpp"
#include "supervisor/screens.hpp"
#include "supervisor/snapshot.hpp"
#include "supervisor/status_view.hpp"
#include "util/result.hpp"

// Each situation of the supervisor's life.
enum class State : std::uint8_t {
    Idle,        // no server and none wanted: before the first start, after a quit
    Starting,    // a server is being spawned, or waits to announce its address and pass the health check
    Running,     // healthy; the console is open
    BackingOff,  // the server exited; a restart is due at `restart_at`
    Stopping,    // a server is being stopped (or a spawn finishing to be stopped); `then` follows
    Failed,      // a failure is shown; no server runs
};

// What follows a stop.
enum class Then : std::uint8_t { Rest, Fail, Start };

namespace life {

using Clock = std::chrono::steady_clock;

// ---- events ----
struct Start {  // start_now: the first start, or a start that must find `expected` still current
    std::optional<std::uint64_t> expected;
};
struct Retry {};  // the user's Retry: the count starts over
struct RestartDue {
    std::uint64_t generation;
};
struct Spawned {
    std::uint64_t generation;
    // The server, or why it could not start.
    std::optional<os::Child> child;
    os::Fd stdin_write;
    os::Fd stdout_read;
    FailureKind kind = FailureKind::SpawnFailed;
    std::string detail;
};
struct Output {
    std::uint64_t generation;
    OutputEvent event;
};
struct Probe {
    std::uint64_t generation;
    std::string addr;  // the address probed
    Health health;
};
struct ChildExit {
    std::uint64_t generation;
};
struct Deadline {  // the startup budget of `generation` has run out
    std::uint64_t generation;
};
struct Failure {
    std::uint64_t generation;
    FailureKind kind;
    std::string detail;
};
struct Quit {  // stop the server for good (the shell is quitting, or a test is done)
    std::optional<std::uint64_t> expected;
};
struct Stopped {};  // a stop worker has ended its server and everything in its group

using Event = std::variant<Start, Retry, RestartDue, Spawned, Output, Probe, ChildExit, Deadline, Failure,
                           Quit, Stopped>;

// ---- what a transition asks to be done, once the lock is released ----
struct SpawnServer {
    std::uint64_t generation;
};
struct WatchServer {  // the reader and the monitor of a new server
    std::uint64_t generation;
    std::shared_ptr<os::Fd> output;
};
struct StopServer {
    std::shared_ptr<os::Child> child;
};
struct KillLeftovers {  // the leader is reaped; its group may still hold the port
    os::Child child;
};
struct RestartAt {
    std::uint64_t generation;
    Clock::time_point at;
};
struct ShowStatus {
    StatusUpdate update;
};
struct OpenConsole {
    std::uint64_t generation;
};
struct Note {  // a line for desktop.log
    std::string line;
};

using Action = std::variant<SpawnServer, WatchServer, StopServer, KillLeftovers, RestartAt, ShowStatus,
                            OpenConsole, Note>;
using Actions = std::vector<Action>;

}  // namespace life

struct Inner {
    using Clock = life::Clock;

    State state = State::Idle;
    Then then = Then::Rest;  // while Stopping
    int busy = 0;            // spawns and stops in flight; a new server starts only when none is
    std::optional<std::uint64_t> assets;
    std::string status;
    std::optional<std::string> detail;
    std::optional<std::string> addr;
    Clock::time_point started = Clock::now();
    Clock::time_point deadline = Clock::now();  // started + the startup budget
    std::uint64_t generation = 0;
    std::optional<os::Child> child;
    os::Fd stdin;
    std::uint32_t restarts = 0;
    Phase phase = Phase::Starting;
    std::optional<FailureKind> failure;
    // The last Healthy answer of a running generation: a running server fails only after a whole startup
    // budget without one, never on a single slow or odd probe.
    Clock::time_point last_healthy = Clock::now();
    // Whole seconds of the budget left when the console was opened, for the page-load message.
    unsigned console_seconds = 1;
    bool console_pending = false;       // a console page was asked for and has a deadline to load by
    std::uint64_t status_sequence = 0;  // of the last status handed to the windows
    std::string console_error;          // WebKit's reason the console page last failed to load
};

class Supervisor : public SupervisorLink, public std::enable_shared_from_this<Supervisor> {
  public:
    using Clock = life::Clock;

    // `server_exe` is the located executable or the locator's message.
    static std::shared_ptr<Supervisor> create(util::Result<std::filesystem::path> server_exe,
                                              AppConfig config, i18n::Lang lang, Timings timings = {});

    // The windows to tell what to show. Until then (and without any) nothing is shown; the server runs.
    // Windows attached after a start are shown at once what it has come to.
    void attach(std::shared_ptr<Screens> screens);

    // ---- shared state ----
    const util::Result<std::filesystem::path> server_exe;
    const AppConfig config;
    // QUOR_WEB_PASSWORD as taken at entry, set before the first start: for the health request, and in the
    // server's environment (nobody else's).
    std::optional<std::string> password;
    const i18n::Lang lang;
    const Timings timings;
    // Guards `inner`. Only the table and tests take it; everyone else reads a snapshot.
    std::mutex mutex;
    Inner inner;
    std::atomic<bool> quitting{false};
    std::atomic<bool> main_loaded{false};

    std::filesystem::path log_path() const { return config.data_dir / "quor-mirel.log"; }

    // ---- the table: every event, from any thread ----
    void post(life::Event event);

    // ---- what the rest of the shell asks (any thread) ----
    // Starts a server unless one is wanted already; with `expected_generation`, only while that generation
    // is current and holds no server.
    void start_now(std::optional<std::uint64_t> expected_generation);
    // Retry: the automatic restarts count from zero again; a server still running or being stopped is
    // stopped first.
    void restart();
    // Stops the server for good and waits until it and its group are gone.
    void kill_child_generation(std::optional<std::uint64_t> expected_generation);
    // A failure of `generation`; dropped once a newer server exists.
    void fail(FailureKind kind, std::string detail, std::uint64_t generation);
    // A line the server printed.
    void handle_event(std::uint64_t generation, std::string_view line);
    void open_console();
    StatusView status_view();
    std::string timeout_detail(std::string_view reason) const;

    // ---- SupervisorLink ----
    Snapshot snapshot() override;
    void console_loaded(std::uint64_t generation) override;
    void console_failed(std::uint64_t generation, std::string detail) override;
    void console_load_error(std::uint64_t generation, std::string error) override;

    // ---- worker threads ----
    // Starts a detached worker that holds a reference to the supervisor; failing to start one ends the
    // process.
    void spawn_worker(std::function<void(const std::shared_ptr<Supervisor>&)> body);
    // Tests: waits until no worker thread runs any more.
    bool wait_for_workers(std::chrono::milliseconds timeout);
    int running_workers();

  private:
    Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t);

    // The transition for one event, under `mutex`. `tail` is the end of the log, read beforehand for events
    // that can end in a failure.
    life::Actions step(life::Event&& event, const std::optional<std::string>& tail);
    StatusView view_locked() const;
    void perform(life::Actions actions, const std::shared_ptr<Screens>& screens);

    // ---- the table's pieces (supervisor.cpp), under `mutex` ----
    void show(bool raise, Consoles consoles, life::Actions& out);
    void begin_start(life::Actions& out);
    void stop_server(Then then, life::Actions& out);
    void settle(life::Actions& out);
    void running(std::string addr, std::uint64_t files, life::Actions& out);
    void open_console_page(life::Actions& out);
    void windows_attached(life::Actions& out);
    void backing_off(std::string exit_text, life::Actions& out);
    void failure(FailureKind kind, std::string detail, const std::optional<std::string>& tail,
                 life::Actions& out);
    void listening(std::string_view addr, life::Actions& out, const std::optional<std::string>& tail);

    // ---- workers (launch.cpp, monitor.cpp) ----
    life::Spawned launch(std::uint64_t generation);
    void read_output(std::filesystem::path log, os::Fd output, std::uint64_t generation);
    void monitor(std::uint64_t generation);
    void stop(os::Child& child);
    // Waits on `changed_` until `until`, or earlier once `done` holds; answers `done()`.
    bool wait_until(Clock::time_point until, const std::function<bool()>& done);

    std::shared_ptr<Screens> screens_;  // guarded by `mutex`
    std::condition_variable changed_;   // with `mutex`: notified after every transition
    std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    int workers_ = 0;
};

// The starting status line, in every language.
std::string_view starting_text(i18n::Lang lang);
