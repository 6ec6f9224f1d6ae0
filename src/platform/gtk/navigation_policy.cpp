/*
 * Turns a page's URI into content-filter rules that hold a top frame to one origin, and has
 * WebKit's asynchronous filter store compile them. The string from origin_rules() is both the
 * source to compile and the key by which ContentFilters recognises a finished filter or a build
 * under way. get() either answers at once or queues the callback, and saved() passes the outcome
 * to done(), which answers everyone queued. reset() cancels a running save, and the cancellable is
 * how the late callback learns to leave the object alone.
 */
#include "platform/gtk/navigation_policy.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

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

// Without a host there is nothing to compare or to build a pattern from: same_origin() then
// answers false even for two equal URIs, and origin_rules() gives no rules.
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
    // A bare IPv6 host contains colons; in a URL it stands in brackets, so the pattern needs them
    // too.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string prefix = regex_escaped(webkit_security_origin_get_protocol(origin.get())) +
                         ":\\/\\/([^\\/?#]*@)?" + regex_escaped(host);
    // Port 0 means the origin names no explicit port, so the pattern has none either. Host a.b
    // with port 8080 gives a\.b:8080 here.
    if (auto port = webkit_security_origin_get_port(origin.get())) prefix += util::fill(":{}", port);
    // The closing slash ends the authority: without it a pattern for port 80 would also match port
    // 8080, and a host would match any longer name that starts with it.
    prefix += "\\/";
    // Order matters: the first rule blocks every top-frame document, and the later two lift that
    // block for the origin's own URLs and for blob URLs made by it.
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
    // Only the first caller for these rules starts a build; later ones wait in the same queue for
    // its result.
    if (queue.size() > 1) return;
    if (!store_) {
        auto dir = data_dir_();
        if (!dir) return done(rules, nullptr);
        const auto path = (*dir / "webkit" / "content-filters").string();
        store_ = Ref<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(path.c_str()));
    }
    if (!cancel_) cancel_ = Ref<GCancellable>::adopt(g_cancellable_new());
    // The id is the same for all rules, so saving a new origin's filter replaces the stored one.
    const std::string id = "console-origin";
    auto bytes = Unique<GBytes, g_bytes_unref>(g_bytes_new(rules.data(), rules.size()));
    // The job holds its own reference to the cancellable, which therefore outlives reset() and can
    // still be checked in saved().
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
    // Ownership passes to done(), which keeps the filter in built_; a null filter leaves the
    // previously built one in place.
    job->self->done(job->rules, filter.release());
}

void ContentFilters::done(const std::string& rules, WebKitUserContentFilter* filter) {
    if (filter) {
        built_rules_ = rules;
        built_.reset(filter);
    }
    // The queue is taken out before any callback runs, so a callback that calls get() again does
    // not change the list being walked.
    auto queue = std::move(waiting_[rules]);
    waiting_.erase(rules);
    for (auto& ready : queue)
        ready(filter);
}

}  // namespace platform::gtk
