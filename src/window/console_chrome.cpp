/*
 * Gathers the inspector switch, quit key and zoom hooks for a console view; a host without a quit
 * key or store leaves the matching callback unset.
 */
#include "window/console_chrome.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "window/window_state.hpp"

namespace window {

bool devtools_enabled() {
    const char* value = std::getenv("QUOR_MIREL_DEVTOOLS");
    return value && std::string_view(value) == "1";
}

platform::ConsoleChrome console_chrome(const Host& host, const std::string& label) {
    platform::ConsoleChrome chrome;
    chrome.devtools = devtools_enabled();
    if (auto quit = host.quit_key) chrome.on_quit_key = [quit, label] { quit(label); };
    if (auto store = host.store) {
        chrome.zoom = store->zoom();
        // The callback shares ownership of the store, so it stays usable after `host` is gone.
        chrome.on_zoom_changed = [store](double zoom) {
            if (auto saved = store->set_zoom(zoom); !saved)
                std::fprintf(stderr, "保存窗口状态失败：%s\n", saved.error().c_str());
        };
    }
    return chrome;
}

}  // namespace window
