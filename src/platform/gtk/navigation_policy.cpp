#include "platform/gtk/navigation_policy.hpp"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/gtk/application.hpp"
#include "platform/gtk/web_window.hpp"
#include "util/fill.hpp"

namespace platform::gtk {
namespace {

// WebKit's error code for a load that a content filter blocked (WebKitPolicyError domain); its public enum
// does not name it.
constexpr int kBlockedByContentFilter = 104;

using Origin = Unique<WebKitSecurityOrigin, webkit_security_origin_unref>;

Origin origin_of(const char* uri) {
    return Origin(uri ? webkit_security_origin_new_for_uri(uri) : nullptr);
}

bool has_tuple_origin(WebKitSecurityOrigin* origin) {
    const char* host = origin ? webkit_security_origin_get_host(origin) : nullptr;
    return host && *host && webkit_security_origin_get_protocol(origin);
}

std::string regex_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".*+?^$()[]{}|\\/", c)) out += '\\';
        out += c;
    }
    return out;
}

nlohmann::json rule(const std::string& filter, const char* action) {
    return {{"trigger",
             {{"url-filter", filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
            {"action", {{"type", action}}}};
}

// Schemes whose documents frames load all the time (blank frames, srcdoc, generated content); WebKit and the
// filter judge them, not the host.
bool frame_scheme(const char* uri) {
    const Chars scheme(g_uri_parse_scheme(uri));
    const std::string_view s = scheme ? scheme.get() : "";
    return s == "about" || s == "data" || s == "blob" || s == "javascript";
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    Chars owned(disposition);
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

}  // namespace

WebKitNavigationAction* action_of(WebKitPolicyDecision* decision) {
    return webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

const char* uri_of(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

bool same_origin(const char* a, const char* b) {
    auto x = origin_of(a), y = origin_of(b);
    if (!has_tuple_origin(x.get()) || !has_tuple_origin(y.get())) return false;
    return std::strcmp(webkit_security_origin_get_protocol(x.get()),
                       webkit_security_origin_get_protocol(y.get())) == 0 &&
           g_ascii_strcasecmp(webkit_security_origin_get_host(x.get()),
                              webkit_security_origin_get_host(y.get())) == 0 &&
           webkit_security_origin_get_port(x.get()) == webkit_security_origin_get_port(y.get());
}

std::string origin_rules(const char* uri) {
    auto origin = origin_of(uri);
    if (!has_tuple_origin(origin.get())) return {};
    std::string host = webkit_security_origin_get_host(origin.get());
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string prefix = regex_escaped(webkit_security_origin_get_protocol(origin.get())) +
                         ":\\/\\/([^\\/?#]*@)?" + regex_escaped(host);
    if (auto port = webkit_security_origin_get_port(origin.get())) prefix += util::fill(":{}", port);
    prefix += "\\/";
    nlohmann::json rules =
        nlohmann::json::array({rule(".*", "block"), rule("^" + prefix, "ignore-previous-rules"),
                               rule("^blob:" + prefix, "ignore-previous-rules")});
    return rules.dump();
}

bool blocked_by_rules(const GError* error) {
    return error && error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentFilter;
}

void ContentFilters::get(const std::string& rules, std::function<void(WebKitUserContentFilter*)> ready) {
    if (built_ && built_rules_ == rules) return ready(built_.get());
    auto& queue = waiting_[rules];
    queue.push_back(std::move(ready));
    if (queue.size() > 1) return;
    if (!store_) {
        auto dir = data_dir_();
        if (!dir) return done(rules, nullptr);
        const auto path = (*dir / "webkit" / "content-filters").string();
        store_ = Ref<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(path.c_str()));
    }
    if (!cancel_) cancel_ = Ref<GCancellable>::adopt(g_cancellable_new());
    const std::string id = "console-origin";
    auto bytes = Unique<GBytes, g_bytes_unref>(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(store_.get(), id.c_str(), bytes.get(), cancel_.get(), saved,
                                          new SaveJob{this, rules, cancel_});
}

void ContentFilters::reset() {
    if (auto cancel = std::exchange(cancel_, {})) g_cancellable_cancel(cancel.get());
    waiting_.clear();
    built_.reset();
    built_rules_.clear();
    store_.reset();
}

void ContentFilters::saved(GObject* store, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    GError* raw = nullptr;
    Unique<WebKitUserContentFilter, webkit_user_content_filter_unref> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw));
    Error error(raw);
    // The filters may be gone: reset() cancelled the build before it ended.
    if (g_cancellable_is_cancelled(job->cancel.get())) return;
    if (!filter) std::fprintf(stderr, "导航过滤规则无法编译：%s\n", error ? error->message : "?");
    job->self->done(job->rules, filter.release());
}

void ContentFilters::done(const std::string& rules, WebKitUserContentFilter* filter) {
    if (filter) {
        built_rules_ = rules;
        built_.reset(filter);
    }
    auto queue = std::move(waiting_[rules]);
    waiting_.erase(rules);
    for (auto& ready : queue)
        ready(filter);
}

// ---- the WebWindow side ----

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
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (!filtered_) {
        // Without its filter the view cannot tell its top frame from a frame: nothing leaves the origin.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The filter blocks it when it is the top frame's; a blocked redirect is reported with its first URL, so
    // the target is remembered here.
    if (webkit_navigation_action_is_redirect(action)) last_redirect_ = uri;
    webkit_policy_decision_use(decision);
    return TRUE;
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
    const auto redirect = std::exchange(keep->last_redirect_, std::string());
    if (blocked_by_rules(error)) {
        std::string target = uri ? uri : "";
        if (!redirect.empty() && same_origin(target.c_str(), keep->own_uri_.c_str())) target = redirect;
        if (auto callback = keep->options_.on_navigation_refused) callback(target);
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
