/*
 * Decides where a console page's requests end up: URLs of the console's own origin become further
 * console windows, web and mail links go to the desktop opener, and other schemes go nowhere.
 * console_view_options wires this into a view's callbacks, which ask a PageRequests for permission
 * before handle_new_window or hand_to_desktop acts. One PageRequests serves both new windows and
 * refused navigations of a view, so the two are judged together. The callbacks hold the app by
 * reference, so it has to outlive them.
 */
#include "window/console_windows.hpp"

#include <chrono>
#include <cstdio>
#include <future>

#include "os/desktop_log.hpp"
#include "os/opener.hpp"
#include "os/password.hpp"
#include "platform/manifest.hpp"
#include "util/fill.hpp"
#include "window/console_chrome.hpp"
#include "window/main_window.hpp"
#include "window/page_requests.hpp"
#include "window/renderer_loss.hpp"

namespace window {

// Applies no gesture or rate rule itself: the callback in console_view_options asks PageRequests
// first, and another caller has to do its own check.
std::shared_ptr<platform::Window> handle_new_window(platform::App& app, const Host& host,
                                                    const Url& console_origin, const std::string& from,
                                                    const std::string& url,
                                                    std::shared_ptr<const void> opener) {
    platform::assert_on_loop(app, "window::handle_new_window");
    auto requested = parse_url(url);
    if (!requested) return nullptr;
    if (same_origin(*requested, console_origin)) {
        // The counter moves on before the window is created, so a failed creation skips a number
        // rather than reusing a label: at 3 this window is quor-mirel-window-3 and the next gets
        // 4.
        std::string label = util::fill("quor-mirel-window-{}", (*host.windows_opened)++);
        auto options = console_view_options(app, host, console_origin, label, url);
        options.inner_size = {1200, 800};
        options.opener = std::move(opener);
        // The window does not exist yet, so it is looked up by label when a title arrives; without
        // such a window the title is dropped.
        options.on_title_changed = [&app, label](const std::string& title) {
            if (auto self = app.window(label)) (void)self->set_title(title);
        };
        auto created = app.create_window(std::move(options));
        if (!created) {
            std::fprintf(stderr, "创建新窗口失败：%s\n", created.error().c_str());
            return nullptr;
        }
        return *created;
    }
    hand_to_desktop(app, from, url);
    return nullptr;
}

namespace {

bool for_the_desktop(const std::optional<Url>& url) {
    return url && (url->scheme == "mailto" || url->scheme == "https" || url->scheme == "http");
}

// Counts by label prefix, which leaves out main and splash. The prefix must stay the same as in
// handle_new_window, or opened windows go uncounted.
std::size_t page_windows(platform::App& app) {
    std::size_t count = 0;
    for (const auto& window : app.windows())
        if (window->label().starts_with("quor-mirel-window-")) ++count;
    return count;
}

void log_line(platform::App& app, const std::optional<std::string>& line) {
    if (!line) return;
    if (auto dir = app.data_dir()) desktop::log(*dir, *line);
}

}  // namespace

void hand_to_desktop(platform::App& app, const std::string& from, const std::string& url) {
    const auto parsed = parse_url(url);
    if (!for_the_desktop(parsed)) return;
    // The line is given the link's origin instead of the whole URL, which keeps its path and query
    // out of that part.
    if (auto opened = open_with_desktop(app, from, url); !opened)
        log_line(app, util::fill("无法用 xdg-open 打开链接 {}：{}", origin_text(*parsed), opened.error()));
}

platform::WindowOptions console_view_options(platform::App& app, const Host& host, const Url& console_origin,
                                             const std::string& label, std::string url) {
    platform::WindowOptions options;
    options.label = label;
    options.content = platform::ExternalUrl{std::move(url)};
    options.title = std::string(manifest::kWindowTitle);
    options.init_script = init_script(label);
    options.page_name = label;
    auto requests = std::make_shared<PageRequests>();
    options.on_new_window = [&app, host, console_origin, label,
                             requests](const platform::NewWindowRequest& request) {
        const auto requested = parse_url(request.url);
        const auto now = PageRequests::Clock::now();
        // A URL that fits neither branch, such as a file: one, stays allowed here, but
        // handle_new_window then passes it to hand_to_desktop, which ignores it, and the answer is
        // nullptr.
        PageRequests::Answer answer{true, std::nullopt};
        if (requested && same_origin(*requested, console_origin))
            answer = requests->open_window(request.url, request.gesture, page_windows(app), now);
        else if (for_the_desktop(requested))
            answer = requests->hand_off(request.url, request.gesture, now);
        log_line(app, answer.log_line);
        if (!answer.allowed) return std::shared_ptr<platform::Window>();
        return handle_new_window(app, host, console_origin, label, request.url, request.opener);
    };
    options.console = console_chrome(host, label);
    // Comes after the label is set, because the guards copy options.label for the opener and the
    // reload.
    guard_console_view(app, options, requests);
    return options;
}

void guard_console_view(platform::App& app, platform::WindowOptions& options,
                        std::shared_ptr<PageRequests> requests) {
    if (!requests) requests = std::make_shared<PageRequests>();
    options.on_navigation_refused = [&app, label = options.label, requests](const std::string& url,
                                                                            platform::UserGesture gesture) {
        if (!for_the_desktop(parse_url(url))) return;
        auto answer = requests->hand_off(url, gesture, PageRequests::Clock::now());
        log_line(app, answer.log_line);
        if (answer.allowed) hand_to_desktop(app, label, url);
    };
    options.on_download_failed = [&app](const std::string& what) {
        if (auto dir = app.data_dir()) desktop::log(*dir, util::fill("下载失败：{}", what));
    };
    options.on_web_process_terminated = reload_on_renderer_loss(app, options.label);
}

void close_console_windows(platform::App& app) {
    // Destroying skips main's close guard, which would answer Prevent while the server is running.
    for (const auto& window : app.windows())
        if (window->label() != "splash") (void)window->destroy();
}

void close_console_windows_and_wait(platform::App& app) {
    // Waiting here on the loop thread would block the very loop that has to run the task, so the
    // work is done directly.
    if (app.on_loop_thread()) return close_console_windows(app);
    // The loop answers within its next iteration; a loop that is busy or ending is not waited for long.
    constexpr auto kLoopAnswer = std::chrono::seconds(2);
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!app.dispatch([&app, done] {
            close_console_windows(app);
            done->set_value();
        }))
        return;
    // A task dropped unrun (the loop ended first) breaks the promise, which ends the wait too.
    (void)future.wait_for(kLoopAnswer);
}

util::Result<> open_with_desktop(platform::App& app, const std::string& from, const std::string& target) {
    platform::assert_on_loop(app, "window::open_with_desktop");
    // The listed variables are left out of the child's environment before the new launch's own are
    // added, so the shell's old token is not inherited when the desktop gives none.
    return os::open_with_desktop(
        target, {password::kVariable, platform::kActivationTokenVariable, platform::kStartupIdVariable},
        platform::launch_environment(app.launch_token_for(from)));
}

}  // namespace window
