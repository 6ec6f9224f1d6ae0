// The supervisor's life: one table of state by event, written from the switches below. An event of an older
// generation changes nothing; once the shell is quitting nothing starts and an exit is not handled.
//
//  state       Start/Retry   RestartDue  Spawned       Output          Probe         ChildExit     Deadline
//  Idle        spawn         -           stop it       -               -             -             -
//  Starting    stop, start   -           watch / fail  addr / fail     Running/fail  back off/fail fail
//  Running     stop, start   -           stop it       note            keep / fail   back off/fail page fail
//  BackingOff  spawn         spawn       stop it       -               -             -             -
//  Stopping    then start    -           stop it       -               -             -             -
//  Failed      spawn         -           stop it       -               -             -             -
//
//  state       Failure  ConsoleOpened  ConsoleLoaded/Error  WindowsAttached
//  Idle        fail     -              record               -
//  Starting    fail     -              record               show
//  Running     fail     page deadline  record               show, open console
//  BackingOff  fail     -              record               show
//  Stopping    fail     -              record               show
//  Failed      fail     -              record               show
//
//  state       Leaving  Quit              Stopped
//  Idle        leave    leave, rest       -
//  Starting    leave    leave, stop       -
//  Running     leave    leave, stop       -
//  BackingOff  leave    leave, rest       -
//  Stopping    leave    leave, then rest  then, once idle
//  Failed      leave    leave, rest       -
//
// Start/Retry: "stop, start" and "then start" show the starting status at once, while the old server goes.
// Spawned: "stop it" stops a server nobody wants any more (a Retry, a failure or a quit came during its
// spawn; while Starting, a spawn of an older generation or once quitting); without a server it only settles a
// stop. Output: "assets" is taken while Starting or Running; a "listening" address is taken while Starting (a
// foreign one fails) and only noted in desktop.log once Running; "bind-failed" fails a start and is only
// noted once Running. Probe: a running server fails only after a whole startup budget without a Healthy
// answer; one that stops answering for that long fails as having stopped answering. ChildExit starts a new
// generation, so what the exited server and its windows still report is stale; it backs off five times, then
// fails; a server that ran for `restarts_forgiven_after` has its count set back first. ConsoleOpened: a main
// window made after the first console page loaded gets a whole startup budget of its own to load in. Deadline
// while Running fails only a console page that has not loaded by its deadline. Failure fails the generation
// it names in every state. WindowsAttached once quitting shows nothing. "leave": the shell is quitting from
// now on (its windows close before Quit stops the server), and the status line says so unless a failure is
// shown. Leaving or Quit from a termination signal is hurried: every stop from then on has the short grace.
// "rest" and "fail" stop the server first: the state passes through Stopping until nothing is in flight
// ("once idle").
#include "supervisor/life.hpp"

#include <algorithm>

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

// One transition in the making: `next` starts as the state the event meets.
class Transition {
  public:
    Transition(const Setting& setting, const Inner& in, const Facts& facts)
        : setting_(setting), facts_(facts), lang_(setting.lang) {
        step_.next = in;
    }

    Step done() && { return std::move(step_); }

    void on(const Start&) {
        if (next().quitting) return;
        start();
    }

    void on(const Retry&) {
        if (next().quitting) return;
        next().restarts = 0;
        start();
    }

    void on(const RestartDue& e) {
        if (!current(e.generation) || next().quitting) return;
        switch (next().state) {
            case State::BackingOff:
                return begin_start();
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    // A spawn in flight counts whatever its generation: it always reports once.
    void on(const Spawned& e) {
        --next().busy;
        switch (next().state) {
            case State::Starting:
                if (current(e.generation) && !next().quitting) return e.child ? take(e) : spawn_failed(e);
                return unwanted(e);
            case State::Idle:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return unwanted(e);
        }
    }

    void on(const Output& e) {
        if (!current(e.generation)) return;
        const OutputEvent& line = e.event;
        switch (next().state) {
            case State::Starting:
                if (line.name == "assets") return take_assets(line);
                if (line.name == "listening") return take_address(line);
                if (line.name == "bind-failed") return bind_failed(line);
                return;
            case State::Running:
                if (line.name == "assets") return take_assets(line);
                if (line.name == "listening") return address_moved(line);
                if (line.name == "bind-failed") return stray_bind_failure(line);
                return;
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    void on(const Probe& e) {
        if (!current(e.generation) || e.addr != next().addr) return;
        auto* healthy = std::get_if<Healthy>(&e.health);
        switch (next().state) {
            case State::Starting:
                if (healthy && healthy->files == 0)
                    return failure(FailureKind::UiEmpty,
                                   i18n::Lang::ui_empty(lang_, e.addr, setting_.log_path.string()));
                if (healthy) return running(e.addr, healthy->files);
                if (auto* wrong = std::get_if<Wrong>(&e.health))
                    return failure(FailureKind::ForeignServer, wrong->message);
                return;  // NotReady: the deadline decides
            case State::Running:
                // One slow or odd probe of a busy server must not kill the user's sessions.
                if (healthy) {
                    next().last_healthy = facts_.now;
                } else if (facts_.now - next().last_healthy > setting_.timings.startup_budget) {
                    failure(FailureKind::StoppedAnswering, timeout_detail(lang_.pick(kHealthTimeout)));
                }
                return;
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    void on(const ChildExit& e) {
        if (!current(e.generation) || next().quitting) return;
        switch (next().state) {
            case State::Starting:
                if (next().child) return exited(e);
                return;
            case State::Running:
                if (!next().child) return;
                if (facts_.now - next().running_since >= setting_.timings.restarts_forgiven_after)
                    next().restarts = 0;
                return exited(e);
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    void on(const Deadline& e) {
        if (!current(e.generation)) return;
        switch (next().state) {
            case State::Starting:
                return failure(FailureKind::StartupTimeout,
                               timeout_detail(lang_.pick(next().addr ? kHealthTimeout : kNoListening)));
            case State::Running:
                // The deadline of an earlier console page may come after a later page got its own.
                if (next().console_pending && !next().main_loaded && facts_.now >= next().console_deadline)
                    failure(FailureKind::PageLoadTimeout,
                            i18n::Lang::main_window_timeout(lang_, next().console_seconds,
                                                            setting_.log_path.string()) +
                                (next().console_error.empty() ? "" : "\n" + next().console_error));
                return;
            case State::Idle:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    void on(const Failure& e) {
        if (!current(e.generation)) return;
        switch (next().state) {
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return failure(e.kind, e.detail);
        }
    }

    // The first console page has what is left of the startup budget; a main window made after it (the
    // watchdog's rebuild, a second launch) gets a whole budget of its own, so none waits hidden for ever.
    void on(const ConsoleOpened& e) {
        if (!current(e.generation)) return;
        switch (next().state) {
            case State::Running:
                if (next().console_pending && !next().main_loaded) return;
                return console_deadline_from_now();
            case State::Idle:
            case State::Starting:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return;
        }
    }

    void on(const ConsoleLoaded& e) {
        if (!current(e.generation)) return;
        switch (next().state) {
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                next().main_loaded = true;
                return;
        }
    }

    void on(const ConsoleLoadError& e) {
        if (!current(e.generation)) return;
        switch (next().state) {
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                next().console_error = e.error;
                return;
        }
    }

    // Windows that come after the server was started (it starts before the window system is up) are shown
    // what it has come to: the status window as a start raises it, then the console once the server runs.
    void on(const WindowsAttached&) {
        next().windows = true;
        if (next().quitting) return;
        switch (next().state) {
            case State::Idle:
                return;
            case State::Running:
                show(true, Consoles::Close);
                return open_console_page();
            case State::Starting:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return show(true, Consoles::Close);
        }
    }

    void on(const Leaving& e) {
        switch (next().state) {
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return leave(e.hurried);
        }
    }

    void on(const Quit& e) {
        leave(e.hurried);
        switch (next().state) {
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Stopping:
            case State::Failed:
                return stop_server(Then::Rest);
        }
    }

    void on(const Stopped&) {
        --next().busy;
        step_.stopping_pid = 0;
        switch (next().state) {
            case State::Stopping:
                return settle();
            case State::Idle:
            case State::Starting:
            case State::Running:
            case State::BackingOff:
            case State::Failed:
                return;
        }
    }

  private:
    Inner& next() { return step_.next; }
    bool current(std::uint64_t generation) { return generation == next().generation; }
    void act(Action action) { step_.actions.push_back(std::move(action)); }
    std::chrono::milliseconds grace() {
        return next().hurried ? setting_.timings.signal_stop_grace : setting_.timings.stop_grace;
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

    void start() {
        switch (next().state) {
            case State::Idle:
            case State::BackingOff:
            case State::Failed:
                return begin_start();
            case State::Starting:
            case State::Running:
                // The old server goes first, with its whole group: the new one would find the port taken.
                stop_server(Then::Start);
                return show_starting();
            case State::Stopping:
                next().then = Then::Start;
                return show_starting();
        }
    }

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

    // A new generation: its server is spawned (once nothing else is in flight) and the status window raised.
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

    void take(const Spawned& e) {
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

    void spawn_failed(const Spawned& e) { failure(e.kind, e.detail); }

    // Nobody wants this server any more (a Retry, a failure or a quit came during the spawn).
    void unwanted(const Spawned& e) {
        if (!e.child) return settle();
        Inner& in = next();
        step_.stopping_pid = e.child->pid();
        step_.child_pid = 0;
        ++in.busy;
        act(StopServer{e.child, grace()});
        if (in.state != State::Stopping) {
            in.state = State::Stopping;
            in.then = Then::Rest;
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

    void console_deadline_from_now() {
        Inner& in = next();
        const auto budget = setting_.timings.startup_budget;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
        in.console_seconds = seconds > 0 ? static_cast<unsigned>(seconds) : 1;
        in.console_pending = true;
        in.main_loaded = false;
        in.console_error.clear();
        in.console_deadline = facts_.now + budget;
        act(LoadDeadlineAt{in.generation, in.console_deadline});
    }

    // The exited server's generation ends with it: whatever its workers and windows still report is stale,
    // so a late failure of its console cannot cancel the restart.
    void exited(const ChildExit& e) {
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
        in.status = std::string(FailureCopy::copy(kind, lang_).title);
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
        view.hint = std::string(FailureCopy::copy(*in.failure, setting.lang).hint);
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
