// The supervisor's table cell by cell, on `step` alone: every state is reached through events from the first
// state, as the shell reaches it, and no process runs. The servers are Child objects of pids at or below
// zero, which never signal or wait; the table only hands them on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "supervisor/life.hpp"

using namespace std::chrono_literals;

namespace {

using life::Clock;

// The times the cells expect, such as 20 s for the startup and 1 s before the first restart, come
// from the default Timings. If those defaults change, the numbers and the texts below have to
// follow.
const life::Setting kSetting{i18n::Lang::English, Timings{}, "/nonexistent/quor-mirel.log", 30151};
// Far from the clock's zero, so a time that was never set cannot pass for one the table has
// computed.
const Clock::time_point kT0 = Clock::time_point{} + 1000h;
constexpr const char* kAddr = "127.0.0.1:30151";

// Runs one transition without carrying out its actions. The time is absolute: later counts from
// kT0, not from the event before. With tail_read true a failure goes through at once, with an
// empty log end; with false the step may ask for the log first.
life::Step run(const life::Inner& in, const life::Event& event, Clock::duration later = {},
               bool tail_read = true) {
    life::Facts facts;
    facts.now = kT0 + later;
    facts.tail_read = tail_read;
    return life::step(kSetting, in, event, facts);
}

// Folds the events over the state and drops the actions of each step. Each event is a function of
// the state because most events carry a generation, which is known only once the earlier events
// have been applied. All of them happen at kT0, so a server driven to Running here has been
// running since kT0, and a cell's later is then the length of its run.
life::Inner drive(life::Inner in, const std::vector<std::function<life::Event(const life::Inner&)>>& events) {
    for (const auto& event : events)
        in = run(in, event(in)).next;
    return in;
}

// The pid is only a mark to tell servers apart: -7 is the usual one, -9 and -5 are servers that
// report in a particular cell, and -3 is a stray.
std::shared_ptr<os::Child> server(pid_t pid) {
    return std::make_shared<os::Child>(pid);
}

// The generation is passed in because a spawn can report after a Retry has already moved the state
// to the next one. The failure kind is only a filler here: with a child present the spawn counts
// as a success.
life::Event spawned_of(std::uint64_t generation, pid_t pid) {
    return life::Spawned{generation,
                         server(pid),
                         std::make_shared<os::Fd>(),
                         std::make_shared<os::Fd>(),
                         FailureKind::SpawnFailed,
                         {}};
}
// Cells that look for -7 rely on this default.
life::Event spawned(const life::Inner& in, pid_t pid = -7) {
    return spawned_of(in.generation, pid);
}
// The parser's answer is used without a check, so the line has to be one that the parser accepts.
life::Event output(const life::Inner& in, std::string_view line) {
    return life::Output{in.generation, *parse_output_event(line)};
}
// The address is part of the event, because an answer from another address than the announced one
// is ignored; the cell for that builds its probe by hand.
life::Event probe(const life::Inner& in, Health health) {
    return life::Probe{in.generation, kAddr, std::move(health)};
}
life::Event child_exit(const life::Inner& in) {
    // A raw wait status holds the exit code in bits 8 to 15, so this is 256, and the detail reads
    // "exit status: 1".
    return life::ChildExit{in.generation, 1 << 8};  // exit status 1
}

// ---- the states, reached through events ----
life::Inner idle() {
    return life::first_state(kSetting.lang);
}
// A start with the windows attached: the spawn is in flight.
life::Inner starting() {
    // Neither event carries a generation, so the state is not looked at. Afterwards busy is 1 for
    // the spawn in flight, and the start has raised the generation by one.
    return drive(idle(),
                 {[](auto&) { return life::WindowsAttached{}; }, [](auto&) { return life::Start{}; }});
}
// The spawn has reported its server.
life::Inner spawned_state() {
    return drive(starting(), {[](auto& in) { return spawned(in); }});
}
life::Inner announced() {
    // The state stays Starting: the announcement only fills in the address, and it takes a healthy
    // probe of that address to reach Running.
    return drive(spawned_state(),
                 {[](auto& in) { return output(in, "quor-mirel: listening addr=127.0.0.1:30151"); }});
}
life::Inner running() {
    // The number of files has to be above zero, since a healthy answer with 0 files is a failure
    // of its own. The console page has not loaded yet, so the deadline for it is still open in
    // this state.
    return drive(announced(), {[](auto& in) { return probe(in, Healthy{3}); }});
}
life::Inner loaded() {
    return drive(running(), {[](auto& in) { return life::ConsoleLoaded{in.generation}; }});
}
life::Inner backing_off() {
    // The exit has already counted one restart and moved to the next generation, so events built
    // from this state carry the generation of the restart, not that of the server that exited.
    return drive(running(), {child_exit});
}
// The watchdog's rebuild 30 s into the run: a new main window for the console that had loaded.
life::Inner reopened() {
    const life::Inner in = loaded();
    // Opened at 30 s with 20 s to load, the new page has its deadline at 50 s. Two cells probe
    // both sides of it, at 49 s and at 50 s.
    return run(in, life::ConsoleOpened{in.generation}, 30s).next;
}
// Three crashes, then a server that passed its health check.
life::Inner running_after_three_restarts() {
    // The loop starts and ends with a server that has reported, so each pass can take an exit, the
    // restart that falls due and the next spawn. After three passes restarts is 3, and the healthy
    // probe at kT0 starts the minute after which the count is forgiven.
    life::Inner in = spawned_state();
    for (int i = 0; i < 3; ++i)
        in = drive(in, {child_exit, [](auto& at) { return life::RestartDue{at.generation}; },
                        [](auto& at) { return spawned(at); }});
    return drive(in, {[](auto& at) { return output(at, "quor-mirel: listening addr=127.0.0.1:30151"); },
                      [](auto& at) { return probe(at, Healthy{3}); }});
}
// The fifth restart's server is running; its exit is the sixth.
life::Inner restarted_five_times() {
    // None of these servers passes a health check, so no run can set the count back. Five exits
    // lead to five restarts, and the next exit ends in Failed instead of BackingOff.
    life::Inner in = spawned_state();
    for (int i = 0; i < 5; ++i)
        in = drive(in, {child_exit, [](auto& at) { return life::RestartDue{at.generation}; },
                        [](auto& at) { return spawned(at); }});
    return in;
}
// A Retry of a running server: its stop is in flight and a start follows.
life::Inner stopping() {
    // What follows the stop is kept in then, which is Start here; quitting() gives the same state
    // with Rest and failing() with Fail.
    return drive(running(), {[](auto&) { return life::Retry{}; }});
}
// A Retry while the spawn is in flight: the spawn still has to report.
life::Inner stopping_during_spawn() {
    // There is no server to stop yet. The stop can be asked only when the spawn reports, and its
    // report carries the generation before the Retry.
    return drive(starting(), {[](auto&) { return life::Retry{}; }});
}
life::Inner quitting() {
    // A quit stops the server as a Retry does, but once the stop has reported the state goes to
    // Idle and stays there.
    return drive(running(), {[](auto&) { return life::Quit{}; }});
}
// The shell has decided to quit and closes its windows; the server still runs.
life::Inner leaving() {
    // Leaving only sets the quitting mark and the status. The state stays Running with its server,
    // and Quit is what stops it later.
    return drive(running(), {[](auto&) { return life::Leaving{}; }});
}
life::Inner leaving_hurried() {
    return drive(running(), {[](auto&) { return life::Leaving{.hurried = true}; }});
}
life::Inner leaving_backing_off() {
    return drive(backing_off(), {[](auto&) { return life::Leaving{}; }});
}
// The shell has decided to quit while the spawn is in flight.
life::Inner leaving_during_spawn() {
    return drive(starting(), {[](auto&) { return life::Leaving{}; }});
}
// A termination signal while the spawn is in flight.
life::Inner hurried_during_spawn() {
    // Unlike leaving during the spawn, a quit moves the state to Stopping at once, though no
    // server is known yet. The hurried mark is kept for the server that may still report.
    return drive(starting(), {[](auto&) { return life::Quit{.hurried = true}; }});
}
life::Inner failing() {
    // The line gives no kind, and the failure is then taken as a port in use; the "Failed x Quit"
    // cell finds that text again. The server still has to be stopped, so the state is Stopping and
    // not yet Failed.
    return drive(spawned_state(),
                 {[](auto& in) { return output(in, "quor-mirel: bind-failed addr=127.0.0.1:30151"); }});
}
life::Inner failed() {
    return drive(failing(), {[](auto&) { return life::Stopped{}; }});
}

// Joins the names of the actions in their order, such as "ShowStatus StopServer", so one string
// comparison checks which actions there are, how many and in what sequence. The names are looked
// up by variant index and have to stand in the order of the alternatives of life::Action.
std::string kinds(const life::Actions& actions) {
    static const char* const kNames[] = {"SpawnServer",   "WatchServer",    "StopServer",
                                         "KillLeftovers", "RestartAt",      "ShowStatus",
                                         "OpenConsole",   "LoadDeadlineAt", "Note"};
    // Catches an action added or removed without its name, but not two alternatives that changed
    // places.
    static_assert(std::size(kNames) == std::variant_size_v<life::Action>);
    std::string out;
    for (const auto& action : actions)
        out += (out.empty() ? "" : " ") + std::string(kNames[action.index()]);
    return out;
}

// The grace of the one stop a transition asks for.
std::chrono::milliseconds stop_grace(const life::Step& s) {
    for (const auto& action : s.actions)
        if (auto* stop = std::get_if<life::StopServer>(&action)) return stop->grace;
    // Records a failure without ending the test; the zero returned then fails the caller's
    // comparison as well.
    ADD_FAILURE() << "no stop";
    return {};
}

// One row: from builds the state, event makes the event for it, and next, actions and phase are
// what the step has to give. The name has to begin with "State x Event", because the test for
// complete coverage reads it; rows named otherwise, such as "Start once leaving", are run but do
// not count there.
struct Cell {
    const char* name;
    // A function and not a value, so each row gets a state of its own and nothing is driven before
    // the row runs.
    life::Inner (*from)();
    std::function<life::Event(const life::Inner&)> event;
    life::State next;
    const char* actions;
    // The phase is coarser than the state and does not follow from it alone. Idle, BackingOff and
    // Stopping normally count as Starting, but Stopping because of a failure is already Failed,
    // and so is Idle after quitting from the failure page.
    Phase phase;
    // For what the three fields above cannot show; it gets the state before the step too, so
    // changes can be checked.
    std::function<void(const life::Inner& before, const life::Step&)> also = nullptr;
    // The time of the event counted from kT0, the moment at which from drives most of its events.
    Clock::duration later = {};
};

auto same_generation = [](const life::Inner& before, const life::Step& s) {
    EXPECT_EQ(s.next.generation, before.generation);
};
// Exactly one step up: this is what makes a report from the server before count as stale.
auto new_generation = [](const life::Inner& before, const life::Step& s) {
    EXPECT_EQ(s.next.generation, before.generation + 1);
};
// A start waiting for the old server to go shows it is starting, with no failure left on the page.
auto shows_starting = [](const life::Inner&, const life::Step& s) {
    EXPECT_EQ(s.next.status, "Starting Quor Mirel…");
    EXPECT_FALSE(s.next.failure);
    EXPECT_EQ(s.next.then, life::Then::Start);
    // Ends only this lambda when it fails, and keeps back() from being called on an empty list.
    ASSERT_FALSE(s.actions.empty());
    // The status is the last action here, since the list is either "StopServer ShowStatus" or
    // "ShowStatus" alone. std::get throws if another kind stands there.
    const auto& shown = std::get<life::ShowStatus>(s.actions.back()).update;
    // A start brings the window to the front, unlike the quitting status, which has to appear in
    // place.
    EXPECT_TRUE(shown.raise);
    EXPECT_EQ(shown.view.status, "Starting Quor Mirel…");
    EXPECT_FALSE(shown.view.failed);
    EXPECT_FALSE(shown.view.hint);
};
auto restarts_in(unsigned restarts, std::string status) {
    // The arguments are captured by value, because the lambda runs long after this function has
    // returned.
    return [restarts, status](const life::Inner&, const life::Step& s) {
        EXPECT_EQ(s.next.restarts, restarts);
        EXPECT_EQ(s.next.status, status);
    };
}
auto failed_with(FailureKind kind) {
    return [kind](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.failure, kind); };
}
// The status says the shell is quitting, in place and without raising a window.
auto shows_quitting = [](const life::Inner&, const life::Step& s) {
    EXPECT_TRUE(s.next.quitting);
    EXPECT_EQ(s.next.status, "Quitting Quor Mirel…");
    EXPECT_FALSE(s.next.detail);
    ASSERT_FALSE(s.actions.empty());
    // Quitting shows its status first and stops the server after it, so the status is taken from
    // the front of the list, not from the back as for a start.
    const auto& shown = std::get<life::ShowStatus>(s.actions.front()).update;
    EXPECT_FALSE(shown.raise);
    EXPECT_EQ(shown.view.status, "Quitting Quor Mirel…");
};
auto detail_has(std::string text) {
    return [text](const life::Inner&, const life::Step& s) {
        ASSERT_TRUE(s.next.detail);
        // Looks for a part only, because the detail can also hold other text, such as the end of
        // the log.
        EXPECT_NE(s.next.detail->find(text), std::string::npos) << *s.next.detail;
    };
}
template <class E>
std::function<life::Event(const life::Inner&)> plain() {
    // For events without a generation, which therefore can never be stale.
    return [](const life::Inner&) { return E{}; };
}
template <class E>
std::function<life::Event(const life::Inner&)> of_generation() {
    // Takes the generation from the state the row starts in, so the event is a current one unless
    // stale() wraps it.
    return [](const life::Inner& in) { return E{in.generation}; };
}
std::function<life::Event(const life::Inner&)> line(std::string text) {
    return [text](const life::Inner& in) { return output(in, text); };
}
std::function<life::Event(const life::Inner&)> health(Health answer) {
    return [answer](const life::Inner& in) { return probe(in, answer); };
}
std::function<life::Event(const life::Inner&)> failure() {
    return [](const life::Inner& in) {
        // The kind and the text are arbitrary; the rows that use this look at where a failure
        // leads, not at what it says.
        return life::Failure{in.generation, FailureKind::PageLoadTimeout, "gone"};
    };
}
// The event as a server of the generation before would have reported it.
std::function<life::Event(const life::Inner&)> stale(std::function<life::Event(const life::Inner&)> event) {
    // Makes the event as usual and then lowers its generation by one. It is used only on states
    // that have been through a start, so the generation is above zero and the subtraction does not
    // wrap around.
    return [event](const life::Inner& in) {
        life::Event older = event(in);
        std::visit(
            [](auto& e) {
                // The visitor is compiled for every kind of event, also for those without a
                // generation. For these the branch is dropped, and the event would come back
                // unchanged.
                if constexpr (requires { e.generation; }) --e.generation;
            },
            older);
        return older;
    };
}

const std::vector<Cell>& cells() {
    using S = life::State;
    using P = Phase;
    // Built on the first call and shared by the two tests that read it. The rows do not depend on
    // one another, so their order matters only to the reader.
    static const std::vector<Cell> table = {
        // ---- Start ----
        {"Idle x Start", idle, plain<life::Start>(), S::Starting, "SpawnServer ShowStatus", P::Starting, new_generation},
        {"Starting x Start", spawned_state, plain<life::Start>(), S::Stopping, "StopServer ShowStatus", P::Starting,
         shows_starting},
        {"Running x Start", running, plain<life::Start>(), S::Stopping, "StopServer ShowStatus", P::Starting,
         shows_starting},
        {"BackingOff x Start", backing_off, plain<life::Start>(), S::Starting, "SpawnServer ShowStatus", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.restarts, 1u); }},
        {"Stopping x Start", stopping, plain<life::Start>(), S::Stopping, "ShowStatus", P::Starting, shows_starting},
        {"Failed x Start", failed, plain<life::Start>(), S::Starting, "SpawnServer ShowStatus", P::Starting},
        {"Start once quitting", quitting, plain<life::Start>(), S::Stopping, "", P::Starting, same_generation},
        // ---- Retry ----
        {"Idle x Retry", idle, plain<life::Retry>(), S::Starting, "SpawnServer ShowStatus", P::Starting},
        {"Starting x Retry", spawned_state, plain<life::Retry>(), S::Stopping, "StopServer ShowStatus", P::Starting,
         shows_starting},
        {"Running x Retry", running, plain<life::Retry>(), S::Stopping, "StopServer ShowStatus", P::Starting,
         shows_starting},
        {"BackingOff x Retry", backing_off, plain<life::Retry>(), S::Starting, "SpawnServer ShowStatus", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.restarts, 0u); }},
        {"Stopping x Retry", stopping, plain<life::Retry>(), S::Stopping, "ShowStatus", P::Starting, shows_starting},
        // The failure page's Retry while its server is still being stopped.
        {"Stopping x Retry, a failure's server still going", failing, plain<life::Retry>(), S::Stopping,
         "ShowStatus", P::Starting, shows_starting},
        {"Failed x Retry", failed, plain<life::Retry>(), S::Starting, "SpawnServer ShowStatus", P::Starting},
        {"Retry once quitting", quitting, plain<life::Retry>(), S::Stopping, "", P::Starting, same_generation},
        // ---- RestartDue ----
        {"BackingOff x RestartDue", backing_off, of_generation<life::RestartDue>(), S::Starting,
         "SpawnServer ShowStatus", P::Starting, new_generation},
        {"BackingOff x RestartDue, stale", backing_off, stale(of_generation<life::RestartDue>()), S::BackingOff, "",
         P::Starting},
        // ---- Spawned ----
        {"Starting x Spawned", starting, [](auto& in) { return spawned(in, -9); }, S::Starting,
         "WatchServer ShowStatus", P::Starting,
         [](const life::Inner&, const life::Step& s) {
             EXPECT_EQ(s.child_pid, -9);
             // The spawn has reported, so it no longer counts as in flight. From here the startup
             // budget runs, and it covers both the announcement and the first healthy answer.
             EXPECT_EQ(s.next.busy, 0);
             EXPECT_EQ(s.next.deadline, kT0 + Timings{}.startup_budget);
         }},
        {"Starting x Spawned, no server", starting,
         [](auto& in) {
             // A null child means that nothing was started; the kind and the text then say why.
             // With no process to stop, the state goes straight to Failed without passing through
             // Stopping.
             return life::Spawned{in.generation, nullptr, nullptr, nullptr, FailureKind::NotFound, "not there"};
         },
         S::Failed, "ShowStatus", P::Failed, failed_with(FailureKind::NotFound)},
        {"Stopping x Spawned", stopping_during_spawn, [](auto& in) { return spawned_of(in.generation - 1, -5); },
         S::Stopping, "StopServer", P::Starting,
         [](const life::Inner&, const life::Step& s) {
             EXPECT_EQ(s.stopping_pid, -5);
             // The spawn is counted off and the stop it leads to is counted on, so busy is still
             // 1. The start that the Retry asked for has to wait for that stop, or two servers
             // would want the same port.
             EXPECT_EQ(s.next.busy, 1);
             EXPECT_EQ(s.next.then, life::Then::Start);
         }},
        {"Stopping x Spawned, no server", stopping_during_spawn,
         [](auto& in) {
             // The spawn that was given up has failed by itself, so there is nothing to stop and
             // the waiting start goes ahead at once. Its error belongs to the old attempt and is
             // not shown.
             return life::Spawned{in.generation - 1, nullptr, nullptr, nullptr, FailureKind::SpawnFailed, "late"};
         },
         S::Starting, "SpawnServer ShowStatus", P::Starting},
        // Nothing starts any more: the spawn that reports is stopped, and nothing follows its stop.
        {"Starting x Spawned, once leaving", leaving_during_spawn, [](auto& in) { return spawned(in, -5); },
         S::Stopping, "StopServer", P::Starting,
         [](const life::Inner&, const life::Step& s) {
             EXPECT_EQ(s.stopping_pid, -5);
             EXPECT_EQ(s.child_pid, 0);
             EXPECT_EQ(s.next.busy, 1);
             // Rest and not Start: the shell is on its way out, so the stop must not be followed
             // by a new server.
             EXPECT_EQ(s.next.then, life::Then::Rest);
         }},
        // ---- Output ----
        {"Starting x Output assets", spawned_state, line("quor-mirel: assets files=7"), S::Starting, "", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.assets, 7u); }},
        {"Starting x Output listening", spawned_state, line("quor-mirel: listening addr=127.0.0.1:30151"),
         S::Starting, "", P::Starting, [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.addr, kAddr); }},
        {"Starting x Output listening, no address", announced, line("quor-mirel: listening"), S::Starting, "",
         P::Starting, [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.addr, kAddr); }},
        {"Starting x Output listening, not loopback", spawned_state, line("quor-mirel: listening addr=10.0.0.1:30151"),
         S::Stopping, "ShowStatus StopServer", P::Failed, failed_with(FailureKind::ForeignServer)},
        {"Starting x Output bind-failed", spawned_state,
         line("quor-mirel: bind-failed addr=127.0.0.1:30151 kind=permission-denied"), S::Stopping,
         "ShowStatus StopServer", P::Failed, failed_with(FailureKind::PortPermission)},
        {"Starting x Output, stale", spawned_state, stale(line("quor-mirel: bind-failed")), S::Starting, "",
         P::Starting},
        {"Running x Output assets", running, line("quor-mirel: assets files=9"), S::Running, "", P::Running,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.assets, 9u); }},
        {"Running x Output listening elsewhere", running, line("quor-mirel: listening addr=127.0.0.1:1"), S::Running,
         "Note", P::Running, [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.addr, kAddr); }},
        {"Running x Output listening, same address", running, line("quor-mirel: listening addr=127.0.0.1:30151"),
         S::Running, "", P::Running},
        // A running server has its listener: a bind failure now is of another one, only noted.
        {"Running x Output bind-failed", running, line("quor-mirel: bind-failed addr=127.0.0.1:9 kind=in-use"),
         S::Running, "Note", P::Running,
         [](const life::Inner&, const life::Step& s) {
             // The note repeats the address and the kind from the line. Where the line leaves them
             // out, as in the next row, they become "?" and "other".
             EXPECT_EQ(std::get<life::Note>(s.actions[0]).line,
                       "运行中的 quor-mirel 报告了绑定失败（地址 127.0.0.1:9，类型 in-use），已忽略");
             EXPECT_FALSE(s.next.failure);
         }},
        {"Running x Output bind-failed, no words", running, line("quor-mirel: bind-failed"), S::Running, "Note",
         P::Running,
         [](const life::Inner&, const life::Step& s) {
             EXPECT_EQ(std::get<life::Note>(s.actions[0]).line,
                       "运行中的 quor-mirel 报告了绑定失败（地址 ?，类型 other），已忽略");
         }},
        // ---- Probe ----
        {"Starting x Probe healthy", announced, health(Healthy{3}), S::Running, "ShowStatus OpenConsole",
         P::Running,
         [](const life::Inner&, const life::Step& s) {
             // The probe comes at kT0, so the whole budget of 20 s is still there for the page.
             // console_pending marks that a page is expected and has not loaded yet.
             EXPECT_EQ(s.next.status, "Running · 127.0.0.1:30151");
             EXPECT_TRUE(s.next.console_pending);
             EXPECT_EQ(s.next.console_seconds, 20u);
         }},
        {"Starting x Probe, no files", announced, health(Healthy{0}), S::Stopping, "ShowStatus StopServer",
         P::Failed, failed_with(FailureKind::UiEmpty)},
        {"Starting x Probe wrong", announced, health(Wrong{"someone else"}), S::Stopping, "ShowStatus StopServer",
         P::Failed, detail_has("someone else")},
        {"Starting x Probe not ready", announced, health(NotReady{}), S::Starting, "", P::Starting},
        {"Starting x Probe of another address", announced,
         [](auto& in) { return life::Probe{in.generation, "127.0.0.1:1", Healthy{3}}; }, S::Starting, "",
         P::Starting},
        {"Running x Probe healthy", running, health(Healthy{3}), S::Running, "", P::Running,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.last_healthy, kT0 + 30s); }, 30s},
        {"Running x Probe not ready within the budget", running, health(NotReady{}), S::Running, "", P::Running,
         nullptr, 20s},
        // A server that ran and stopped answering says so; the detail is the timeout's.
        {"Running x Probe not ready past the budget", running, health(NotReady{}), S::Stopping,
         "ShowStatus StopServer", P::Failed,
         [](const life::Inner& before, const life::Step& s) {
             // The budget counts from the last healthy answer, which was at kT0. A silence of
             // exactly 20 s is still accepted, as the row before shows; 21 s is too long. The
             // helpers are plain functions of the two states, so they can be called here and
             // joined with further checks.
             failed_with(FailureKind::StoppedAnswering)(before, s);
             detail_has("Timed out waiting for the health check (20s).")(before, s);
             EXPECT_EQ(s.next.status, "Quor Mirel stopped answering");
             EXPECT_EQ(std::get<life::ShowStatus>(s.actions[0]).update.view.hint,
                       "quor-mirel was running but did not answer its health check for 20 seconds and was "
                       "stopped; the end of the log is below. Retry to start it again.");
         },
         21s},
        // ---- ChildExit ----
        {"Starting x ChildExit", spawned_state, child_exit, S::BackingOff, "KillLeftovers ShowStatus RestartAt",
         P::Starting,
         [](const life::Inner& before, const life::Step& s) {
             EXPECT_EQ(s.child_pid, 0);
             EXPECT_FALSE(s.next.child);
             EXPECT_EQ(s.next.status, "Crashed; restarting in 1s");
             // RestartAt is the third of the three actions, hence index 2. The first exit waits
             // for 1 s.
             EXPECT_EQ(std::get<life::RestartAt>(s.actions[2]).at, kT0 + 1s);
             new_generation(before, s);
             // The restart carries the new generation. With the old one the RestartDue it leads to
             // would be stale on arrival and no server would ever come back.
             EXPECT_EQ(std::get<life::RestartAt>(s.actions[2]).generation, before.generation + 1);
         }},
        // The exited server's generation ends with it.
        {"Running x ChildExit", running, child_exit, S::BackingOff, "KillLeftovers ShowStatus RestartAt",
         P::Starting,
         [](const life::Inner& before, const life::Step& s) {
             detail_has("quor-mirel exited: exit status: 1")(before, s);
             new_generation(before, s);
         }},
        {"Running x ChildExit, within a minute of running", running_after_three_restarts, child_exit, S::BackingOff,
         "KillLeftovers ShowStatus RestartAt", P::Starting, restarts_in(4, "Crashed; restarting in 8s"), 59s},
        // A long run has earned the restarts back: the count starts over.
        {"Running x ChildExit, after a minute of running", running_after_three_restarts, child_exit,
         S::BackingOff, "KillLeftovers ShowStatus RestartAt", P::Starting,
         [](const life::Inner& before, const life::Step& s) {
             // Checks the starting point first: without three restarts behind it, a count of 1
             // afterwards would prove nothing. At 59 s the same exit gives 4 restarts and a wait
             // of 8 s; at 60 s the old three are forgotten, this exit counts as the first, and the
             // restart is due at 61 s.
             EXPECT_EQ(before.restarts, 3u);
             restarts_in(1, "Crashed; restarting in 1s")(before, s);
             EXPECT_EQ(std::get<life::RestartAt>(s.actions[2]).at, kT0 + 60s + 1s);
         },
         60s},
        {"Starting x ChildExit, the sixth", restarted_five_times, child_exit, S::Failed, "KillLeftovers ShowStatus",
         P::Failed, failed_with(FailureKind::Exited)},
        {"Running x ChildExit, stale", running, stale(child_exit), S::Running, "", P::Running},
        // ---- Deadline ----
        {"Starting x Deadline, no address", spawned_state, of_generation<life::Deadline>(), S::Stopping,
         "ShowStatus StopServer", P::Failed, detail_has("Did not receive the listening event (20s).")},
        {"Starting x Deadline, no health", announced, of_generation<life::Deadline>(), S::Stopping,
         "ShowStatus StopServer", P::Failed,
         [](const life::Inner& before, const life::Step& s) {
             // Two rows differ only in the detail: without an address the listening event was
             // missing, with one the health check was. The kind is the startup timeout, not the
             // one of a server that had already answered and then fell silent.
             failed_with(FailureKind::StartupTimeout)(before, s);
             detail_has("Timed out waiting for the health check (20s).")(before, s);
             EXPECT_EQ(s.next.status, "The service did not become ready in time");
         }},
        {"Running x Deadline, page not loaded", running, of_generation<life::Deadline>(), S::Stopping,
         "ShowStatus StopServer", P::Failed, failed_with(FailureKind::PageLoadTimeout), 20s},
        // The startup budget's deadline means nothing to a page opened later with a deadline of its own.
        {"Running x Deadline, a reopened page before its deadline", reopened, of_generation<life::Deadline>(),
         S::Running, "", P::Running, nullptr, 49s},
        {"Running x Deadline, a reopened page past its deadline", reopened, of_generation<life::Deadline>(),
         S::Stopping, "ShowStatus StopServer", P::Failed,
         detail_has("The main window did not finish loading within 20 seconds."), 50s},
        {"Running x Deadline, page loaded", loaded, of_generation<life::Deadline>(), S::Running, "", P::Running},
        // ---- Failure ----
        {"Idle x Failure", idle, failure(), S::Failed, "ShowStatus", P::Failed, new_generation},
        {"Starting x Failure", spawned_state, failure(), S::Stopping, "ShowStatus StopServer", P::Failed},
        {"Running x Failure", running, failure(), S::Stopping, "ShowStatus StopServer", P::Failed,
         [](const life::Inner&, const life::Step& s) {
             // The pid moves from the running server to the one being stopped, so it is still
             // known while the stop is in flight.
             EXPECT_EQ(s.stopping_pid, -7);
             EXPECT_EQ(s.child_pid, 0);
             EXPECT_TRUE(std::get<life::ShowStatus>(s.actions[0]).update.view.failed);
         }},
        {"Running x Failure, stale", running, stale(failure()), S::Running, "", P::Running},
        {"BackingOff x Failure", backing_off, failure(), S::Failed, "ShowStatus", P::Failed},
        {"Stopping x Failure", stopping, failure(), S::Stopping, "ShowStatus", P::Failed,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.then, life::Then::Fail); }},
        {"Failed x Failure", failed, failure(), S::Failed, "ShowStatus", P::Failed},
        // ---- ConsoleOpened ----
        {"Idle x ConsoleOpened", idle, of_generation<life::ConsoleOpened>(), S::Idle, "", P::Starting},
        {"Starting x ConsoleOpened", announced, of_generation<life::ConsoleOpened>(), S::Starting, "", P::Starting},
        // The first page keeps what is left of the startup budget.
        {"Running x ConsoleOpened, the first page", running, of_generation<life::ConsoleOpened>(), S::Running, "",
         P::Running,
         [](const life::Inner&, const life::Step& s) {
             // Opened 5 s into the run, the first page still has its deadline at 20 s and not at
             // 25 s: opening it does not extend the startup budget.
             EXPECT_EQ(s.next.console_deadline, kT0 + 20s);
             EXPECT_EQ(s.next.console_seconds, 20u);
         },
         5s},
        {"Running x ConsoleOpened, after the page loaded", loaded, of_generation<life::ConsoleOpened>(), S::Running,
         "LoadDeadlineAt", P::Running,
         [](const life::Inner&, const life::Step& s) {
             // A page that had loaded is replaced by one that has not, so both marks go back. The
             // startup deadline has passed by now, so this page gets 20 s of its own, up to 50 s,
             // and the step has to ask for a new timer through LoadDeadlineAt.
             EXPECT_FALSE(s.next.main_loaded);
             EXPECT_TRUE(s.next.console_pending);
             EXPECT_EQ(s.next.console_deadline, kT0 + 30s + 20s);
             EXPECT_EQ(std::get<life::LoadDeadlineAt>(s.actions[0]).at, kT0 + 30s + 20s);
             EXPECT_EQ(s.next.console_seconds, 20u);
         },
         30s},
        {"Running x ConsoleOpened, stale", loaded, stale(of_generation<life::ConsoleOpened>()), S::Running, "",
         P::Running, [](const life::Inner&, const life::Step& s) { EXPECT_TRUE(s.next.main_loaded); }},
        {"BackingOff x ConsoleOpened", backing_off, of_generation<life::ConsoleOpened>(), S::BackingOff, "",
         P::Starting},
        {"Stopping x ConsoleOpened", stopping, of_generation<life::ConsoleOpened>(), S::Stopping, "", P::Starting},
        {"Failed x ConsoleOpened", failed, of_generation<life::ConsoleOpened>(), S::Failed, "", P::Failed},
        // ---- ConsoleLoaded ----
        {"Idle x ConsoleLoaded", idle, of_generation<life::ConsoleLoaded>(), S::Idle, "", P::Starting},
        {"Starting x ConsoleLoaded", spawned_state, of_generation<life::ConsoleLoaded>(), S::Starting, "",
         P::Starting},
        {"Running x ConsoleLoaded", running, of_generation<life::ConsoleLoaded>(), S::Running, "", P::Running,
         [](const life::Inner&, const life::Step& s) { EXPECT_TRUE(s.next.main_loaded); }},
        {"Running x ConsoleLoaded, stale", running, stale(of_generation<life::ConsoleLoaded>()), S::Running, "",
         P::Running, [](const life::Inner&, const life::Step& s) { EXPECT_FALSE(s.next.main_loaded); }},
        {"BackingOff x ConsoleLoaded", backing_off, of_generation<life::ConsoleLoaded>(), S::BackingOff, "",
         P::Starting},
        {"Stopping x ConsoleLoaded", stopping, of_generation<life::ConsoleLoaded>(), S::Stopping, "", P::Starting},
        {"Failed x ConsoleLoaded", failed, of_generation<life::ConsoleLoaded>(), S::Failed, "", P::Failed},
        // ---- ConsoleLoadError ----
        {"Idle x ConsoleLoadError", idle, [](auto& in) { return life::ConsoleLoadError{in.generation, "e"}; },
         S::Idle, "", P::Starting},
        {"Starting x ConsoleLoadError", spawned_state,
         [](auto& in) { return life::ConsoleLoadError{in.generation, "e"}; }, S::Starting, "", P::Starting},
        {"Running x ConsoleLoadError", running,
         [](auto& in) { return life::ConsoleLoadError{in.generation, "refused"}; }, S::Running, "", P::Running,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.console_error, "refused"); }},
        {"BackingOff x ConsoleLoadError", backing_off,
         [](auto& in) { return life::ConsoleLoadError{in.generation, "e"}; }, S::BackingOff, "", P::Starting},
        {"Stopping x ConsoleLoadError", stopping, [](auto& in) { return life::ConsoleLoadError{in.generation, "e"}; },
         S::Stopping, "", P::Starting},
        {"Failed x ConsoleLoadError", failed, [](auto& in) { return life::ConsoleLoadError{in.generation, "e"}; },
         S::Failed, "", P::Failed},
        // ---- WindowsAttached ----
        {"Idle x WindowsAttached", idle, plain<life::WindowsAttached>(), S::Idle, "", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_TRUE(s.next.windows); }},
        {"Starting x WindowsAttached", spawned_state, plain<life::WindowsAttached>(), S::Starting, "ShowStatus",
         P::Starting},
        {"Running x WindowsAttached", running, plain<life::WindowsAttached>(), S::Running, "ShowStatus OpenConsole",
         P::Running},
        {"BackingOff x WindowsAttached", backing_off, plain<life::WindowsAttached>(), S::BackingOff, "ShowStatus",
         P::Starting},
        {"Stopping x WindowsAttached", stopping, plain<life::WindowsAttached>(), S::Stopping, "ShowStatus",
         P::Starting},
        {"Failed x WindowsAttached", failed, plain<life::WindowsAttached>(), S::Failed, "ShowStatus", P::Failed},
        // ---- Quit ----
        {"Idle x Quit", idle, plain<life::Quit>(), S::Idle, "ShowStatus", P::Starting, shows_quitting},
        {"Starting x Quit", spawned_state, plain<life::Quit>(), S::Stopping, "ShowStatus StopServer", P::Starting,
         shows_quitting},
        // The console no longer runs once its server is being stopped, and no window may say it does.
        {"Running x Quit", running, plain<life::Quit>(), S::Stopping, "ShowStatus StopServer", P::Starting,
         [](const life::Inner& before, const life::Step& s) {
             shows_quitting(before, s);
             EXPECT_EQ(s.stopping_pid, -7);
             // The state gives up the server and its stdin in the same step as it asks for the
             // stop. The grace is the long one of 5 s; a hurried quit has 2 s.
             EXPECT_EQ(s.child_pid, 0);
             EXPECT_FALSE(s.next.stdin);
             EXPECT_EQ(stop_grace(s), 5s);
         }},
        // A termination signal: the same stop with the short grace.
        {"Running x Quit, hurried", running, [](auto&) { return life::Event(life::Quit{.hurried = true}); },
         S::Stopping, "ShowStatus StopServer", P::Starting,
         [](const life::Inner&, const life::Step& s) {
             EXPECT_TRUE(s.next.quitting);
             // The mark stays in the state, because a server that is still being spawned has to
             // get the short grace when it reports.
             EXPECT_TRUE(s.next.hurried);
             EXPECT_EQ(stop_grace(s), 2s);
         }},
        // The spawn in flight reports after a hurried quit: its server has the short grace too, and a later
        // plain quit (as the loop ends) does not lengthen it.
        {"Stopping x Spawned, after a hurried quit", hurried_during_spawn,
         [](auto& in) { return spawned(in); }, S::Stopping, "StopServer", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(stop_grace(s), 2s); }},
        {"Stopping x Quit, after a hurried quit", hurried_during_spawn, plain<life::Quit>(), S::Stopping, "",
         P::Starting, [](const life::Inner&, const life::Step& s) { EXPECT_TRUE(s.next.hurried); }},
        {"BackingOff x Quit", backing_off, plain<life::Quit>(), S::Idle, "ShowStatus", P::Starting, shows_quitting},
        {"Stopping x Quit", stopping, plain<life::Quit>(), S::Stopping, "ShowStatus", P::Starting,
         [](const life::Inner& before, const life::Step& s) {
             shows_quitting(before, s);
             // The stop was asked by a Retry and would have led to a start. The quit does not ask
             // for a second stop, it only changes what follows the first one.
             EXPECT_EQ(s.next.then, life::Then::Rest);
         }},
        // The failure shown still holds.
        {"Failed x Quit", failed, plain<life::Quit>(), S::Idle, "", P::Failed,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.status, "Port already in use"); }},
        // After the windows closed: the stop, with the grace the decision to quit chose.
        {"Running x Quit, after leaving", leaving, plain<life::Quit>(), S::Stopping, "StopServer", P::Starting,
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(stop_grace(s), 5s); }},
        {"Running x Quit, after leaving hurried", leaving_hurried, plain<life::Quit>(), S::Stopping, "StopServer",
         P::Starting, [](const life::Inner&, const life::Step& s) { EXPECT_EQ(stop_grace(s), 2s); }},
        // ---- Leaving: nothing starts any more, the server still runs ----
        {"Idle x Leaving", idle, plain<life::Leaving>(), S::Idle, "ShowStatus", P::Starting, shows_quitting},
        {"Starting x Leaving", spawned_state, plain<life::Leaving>(), S::Starting, "ShowStatus", P::Starting,
         shows_quitting},
        {"Running x Leaving", running, plain<life::Leaving>(), S::Running, "ShowStatus", P::Running,
         [](const life::Inner& before, const life::Step& s) {
             // Only the status changes. The server keeps its generation, so what it reports while
             // the windows close is still taken as current.
             shows_quitting(before, s);
             same_generation(before, s);
             EXPECT_TRUE(s.next.child);
             EXPECT_FALSE(s.next.hurried);
         }},
        {"BackingOff x Leaving", backing_off, plain<life::Leaving>(), S::BackingOff, "ShowStatus", P::Starting,
         shows_quitting},
        {"Stopping x Leaving", stopping, plain<life::Leaving>(), S::Stopping, "ShowStatus", P::Starting,
         shows_quitting},
        {"Failed x Leaving", failed, plain<life::Leaving>(), S::Failed, "", P::Failed,
         [](const life::Inner&, const life::Step& s) {
             // The quitting mark is set although the page shows nothing new: the failure text
             // stays, and no status is handed out.
             EXPECT_TRUE(s.next.quitting);
             EXPECT_EQ(s.next.status, "Port already in use");
         }},
        {"Running x Leaving, hurried", running, [](auto&) { return life::Event(life::Leaving{.hurried = true}); },
         S::Running, "ShowStatus", P::Running,
         [](const life::Inner&, const life::Step& s) { EXPECT_TRUE(s.next.hurried); }},
        {"Start once leaving", leaving, plain<life::Start>(), S::Running, "", P::Running},
        {"RestartDue once leaving", leaving_backing_off, of_generation<life::RestartDue>(), S::BackingOff, "",
         P::Starting},
        {"WindowsAttached once leaving", leaving, plain<life::WindowsAttached>(), S::Running, "", P::Running},
        // The server that exits on its own is not restarted: Quit stops what is left of it.
        {"ChildExit once leaving", leaving, child_exit, S::Running, "", P::Running,
         [](const life::Inner& before, const life::Step& s) {
             // Normally an exit clears the child and moves to the next generation. Here the child
             // is kept, because Quit needs it to stop what the server may have left behind.
             same_generation(before, s);
             EXPECT_EQ(s.next.child, before.child);
             EXPECT_FALSE(s.child_pid);
         }},
        // ---- Stopped ----
        {"Stopping x Stopped, then start", stopping, plain<life::Stopped>(), S::Starting, "SpawnServer ShowStatus",
         P::Starting, [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.stopping_pid, 0); }},
        {"Stopping x Stopped, then rest", quitting, plain<life::Stopped>(), S::Idle, "", P::Starting},
        {"Stopping x Stopped, then fail", failing, plain<life::Stopped>(), S::Failed, "", P::Failed},
    };
    return table;
}

// A cell the table's invariants rule out, driven anyway: the state stays as it was, and a stray server goes
// at once (the one actions such a cell asks for).
struct ImpossibleCell {
    const char* name;
    life::Inner (*from)();
    std::function<life::Event(const life::Inner&)> event;
    // Empty for most rows, since an event that cannot happen should lead to nothing. Only a stray
    // server needs an action.
    const char* actions = "";
    std::function<void(const life::Inner& before, const life::Step&)> also = nullptr;
};

// A server nobody asked for: its group goes, and the signal handler has the table's own server back.
auto stray_killed(pid_t handler_pid) {
    return [handler_pid](const life::Inner&, const life::Step& s) {
        // The pid -3 proves that the stray is killed and not the table's own server. handler_pid
        // is that server's pid, or 0 in a state that has none.
        EXPECT_EQ(std::get<life::KillLeftovers>(s.actions[0]).child->pid(), -3);
        EXPECT_EQ(s.child_pid, handler_pid);
    };
}

const std::vector<ImpossibleCell>& impossible_cells() {
    // Of the current generation on purpose, so it is the state that rules the event out and not an
    // old generation.
    auto stray = [](const life::Inner& in) { return spawned(in, -3); };
    static const std::vector<ImpossibleCell> table = {
        // A restart is asked only as the state backs off, and every way out of BackingOff retires it.
        {"Idle x RestartDue", idle, of_generation<life::RestartDue>()},
        {"Starting x RestartDue", spawned_state, of_generation<life::RestartDue>()},
        {"Running x RestartDue", running, of_generation<life::RestartDue>()},
        {"Stopping x RestartDue", stopping, of_generation<life::RestartDue>()},
        {"Failed x RestartDue", failed, of_generation<life::RestartDue>()},
        // A spawn is asked only with nothing in flight and reports while Starting or Stopping. Such a stray
        // used to take the state to Stopping: a running server went on unknown to the signal handler, and a
        // pending restart was lost.
        {"Idle x Spawned", idle, stray, "KillLeftovers", stray_killed(0)},
        {"Idle x Spawned, no server", idle,
         [](auto& in) {
             // Without a child there is no process to get rid of, so this row expects no action.
             return life::Spawned{in.generation, nullptr, nullptr, nullptr, FailureKind::SpawnFailed, "late"};
         }},
        {"Running x Spawned", running, stray, "KillLeftovers",
         [](const life::Inner& before, const life::Step& s) {
             stray_killed(-7)(before, s);
             // The running server is still the table's own, in the state as well as for the signal
             // handler.
             EXPECT_EQ(s.next.child->pid(), -7);
         }},
        {"BackingOff x Spawned", backing_off, stray, "KillLeftovers",
         [](const life::Inner& before, const life::Step& s) {
             stray_killed(0)(before, s);
             // Goes one step further to prove that the pending restart has survived: the
             // RestartDue for the unchanged generation, 1 s later, still starts a server.
             const life::Step due = run(s.next, life::RestartDue{before.generation}, 1s);
             EXPECT_EQ(due.next.state, life::State::Starting);
             EXPECT_EQ(kinds(due.actions), "SpawnServer ShowStatus");
         }},
        {"Failed x Spawned", failed, stray, "KillLeftovers", stray_killed(0)},
        // The spawn in flight while Starting is of the current generation.
        {"Starting x Spawned, stale", starting, [](auto& in) { return spawned_of(in.generation - 1, -3); },
         "KillLeftovers", stray_killed(0)},
        // A generation's reader and monitor exist only while it is Starting or Running with its server.
        {"Idle x Output", idle, line("quor-mirel: bind-failed")},
        {"BackingOff x Output", backing_off, line("quor-mirel: bind-failed")},
        {"Stopping x Output", stopping, line("quor-mirel: bind-failed")},
        {"Failed x Output", failed, line("quor-mirel: bind-failed")},
        {"Idle x Probe", idle, health(Healthy{3})},
        {"BackingOff x Probe", backing_off, health(Wrong{"x"})},
        {"Stopping x Probe", stopping, health(Wrong{"x"})},
        {"Failed x Probe", failed, health(Wrong{"x"})},
        {"Idle x ChildExit", idle, child_exit},
        {"Starting x ChildExit, no server yet", starting, child_exit},
        {"BackingOff x ChildExit", backing_off, child_exit},
        {"Stopping x ChildExit", stopping, child_exit},
        {"Failed x ChildExit", failed, child_exit},
        {"Idle x Deadline", idle, of_generation<life::Deadline>()},
        {"BackingOff x Deadline", backing_off, of_generation<life::Deadline>()},
        {"Stopping x Deadline", stopping, of_generation<life::Deadline>()},
        {"Failed x Deadline", failed, of_generation<life::Deadline>()},
        // A stop is asked only on the way into Stopping, which is left only once it has reported. Such a
        // Stopped used to count a stop off even so: here the spawn in flight is still counted.
        {"Idle x Stopped", idle, plain<life::Stopped>()},
        {"Starting x Stopped", starting, plain<life::Stopped>(), "",
         [](const life::Inner&, const life::Step& s) { EXPECT_EQ(s.next.busy, 1); }},
        {"Running x Stopped", running, plain<life::Stopped>()},
        {"BackingOff x Stopped", backing_off, plain<life::Stopped>()},
        {"Failed x Stopped", failed, plain<life::Stopped>()},
    };
    return table;
}

TEST(SupervisorTable, ImpossibleCellsLeaveTheStateAsItWas) {
    for (const ImpossibleCell& cell : impossible_cells()) {
        SCOPED_TRACE(cell.name);
        const life::Inner before = cell.from();
        const life::Step s = run(before, cell.event(before));
        // The step has to say so itself. An unchanged state alone is not enough, as events that
        // are merely stale or have nothing to do leave the state alone too.
        EXPECT_TRUE(s.impossible);
        // The fields are compared one by one, so a field added to the state needs a line of its
        // own here.
        EXPECT_EQ(s.next.state, before.state);
        EXPECT_EQ(s.next.then, before.then);
        EXPECT_EQ(s.next.busy, before.busy);
        EXPECT_EQ(s.next.generation, before.generation);
        EXPECT_EQ(s.next.child, before.child);
        EXPECT_EQ(s.next.addr, before.addr);
        EXPECT_EQ(s.next.status, before.status);
        EXPECT_EQ(s.next.failure, before.failure);
        EXPECT_EQ(s.next.restarts, before.restarts);
        // An unchanged sequence means that no status was numbered for the windows.
        EXPECT_EQ(s.next.status_sequence, before.status_sequence);
        EXPECT_FALSE(s.stopping_pid);
        EXPECT_FALSE(s.needs_tail);
        EXPECT_EQ(kinds(s.actions), cell.actions);
        if (cell.also) cell.also(before, s);
    }
}

TEST(SupervisorTable, EveryCellGivesItsNextStateAndActions) {
    for (const Cell& cell : cells()) {
        SCOPED_TRACE(cell.name);
        // Kept beside the result, because the row's extra check may compare the two.
        const life::Inner before = cell.from();
        const life::Step s = run(before, cell.event(before), cell.later);
        EXPECT_EQ(s.next.state, cell.next);
        EXPECT_EQ(kinds(s.actions), cell.actions);
        EXPECT_EQ(life::phase_of(s.next), cell.phase);
        // run says that the log has been read, so a row that ends in a failure has no reason to
        // ask for it again.
        EXPECT_FALSE(s.needs_tail);
        EXPECT_FALSE(s.impossible);
        if (cell.also) cell.also(before, s);
    }
}

// Every pair of state and event has a row.
TEST(SupervisorTable, HasARowForEveryStateAndEvent) {
    // Written out by hand: a new state has to be added here, or the test does not notice that its
    // rows are absent.
    const std::vector<std::string> states = {"Idle",       "Starting", "Running",
                                             "BackingOff", "Stopping", "Failed"};
    const std::vector<std::string> events = {
        "Start",           "Retry",    "RestartDue", "Spawned",       "Output",        "Probe",
        "ChildExit",       "Deadline", "Failure",    "ConsoleOpened", "ConsoleLoaded", "ConsoleLoadError",
        "WindowsAttached", "Leaving",  "Quit",       "Stopped"};
    // Ties the list to the event type, so a new kind of event fails the test until it is named
    // here and has its rows. Only the number is compared, not the names.
    ASSERT_EQ(events.size(), std::variant_size_v<life::Event>);
    for (const auto& state : states)
        for (const auto& event : events) {
            const std::string cell = state + " x " + event;
            bool found = false;
            // A row counts if its name is the pair itself or goes on after a comma or a blank, as
            // "Starting x Output assets" does for "Starting x Output". A bare prefix test would
            // also let an event with a longer name stand in for a shorter one.
            auto names = [&](const char* row) {
                const std::string name = row;
                return name == cell || name.starts_with(cell + ",") || name.starts_with(cell + " ");
            };
            for (const Cell& row : cells())
                found = found || names(row.name);
            // A pair may be found in either table, so one that cannot happen needs its row as
            // well.
            for (const ImpossibleCell& row : impossible_cells())
                found = found || names(row.name);
            EXPECT_TRUE(found) << cell;
        }
}

// A console of the server that just exited reports its failure late, after the exit: it is that server's,
// so the restart still comes.
TEST(SupervisorTable, ALateFailureOfAnExitedServerLeavesTheRestart) {
    const life::Inner before = running();
    // Taken before the exit, because the exit moves the state to the next generation.
    const std::uint64_t exited_server = before.generation;
    life::Step exit = run(before, child_exit(before));
    ASSERT_EQ(exit.next.state, life::State::BackingOff);
    // Kept for the end of the test, where the restart is answered with the generation it asked
    // for.
    const auto restart = std::get<life::RestartAt>(exit.actions.back());

    // The failure names the server that exited, which is one generation behind. With the current
    // generation it would move the state to Failed and the restart would be lost, as the
    // "BackingOff x Failure" row shows.
    const life::Step late =
        run(exit.next, life::Failure{exited_server, FailureKind::PageLoadTimeout, "late"});
    EXPECT_EQ(late.next.state, life::State::BackingOff);
    EXPECT_EQ(kinds(late.actions), "");
    EXPECT_FALSE(late.next.failure);

    // Uses the restart's own generation, so the test fails if the late failure has changed the
    // generation in the state.
    const life::Step due = run(late.next, life::RestartDue{restart.generation}, 1s);
    EXPECT_EQ(due.next.state, life::State::Starting);
    EXPECT_EQ(kinds(due.actions), "SpawnServer ShowStatus");
}

// A transition that ends in a failure asks for the log's end, which the supervisor reads outside its lock
// and gives to the same event again; the detail then carries it.
TEST(SupervisorTable, AFailureAsksForTheLogsEndAndShowsIt) {
    const life::Inner in = spawned_state();
    const life::Event event = output(in, "quor-mirel: bind-failed");
    // The same event is given twice: here without the log, and below with its last words. The
    // state is not replaced in between, so the second step starts from where the first one did.
    EXPECT_TRUE(run(in, event, {}, false).needs_tail);
    // An event that does not end in a failure goes through without the log, so the file is not
    // read for nothing.
    EXPECT_FALSE(run(in, line("quor-mirel: assets files=1")(in), {}, false).needs_tail);
    life::Facts facts{kT0, true, "last words"};
    const life::Step s = life::step(kSetting, in, event, facts);
    ASSERT_TRUE(s.next.detail);
    // The text under the marker comes from the facts. The log path in kSetting does not exist, so
    // it cannot have been read from there.
    EXPECT_NE(s.next.detail->find("—— end of log ——\nlast words"), std::string::npos) << *s.next.detail;
    EXPECT_EQ(std::get<life::ShowStatus>(s.actions[0]).update.view.detail, s.next.detail);
}

// Each status handed to the windows is numbered above the one before, across transitions.
TEST(SupervisorTable, StatusesAreNumberedInOrder) {
    life::Inner in = idle();
    // The first status has to be above 0, because each number must be greater than the last one
    // seen.
    std::uint64_t last = 0;
    // A walk from the first state through a start, a healthy server, its exit, the restart and a
    // failure. Some steps show nothing, such as the announced address; the number must go on
    // rising across them.
    for (auto event : std::vector<std::function<life::Event(const life::Inner&)>>{
             plain<life::WindowsAttached>(), plain<life::Start>(), [](auto& at) { return spawned(at); },
             line("quor-mirel: listening addr=127.0.0.1:30151"), health(Healthy{3}), child_exit,
             of_generation<life::RestartDue>(), failure()}) {
        life::Step s = run(in, event(in));
        for (const auto& action : s.actions)
            if (auto* shown = std::get_if<life::ShowStatus>(&action)) {
                // Strictly greater: two statuses with the same number could not be put in order by
                // a window that gets them late or swapped.
                EXPECT_GT(shown->update.sequence, last);
                last = shown->update.sequence;
            }
        in = std::move(s.next);
    }
    // Guards against a walk that shows too little. The start, the spawn, the healthy answer, the
    // exit and the restart show one status each, and five rising numbers that begin above 0 reach
    // at least 5.
    EXPECT_GE(last, 5u);
}

}  // namespace
