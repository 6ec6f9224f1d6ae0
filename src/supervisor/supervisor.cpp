#include "supervisor/supervisor.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "supervisor/output_event.hpp"
#include "util/fill.hpp"
#include "window/main_window.hpp"
#include "window/splash.hpp"

std::string_view starting_text(i18n::Lang lang) {
    static constexpr i18n::Texts kStarting = {"Starting Quor Mirel…", "正在启动 Quor Mirel…",
                                              "正在啟動 Quor Mirel…"};
    return lang.pick(kStarting);
}

Supervisor::Supervisor(util::Result<std::filesystem::path> exe, AppConfig cfg, i18n::Lang language, Timings t)
    : server_exe(std::move(exe)), config(std::move(cfg)), lang(language), timings(t) {
    inner.status = std::string(starting_text(lang));
}

std::shared_ptr<Supervisor> Supervisor::create(util::Result<std::filesystem::path> server_exe,
                                               AppConfig config, i18n::Lang lang, Timings timings) {
    return std::shared_ptr<Supervisor>(
        new Supervisor(std::move(server_exe), std::move(config), lang, timings));
}

void Supervisor::dispatch(platform::App& app, std::function<void(const std::shared_ptr<Supervisor>&)> work) {
    auto self = shared_from_this();
    auto posted = app.dispatch([self, work = std::move(work)] { work(self); });
    if (!posted) std::fprintf(stderr, "投递主线程任务失败：%s\n", posted.error().c_str());
}

void Supervisor::handle_event(platform::App& app, std::uint64_t generation, std::string_view line) {
    auto event = parse_output_event(line);
    if (!event) return;
    std::unique_lock lock(mutex);
    if (inner.generation != generation) return;
    if (event->name == "assets") {
        auto files = event->get("files");
        inner.assets = files ? parse_unsigned(*files) : std::nullopt;
    } else if (event->name == "listening") {
        auto addr = event->get("addr");
        inner.addr = addr ? std::optional<std::string>(std::string(*addr)) : std::nullopt;
    } else if (event->name == "bind-failed") {
        std::string addr(event->get("addr").value_or("?"));
        std::string kind(event->get("kind").value_or("other"));
        static constexpr i18n::Texts kPortConflict = {"Port conflict", "端口冲突", "連接埠衝突"};
        inner.failure = kind == "permission-denied" ? FailureKind::PortPermission : FailureKind::PortInUse;
        inner.phase = Phase::Failed;
        inner.status = std::string(lang.pick(kPortConflict));
        inner.detail = i18n::Lang::bind_failed(lang, addr, kind);
        lock.unlock();
        dispatch(app, [&app](const std::shared_ptr<Supervisor>& self) {
            std::unique_lock relock(self->mutex);
            FailureKind failure = self->inner.failure.value_or(FailureKind::PortInUse);
            std::string detail = self->inner.detail.value_or("");
            relock.unlock();
            self->fail_now(app, failure, std::move(detail));
        });
    }
}

void Supervisor::open_console(platform::App& app) {
    dispatch(app, [&app](const std::shared_ptr<Supervisor>& self) { self->open_console_now(app); });
}

void Supervisor::open_console_now(platform::App& app) {
    platform::assert_on_loop(app, "Supervisor::open_console_now");
    if (auto main = app.window("main")) {
        window::bring_to_front(*main);
        return;
    }
    std::unique_lock lock(mutex);
    Phase phase = inner.phase;
    std::optional<std::string> addr = inner.addr;
    lock.unlock();
    if (!addr || phase != Phase::Running) {
        window::ensure_splash(app, shared_from_this());
        return;
    }
    window::open_main(app, shared_from_this(), util::fill("http://{}/", *addr));
}

std::chrono::milliseconds Supervisor::startup_remaining() {
    std::unique_lock lock(mutex);
    auto started = inner.started;
    lock.unlock();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (elapsed >= timings.startup_budget) return std::chrono::milliseconds(0);
    return timings.startup_budget - elapsed;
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

bool Supervisor::sleep_in_generation(std::chrono::milliseconds duration, std::uint64_t generation) {
    std::unique_lock lock(mutex);
    return !generation_changed_.wait_for(lock, duration, [&] { return inner.generation != generation; });
}

void Supervisor::wake_workers() {
    generation_changed_.notify_all();
}

bool Supervisor::wait_for_workers(std::chrono::milliseconds timeout) {
    std::unique_lock lock(workers_mutex_);
    return workers_done_.wait_for(lock, timeout, [&] { return workers_ == 0; });
}

int Supervisor::running_workers() {
    std::lock_guard lock(workers_mutex_);
    return workers_;
}
