// The supervisor's life: one table of state by event. `post` takes every event (from the event loop, the
// reader, the monitor, the timers and the stop workers), checks its generation, writes the next state under
// the lock and only then does what the transition asked for. Workers never decide; they report here.
//
//  state       Start/Retry     Spawned        Output       Probe          ChildExit  Deadline   Quit
//  Idle        spawn           -              -            -              -          -          rest
//  Starting    stop, restart   watch / fail   addr / fail  Running/fail   back off   fail       stop
//  Running     stop, restart   -              log a move   keep / fail    back off   page fail  stop
//  BackingOff  spawn           -              -            -              -          -          rest
//  Stopping    then start      stop it        -            -              -          -          then rest
//  Failed      spawn           -              -            -              -          -          rest
//
// RestartDue starts a server from BackingOff; Stopped ends Stopping once nothing is in flight; Failure (a
// report from the windows) fails the generation it names. An event of an older generation changes nothing.
#include "supervisor/supervisor.hpp"

#include <signal.h>

#include "supervisor/server_log.hpp"
#include "supervisor/signals.hpp"
#include "util/fill.hpp"
#include "util/overloaded.hpp"

namespace {

using namespace life;

constexpr i18n::Texts kNoListening = {"Did not receive the listening event", "未收到 listening 事件",
                                      "未收到 listening 事件"};
constexpr i18n::Texts kHealthTimeout = {"Timed out waiting for the health check", "等待健康检查超时",
                                        "等待健康檢查逾時"};
constexpr i18n::Texts kRunning = {"Running", "运行中", "執行中"};
constexpr i18n::Texts kExitedWith = {"quor-mirel exited: {}", "quor-mirel 已退出：{}",
                                     "quor-mirel 已結束：{}"};
constexpr i18n::Texts kExited = {"quor-mirel exited", "quor-mirel 已退出", "quor-mirel 已結束"};

// Events that can end in a failure get the log's end read before the lock is taken.
bool may_fail(const Event& event) {
    if (auto* output = std::get_if<Output>(&event))
        return output->event.name == "bind-failed" || output->event.name == "listening";
    if (auto* probe = std::get_if<Probe>(&event)) {
        auto* healthy = std::get_if<Healthy>(&probe->health);
        return !healthy || healthy->files == 0;
    }
    if (auto* spawned = std::get_if<Spawned>(&event)) return !spawned->child;
    return std::holds_alternative<ChildExit>(event) || std::holds_alternative<Deadline>(event) ||
           std::holds_alternative<Failure>(event);
}

}  // namespace

std::string_view starting_text(i18n::Lang lang) {
    static constexpr i18n::Texts kStarting = {"Starting Quor Mirel…", "正在启动 Quor Mirel…",
                                              "正在啟動 Quor Mirel…"};
    return lang.pick(kStarting);
}

void Supervisor::post(Event event) {
    std::optional<std::string> tail;
    if (may_fail(event)) tail = server_log::read_tail(log_path());
    Actions actions;
    std::shared_ptr<Screens> screens;
    {
        std::lock_guard lock(mutex);
        actions = step(std::move(event), tail);
        screens = screens_;
    }
    changed_.notify_all();
    perform(std::move(actions), screens);
}

Actions Supervisor::step(Event&& event, const std::optional<std::string>& tail) {
    Actions out;
    auto current = [&](std::uint64_t generation) { return generation == inner.generation; };
    auto start = [&] {
        switch (inner.state) {
            case State::Idle:
            case State::BackingOff:
            case State::Failed:
                return begin_start(out);
            case State::Starting:
            case State::Running:
                // The old server goes first, with its whole group: the new one would find the port taken.
                return stop_server(Then::Start, out);
            case State::Stopping:
                inner.then = Then::Start;
                return;
        }
    };

    std::visit(
        util::Overloaded{
            [&](Start& e) {
                if (quitting) return;
                if (e.expected && (!current(*e.expected) || inner.child)) return;
                start();
            },
            [&](Retry&) {
                if (quitting) return;
                inner.restarts = 0;
                start();
            },
            [&](RestartDue& e) {
                if (!quitting && current(e.generation) && inner.state == State::BackingOff) begin_start(out);
            },
            [&](Spawned& e) {
                --inner.busy;
                const bool wanted = current(e.generation) && inner.state == State::Starting && !quitting;
                if (e.child && wanted) {
                    CHILD_PID = e.child->pid();
                    inner.child = std::move(e.child);
                    inner.stdin = std::move(e.stdin_write);
                    inner.started = Clock::now();
                    inner.deadline = inner.started + timings.startup_budget;
                    inner.last_healthy = inner.started;
                    out.push_back(
                        WatchServer{e.generation, std::make_shared<os::Fd>(std::move(e.stdout_read))});
                    show(false, Consoles::Keep, out);
                } else if (e.child) {
                    // Nobody wants this server any more (a Retry or a quit came during the spawn).
                    STOPPING_PID = e.child->pid();
                    if (CHILD_PID == e.child->pid()) CHILD_PID = 0;
                    ++inner.busy;
                    out.push_back(StopServer{std::make_shared<os::Child>(std::move(*e.child))});
                    if (inner.state != State::Stopping) {
                        inner.state = State::Stopping;
                        inner.then = Then::Rest;
                    }
                } else if (wanted) {
                    failure(e.kind, std::move(e.detail), tail, out);
                } else {
                    settle(out);
                }
            },
            [&](Output& e) {
                if (!current(e.generation) ||
                    (inner.state != State::Starting && inner.state != State::Running))
                    return;
                const OutputEvent& line = e.event;
                if (line.name == "assets") {
                    auto files = line.get("files");
                    inner.assets = files ? parse_unsigned(*files) : std::nullopt;
                } else if (line.name == "listening") {
                    // A "listening" without an address says nothing new.
                    if (auto addr = line.get("addr")) listening(*addr, out, tail);
                } else if (line.name == "bind-failed") {
                    std::string addr(line.get("addr").value_or("?"));
                    std::string kind(line.get("kind").value_or("other"));
                    failure(
                        kind == "permission-denied" ? FailureKind::PortPermission : FailureKind::PortInUse,
                        i18n::Lang::bind_failed(lang, addr, kind), tail, out);
                }
            },
            [&](Probe& e) {
                if (!current(e.generation) || e.addr != inner.addr) return;
                auto* healthy = std::get_if<Healthy>(&e.health);
                if (inner.state == State::Starting) {
                    if (healthy && healthy->files == 0)
                        failure(FailureKind::UiEmpty, i18n::Lang::ui_empty(lang, e.addr, log_path().string()),
                                tail, out);
                    else if (healthy)
                        running(e.addr, healthy->files, out);
                    else if (auto* wrong = std::get_if<Wrong>(&e.health))
                        failure(FailureKind::ForeignServer, wrong->message, tail, out);
                    // NotReady: the deadline decides.
                } else if (inner.state == State::Running) {
                    // One slow or odd probe of a busy server must not kill the user's sessions.
                    if (healthy)
                        inner.last_healthy = Clock::now();
                    else if (Clock::now() - inner.last_healthy > timings.startup_budget)
                        failure(FailureKind::StartupTimeout, timeout_detail(lang.pick(kHealthTimeout)), tail,
                                out);
                }
            },
            [&](ChildExit& e) {
                if (quitting || !current(e.generation) ||
                    (inner.state != State::Starting && inner.state != State::Running) || !inner.child)
                    return;
                std::optional<int> status = inner.child->status();
                out.push_back(KillLeftovers{std::move(*inner.child)});
                inner.child.reset();
                inner.stdin.reset();
                inner.addr.reset();
                CHILD_PID = 0;
                std::string exit_text = status
                                            ? util::fill(lang.pick(kExitedWith), os::describe_status(*status))
                                            : std::string(lang.pick(kExited));
                if (inner.restarts <= 4) return backing_off(std::move(exit_text), out);
                failure(FailureKind::Exited, std::move(exit_text), tail, out);
            },
            [&](Deadline& e) {
                if (!current(e.generation)) return;
                if (inner.state == State::Starting)
                    failure(FailureKind::StartupTimeout,
                            timeout_detail(lang.pick(inner.addr ? kHealthTimeout : kNoListening)), tail, out);
                else if (inner.state == State::Running && inner.console_pending && !main_loaded)
                    failure(
                        FailureKind::PageLoadTimeout,
                        i18n::Lang::main_window_timeout(lang, inner.console_seconds, log_path().string()) +
                            (inner.console_error.empty() ? "" : "\n" + inner.console_error),
                        tail, out);
            },
            [&](Failure& e) {
                if (current(e.generation)) failure(e.kind, std::move(e.detail), tail, out);
            },
            [&](Quit& e) {
                if (!e.expected || current(*e.expected)) stop_server(Then::Rest, out);
            },
            [&](Stopped&) {
                --inner.busy;
                STOPPING_PID = 0;
                settle(out);
            },
        },
        event);
    return out;
}

// The status as it is now, for the windows; numbered so a late one never replaces a newer one.
void Supervisor::show(bool raise, Consoles consoles, Actions& out) {
    out.push_back(ShowStatus{
        StatusUpdate{inner.generation, ++inner.status_sequence, view_locked(), lang, raise, consoles}});
}

// A new generation: its server is spawned (once nothing else is in flight) and the status window raised.
void Supervisor::begin_start(Actions& out) {
    ++inner.generation;
    inner.state = State::Starting;
    inner.phase = Phase::Starting;
    inner.status = std::string(starting_text(lang));
    inner.detail.reset();
    inner.failure.reset();
    inner.addr.reset();
    inner.assets.reset();
    inner.console_pending = false;
    inner.console_error.clear();
    main_loaded = false;
    ++inner.busy;
    out.push_back(SpawnServer{inner.generation});
    show(true, Consoles::Close, out);
}

// Every worker of the old server retires; the server itself is stopped on a worker, and `then` follows once
// nothing is in flight.
void Supervisor::stop_server(Then then, Actions& out) {
    ++inner.generation;
    inner.addr.reset();
    inner.stdin.reset();  // the server sees end of input
    if (inner.child) {
        // The signal handler kills a server being stopped as well as a current one.
        STOPPING_PID = inner.child->pid();
        CHILD_PID = 0;
        ++inner.busy;
        out.push_back(StopServer{std::make_shared<os::Child>(std::move(*inner.child))});
        inner.child.reset();
    }
    inner.state = State::Stopping;
    inner.then = then;
    settle(out);
}

void Supervisor::settle(Actions& out) {
    if (inner.state != State::Stopping || inner.busy > 0) return;
    switch (inner.then) {
        case Then::Fail:
            inner.state = State::Failed;
            return;
        case Then::Rest:
            inner.state = State::Idle;
            return;
        case Then::Start:
            if (quitting) {
                inner.state = State::Idle;
                return;
            }
            return begin_start(out);
    }
}

void Supervisor::running(std::string addr, std::uint64_t files, Actions& out) {
    const auto now = Clock::now();
    inner.state = State::Running;
    inner.phase = Phase::Running;
    inner.status = util::fill("{} · {}", lang.pick(kRunning), addr);
    inner.detail.reset();
    inner.failure.reset();
    inner.addr = std::move(addr);
    inner.assets = files;
    inner.last_healthy = now;
    show(false, Consoles::Keep, out);
    open_console_page(out);
}

// The console page has what is left of the startup budget to load; without windows there is none.
void Supervisor::open_console_page(Actions& out) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(
        std::max(inner.deadline - Clock::now(), Clock::duration(0)));
    inner.console_seconds = left.count() > 0 ? static_cast<unsigned>(left.count()) : 1;
    inner.console_pending = screens_ != nullptr;
    out.push_back(OpenConsole{inner.generation});
}

// Windows that come after the server was started (it starts before the window system is up) are shown what
// it has come to: the status window as a start raises it, then the console once the server runs.
void Supervisor::windows_attached(Actions& out) {
    if (!screens_ || inner.state == State::Idle) return;
    show(true, Consoles::Close, out);
    if (inner.state == State::Running) open_console_page(out);
}

void Supervisor::backing_off(std::string exit_text, Actions& out) {
    const unsigned seconds = 1u << inner.restarts;
    ++inner.restarts;
    inner.state = State::BackingOff;
    inner.phase = Phase::Starting;
    inner.status = i18n::Lang::restarting_in(lang, seconds);
    inner.detail = util::fill("{}\n\n{}{}", exit_text, i18n::Lang::log_label(lang), log_path());
    show(true, Consoles::Hide, out);
    out.push_back(RestartAt{inner.generation, Clock::now() + timings.first_restart_delay * seconds});
}

void Supervisor::failure(FailureKind kind, std::string detail, const std::optional<std::string>& tail,
                         Actions& out) {
    inner.phase = Phase::Failed;
    inner.status = std::string(FailureCopy::copy(kind, lang).title);
    inner.failure = kind;
    inner.detail = server_log::append_tail(lang, std::move(detail), tail);
    // The failure shows at once; stopping its server may take the whole grace period.
    const auto stop_at = out.size();
    stop_server(Then::Fail, out);
    life::Actions shown;
    show(true, Consoles::Close, shown);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(stop_at), std::move(shown.front()));
}

// Only a loopback address is ever probed or opened: the health request carries the password, and the console
// is trusted with the shell's page global. Once running, the server stays where it was found.
void Supervisor::listening(std::string_view addr, Actions& out, const std::optional<std::string>& tail) {
    if (inner.state == State::Running) {
        if (addr != inner.addr)
            out.push_back(Note{util::fill("运行中的 quor-mirel 报告了新的监听地址 {}，已忽略，仍使用 {}",
                                          addr, inner.addr.value_or(""))});
        return;
    }
    if (auto problem = listen_address_problem(addr, lang))
        return failure(FailureKind::ForeignServer, std::move(*problem), tail, out);
    inner.addr = std::string(addr);
}
