#include "health.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "window/splash.hpp"

namespace {

constexpr i18n::Texts kNoListening = {"Did not receive the listening event", "未收到 listening 事件",
                                      "未收到 listening 事件"};
constexpr i18n::Texts kHealthTimeout = {"Timed out waiting for the health check", "等待健康检查超时",
                                        "等待健康檢查逾時"};
constexpr i18n::Texts kRunning = {"Running", "运行中", "執行中"};

}  // namespace

void Supervisor::monitor(platform::App& app, std::uint64_t generation) {
    bool announced = false;
    for (;;) {
        if (!sleep_in_generation(timings.monitor_tick, generation)) return;
        std::unique_lock lock(mutex);
        if (inner.generation != generation) return;
        bool exited = true;
        if (inner.child) {
            auto status = inner.child->try_wait();
            exited = !status || status->has_value();
        }
        Phase phase = inner.phase;
        std::optional<std::string> addr = inner.addr;
        auto now = Clock::now();
        auto elapsed = now - inner.started;
        auto since_healthy = now - inner.last_healthy;
        lock.unlock();

        if (exited) return on_child_exit(app, generation);
        bool overdue = elapsed > timings.startup_budget;
        if (!addr) {
            if (overdue)
                return fail(app, FailureKind::StartupTimeout, timeout_detail(lang.pick(kNoListening)));
            continue;
        }
        Health health = check_health(*addr, password, lang);
        if (auto* healthy = std::get_if<Healthy>(&health)) {
            {
                std::lock_guard relock(mutex);
                if (inner.generation == generation) inner.last_healthy = Clock::now();
            }
            if (phase != Phase::Running && !announced) {
                announced = true;
                on_running(app, generation, *addr, healthy->files);
            }
            continue;
        }
        // A server that is already running is only failed after a whole startup budget without a Healthy
        // answer: one slow or odd probe of a busy server must not kill the user's sessions.
        if (phase == Phase::Running) {
            if (since_healthy > timings.startup_budget)
                return fail(app, FailureKind::StartupTimeout, timeout_detail(lang.pick(kHealthTimeout)));
            continue;
        }
        if (auto* wrong = std::get_if<Wrong>(&health))
            return fail(app, FailureKind::ForeignServer, wrong->message);
        if (overdue) return fail(app, FailureKind::StartupTimeout, timeout_detail(lang.pick(kHealthTimeout)));
    }
}

void Supervisor::on_running(platform::App& app, std::uint64_t generation, std::string addr,
                            std::uint64_t files) {
    if (files == 0)
        return fail(app, FailureKind::UiEmpty, i18n::Lang::ui_empty(lang, addr, log_path().string()));
    dispatch(app, [&app, generation, addr = std::move(addr), files](const std::shared_ptr<Supervisor>& self) {
        {
            std::lock_guard lock(self->mutex);
            if (self->inner.generation != generation || !self->inner.child) return;
            self->inner.phase = Phase::Running;
            self->inner.status = util::fill("{} · {}", self->lang.pick(kRunning), addr);
            self->inner.detail.reset();
            self->inner.failure.reset();
            self->inner.addr = addr;
            self->inner.assets = files;
            self->inner.last_healthy = Clock::now();
        }
        window::inject_status_to_splash(app, self);
        self->open_console_now(app);
    });
}
