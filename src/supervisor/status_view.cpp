/*
 * Turns the supervisor's state into the texts of a status page, and words the detail of a startup
 * timeout. The public view takes the lock; view_locked takes none, so its caller must hold it.
 */
#include "supervisor/failure.hpp"

#include "supervisor/supervisor.hpp"
#include "util/fill.hpp"

// The log tail is added once, by the failure transition, which every timeout goes through.
std::string Supervisor::timeout_detail(std::string_view reason) const {
    // Each language must keep this order of holes: reason, seconds, log label, log path.
    static constexpr i18n::Texts kTemplate = {"{} ({}s).\n{}{}", "{}（{} 秒）。\n{}{}",
                                              "{}（{} 秒）。\n{}{}"};
    // Whole seconds, rounded towards zero: 1500 ms reads as 1.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.startup_budget).count();
    return util::fill(lang.pick(kTemplate), reason, seconds, i18n::Lang::log_label(lang), log_path());
}

StatusView Supervisor::view_locked() const {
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

StatusView Supervisor::status_view() {
    std::lock_guard lock(mutex);
    return view_locked();
}
