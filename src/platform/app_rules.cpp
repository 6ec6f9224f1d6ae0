/*
 * Keeps the live windows in a mutex-guarded map and turns the last one's going, or an explicit
 * exit, into the end of the loop. Both ways meet in end_loop, which takes effect once. Handlers,
 * destroy() and stop_loop() are called with the mutex free, so they can look windows up again.
 */
#include "platform/app_rules.hpp"

#include "util/fill.hpp"

namespace platform {

std::shared_ptr<Window> AppRules::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> AppRules::windows() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : windows_)
        all.push_back(window);
    return all;
}

util::Result<> AppRules::may_create(const std::string& label) {
    if (ending_) return util::fail(std::string("the application is exiting"));
    std::lock_guard lock(mutex_);
    if (windows_.contains(label)) return util::fail(util::fill("a window labelled {} already exists", label));
    return {};
}

// emplace keeps an existing entry, so a taken label has to be refused by may_create beforehand.
void AppRules::add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    const std::string label = window->label();
    windows_.emplace(label, std::move(window));
}

void AppRules::window_gone(const std::string& label) {
    bool last = false;
    std::shared_ptr<Window> gone;  // released outside the lock: a window's end may look up others
    {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(label); it != windows_.end()) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
        last = windows_.empty();
    }
    gone.reset();
    // Windows destroyed by end_loop may report here; they must not raise a second request.
    if (ending_ || !last) return;
    ExitRequest request(std::nullopt);
    run_event(RunEventKind::ExitRequested, &request);
    if (!request.prevented()) end_loop(0);
}

void AppRules::exit_on_loop(int code) {
    if (ending_) return;
    ExitRequest request(code);
    run_event(RunEventKind::ExitRequested, &request);
    end_loop(code);
}

void AppRules::end_loop(int code) {
    if (ending_) return;
    // Set before any callback, so a nested exit returns at once.
    ending_ = true;
    exit_status_ = code;
    run_event(RunEventKind::Exiting, nullptr);
    // Walks a copy: destroy() may erase entries from the map meanwhile.
    for (auto& window : windows())
        (void)window->destroy();
    stop_loop();
}

std::vector<std::shared_ptr<Window>> AppRules::take_windows() {
    std::map<std::string, std::shared_ptr<Window>, std::less<>> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the map under the lock; the caller releases the windows outside it.
        taken.swap(windows_);
    }
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : taken)
        all.push_back(std::move(window));
    return all;
}

}  // namespace platform
