#include "window/console_windows.hpp"

#include <cstdio>

#include "os/opener.hpp"
#include "settings/desktop_log.hpp"
#include "settings/manifest.hpp"
#include "settings/password.hpp"
#include "util/fill.hpp"
#include "window/console_chrome.hpp"
#include "window/main_window.hpp"
#include "window/renderer_loss.hpp"

namespace window {

std::atomic<std::uint64_t> POPUP_SEQ{0};

std::shared_ptr<platform::Window> handle_new_window(platform::App& app, const Host& host,
                                                    const Url& console_origin, const std::string& from,
                                                    const std::string& url,
                                                    std::shared_ptr<const void> opener) {
    platform::assert_on_loop(app, "window::handle_new_window");
    auto requested = parse_url(url);
    if (!requested) return nullptr;
    if (same_origin(*requested, console_origin)) {
        std::string label = util::fill("quor-mirel-window-{}", POPUP_SEQ.fetch_add(1));
        auto options = console_view_options(app, host, console_origin, label, url);
        options.inner_size = {1200, 800};
        options.opener = std::move(opener);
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

void hand_to_desktop(platform::App& app, const std::string& from, const std::string& url) {
    auto requested = parse_url(url);
    if (!requested) return;
    if (requested->scheme == "mailto" || requested->scheme == "https" || requested->scheme == "http")
        (void)open_with_desktop(app, from, url);
}

platform::WindowOptions console_view_options(platform::App& app, const Host& host, const Url& console_origin,
                                             const std::string& label, std::string url) {
    platform::WindowOptions options;
    options.label = label;
    options.content = platform::ExternalUrl{std::move(url)};
    options.title = std::string(manifest::kWindowTitle);
    options.init_script = init_script(label);
    options.page_name = label;
    options.on_new_window = [&app, host, console_origin, label](const platform::NewWindowRequest& request) {
        return handle_new_window(app, host, console_origin, label, request.url, request.opener);
    };
    options.console = console_chrome(host);
    guard_console_view(app, options);
    return options;
}

void guard_console_view(platform::App& app, platform::WindowOptions& options) {
    options.on_navigation_refused = [&app, label = options.label](const std::string& url) {
        hand_to_desktop(app, label, url);
    };
    options.on_download_failed = [&app](const std::string& what) {
        if (auto dir = app.data_dir()) desktop::log(*dir, util::fill("下载失败：{}", what));
    };
    options.on_web_process_terminated = reload_on_renderer_loss(app, options.label);
}

void close_console_windows(platform::App& app) {
    for (const auto& window : app.windows())
        if (window->label() != "splash") (void)window->destroy();
}

util::Result<> open_with_desktop(platform::App& app, const std::string& from, const std::string& target) {
    platform::assert_on_loop(app, "window::open_with_desktop");
    return os::open_with_desktop(
        target, {password::kVariable, platform::kActivationTokenVariable, platform::kStartupIdVariable},
        platform::launch_environment(app.launch_token_for(from)));
}

}  // namespace window
