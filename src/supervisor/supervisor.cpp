// The supervisor's public side: what the rest of the shell asks, turned into events, and `post`, which runs
// the table under the lock and hands its actions on (workers.cpp).
#include "supervisor/supervisor.hpp"

#include <cassert>

#include "supervisor/server_log.hpp"
#include "supervisor/signals.hpp"

Supervisor::Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t,
                       std::optional<std::string> password)
    : server_exe(std::move(exe)),
      config(std::move(cfg)),
      lang(language),
      timings(t),
      password_(std::move(password)),
      setting_{lang, timings, log_path(), config.port},
      inner_(life::first_state(lang)) {}

std::shared_ptr<Supervisor> Supervisor::create(util::Result<std::filesystem::path> server_exe,
                                               AppConfig config, i18n::Lang lang, Timings timings,
                                               std::optional<std::string> password) {
    auto supervisor = std::shared_ptr<Supervisor>(
        new Supervisor(std::move(server_exe), std::move(config), lang, timings, std::move(password)));
    // Held weakly: a pending deadline keeps nothing alive.
    supervisor->deadlines_.start([weak = std::weak_ptr<Supervisor>(supervisor)](life::Event event) {
        if (auto self = weak.lock()) self->post(std::move(event));
    });
    return supervisor;
}

void Supervisor::attach(std::shared_ptr<Screens> screens) {
    if (!screens) return;
    transition(life::WindowsAttached{}, &screens);
}

void Supervisor::post(life::Event event) {
    transition(std::move(event), nullptr);
}

// A transition that ends in a failure wants the log's end, which is read outside the lock; the transition
// then runs again on the state as it is by then.
void Supervisor::transition(life::Event event, std::shared_ptr<Screens>* attach) {
    life::Facts facts;
    life::Step step;
    std::shared_ptr<Screens> screens;
    std::uint64_t generation = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (attach) screens_ = *attach;
            facts.now = Clock::now();
            step = life::step(setting_, inner_, event, facts);
            // The table's invariants are broken (life.cpp): a debug build stops here, a release build goes on
            // with the state as it was and a stray server killed.
            assert(!step.impossible);
            if (!step.needs_tail) {
                inner_ = std::move(step.next);
                if (step.child_pid) CHILD_PID = *step.child_pid;
                if (step.stopping_pid) STOPPING_PID = *step.stopping_pid;
                screens = screens_;
                generation = inner_.generation;
                break;
            }
        }
        facts.tail = server_log::read_tail(log_path());
        facts.tail_read = true;
    }
    changed_.notify_all();
    deadlines_.retire(generation);
    perform(std::move(step.actions), screens);
}

// ---- events from outside ----

void Supervisor::start() {
    post(life::Start{});
}

void Supervisor::restart() {
    post(life::Retry{});
}

void Supervisor::shut_down() {
    post(life::Quit{});
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inner_.busy == 0; });
}

void Supervisor::open_console() {
    std::shared_ptr<Screens> screens;
    {
        std::lock_guard lock(mutex_);
        screens = screens_;
    }
    if (screens) screens->open_console(std::nullopt);
}

Snapshot Supervisor::snapshot() {
    std::lock_guard lock(mutex_);
    return Snapshot{life::phase_of(inner_),
                    inner_.quitting,
                    inner_.generation,
                    inner_.addr,
                    life::view_of(inner_, setting_),
                    inner_.status_sequence,
                    lang,
                    log_path()};
}

void Supervisor::console_opened(std::uint64_t generation) {
    post(life::ConsoleOpened{generation});
}

void Supervisor::console_loaded(std::uint64_t generation) {
    post(life::ConsoleLoaded{generation});
}

void Supervisor::console_load_error(std::uint64_t generation, std::string error) {
    post(life::ConsoleLoadError{generation, std::move(error)});
}

void Supervisor::console_failed(std::uint64_t generation, std::string detail) {
    post(life::Failure{generation, FailureKind::PageLoadTimeout, std::move(detail)});
}
