#include <signal.h>

#include "supervisor/signals.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "window/splash.hpp"

void Supervisor::on_child_exit(platform::App& app, std::uint64_t generation) {
    if (quitting) return;
    std::unique_lock lock(mutex);
    if (inner.generation != generation) return;
    std::optional<int> status;
    if (inner.child) {
        if (auto waited = inner.child->try_wait(); waited && *waited) status = **waited;
    }
    std::optional<os::Child> child = std::exchange(inner.child, std::nullopt);
    inner.stdin.reset();
    inner.addr.reset();
    CHILD_PID = 0;

    static constexpr i18n::Texts kExitedWith = {"quor-mirel exited: {}", "quor-mirel 已退出：{}",
                                                "quor-mirel 已結束：{}"};
    static constexpr i18n::Texts kExited = {"quor-mirel exited", "quor-mirel 已退出", "quor-mirel 已結束"};
    std::string exit_text = status ? util::fill(lang.pick(kExitedWith), os::describe_status(*status))
                                   : std::string(lang.pick(kExited));

    const bool failure_recorded = inner.failure.has_value();
    if (!failure_recorded && inner.restarts <= 4) {
        unsigned seconds = 1u << inner.restarts;
        auto delay = timings.first_restart_delay * seconds;
        ++inner.restarts;
        inner.phase = Phase::Starting;
        inner.status = i18n::Lang::restarting_in(lang, seconds);
        inner.detail = util::fill("{}\n\n{}{}", exit_text, i18n::Lang::log_label(lang), log_path());
        lock.unlock();
        // The leader is gone; what it left in its group would hold the port against the next start.
        if (child) (void)child->kill_group(SIGKILL);
        dispatch(app, [&app](const std::shared_ptr<Supervisor>& self) {
            window::ensure_splash(app, self);
            if (auto main = app.window("main")) (void)main->hide();
        });
        spawn_worker([&app, delay, generation](const std::shared_ptr<Supervisor>& self) {
            if (self->sleep_in_generation(delay, generation)) self->start_checked(app, generation);
        });
        return;
    }
    lock.unlock();
    if (child) (void)child->kill_group(SIGKILL);
    // A failure already on screen (a port conflict, say) explains the exit better than "stopped" would.
    if (failure_recorded) return;
    fail(app, FailureKind::Exited, exit_text);
}

// The stop waits for the server (up to the grace period), so it runs on a worker; the count reset and the
// start follow on the event loop, in that order.
void Supervisor::restart(platform::App& app) {
    spawn_worker([&app](const std::shared_ptr<Supervisor>& self) {
        self->kill_child_generation(std::nullopt);
        self->dispatch(app, [&app](const std::shared_ptr<Supervisor>& again) {
            {
                std::lock_guard lock(again->mutex);
                again->inner.restarts = 0;
            }
            again->start_now(app, std::nullopt);
        });
    });
}

void Supervisor::start_checked(platform::App& app, std::optional<std::uint64_t> expected_generation) {
    dispatch(app, [&app, expected_generation](const std::shared_ptr<Supervisor>& self) {
        self->start_now(app, expected_generation);
    });
}
