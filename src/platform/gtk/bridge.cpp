/*
 * Lets the application's own pages call native commands and answers each call through a promise.
 * The injected script posts {name, args} on the channel, on_message turns the value into JSON, and
 * bridge_call checks the page address, the shape of the call and the grant table before it runs
 * the handler. A success reaches the page as null and a failure as an error message, so commands
 * return no data this way.
 */
#include "platform/gtk/bridge.hpp"

#include <exception>

#include "platform/gtk/web_contexts.hpp"
#include "platform/manifest.hpp"
#include "util/fill.hpp"

namespace platform::gtk {
namespace {

// The same name is spelled out in the signal detail in the constructor and in the page script; all
// three have to change together.
constexpr const char* kChannel = "quormirelBridge";

// Which page may call which command. Commands not listed here do not exist for the bridge.
struct Grant {
    std::string_view scheme;
    std::string_view command;
    std::string_view permission;
};
constexpr Grant kGrants[] = {
    {kAppScheme, "desktop_action", manifest::kAllowDesktopAction},
};

enum class Access { Unknown, Denied, Allowed };

// A command granted only to another scheme is Denied, while one with no entry is Unknown. The
// search goes on past a scheme mismatch, so one command may have an entry for each of several
// schemes.
Access access(std::string_view scheme, std::string_view command) {
    bool known = false;
    for (const auto& grant : kGrants) {
        if (grant.command != command) continue;
        known = true;
        if (grant.scheme == scheme)
            return grant.permission == manifest::kAllowDesktopAction ? Access::Allowed : Access::Denied;
    }
    return known ? Access::Denied : Access::Unknown;
}

// Runs at document start; the global exists only on the application's own pages, frozen so page script cannot
// swap the channel underneath it.
constexpr const char* kPageScript = R"js((function(){
if (location.protocol !== "quormirel:") return;
var handlers = window.webkit && window.webkit.messageHandlers;
var channel = handlers && handlers.quormirelBridge;
if (!channel) return;
var post = channel.postMessage.bind(channel);
var bridge = Object.freeze({invoke: function(name, args) {
  return post({name: name, args: args === undefined ? {} : args});
}});
Object.defineProperty(window, "quormirelBridge", {value: bridge, writable: false, configurable: false});
})();)js";

}  // namespace

util::Result<> bridge_call(App& app, const CommandHandler& handler, const char* page_uri,
                           std::string_view message) {
    if (!is_app_uri(page_uri))
        return util::fail(std::string("the command bridge is not available to this page"));
    const auto call = nlohmann::json::parse(message, nullptr, false);
    // Presence is tested before each lookup because operator[] on a const JSON object requires the
    // key to exist. Unparsable text arrives here as a discarded value, since exceptions are turned
    // off in parse.
    if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string() ||
        !call.contains("args") || !call["args"].is_object())
        return util::fail(std::string("malformed command call: expected {name: string, args: object}"));

    const auto name = call["name"].get<std::string>();
    switch (access(kAppScheme, name)) {
        case Access::Unknown:
            return util::fail(util::fill("unknown command: {}", name));
        case Access::Denied:
            return util::fail(util::fill("command not allowed: {}", name));
        case Access::Allowed:
            break;
    }
    if (!handler) return util::fail(util::fill("unknown command: {}", name));
    // The caller is a GLib signal handler, and a C++ exception must not unwind through its C
    // frames.
    try {
        auto answer = handler(app, name, call["args"]);
        if (!answer) return util::fail(util::fill("unknown command: {}", name));
        return *answer;
    } catch (const std::exception& e) {
        return util::fail(util::fill("command {} failed: {}", name, e.what()));
    }
}

Bridge::Bridge(App& app, const CommandHandler& handler, WebKitUserContentManager* manager,
               WebKitWebView* view)
    : app_(app), handler_(handler), manager_(Ref<WebKitUserContentManager>::ref(manager)), view_(view) {
    // GObject sets view_ to null when the view goes away first, which on_message and the
    // destructor both test.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    // Connected before the channel is registered, so that no message can arrive without a handler
    // to reply to it.
    connection_ = Connection(manager, "script-message-with-reply-received::quormirelBridge",
                             G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
    auto script = Unique<WebKitUserScript, webkit_user_script_unref>(
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    // The manager takes its own reference, so the local one can be dropped on return.
    webkit_user_content_manager_add_script(manager, script.get());
}

Bridge::~Bridge() {
    // Disconnected first, so no message reaches a half-destroyed Bridge; the held reference keeps
    // the manager alive for the next call.
    connection_.disconnect();
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kChannel);
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto& bridge = *static_cast<Bridge*>(self);
    Chars json(jsc_value_to_json(value, 0));
    // The address comes from the view, not from the message, so a page cannot claim another
    // address in its call.
    const char* page = bridge.view_ ? webkit_web_view_get_uri(bridge.view_) : nullptr;
    const auto result = bridge_call(bridge.app_, bridge.handler_, page, json ? json.get() : "");
    if (result) {
        auto null = Ref<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(value)));
        webkit_script_message_reply_return_value(reply, null.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    // TRUE tells WebKit that the message is handled; the reply has already been given above.
    return TRUE;
}

}  // namespace platform::gtk
