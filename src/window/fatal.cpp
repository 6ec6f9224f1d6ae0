#include "window/fatal.hpp"

#include <memory>

#include "window/splash.hpp"
#include "window/status_page.hpp"

namespace window {
namespace {

constexpr i18n::Texts kStartupFailed = {"Startup failed", "启动失败", "啟動失敗"};

}  // namespace

StatusView fatal_status(i18n::Lang lang, std::string message) {
    StatusView view;
    view.status = std::string(lang.pick(kStartupFailed));
    view.detail = std::move(message);
    view.failed = true;
    // Without a supervisor there is nothing to start again.
    view.retry = false;
    return view;
}

void show_fatal(platform::App& app, i18n::Lang lang, std::string message) {
    platform::assert_on_loop(app, "window::show_fatal");
    auto view = std::make_shared<const StatusView>(fatal_status(lang, std::move(message)));
    auto options = status_window_options();
    const platform::Size size = status_window_size(app);
    options.inner_size = size;
    // What its Quit button does: there is no server to stop.
    options.on_quit_key = [&app] { app.exit(0); };
    // The page defines its functions only once its script has run; every load event pushes the status again.
    auto self = std::make_shared<std::weak_ptr<platform::Window>>();
    options.on_page_load = [view, lang, self](platform::PageLoad) {
        if (auto window = self->lock()) inject_status(*window, *view, lang);
    };
    auto created = app.create_window(std::move(options));
    if (!created) return;
    *self = *created;
    (void)(*created)->set_size(size);
    (void)(*created)->center();
    inject_status(**created, *view, lang);
}

}  // namespace window
