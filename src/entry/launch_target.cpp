#include "entry/launch_target.hpp"

#include "supervisor/supervisor.hpp"

namespace entry {

void LaunchTarget::keep(std::shared_ptr<void> instance) {
    instance_ = std::move(instance);
}

void LaunchTarget::release() {
    instance_.reset();
}

void LaunchTarget::attach(platform::App& app, std::function<bool(platform::LaunchToken)> bring_forward) {
    std::lock_guard lock(mutex_);
    bring_forward_ = std::move(bring_forward);
    app_ = &app;
    if (terminated_) return app.exit(0);
    if (held_) {
        // Refused only once quitting, and nothing quits before the windows join but a termination.
        (void)bring_forward_(std::move(*held_));
        held_.reset();
    }
}

void LaunchTarget::detach() {
    std::lock_guard lock(mutex_);
    bring_forward_ = nullptr;
    app_ = nullptr;
    ended_ = true;
}

bool LaunchTarget::second_launch(platform::LaunchToken token) {
    std::lock_guard lock(mutex_);
    if (ended_ || terminated_) return false;
    if (bring_forward_) return bring_forward_(std::move(token));
    // The newest launch is the one the user waits for; its token is the one the desktop honours.
    held_ = std::move(token);
    return true;
}

void LaunchTarget::terminate(const std::shared_ptr<Supervisor>& supervisor) {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    held_.reset();
    if (supervisor) supervisor->post(life::Leaving{.hurried = true});
    if (app_) app_->exit(0);
}

}  // namespace entry
