#include "supervisor/failure.hpp"

#include "supervisor/server_log.hpp"
#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"
#include "window/console_windows.hpp"
#include "window/splash.hpp"
#include "window/status_page.hpp"

void Supervisor::fail(platform::App& app, FailureKind kind, std::string detail) {
    dispatch(app, [&app, kind, detail = std::move(detail)](const std::shared_ptr<Supervisor>& self) {
        self->fail_now(app, kind, detail);
    });
}

void Supervisor::fail_now(platform::App& app, FailureKind kind, std::string detail) {
    platform::assert_on_loop(app, "Supervisor::fail_now");
    // Read the log before taking the lock: only its end, so a large log costs no time here.
    std::string full = with_log_tail(log_path(), std::move(detail));
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex);
        inner.phase = Phase::Failed;
        inner.status = std::string(FailureCopy::copy(kind, lang).title);
        inner.failure = kind;
        inner.detail = std::move(full);
        inner.addr.reset();
        generation = inner.generation;
    }
    window::ensure_splash(app, shared_from_this());
    window::close_console_windows(app);
    // Stopping may take the whole grace period; never on the event loop.
    spawn_worker(
        [generation](const std::shared_ptr<Supervisor>& self) { self->kill_child_generation(generation); });
    if (auto splash = app.window("splash")) apply_status_to(*splash);
}

std::string Supervisor::with_log_tail(const std::filesystem::path& log, std::string detail) const {
    return server_log::with_log_tail(log, lang, std::move(detail));
}

// The log tail is added once, by fail_now, which every timeout goes through.
std::string Supervisor::timeout_detail(std::string_view reason) const {
    static constexpr i18n::Texts kTemplate = {"{} ({}s).\n{}{}", "{}（{} 秒）。\n{}{}",
                                              "{}（{} 秒）。\n{}{}"};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.startup_budget).count();
    return util::fill(lang.pick(kTemplate), reason, seconds, i18n::Lang::log_label(lang), log_path());
}

StatusView Supervisor::status_view() {
    std::lock_guard lock(mutex);
    StatusView view;
    view.status = inner.status;
    if (inner.failure) {
        view.hint = std::string(FailureCopy::copy(*inner.failure, lang).hint);
        view.log_path = log_path().string();
    }
    view.detail = inner.detail;
    view.failed = inner.phase == Phase::Failed;
    return view;
}

void Supervisor::apply_status_to(platform::Window& window) {
    window::inject_status(window, status_view(), lang);
}
