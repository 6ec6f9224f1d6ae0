#include "window/main_window.hpp"

#include "manifest.hpp"
#include "quit.hpp"
#include "supervisor/supervisor.hpp"
#include "url.hpp"
#include "util/fill.hpp"
#include "window/console_windows.hpp"

namespace window {

std::string init_script(std::string_view client_id) {
    std::string script = R"js((function(){var m={version:1,desktop:true,platform:")js";
    script += "linux";
    script += R"js(",shell:")js";
    script += kShellKind;
    script += R"js(",debug:)js";
    script += "false";
    script +=
        R"js(};try{Object.defineProperty(window,"__QUOR_MIREL__",{value:Object.freeze(m),writable:false,configurable:false});}catch(e){window.__QUOR_MIREL__=Object.freeze(m);}var lang=function(){try{var v=localStorage.getItem("quor-locale");if(v)return v;}catch(e){}return (navigator.language||"");};var beat=function(){try{fetch("/api/desktop/alive?client=)js";
    script += client_id;
    script +=
        R"js(&lang="+encodeURIComponent(lang()),{method:"POST",cache:"no-store",keepalive:true}).catch(function(){});}catch(e){}};beat();setInterval(beat,1000);})();)js";
    return script;
}

void bring_to_front(platform::Window& window) {
    (void)window.show();
    (void)window.focus();
}

void install_close_guard(platform::Window& window, platform::App& app,
                         const std::shared_ptr<Supervisor>& supervisor) {
    std::weak_ptr<Supervisor> weak = supervisor;
    window.set_close_handler([&app, weak] {
        auto self = weak.lock();
        if (!self) return platform::CloseDecision::Allow;
        bool running;
        {
            std::lock_guard lock(self->mutex);
            running = self->inner.phase == Phase::Running;
        }
        if (running && !self->quitting) {
            quit::request_quit(app, self);
            return platform::CloseDecision::Prevent;
        }
        return platform::CloseDecision::Allow;
    });
}

void open_main(platform::App& app, const std::shared_ptr<Supervisor>& supervisor,
               std::string console_address) {
    platform::assert_on_loop(app, "window::open_main");
    if (auto existing = app.window("main")) return bring_to_front(*existing);
    const i18n::Lang lang = supervisor->lang;

    auto origin = parse_url(console_address);
    if (!origin || origin->opaque) {
        static constexpr i18n::Texts kInvalid = {"Invalid console URL: {}", "控制台地址非法：{}",
                                                 "主控台位址無效：{}"};
        return supervisor->fail(app, FailureKind::PageLoadTimeout,
                                util::fill(lang.pick(kInvalid), console_address));
    }

    platform::WindowOptions options;
    options.label = "main";
    options.content = platform::ExternalUrl{console_address};
    options.title = std::string(manifest::kWindowTitle);
    options.inner_size = {1280, 840};
    options.min_size = platform::Size{900, 600};
    options.visible = false;
    options.init_script = init_script("main");
    options.on_new_window = [&app, origin = *origin](const platform::NewWindowRequest& request) {
        return handle_new_window(app, origin, request.url);
    };
    options.on_page_load = [&app, supervisor](platform::PageLoad event) {
        if (event != platform::PageLoad::Finished) return;
        supervisor->main_loaded = true;
        if (auto main = app.window("main")) bring_to_front(*main);
        if (auto splash = app.window("splash")) (void)splash->close();
    };
    auto created = app.create_window(std::move(options));
    if (!created) {
        static constexpr i18n::Texts kCannot = {"Cannot create the main window: {}", "创建主窗口失败：{}",
                                                "建立主視窗失敗：{}"};
        return supervisor->fail(app, FailureKind::PageLoadTimeout,
                                util::fill(lang.pick(kCannot), created.error()));
    }
    auto& main = **created;
    (void)main.set_size({1280, 840});
    (void)main.center();
    install_close_guard(main, app, supervisor);

    std::string log_path = supervisor->log_path().string();
    auto remaining = supervisor->startup_remaining();
    std::uint64_t generation;
    {
        std::lock_guard lock(supervisor->mutex);
        generation = supervisor->inner.generation;
    }
    // A deadline made for an older server generation retires instead of failing the new one.
    supervisor->spawn_worker(
        [&app, lang, log_path, remaining, generation](const std::shared_ptr<Supervisor>& self) {
            if (remaining.count() > 0 && !self->sleep_in_generation(remaining, generation)) return;
            if (self->main_loaded) return;
            {
                std::lock_guard lock(self->mutex);
                if (self->inner.generation != generation) return;
            }
            auto seconds =
                static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
            self->fail(app, FailureKind::PageLoadTimeout,
                       i18n::Lang::main_window_timeout(lang, seconds == 0 ? 1 : seconds, log_path));
        });
}

}  // namespace window
