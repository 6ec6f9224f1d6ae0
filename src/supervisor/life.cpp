// The supervisor's life: one table of state by event. Each cell below is the name of the verb its `case`
// calls (the member functions of `Transition`), so the grid is the table of contents of the code.
//
// Two invariants carry the table:
//  1. No stop in flight at every start: a server is spawned (`begin_start`) only when nothing is in flight
//     (`busy` is 0), so the old server and its whole group are gone before the new one binds the port.
//  2. At most one stop in flight: a stop is asked only on the way into Stopping or in it, and Stopping is
//     left (`settle`) only once nothing is in flight.
// So at most one spawn or stop is ever in flight: a spawn while Starting, or while Stopping after the Retry,
// failure or quit that came during it; a stop only while Stopping. Spawned meets no other state, and Stopped
// meets only Stopping. Likewise the workers of a generation (its reader, its monitor, its page deadline)
// exist only once its server is taken, while Starting or Running, and its restart is asked only as it backs
// off: every move out of those states with a server, and out of BackingOff, starts a new generation. An event
// of an older generation is ignored (`ignore`) before the state is looked at; what the windows report carries
// the generation they read, so it may meet any state. Every other cell is `impossible`: it touches no state,
// kills a stray server at once, and stops a debug build.
//
//  state       Start               Retry               RestartDue  Spawned        Output      Probe
//  Idle        begin_start         retry               impossible  impossible     impossible  impossible
//  Starting    stop_then_start     stop_then_retry     impossible  take           take_line   check_ready
//  Running     stop_then_start     stop_then_retry     impossible  impossible     note_line   check_alive
//  BackingOff  begin_start         retry               restart     impossible     impossible  impossible
//  Stopping    start_when_stopped  retry_when_stopped  impossible  stop_unwanted  impossible  impossible
//  Failed      begin_start         retry               impossible  impossible     impossible  impossible
//  quitting    ignore              ignore              ignore      take: stop_unwanted
//
//  state       ChildExit         Deadline           Failure  ConsoleOpened      ConsoleLoaded
//  Idle        impossible        impossible         fail     ignore             record_loaded
//  Starting    exited            startup_timed_out  fail     ignore             record_loaded
//  Running     exited_after_run  page_timed_out     fail     new_page_deadline  record_loaded
//  BackingOff  impossible        impossible         fail     ignore             record_loaded
//  Stopping    impossible        impossible         fail     ignore             record_loaded
//  Failed      impossible        impossible         fail     ignore             record_loaded
//  quitting    ignore
//
//  state       ConsoleLoadError   WindowsAttached  Leaving  Quit  Stopped
//  Idle        record_load_error  take_windows     leave    quit  impossible
//  Starting    record_load_error  show_windows     leave    quit  impossible
//  Running     record_load_error  show_console     leave    quit  impossible
//  BackingOff  record_load_error  show_windows     leave    quit  impossible
//  Stopping    record_load_error  show_windows     leave    quit  stopped
//  Failed      record_load_error  show_windows     leave    quit  impossible
//  quitting                       take_windows
//
// The rows "quitting" hold in every state once the shell is quitting (`leave`, on Leaving or Quit), where a
// cell is written; the cells left blank read as above. Nothing starts again, an exit is not handled, windows
// attached are shown nothing, and a spawn that reports is stopped; the server keeps running until Quit stops
// it. Once hurried (a termination signal), every stop asked has the short grace.
//
// Stopping ends in `settle`, once nothing is in flight (`busy` is 0), as `then` says:
//  then        Rest   Fail    Start
//  settle      Idle   Failed  begin_start (Idle once quitting)
// `stop_server` (in stop_then_start, stop_then_retry, quit and every failure) retires the generation, stops
// the server if there is one and passes through Stopping; with nothing in flight it settles at once. The
// *_when_stopped verbs set `then` to Start, a failure sets it to Fail, `quit` to Rest.
//
// Start/Retry: stop_then_start, stop_then_retry and the *_when_stopped verbs show the starting status at
// once, while the old server goes; Retry counts the restarts from zero. Spawned: `take` watches the server,
// or fails with the spawn's reason when there is none; `stop_unwanted` stops a server nobody wants any more
// (a Retry, a failure or a quit came during its spawn). Output: "assets" is taken while Starting or Running;
// a "listening" address is taken while Starting (a foreign one fails) and only noted in desktop.log once
// Running; "bind-failed" fails a start and is only noted once Running. Probe: a running server fails only
// after a whole startup budget without a Healthy answer; one that stops answering for that long fails as
// having stopped answering. ChildExit starts a new generation, so what the exited server and its windows
// still report is stale; it backs off five times, then fails; a server that ran for
// `restarts_forgiven_after` has its count set back first. ConsoleOpened: a main window made after the first
// console page loaded gets a whole startup budget of its own to load in. Deadline while Running fails only a
// console page that has not loaded by its deadline. Failure fails the generation it names in every state.
// `leave`: the status line says the shell is quitting unless a failure is shown; `quit` leaves, then stops
// the server for good.
#include "supervisor/life.hpp"

#include <algorithm>
#include <type_traits>

#include "supervisor/server_log.hpp"
#include "util/fill.hpp"

namespace life {

namespace {

constexpr i18n::Texts kNoListening = {"Did not receive the listening event", "未收到 listening 事件",
                                      "未收到 listening 事件"};
constexpr i18n::Texts kHealthTimeout = {"Timed out waiting for the health check", "等待健康检查超时",
                                        "等待健康檢查逾時"};
constexpr i18n::Texts kRunning = {"Running", "运行中", "執行中"};
constexpr i18n::Texts kExitedWith = {"quor-mirel exited: {}", "quor-mirel 已退出：{}",
                                     "quor-mirel 已結束：{}"};
constexpr i18n::Texts kExited = {"quor-mirel exited", "quor-mirel 已退出", "quor-mirel 已結束"};

// One transition in the making: `next` starts as the state the event meets. The `on` functions are the grid's
// columns, each `case` a cell; a column with the same verb in every state calls it without a `switch`. The
// verbs below them are the cells' words.
class Transition {
  public:
    Transition(const Setting& setting, const Inner& in, const Facts& facts)
        : setting_(setting), facts_(facts), lang_(setting.lang) {
        step_.next = in;
    }

    Step done() && { return std::move(step_); }

    void on(const Start&) {
        if (next().quitting) return ignore();
        switch (next().state) {
            case State::Idle:
            case State::BackingOff:
            case State::Failed:
                return begin_start();
            case State::Starting:
            case State::Running:
                return stop_then_start();
            case State::Stopping:
                return start_when_stopped();
        }
    }

    void on(const Retry&) {
        if (next().quitting) return ignore();
        switch (next().state) {
            case State::Idle:
            case State::BackingOff:
            case State::Failed:
                return retry();
            case State::Starting:
            case State::Running:
                return stop_then_retry();
            case State::Stopping:
                return retry_when_stopped();
        }
    }

    void on(const RestartDue& e) {
        if (!current(e.generation) || next().quitting) return ignore();
        switch (next().state) {
            case State::BackingOff:
                return restart();
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::Stopping:
            case State::Failed:
                return impossible(e);
        }
    }

    // A spawn in flight reports once, whatever its generation: the one in Starting is of the current
    // generation, the one in Stopping of the generation its stop retired.
    void on(const Spawned& e) {
        switch (next().state) {
            case State::Starting:
                return take(e);
            case State::Stopping:
                return stop_unwanted(e);
            case State::Idle:
            case State::Running:
            case State::BackingOff:
            case State::Failed:
                return impossible(e);
        }
    }

    void on(const Output& e) {
        if (!current(e.generation)) return ignore();
        switch (next().state) {
            case State::Starting:
                return take_line(e.event);
            case State::Running:
                return note_line(e.event);
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return impossible(e);
        }
    }

    void on(const Probe& e) {
        if (!current(e.generation)) return ignore();
        switch (next().state) {
            case State::Starting:
                return check_ready(e);
            case State::Running:
                return check_alive(e);
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return impossible(e);
        }
    }

    void on(const ChildExit& e) {
        if (!current(e.generation) || next().quitting) return ignore();
        switch (next().state) {
            case State::Starting:
                return exited(e);
            case State::Running:
                return exited_after_run(e);
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return impossible(e);
        }
    }

    void on(const Deadline& e) {
        if (!current(e.generation)) return ignore();
        switch (next().state) {
            case State::Starting:
                return startup_timed_out();
            case State::Running:
                return page_timed_out();
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return impossible(e);
        }
    }

    void on(const Failure& e) {
        if (!current(e.generation)) return ignore();
        return fail(e);
    }

    void on(const ConsoleOpened& e) {
        if (!current(e.generation)) return ignore();
        switch (next().state) {
            case State::Running:
                return new_page_deadline();
            case State::Idle:
            case State::Starting:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return ignore();
        }
    }

    void on(const ConsoleLoaded& e) {
        if (!current(e.generation)) return ignore();
        return record_loaded();
    }

    void on(const ConsoleLoadError& e) {
        if (!current(e.generation)) return ignore();
        return record_load_error(e);
    }

    void on(const WindowsAttached&) {
        if (next().quitting) return take_windows();
        switch (next().state) {
            case State::Idle:
                return take_windows();
            case State::Running:
                return show_console();
            case State::Starting:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return show_windows();
        }
    }

    void on(const Leaving& e) { return leave(e.hurried); }

    void on(const Quit& e) { return quit(e); }

    void on(const Stopped& e) {
        switch (next().state) {
            case State::Stopping:
                return stopped();
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Failed:
                return impossible(e);
        }
    }

  private:
    Inner& next() { return step_.next; }
    bool current(std::uint64_t generation) { return generation == next().generation; }
    void act(Action action) { step_.actions.push_back(std::move(action)); }
    std::chrono::milliseconds grace() {
        return next().hurried ? setting_.timings.signal_stop_grace : setting_.timings.stop_grace;
    }

    // ---- the verbs ----

    // Nothing to do: an event of an older generation, one the shell no longer acts on once quitting, or a
    // report that means nothing in this state.
    void ignore() {}

    // A cell the invariants above rule out. Nothing in the state changes, as whatever led here is not known
    // to the table; a server that nobody asked for (and the signal handler was just told of) is killed at
    // once with its group, and the handler gets the table's own server back. The supervisor stops a debug
    // build on `Step::impossible`; a release build carries on.
    template <class E>
    void impossible(const E& e) {
        step_.impossible = true;
        if constexpr (std::is_same_v<E, Spawned>) {
            if (!e.child) return;
            act(KillLeftovers{e.child});
            step_.child_pid = next().child ? next().child->pid() : 0;
        }
    }

    // A new generation: its server is spawned (nothing else is in flight) and the status window raised.
    void begin_start() {
        Inner& in = next();
        ++in.generation;
        in.state = State::Starting;
        in.status = std::string(starting_text(lang_));
        in.detail.reset();
        in.failure.reset();
        in.addr.reset();
        in.assets.reset();
        in.console_pending = false;
        in.console_error.clear();
        in.main_loaded = false;
        ++in.busy;
        act(SpawnServer{in.generation});
        show(true, Consoles::Close);
    }

    // The old server goes first, with its whole group: the new one would find the port taken.
    void stop_then_start() {
        stop_server(Then::Start);
        show_starting();
    }

    // The stop under way is followed by a start.
    void start_when_stopped() {
        next().then = Then::Start;
        show_starting();
    }

    // Retry: a start with the automatic restarts counted from zero again.
    void retry() {
        next().restarts = 0;
        begin_start();
    }

    void stop_then_retry() {
        next().restarts = 0;
        stop_then_start();
    }

    void retry_when_stopped() {
        next().restarts = 0;
        start_when_stopped();
    }

    // The backed-off server's restart is due.
    void restart() { begin_start(); }

    // The spawn asked for has reported: its server is watched, or the spawn's failure shown. Once quitting
    // nobody wants the server any more.
    void take(const Spawned& e) {
        if (!current(e.generation)) return impossible(e);
        if (next().quitting) return stop_unwanted(e);
        --next().busy;
        if (!e.child) return failure(e.kind, e.detail);
        Inner& in = next();
        step_.child_pid = e.child->pid();
        in.child = e.child;
        in.stdin = e.stdin_write;
        in.started = facts_.now;
        in.deadline = in.started + setting_.timings.startup_budget;
        in.last_healthy = in.started;
        act(WatchServer{e.generation, e.stdout_read ? e.stdout_read : std::make_shared<os::Fd>()});
        show(false, Consoles::Keep);
    }

    // Nobody wants this server any more (a Retry, a failure or a quit came during the spawn): it is stopped,
    // and the state passes through Stopping until that stop reports. Without a server the spawn only settles.
    void stop_unwanted(const Spawned& e) {
        Inner& in = next();
        --in.busy;
        if (!e.child) return settle();
        step_.stopping_pid = e.child->pid();
        step_.child_pid = 0;
        ++in.busy;
        act(StopServer{e.child, grace()});
        if (in.state != State::Stopping) {
            in.state = State::Stopping;
            in.then = Then::Rest;
        }
    }

    // A starting server's line: its assets, its address, or its failure to bind.
    void take_line(const OutputEvent& line) {
        if (line.name == "assets") return take_assets(line);
        if (line.name == "listening") return take_address(line);
        if (line.name == "bind-failed") return bind_failed(line);
    }

    // A running server's line: its assets are taken, a new address or a bind failure only noted.
    void note_line(const OutputEvent& line) {
        if (line.name == "assets") return take_assets(line);
        if (line.name == "listening") return address_moved(line);
        if (line.name == "bind-failed") return stray_bind_failure(line);
    }

    // A starting server runs once it answers as the companion with its files; another program on the port
    // fails at once. NotReady waits: the deadline decides. A probe of an address no longer held says nothing.
    void check_ready(const Probe& e) {
        if (e.addr != next().addr) return;
        auto* healthy = std::get_if<Healthy>(&e.health);
        if (healthy && healthy->files == 0)
            return failure(FailureKind::UiEmpty,
                           i18n::Lang::ui_empty(lang_, e.addr, setting_.log_path.string()));
        if (healthy) return running(e.addr, healthy->files);
        if (auto* wrong = std::get_if<Wrong>(&e.health))
            return failure(FailureKind::ForeignServer, wrong->message);
    }

    // One slow or odd probe of a busy server must not kill the user's sessions: a running server fails only
    // after a whole startup budget without a Healthy answer.
    void check_alive(const Probe& e) {
        if (e.addr != next().addr) return;
        if (std::holds_alternative<Healthy>(e.health)) {
            next().last_healthy = facts_.now;
        } else if (facts_.now - next().last_healthy > setting_.timings.startup_budget) {
            failure(FailureKind::StoppedAnswering, timeout_detail(lang_.pick(kHealthTimeout)));
        }
    }

    // The exited server's generation ends with it: whatever its workers and windows still report is stale,
    // so a late failure of its console cannot cancel the restart.
    void exited(const ChildExit& e) {
        if (!next().child) return impossible(e);  // the monitor is made only once the server is taken
        Inner& in = next();
        ++in.generation;
        act(KillLeftovers{std::move(in.child)});
        in.child.reset();
        in.stdin.reset();
        in.addr.reset();
        step_.child_pid = 0;
        std::string exit_text = e.status ? util::fill(lang_.pick(kExitedWith), os::describe_status(*e.status))
                                         : std::string(lang_.pick(kExited));
        if (in.restarts <= 4) return back_off(std::move(exit_text));
        failure(FailureKind::Exited, std::move(exit_text));
    }

    // A server that ran long enough has earned its restarts back before it exited.
    void exited_after_run(const ChildExit& e) {
        if (!next().child) return impossible(e);
        if (facts_.now - next().running_since >= setting_.timings.restarts_forgiven_after)
            next().restarts = 0;
        exited(e);
    }

    void startup_timed_out() {
        failure(FailureKind::StartupTimeout,
                timeout_detail(lang_.pick(next().addr ? kHealthTimeout : kNoListening)));
    }

    // The deadline of an earlier console page may come after a later page got its own.
    void page_timed_out() {
        const Inner& in = next();
        if (!in.console_pending || in.main_loaded || facts_.now < in.console_deadline) return;
        failure(FailureKind::PageLoadTimeout,
                i18n::Lang::main_window_timeout(lang_, in.console_seconds, setting_.log_path.string()) +
                    (in.console_error.empty() ? "" : "\n" + in.console_error));
    }

    // A failure the windows report.
    void fail(const Failure& e) { failure(e.kind, e.detail); }

    // The first console page has what is left of the startup budget; a main window made after it loaded (the
    // watchdog's rebuild, a second launch) gets a whole budget of its own, so none waits hidden for ever.
    void new_page_deadline() {
        Inner& in = next();
        if (in.console_pending && !in.main_loaded) return;
        const auto budget = setting_.timings.startup_budget;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
        in.console_seconds = seconds > 0 ? static_cast<unsigned>(seconds) : 1;
        in.console_pending = true;
        in.main_loaded = false;
        in.console_error.clear();
        in.console_deadline = facts_.now + budget;
        act(LoadDeadlineAt{in.generation, in.console_deadline});
    }

    void record_loaded() { next().main_loaded = true; }

    void record_load_error(const ConsoleLoadError& e) { next().console_error = e.error; }

    // Windows that come after the server was started (it starts before the window system is up) are shown
    // what it has come to: the status window as a start raises it, then the console once the server runs.
    // Before any start, and once quitting, there is nothing to show them.
    void take_windows() { next().windows = true; }

    void show_windows() {
        take_windows();
        show(true, Consoles::Close);
    }

    void show_console() {
        show_windows();
        open_console_page();
    }

    // Nothing starts again, and no window may go on saying the server runs or starts; a failure shown stays,
    // as it still holds.
    void leave(bool hurried) {
        Inner& in = next();
        in.quitting = true;
        in.hurried = in.hurried || hurried;
        if (in.failure || in.status == quitting_text(lang_)) return;
        in.status = std::string(quitting_text(lang_));
        in.detail.reset();
        show(false, Consoles::Keep);
    }

    // The server stops for good.
    void quit(const Quit& e) {
        leave(e.hurried);
        stop_server(Then::Rest);
    }

    // The one stop in flight has ended its server and everything in its group.
    void stopped() {
        --next().busy;
        step_.stopping_pid = 0;
        settle();
    }

    // ---- what the verbs share ----

    // A start that waits for the old server to go says so at once; the stop may take its whole grace.
    void show_starting() {
        Inner& in = next();
        if (in.state != State::Stopping) return;
        in.status = std::string(starting_text(lang_));
        in.detail.reset();
        in.failure.reset();
        show(true, Consoles::Close);
    }

    // The status as it is now, for the windows; numbered so a late one never replaces a newer one.
    void show(bool raise, Consoles consoles) {
        act(ShowStatus{StatusUpdate{next().generation, ++next().status_sequence, view_of(next(), setting_),
                                    lang_, raise, consoles}});
    }

    // Every worker of the old server retires; the server itself is stopped on a worker, and `then` follows
    // once nothing is in flight.
    void stop_server(Then then) {
        Inner& in = next();
        ++in.generation;
        in.addr.reset();
        in.stdin.reset();  // the server sees end of input
        if (in.child) {
            // The signal handler kills a server being stopped as well as a current one.
            step_.stopping_pid = in.child->pid();
            step_.child_pid = 0;
            ++in.busy;
            act(StopServer{std::move(in.child), grace()});
        }
        in.state = State::Stopping;
        in.then = then;
        settle();
    }

    void settle() {
        Inner& in = next();
        if (in.state != State::Stopping || in.busy > 0) return;
        switch (in.then) {
            case Then::Fail:
                in.state = State::Failed;
                return;
            case Then::Rest:
                in.state = State::Idle;
                return;
            case Then::Start:
                if (in.quitting) {
                    in.state = State::Idle;
                    return;
                }
                return begin_start();
        }
    }

    void take_assets(const OutputEvent& line) {
        auto files = line.get("files");
        next().assets = files ? parse_unsigned(*files) : std::nullopt;
    }

    // Only a loopback address on the server's own port is ever probed or opened: the health request carries
    // the password, and the console is trusted with the shell's page global. A "listening" without an
    // address says nothing new.
    void take_address(const OutputEvent& line) {
        auto addr = line.get("addr");
        if (!addr) return;
        if (auto problem = listen_address_problem(*addr, setting_.port, lang_))
            return failure(FailureKind::ForeignServer, std::move(*problem));
        next().addr = std::string(*addr);
    }

    // Once running, the server stays where it was found.
    void address_moved(const OutputEvent& line) {
        auto addr = line.get("addr");
        if (!addr || *addr == next().addr) return;
        act(Note{util::fill("运行中的 quor-mirel 报告了新的监听地址 {}，已忽略，仍使用 {}", *addr,
                            next().addr.value_or(""))});
    }

    // A running server has its listener; a bind failure it reports now is of another one, and the console
    // keeps working where it was found.
    void stray_bind_failure(const OutputEvent& line) {
        act(Note{util::fill("运行中的 quor-mirel 报告了绑定失败（地址 {}，类型 {}），已忽略",
                            line.get("addr").value_or("?"), line.get("kind").value_or("other"))});
    }

    void bind_failed(const OutputEvent& line) {
        std::string addr(line.get("addr").value_or("?"));
        std::string kind(line.get("kind").value_or("other"));
        failure(kind == "permission-denied" ? FailureKind::PortPermission : FailureKind::PortInUse,
                i18n::Lang::bind_failed(lang_, addr, kind));
    }

    void running(const std::string& addr, std::uint64_t files) {
        Inner& in = next();
        in.state = State::Running;
        in.status = util::fill("{} · {}", lang_.pick(kRunning), addr);
        in.detail.reset();
        in.failure.reset();
        in.addr = addr;
        in.assets = files;
        in.last_healthy = facts_.now;
        in.running_since = facts_.now;
        show(false, Consoles::Keep);
        open_console_page();
    }

    // The console page has what is left of the startup budget to load; without windows there is none.
    void open_console_page() {
        Inner& in = next();
        auto left = std::chrono::duration_cast<std::chrono::seconds>(
            std::max(in.deadline - facts_.now, Clock::duration(0)));
        in.console_seconds = left.count() > 0 ? static_cast<unsigned>(left.count()) : 1;
        in.console_pending = in.windows;
        in.console_deadline = in.deadline;
        act(OpenConsole{in.generation});
    }

    void back_off(std::string exit_text) {
        Inner& in = next();
        const unsigned seconds = 1u << in.restarts;
        ++in.restarts;
        in.state = State::BackingOff;
        in.status = i18n::Lang::restarting_in(lang_, seconds);
        in.detail = util::fill("{}\n\n{}{}", exit_text, i18n::Lang::log_label(lang_), setting_.log_path);
        // Another program may take the port while the server is down: no console page may talk to it.
        show(true, Consoles::Close);
        act(RestartAt{in.generation, facts_.now + setting_.timings.first_restart_delay * seconds});
    }

    void failure(FailureKind kind, std::string detail) {
        if (!facts_.tail_read) step_.needs_tail = true;
        Inner& in = next();
        in.status = std::string(FailureText::of(kind, lang_).title);
        in.failure = kind;
        in.detail = server_log::append_tail(lang_, std::move(detail), facts_.tail);
        // The failure shows at once; stopping its server may take the whole grace period.
        const auto stop_at = step_.actions.size();
        stop_server(Then::Fail);
        show(true, Consoles::Close);
        std::rotate(step_.actions.begin() + static_cast<std::ptrdiff_t>(stop_at), step_.actions.end() - 1,
                    step_.actions.end());
    }

    // The log tail is added once, by the failure transition, which every timeout goes through.
    std::string timeout_detail(std::string_view reason) const {
        static constexpr i18n::Texts kTemplate = {"{} ({}s).\n{}{}", "{}（{} 秒）。\n{}{}",
                                                  "{}（{} 秒）。\n{}{}"};
        auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(setting_.timings.startup_budget).count();
        return util::fill(lang_.pick(kTemplate), reason, seconds, i18n::Lang::log_label(lang_),
                          setting_.log_path);
    }

    const Setting& setting_;
    const Facts& facts_;
    const i18n::Lang lang_;
    Step step_;
};

}  // namespace

Inner first_state(i18n::Lang lang) {
    Inner in;
    in.status = std::string(starting_text(lang));
    return in;
}

Step step(const Setting& setting, const Inner& in, const Event& event, const Facts& facts) {
    Transition transition(setting, in, facts);
    std::visit([&](const auto& e) { transition.on(e); }, event);
    return std::move(transition).done();
}

Phase phase_of(const Inner& in) {
    switch (in.state) {
        case State::Running:
            return Phase::Running;
        case State::Failed:
            return Phase::Failed;
        case State::Starting:
        case State::BackingOff:
            return Phase::Starting;
        case State::Idle:
        case State::Stopping:
            return in.failure ? Phase::Failed : Phase::Starting;
    }
    return Phase::Starting;
}

StatusView view_of(const Inner& in, const Setting& setting) {
    StatusView view;
    view.status = in.status;
    if (in.failure) {
        view.hint = std::string(FailureText::of(*in.failure, setting.lang).hint);
        view.log_path = setting.log_path.string();
    }
    view.detail = in.detail;
    view.failed = phase_of(in) == Phase::Failed;
    view.restarting = in.state == State::BackingOff;
    return view;
}

std::string_view quitting_text(i18n::Lang lang) {
    static constexpr i18n::Texts kQuitting = {"Quitting Quor Mirel…", "正在退出 Quor Mirel…",
                                              "正在結束 Quor Mirel…"};
    return lang.pick(kQuitting);
}

std::string_view starting_text(i18n::Lang lang) {
    static constexpr i18n::Texts kStarting = {"Starting Quor Mirel…", "正在启动 Quor Mirel…",
                                              "正在啟動 Quor Mirel…"};
    return lang.pick(kStarting);
}

}  // namespace life
