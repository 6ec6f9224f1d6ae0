// What the rest of the shell asks of the supervisor, turned into events, and what the table's transitions ask
// to be done: worker threads for the blocking work, and the windows told through `Screens`.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "settings/desktop_log.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/supervisor.hpp"
#include "util/overloaded.hpp"

Supervisor::Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t)
    : server_exe(std::move(exe)), config(std::move(cfg)), lang(language), timings(t) {
    inner.status = std::string(starting_text(lang));
}

std::shared_ptr<Supervisor> Supervisor::create(util::Result<std::filesystem::path> server_exe,
                                               AppConfig config, i18n::Lang lang, Timings timings) {
    return std::shared_ptr<Supervisor>(
        new Supervisor(std::move(server_exe), std::move(config), lang, timings));
}

void Supervisor::attach(std::shared_ptr<Screens> screens) {
    life::Actions actions;
    {
        std::lock_guard lock(mutex);
        screens_ = std::move(screens);
        windows_attached(actions);
        screens = screens_;
    }
    perform(std::move(actions), screens);
}

// ---- events from outside ----

void Supervisor::start_now(std::optional<std::uint64_t> expected_generation) {
    post(life::Start{expected_generation});
}

void Supervisor::restart() {
    post(life::Retry{});
}

void Supervisor::kill_child_generation(std::optional<std::uint64_t> expected_generation) {
    post(life::Quit{expected_generation});
    std::unique_lock lock(mutex);
    changed_.wait(lock, [&] { return inner.busy == 0; });
}

void Supervisor::fail(FailureKind kind, std::string detail, std::uint64_t generation) {
    post(life::Failure{generation, kind, std::move(detail)});
}

void Supervisor::handle_event(std::uint64_t generation, std::string_view line) {
    if (auto event = parse_output_event(line)) post(life::Output{generation, std::move(*event)});
}

void Supervisor::open_console() {
    std::shared_ptr<Screens> screens;
    {
        std::lock_guard lock(mutex);
        screens = screens_;
    }
    if (screens) screens->open_console(std::nullopt);
}

Snapshot Supervisor::snapshot() {
    std::lock_guard lock(mutex);
    return Snapshot{inner.phase,           quitting, inner.generation, inner.addr, view_locked(),
                    inner.status_sequence, lang,     log_path()};
}

void Supervisor::console_loaded(std::uint64_t generation) {
    std::lock_guard lock(mutex);
    if (inner.generation == generation) main_loaded = true;
}

void Supervisor::console_load_error(std::uint64_t generation, std::string error) {
    std::lock_guard lock(mutex);
    if (inner.generation == generation) inner.console_error = std::move(error);
}

void Supervisor::console_failed(std::uint64_t generation, std::string detail) {
    fail(FailureKind::PageLoadTimeout, std::move(detail), generation);
}

// ---- what transitions ask for ----

void Supervisor::perform(life::Actions actions, const std::shared_ptr<Screens>& screens) {
    for (auto& action : actions) {
        std::visit(
            util::Overloaded{
                [&](life::SpawnServer& a) { post(launch(a.generation)); },
                [&](life::WatchServer& a) {
                    if (*a.output)
                        spawn_worker([generation = a.generation, output = a.output](const auto& self) {
                            self->read_output(self->log_path(), std::move(*output), generation);
                        });
                    spawn_worker(
                        [generation = a.generation](const auto& self) { self->monitor(generation); });
                },
                [&](life::StopServer& a) {
                    spawn_worker([child = a.child](const auto& self) {
                        self->stop(*child);
                        self->post(life::Stopped{});
                    });
                },
                [&](life::KillLeftovers& a) { (void)a.child.kill_group(SIGKILL); },
                [&](life::RestartAt& a) {
                    spawn_worker([a](const auto& self) {
                        if (!self->wait_until(a.at, [&] { return self->inner.generation != a.generation; }))
                            self->post(life::RestartDue{a.generation});
                    });
                },
                [&](life::ShowStatus& a) {
                    if (screens) screens->show_status(std::move(a.update));
                },
                [&](life::OpenConsole& a) {
                    if (screens) screens->open_console(a.generation);
                },
                [&](life::Note& a) { desktop::log(config.data_dir, a.line); },
            },
            action);
    }
}

bool Supervisor::wait_until(Clock::time_point until, const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed_.wait_until(lock, until, done);
}

void Supervisor::spawn_worker(std::function<void(const std::shared_ptr<Supervisor>&)> body) {
    auto self = shared_from_this();
    {
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    try {
        std::thread([self, body = std::move(body)] {
            body(self);
            std::lock_guard lock(self->workers_mutex_);
            if (--self->workers_ == 0) self->workers_done_.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

bool Supervisor::wait_for_workers(std::chrono::milliseconds timeout) {
    std::unique_lock lock(workers_mutex_);
    return workers_done_.wait_for(lock, timeout, [&] { return workers_ == 0; });
}

int Supervisor::running_workers() {
    std::lock_guard lock(workers_mutex_);
    return workers_;
}
