#pragma once
// The supervisor's life as a table: its state, the events it takes, what a transition asks to be done, and
// `step`, which turns a state and an event into the next state and the actions. `step` is pure: the time and
// the log's end come in as `Facts`, so a test can drive any cell without processes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "i18n/i18n.hpp"
#include "os/child.hpp"
#include "os/fd.hpp"
#include "settings/timings.hpp"
#include "supervisor/failure.hpp"
#include "supervisor/health.hpp"
#include "supervisor/output_event.hpp"
#include "supervisor/screens.hpp"
#include "supervisor/snapshot.hpp"
#include "supervisor/status_view.hpp"

namespace life {

// Each situation of the supervisor's life.
enum class State : std::uint8_t {
    Idle,        // no server and none wanted: before the first start, after a quit
    Starting,    // a server is being spawned, or waits to announce its address and pass the health check
    Running,     // healthy; the console is open
    BackingOff,  // the server exited; a restart is due
    Stopping,    // a server is being stopped (or a spawn finishing to be stopped); `then` follows
    Failed,      // a failure is shown; no server runs
};

// What follows a stop.
enum class Then : std::uint8_t { Rest, Fail, Start };

using Clock = std::chrono::steady_clock;

// ---- events ----
struct Start {};  // the first start, or one asked for again: a server unless one is wanted already
struct Retry {};  // the user's Retry: the count starts over
struct RestartDue {
    std::uint64_t generation;
};
struct Spawned {
    std::uint64_t generation;
    // The server, or why it could not start.
    std::shared_ptr<os::Child> child;
    std::shared_ptr<os::Fd> stdin_write;
    std::shared_ptr<os::Fd> stdout_read;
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
    std::optional<int> status;  // the wait status, when the wait gave one
};
struct Deadline {  // the startup budget of `generation` has run out
    std::uint64_t generation;
};
struct Failure {  // a report from the windows
    std::uint64_t generation;
    FailureKind kind;
    std::string detail;
};
struct ConsoleLoaded {  // the console page of `generation` finished loading in the main window
    std::uint64_t generation;
};
struct ConsoleOpened {  // a main window was made for the console of `generation`
    std::uint64_t generation;
};
struct ConsoleLoadError {  // WebKit's reason the console page of `generation` did not load
    std::uint64_t generation;
    std::string error;
};
struct WindowsAttached {};  // the windows have joined: they are shown what the life has come to
// The shell has decided to quit and closes its windows first: nothing starts again, no hand-over is taken and
// the status says so; the server keeps running until Quit.
struct Leaving {
    bool hurried = false;  // a termination signal (a logout): the stops to come have the short grace
};
struct Quit {              // the shell is quitting: the server stops for good and nothing starts again
    bool hurried = false;  // a termination signal (a logout): the stops have the short grace
};
struct Stopped {};  // a stop worker has ended its server and everything in its group

using Event =
    std::variant<Start, Retry, RestartDue, Spawned, Output, Probe, ChildExit, Deadline, Failure,
                 ConsoleOpened, ConsoleLoaded, ConsoleLoadError, WindowsAttached, Leaving, Quit, Stopped>;

// ---- what a transition asks to be done, once the lock is released ----
struct SpawnServer {
    std::uint64_t generation;
};
struct WatchServer {  // the reader and the monitor of a new server
    std::uint64_t generation;
    std::shared_ptr<os::Fd> output;
};
struct StopServer {  // end of input, SIGTERM to the group, SIGKILL once `grace` has passed
    std::shared_ptr<os::Child> child;
    std::chrono::milliseconds grace;
};
// The leader is reaped, and its group may still hold the port; or a stray server nobody asked for: it and its
// group go at once, and it is reaped as its last reference drops.
struct KillLeftovers {
    std::shared_ptr<os::Child> child;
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
struct LoadDeadlineAt {  // a console page opened after the first has until `at` to load
    std::uint64_t generation;
    Clock::time_point at;
};
struct Note {  // a line for desktop.log
    std::string line;
};

using Action = std::variant<SpawnServer, WatchServer, StopServer, KillLeftovers, RestartAt, ShowStatus,
                            OpenConsole, LoadDeadlineAt, Note>;
using Actions = std::vector<Action>;

// What never changes over a supervisor's life.
struct Setting {
    i18n::Lang lang;
    Timings timings;
    std::filesystem::path log_path;
    std::uint16_t port;  // the one the server is started with; it must announce no other
};

// What a transition may need to know besides the state and the event.
struct Facts {
    Clock::time_point now;
    // The end of the log, for a failure's detail. Read only when a transition asks for it (`needs_tail`),
    // as the read must not happen under the lock.
    bool tail_read = false;
    std::optional<std::string> tail;
};

// The supervisor's state. Copies share the server process and its pipe: a copy is a view of one life.
struct Inner {
    using Clock = life::Clock;

    State state = State::Idle;
    Then then = Then::Rest;  // while Stopping
    int busy = 0;            // spawns and stops in flight; a new server starts only when none is
    bool quitting = false;   // the shell is quitting: nothing starts again
    bool hurried = false;    // ... because of a termination signal: stops have the short grace
    bool windows = false;    // windows are attached to be shown the status and the console
    std::optional<std::uint64_t> assets;
    std::string status;
    std::optional<std::string> detail;
    std::optional<std::string> addr;
    Clock::time_point started;
    Clock::time_point deadline;  // started + the startup budget
    std::uint64_t generation = 0;
    std::shared_ptr<os::Child> child;
    std::shared_ptr<os::Fd> stdin;
    std::uint32_t restarts = 0;
    Clock::time_point running_since;  // when the current server passed its health check
    std::optional<FailureKind> failure;
    // The last Healthy answer of a running generation: a running server fails only after a whole startup
    // budget without one, never on a single slow or odd probe.
    Clock::time_point last_healthy;
    // Whole seconds of the budget left when the console was opened, for the page-load message.
    unsigned console_seconds = 1;
    bool console_pending = false;        // a console page was asked for and has a deadline to load by
    Clock::time_point console_deadline;  // ... which is this
    bool main_loaded = false;            // that page has finished loading in the main window
    std::string console_error;           // WebKit's reason the console page last failed to load
    std::uint64_t status_sequence = 0;   // of the last status handed to the windows
};

// One transition.
struct Step {
    Inner next;
    Actions actions;
    // The signal handler's process ids, when the transition changes them.
    std::optional<pid_t> child_pid;
    std::optional<pid_t> stopping_pid;
    // The transition ends in a failure and `Facts` came without the log's end: run it again with it.
    bool needs_tail = false;
    // The event met a cell the table's invariants rule out (life.cpp): the state is left as it was.
    bool impossible = false;
};

// The state a supervisor begins in: Idle, the status line saying a start is coming.
Inner first_state(i18n::Lang lang);
Step step(const Setting& setting, const Inner& in, const Event& event, const Facts& facts);

// What the close guard, the quit flow and the status page go by: running only while Running, failed while a
// failure is shown (also while its server is being stopped, and after a quit from it).
Phase phase_of(const Inner& in);
// The status as the windows show it.
StatusView view_of(const Inner& in, const Setting& setting);

// The starting status line.
std::string_view starting_text(i18n::Lang lang);
// The status line once the shell is quitting.
std::string_view quitting_text(i18n::Lang lang);

}  // namespace life
