// Where a console or status view may go, and what it may show: the WebWindow's side of the navigation
// policy, on top of the origin helpers and content filters of navigation_policy.hpp.
#include <chrono>
#include <optional>
#include <string>

#include "platform/gtk/application.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {
namespace {

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    Chars owned(disposition);
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

window::PageGuard::Clock::time_point now() {
    return window::PageGuard::Clock::now();
}

bool blank(const char* uri) {
    return !uri || !*uri || std::string_view(uri) == "about:blank";
}

}  // namespace

void WebWindow::load_own_page() {
    guard_->shell_loads();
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

// Whatever the top frame shows now, once it is not being loaded: see PageGuard::hold.
void WebWindow::hold_to_origin() {
    if (!view_ || !window_) return;
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (guard_->hold(uri ? uri : "", shows_own_page()) == window::PageGuard::Hold::Keep) return;
    std::weak_ptr<WebWindow> weak = weak_from_this();
    (void)app_.dispatch([weak] {
        auto self = weak.lock();
        if (!self || !self->window_ || !self->view_) return;
        const char* now_uri = webkit_web_view_get_uri(self->view_.get());
        switch (self->guard_->hold(now_uri ? now_uri : "", self->shows_own_page())) {
            case window::PageGuard::Hold::Keep:
                return;
            case window::PageGuard::Hold::Close:
                gtk_widget_destroy(GTK_WIDGET(self->window_));
                return;
            case window::PageGuard::Hold::LoadOwn:
                self->load_own_page();
                return;
        }
    });
}

void WebWindow::judge_page_opened(window::PageGuard::Moment moment) {
    if (!related_ || !view_ || !window_) return;
    const char* uri = webkit_web_view_get_uri(view_.get());
    switch (guard_->page_opened_window(moment, shows_own_page(), blank(uri))) {
        case window::PageGuard::Fate::Wait:
            return;
        case window::PageGuard::Fate::Show:
            blank_deadline_.reset();
            if (options_.visible) gtk_widget_show(GTK_WIDGET(window_));
            return;
        case window::PageGuard::Fate::Destroy: {
            // After the signal that brought it here has been handled.
            std::weak_ptr<WebWindow> weak = weak_from_this();
            (void)app_.dispatch([weak] {
                if (auto self = weak.lock(); self && self->window_ && !self->guard_->shown())
                    gtk_widget_destroy(GTK_WIDGET(self->window_));
            });
            return;
        }
    }
}

// The URI of a load not yet committed (its redirects included) is not what the view shows; the commit is
// judged when it comes.
void WebWindow::on_uri(GObject*, GParamSpec*, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (keep->guard_->provisional()) return;
    keep->hold_to_origin();
    keep->judge_page_opened(window::PageGuard::Moment::UriChanged);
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
    // A copy: every read of the request's URI makes it anew and frees the one read before.
    const char* read = uri_of(action);
    const std::optional<std::string> uri = read ? std::optional<std::string>(read) : std::nullopt;
    const auto verdict = uri ? guard_->navigation(*uri, gesture_of(action, *uri),
                                                  webkit_navigation_action_is_redirect(action), filtered_)
                             : window::PageGuard::Verdict::Ignore;
    if (verdict == window::PageGuard::Verdict::Use)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

UserGesture WebWindow::gesture_of(WebKitNavigationAction* action, const std::string& uri) const {
    const bool user = webkit_navigation_action_is_user_gesture(action);
    // What a page-opened window does before it holds a page of its own, its opener does through it.
    if (guard_->charges_opener())
        if (auto opener = opener_.lock(); opener && opener->guard_)
            return opener->guard_->gesture(user, uri, now());
    return guard_->gesture(user, uri, now());
}

std::shared_ptr<WebWindow> WebWindow::charged() {
    if (guard_->charges_opener())
        if (auto opener = opener_.lock(); opener && opener->view_) return opener->charged();
    return shared_from_this();
}

// What the user drags over the view, as WebKit will load it once dropped: only the navigation to it counts
// as the user's.
void WebWindow::on_drop_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self) {
    std::vector<std::string> uris;
    if (data) {
        Unique<gchar*, g_strfreev> list(gtk_selection_data_get_uris(data));
        for (gchar** at = list.get(); at && *at; ++at)
            uris.emplace_back(*at);
        if (Unique<guchar, g_free> text(gtk_selection_data_get_text(data)); text) {
            std::string line(reinterpret_cast<const char*>(text.get()));
            line = line.substr(0, line.find_first_of("\r\n"));
            if (!line.empty()) uris.push_back(line);
        }
    }
    of(self).guard_->drag_data(std::move(uris));
}

gboolean WebWindow::on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    of(self).guard_->dropped(now());
    return FALSE;
}

// No page gets a permission (location, notifications, camera and microphone, the clipboard, pointer lock, or
// whatever WebKit asks about next): the console needs none, and a frame of another site must get none.
gboolean WebWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean WebWindow::decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const bool showable = webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
                          !(response && is_attachment(response));
    switch (guard_->response(showable)) {
        case window::PageGuard::Response::Show:
            webkit_policy_decision_use(decision);
            break;
        case window::PageGuard::Response::Ignore:
            webkit_policy_decision_ignore(decision);
            break;
        case window::PageGuard::Response::Download:
            // The download asks the user where to save it before anything is written (downloads.cpp).
            webkit_policy_decision_download(decision);
            break;
    }
    return TRUE;
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self) {
    auto keep = of(self).shared_from_this();
    keep->guard_->load_failed();
    keep->judge_page_opened(window::PageGuard::Moment::LoadEnded);
    if (blocked_by_rules(error)) {
        const auto refused = keep->guard_->refused(uri ? uri : "");
        // A page-opened window that holds its opener's document hands the link on in the opener's name.
        auto charged = keep->charged();
        if (auto callback = charged->options_.on_navigation_refused) callback(refused.url, refused.gesture);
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
