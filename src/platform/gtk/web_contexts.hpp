#pragma once
// The web contexts of the application. Console pages and the status page share one persistent context, so
// local storage, cookies and logins survive restarts and one network process serves every window. An
// ephemeral context serves the status page only when the data directory cannot be used (the fatal window).
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gtk/glib_handle.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "util/result.hpp"

namespace platform::gtk {

class Downloads;

// The application's own URI scheme; only its pages get the command bridge.
inline constexpr std::string_view kAppScheme = "quormirel";

// "quormirel://app/index.html" for the asset "/index.html".
std::string asset_uri(std::string_view path);
// Whether `uri` is a page of the application's own scheme.
bool is_app_uri(const char* uri);

// The decompressed status page, or an error text when the embedded copy is damaged.
util::Result<std::string> embedded_index_html();

class WebContexts {
  public:
    using DataDir = std::function<util::Result<std::filesystem::path>()>;
    // Every download in the contexts goes to `downloads`.
    WebContexts(DataDir data_dir, Downloads& downloads)
        : data_dir_(data_dir), downloads_(downloads), filters_(std::move(data_dir)) {}

    // Loop thread; both are created on first use.
    util::Result<WebKitWebContext*> persistent();
    WebKitWebContext* assets();

    // Drops both; windows that still use a context keep it alive through their views.
    void reset();

    ContentFilters& filters() { return filters_; }
    // Loop thread: the web process extension guards the frames of other sites in console pages.
    bool frames_guarded() {
        (void)persistent();
        return frames_guarded_;
    }

  private:
    DataDir data_dir_;
    Downloads& downloads_;
    Ref<WebKitWebContext> persistent_;
    Ref<WebKitWebContext> assets_;
    ContentFilters filters_;
    bool frames_guarded_ = false;
};

}  // namespace platform::gtk
