#include "platform/gtk/prepared_view.hpp"

#include <cstring>

#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/web_view.hpp"

namespace platform::gtk {
namespace {

// Never requested from anywhere: the view refuses it at the navigation decision, before any load starts.
constexpr const char* kPlaceholder = "data:text/plain,";

// Stays connected for the view's life: the refusal may be asked for after a window has taken the view and
// started its own load. Every other navigation goes on to the window's own handlers.
gboolean refuse_placeholder(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    const char* uri = uri_of(action_of(decision));
    if (!uri || std::strcmp(uri, kPlaceholder) != 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

PreparedView::PreparedView(WebKitWebContext* context, std::string label) : label_(std::move(label)) {
    auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    view_ = new_web_view([&] {
        return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                            manager.get(), nullptr);
    });
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(refuse_placeholder), nullptr);
    webkit_web_view_load_uri(view_.get(), kPlaceholder);
}

PreparedView::~PreparedView() {
    // Nobody took it: the view goes, and its web process with it.
    if (view_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

Ref<WebKitWebView> PreparedView::take() {
    return std::move(view_);
}

}  // namespace platform::gtk
