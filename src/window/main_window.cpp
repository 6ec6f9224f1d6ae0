#include "window/main_window.hpp"

#include <atomic>
#include <utility>

#include "util/fill.hpp"
#include "util/url.hpp"
#include "window/console_windows.hpp"
#include "window/window_state.hpp"

namespace window {

std::string init_script(std::string_view client_id) {
    std::string script = R"js((function(){var m={version:1,desktop:true,platform:")js";
    script += "linux";
    script += R"js(",shell:")js";
    script += kShellKind;
    script += R"js(",debug:)js";
    script += "false";
    script +=
        R"js(};try{Object.defineProperty(window,"__QUOR_MIREL__",{value:Object.freeze(m),writable:false,configurable:false});}catch(e){window.__QUOR_MIREL__=Object.freeze(m);}var lang=function(){try{var v=localStorage.getItem("quor-locale");if(v)return v;}catch(e){}return (navigator.language||"");};)js";
    // A window the page opened runs its opener's script: its own name is the last word of its user agent.
    script += R"js(var client=(/ QuorMirel\/(\S+)$/.exec(navigator.userAgent)||[])[1]||")js";
    script += client_id;
    script +=
        R"js(";var beat=function(){try{fetch("/api/desktop/alive?client="+client+"&lang="+encodeURIComponent(lang()),{method:"POST",cache:"no-store",keepalive:true}).catch(function(){});}catch(e){}};beat();setInterval(beat,1000);})();)js";
    return script;
}

void bring_to_front(platform::Window& window) {
    (void)window.show();
    (void)window.focus();
}

void install_close_guard(platform::Window& window, const Host& host) {
    window.set_close_handler([weak = host.supervisor, request_quit = host.request_quit] {
        auto self = weak.lock();
        if (!self) return platform::CloseDecision::Allow;
        const Snapshot snapshot = self->snapshot();
        if (snapshot.phase == Phase::Running && !snapshot.quitting) {
            if (request_quit) request_quit();
            return platform::CloseDecision::Prevent;
        }
        return platform::CloseDecision::Allow;
    });
}

void open_main(platform::App& app, const Host& host, std::string console_address) {
    platform::assert_on_loop(app, "window::open_main");
    if (auto existing = app.window("main")) return bring_to_front(*existing);
    auto supervisor = host.supervisor.lock();
    if (!supervisor) return;
    // Reports name the server this console is for: a newer one is not failed by an older page.
    const Snapshot snapshot = supervisor->snapshot();
    const i18n::Lang lang = snapshot.lang;
    const std::uint64_t generation = snapshot.generation;

    auto origin = parse_url(console_address);
    if (!origin || origin->opaque) {
        static constexpr i18n::Texts kInvalid = {"Invalid console URL: {}", "控制台地址非法：{}",
                                                 "主控台位址無效：{}"};
        return supervisor->console_failed(generation, util::fill(lang.pick(kInvalid), console_address));
    }

    // Whether this window's page has loaded; retries stop then.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    // The window itself, once it exists: a retry reloads this one, never a later main window.
    auto own = std::make_shared<std::weak_ptr<platform::Window>>();

    auto options = console_view_options(app, host, *origin, "main", console_address);
    const auto& store = host.store;
    const MainPlacement placement = main_placement(store ? store->main() : std::nullopt, app.monitors());
    options.inner_size = placement.size;
    options.min_size = kMainMinSize;
    options.visible = false;
    options.on_page_load = [&app, weak = host.supervisor, generation, loaded](platform::PageLoad event) {
        if (event != platform::PageLoad::Finished) return;
        *loaded = true;
        if (auto self = weak.lock()) self->console_loaded(generation);
        if (auto main = app.window("main")) bring_to_front(*main);
        if (auto splash = app.window("splash")) (void)splash->close();
    };
    if (store)
        options.on_geometry_changed = [store](const platform::WindowGeometry& geometry) {
            store->set_main(geometry);
        };
    // A console page that did not load (the server refused or reset it) is not loaded: the window stays
    // hidden and tries again until the deadline. A console already shown keeps what it shows.
    options.on_load_failed = [&app, weak = host.supervisor, generation, loaded, own,
                              retry = host.load_retry](const std::string& error) {
        if (*loaded) return;
        if (auto self = weak.lock()) self->console_load_error(generation, error);
        (void)app.dispatch_after(retry, [loaded, own] {
            if (*loaded) return;
            if (auto main = own->lock()) (void)main->reload();
        });
    };
    auto created = app.create_window(std::move(options));
    if (!created) {
        static constexpr i18n::Texts kCannot = {"Cannot create the main window: {}", "创建主窗口失败：{}",
                                                "建立主視窗失敗：{}"};
        return supervisor->console_failed(generation, util::fill(lang.pick(kCannot), created.error()));
    }
    *own = *created;
    auto& main = **created;
    (void)main.set_size(placement.size);
    if (placement.position)
        (void)main.move_to(*placement.position);
    else
        (void)main.center();
    if (placement.maximized) (void)main.maximize();
    install_close_guard(main, host);
    // The supervisor holds the page to a deadline and fails it when the page has not loaded by then.
    supervisor->console_opened(generation);
}

}  // namespace window
