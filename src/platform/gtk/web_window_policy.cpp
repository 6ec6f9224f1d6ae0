// Where a console or status view may go, and what it may show: the WebWindow's side of the navigation
// policy, on top of the origin helpers and content filters of navigation_policy.hpp.
#include "platform/gtk/application.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {
namespace {

// Schemes whose documents frames load all the time (blank frames, srcdoc, generated content); WebKit and the
// filter judge them, not the host.
bool frame_scheme(const char* uri) {
    const Chars scheme(g_uri_parse_scheme(uri));
    const std::string_view s = scheme ? scheme.get() : "";
    return s == "about" || s == "data" || s == "blob" || s == "javascript";
}

// How long after a drop on the view the navigation it starts may come.
constexpr gint64 kDropGestureUs = 1'000'000;

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    Chars owned(disposition);
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

}  // namespace

void WebWindow::load_own_page() {
    load_failed_ = false;
    webkit_web_view_load_uri(view_.get(), own_uri_.c_str());
}

// The window's first load waits for its filter, so not even the first page can leave the origin unwatched.
void WebWindow::start_loading() {
    // WebKit loads a page's own new window itself, under its opener's filter.
    if (related_) return;
    if (asset_) {
        // Nothing dropped on a status page may replace it.
        gtk_drag_dest_unset(GTK_WIDGET(view_.get()));
        return load_own_page();
    }
    const auto rules = origin_rules(own_uri_.c_str());
    if (rules.empty()) return load_own_page();
    std::weak_ptr<WebWindow> weak = weak_from_this();
    app_.contexts().filters().get(rules, [weak](WebKitUserContentFilter* filter) {
        auto self = weak.lock();
        if (!self || !self->view_) return;
        if (filter) {
            webkit_user_content_manager_add_filter(
                webkit_web_view_get_user_content_manager(self->view_.get()), filter);
            self->filtered_ = true;
        }
        self->load_own_page();
    });
}

bool WebWindow::shows_own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    if (!uri) return false;
    return asset_ ? own_uri_ == uri : same_origin(uri, own_uri_.c_str());
}

// A console window shows its own origin only. A page-opened window whose top frame holds anything else (an
// about:blank that another site's frame wrote, a page that site put there) is closed; the main window loads
// its console page again.
void WebWindow::hold_to_origin() {
    if (asset_ || !view_ || !window_) return;
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (!uri || !*uri || shows_own_page()) return;
    // A page-opened view starts on an empty document until WebKit has loaded what was asked for; the main
    // window has nothing of its own to keep before its first page (its load waits for the filter).
    if (related_ && !committed_ && std::string_view(uri) == "about:blank") return;
    if (!related_ && !committed_) return;
    std::weak_ptr<WebWindow> weak = weak_from_this();
    (void)app_.dispatch([weak] {
        auto self = weak.lock();
        if (!self || !self->window_ || self->shows_own_page()) return;
        if (self->related_)
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        else
            self->load_own_page();
    });
}

// The URI of a load not yet committed (its redirects included) is not what the view shows; the commit is
// judged when it comes.
void WebWindow::on_uri(GObject*, GParamSpec*, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (!keep->provisional_) keep->hold_to_origin();
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
    auto keep = of(self).shared_from_this();
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return keep->decide_navigation(decision);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The "create" signal decides for console views; a status view opens nothing.
            if (!keep->asset_) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return keep->decide_response(decision);
    }
    return FALSE;
}

gboolean WebWindow::decide_navigation(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = action_of(decision);
    const char* uri = uri_of(action);
    if (!uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (asset_) {
        // The status page has no frames: whatever navigates is leaving the page.
        if (own_uri_ == uri)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (same_origin(uri, own_uri_.c_str()) || frame_scheme(uri)) {
        // A same-origin page may redirect elsewhere; the redirect inherits its gesture.
        if (!frame_scheme(uri)) remember_gesture(uri, action);
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (!filtered_) {
        // Without its filter the view cannot tell its top frame from a frame: nothing leaves the origin.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The filter blocks it when it is the top frame's; a blocked redirect is reported with its first URL, so
    // the target is remembered here, and so is whether the user's gesture started it.
    if (webkit_navigation_action_is_redirect(action)) last_redirect_ = uri;
    remember_gesture(uri, action);
    webkit_policy_decision_use(decision);
    return TRUE;
}

UserGesture WebWindow::gesture_of(WebKitNavigationAction* action) const {
    if (!action) return std::nullopt;
    // WebKit does not count a link the user dropped on the view as a gesture; it is one, and no page can
    // make a drop.
    const bool dropped = last_drop_us_ > 0 && g_get_monotonic_time() - last_drop_us_ <= kDropGestureUs;
    if (!webkit_navigation_action_is_user_gesture(action) && !dropped) return std::nullopt;
    return presses_;
}

gboolean WebWindow::on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    auto& window = of(self);
    ++window.presses_;
    window.last_drop_us_ = g_get_monotonic_time();
    return FALSE;
}

void WebWindow::remember_gesture(const char* uri, WebKitNavigationAction* action) {
    // Only the last few navigations can still fail; the rest are forgotten.
    if (gestures_.size() >= 32) gestures_.clear();
    gestures_[uri] = gesture_of(action);
}

UserGesture WebWindow::take_gesture(const std::string& uri) {
    auto found = gestures_.find(uri);
    if (found == gestures_.end()) return std::nullopt;
    auto gesture = found->second;
    gestures_.erase(found);
    return gesture;
}

gboolean WebWindow::decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const bool showable = webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
                          !(response && is_attachment(response));
    if (showable) {
        webkit_policy_decision_use(decision);
    } else if (asset_) {
        webkit_policy_decision_ignore(decision);
    } else {
        // The download asks the user where to save it before anything is written (downloads.cpp).
        webkit_policy_decision_download(decision);
    }
    return TRUE;
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self) {
    auto keep = of(self).shared_from_this();
    keep->load_failed_ = true;
    keep->provisional_ = false;
    const auto redirect = std::exchange(keep->last_redirect_, std::string());
    if (blocked_by_rules(error)) {
        const std::string first = uri ? uri : "";
        std::string target = first;
        if (!redirect.empty() && same_origin(target.c_str(), keep->own_uri_.c_str())) target = redirect;
        UserGesture gesture = keep->take_gesture(target);
        if (target != first) {
            // Either the redirect or the page that redirected may carry the gesture.
            auto of_first = keep->take_gesture(first);
            if (!gesture) gesture = of_first;
        }
        if (auto callback = keep->options_.on_navigation_refused) callback(target, gesture);
        return TRUE;
    }
    // A load the host refused or a newer load replaced: nothing failed, and no error page replaces the page.
    if (!error || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED))
        return TRUE;
    if (auto callback = keep->options_.on_load_failed) {
        callback(error->message ? error->message : "");
        return TRUE;
    }
    return FALSE;
}

}  // namespace platform::gtk
