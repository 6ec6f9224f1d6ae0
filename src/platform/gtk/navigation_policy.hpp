#pragma once
// Where a web view may go. A status view shows only its own page; a console view keeps its top frame on its
// own origin. WebKit asks the host about every navigation without saying whether the top frame or a frame
// inside the page makes it, so the top frame's limit is a content filter that the web process applies before
// any request leaves: a blocked top-level load fails, the page stays, and the host hands the URL on.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/glib_handle.hpp"
#include "util/result.hpp"

namespace platform::gtk {

// The navigation a navigation decision is about, and the URI a navigation asks for; null when there is none.
WebKitNavigationAction* action_of(WebKitPolicyDecision* decision);
const char* uri_of(WebKitNavigationAction* action);

// Whether both URIs have the same tuple origin (scheme, host, and port with the scheme's default filled in).
bool same_origin(const char* a, const char* b);

// Content-filter rules that block every top-frame document load except those of `uri`'s origin. Empty when
// `uri` has no tuple origin.
std::string origin_rules(const char* uri);

// Whether a failed load is one that such rules blocked.
bool blocked_by_rules(const GError* error);

// The compiled content filter of the console's origin, built once and shared by every view that needs it.
// A new origin (the server on another port) replaces it on disk and here; views still using the old one
// keep it alive themselves.
class ContentFilters {
  public:
    using DataDir = std::function<util::Result<std::filesystem::path>()>;
    explicit ContentFilters(DataDir data_dir) : data_dir_(std::move(data_dir)) {}
    ContentFilters(const ContentFilters&) = delete;
    ContentFilters& operator=(const ContentFilters&) = delete;
    ~ContentFilters() { reset(); }

    // Loop thread. `ready` gets the filter, or null when it cannot be built; at once when it was built
    // before.
    void get(const std::string& rules, std::function<void(WebKitUserContentFilter*)> ready);
    // Lets go of the filter (and its open file) when the application ends. A build still under way is
    // cancelled: its callers are forgotten, and its late answer touches nothing of this object.
    void reset();

  private:
    struct SaveJob {
        ContentFilters* self;
        std::string rules;
        Ref<GCancellable> cancel;
    };
    static void saved(GObject* store, GAsyncResult* result, gpointer data);
    void done(const std::string& rules, WebKitUserContentFilter* filter);

    DataDir data_dir_;
    Ref<WebKitUserContentFilterStore> store_;
    Ref<GCancellable> cancel_;
    std::string built_rules_;
    Unique<WebKitUserContentFilter, webkit_user_content_filter_unref> built_;
    std::map<std::string, std::vector<std::function<void(WebKitUserContentFilter*)>>> waiting_;
};

}  // namespace platform::gtk
