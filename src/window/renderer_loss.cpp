/*
 * Builds a callback that reloads a window when its web process ends, within a budget counted over
 * a sliding minute. The list of reload times is shared state, so copies of the returned function
 * draw on the same budget. The window is looked up by label at each call, and nothing is reloaded
 * when the lookup finds none.
 */
#include "window/renderer_loss.hpp"

#include "os/desktop_log.hpp"
#include "util/fill.hpp"

namespace window {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view reason_text(platform::WebProcessEnd end) {
    switch (end) {
        case platform::WebProcessEnd::MemoryLimit:
            return "超出内存上限";
        case platform::WebProcessEnd::Requested:
            return "应请求结束";
        case platform::WebProcessEnd::Crashed:
            break;
    }
    return "崩溃";
}

}  // namespace

std::function<void(platform::WebProcessEnd)> reload_on_renderer_loss(platform::App& app, std::string label) {
    auto reloads = std::make_shared<std::deque<Clock::time_point>>();
    // The app is captured by reference, so it must outlive the callback.
    return [&app, label = std::move(label), reloads](platform::WebProcessEnd end) {
        // Only the shell ends a web process on purpose (the watchdog, before it rebuilds the main window);
        // the windows that shared it load again, unlogged and outside the budget.
        if (end == platform::WebProcessEnd::Requested) {
            if (auto window = app.window(label)) (void)window->reload();
            return;
        }
        const auto now = Clock::now();
        // With reloads at 0, 10 and 20 seconds, an end at 50 is only logged; one at 60 drops the
        // first entry and reloads.
        while (!reloads->empty() && now - reloads->front() >= std::chrono::minutes(1))
            reloads->pop_front();
        const bool reload = reloads->size() < kReloadsPerMinute;
        if (auto dir = app.data_dir())
            desktop::log(
                *dir, reload ? util::fill("渲染进程已结束（{}，{}），重新加载页面", label, reason_text(end))
                             : util::fill("渲染进程已结束（{}，{}），一分钟内已重新加载 {} 次，交给看门狗",
                                          label, reason_text(end), kReloadsPerMinute));
        if (!reload) return;
        // Ends past the budget are not recorded, so they do not put off the next reload.
        reloads->push_back(now);
        if (auto window = app.window(label)) (void)window->reload();
    };
}

}  // namespace window
