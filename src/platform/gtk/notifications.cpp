/*
 * Shows one desktop notification at a time over the session bus and reports when the user
 * activates it. show() stores the notice as next, and pump() sends it once the service's
 * capabilities are known and no earlier Notify call is unanswered; each reply handler calls pump()
 * again to move on. Signals from the service then deliver the activation token, the activation
 * itself or the closing. All of it works on one shared State, which callbacks reach through weak
 * pointers, so an answer arriving after the owner has gone does nothing.
 */
#include "platform/gtk/notifications.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/dbus/single_instance.hpp"
#include "platform/gtk/glib_handle.hpp"
#include "platform/gtk/session_bus.hpp"
#include "platform/manifest.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

// The one notification: asked for (its id not known yet), shown (its id), or none (id 0).
struct State {
    Ref<GDBusConnection> bus;
    guint subscription = 0;
    guint watch = 0;
    // Empty until the name watch reports an owner, and again after the service goes; on_signal()
    // drops everything while it is empty.
    std::string owner;  // the service's unique name: only its signals count
    bool capabilities_known = false;
    bool asking_capabilities = false;
    bool markup = false;  // the service reads the body as markup
    // A Notify call is unanswered. Until it ends the id is unknown, so pump() holds back the next
    // notice and withdraw() only leaves a mark.
    bool asking = false;
    std::uint32_t id = 0;
    std::string token;  // the activation token the service handed over for `id`
    std::function<void(LaunchToken)> activated;
    std::optional<Notice> next;        // waits for the capabilities, or for the id of the one asked for
    bool withdraw_when_known = false;  // taken back while it was being asked for
};

using Weak = std::weak_ptr<State>;

// Does nothing when no notification is shown. The id is forgotten without waiting for an answer,
// so later signals about it no longer match. The call does not start a service that is not
// running, since such a service has nothing to close.
void close_notification(State& state) {
    if (!state.bus || state.id == 0) return;
    g_dbus_connection_call(state.bus.get(), kService, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", state.id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
    // Also when the loop ends next: the call is on the wire before it does.
    g_dbus_connection_flush_sync(state.bus.get(), nullptr, nullptr);
    state.id = 0;
    state.token.clear();
}

void pump(const std::shared_ptr<State>& state);

// A call's answer, and the notifications it was asked for while they still exist.
struct Answer {
    Unique<GVariant, g_variant_unref> reply;
    Error error;
    std::shared_ptr<State> state;
};

// Every asynchronous call passes a heap-allocated Weak, which is freed here exactly once, whether
// the call succeeded or not. The state in the answer is null when the notifications have gone, so
// handlers check it before anything else.
Answer finish(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GError* raw = nullptr;
    Unique<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    return Answer{std::move(reply), Error(raw), weak->lock()};
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error, state] = finish(source, result, data);
    if (!state) return;
    state->asking_capabilities = false;
    // Set on failure as well: the question is not repeated, the body is then sent unescaped as
    // plain text, and the waiting notice still goes out.
    state->capabilities_known = true;
    if (reply) {
        GVariantIter* caps = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(reply.get(), "(as)", &caps);
        // The strings are borrowed from the reply, so they are neither copied nor freed here.
        while (g_variant_iter_loop(caps, "&s", &cap))
            if (std::string_view(cap) == "body-markup") state->markup = true;
        g_variant_iter_free(caps);
    }
    pump(state);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto [reply, error, state] = finish(source, result, data);
    if (!state) return;
    state->asking = false;
    if (reply) {
        g_variant_get(reply.get(), "(u)", &state->id);
    } else {
        state->id = 0;
        std::fprintf(stderr, "桌面通知发送失败：%s\n", error ? error->message : "?");
    }
    // The withdrawal is carried out now that the id is known, and before pump(), so that it hits
    // the notification just answered for and not a later one.
    if (std::exchange(state->withdraw_when_known, false)) close_notification(*state);
    pump(state);
}

// Sends the waiting notice if nothing stands in its way, and otherwise returns, leaving it in
// next. It is safe to call at any time: whatever it is waiting for calls it again on completion.
// The first notice triggers the capabilities question, and on_capabilities() resumes here.
void pump(const std::shared_ptr<State>& state) {
    if (!state->bus || !state->next || state->asking) return;
    if (!state->capabilities_known) {
        if (state->asking_capabilities) return;
        state->asking_capabilities = true;
        g_dbus_connection_call(state->bus.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                               on_capabilities, new Weak(state));
        return;
    }
    const Notice notice = std::move(*state->next);
    state->next.reset();
    std::string body = notice.body;
    // A service that reads markup would take a < or & in the text for syntax: "a < b" is sent as
    // "a &lt; b". Other services would show the escapes literally, so they get the text as it is.
    if (state->markup) body = Chars(g_markup_escape_text(body.c_str(), -1)).get();

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions travel as pairs of key and label. The key "default" is the one on_signal() accepts
    // as an activation.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", notice.action_label.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string identifier(manifest::kIdentifier);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identifier.c_str()));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    const std::string app_name(manifest::kWindowTitle);
    // Set before the call and cleared in on_notified(), which keeps two Notify calls from
    // overlapping. The token belonged to the notification being replaced, so it goes as well.
    state->asking = true;
    state->token.clear();
    // The current id is sent as the one to replace. If notice B arrives while A is being asked
    // for, and A is answered with id 7, B goes out with 7 and takes A's place; id 0 asks for a new
    // notification. The call consumes both builders.
    g_dbus_connection_call(state->bus.get(), kService, kPath, kInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", app_name.c_str(), state->id, identifier.c_str(),
                                         notice.summary.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_notified, new Weak(state));
}

// The service's signals, from the service's own name only: the token for a notification comes before its
// action.
void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
               GVariant* parameters, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    // A signal sent straight to us by anyone else is no word of the service's.
    if (!state || !sender || state->owner.empty() || state->owner != sender) return;
    const std::string_view name(member);
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        // Kept until the matching ActionInvoked arrives; a token for another id is ignored.
        if (id != 0 && id == state->id) state->token = token;
    } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // Other applications' notifications are signalled too, so the id must be ours as well as
        // the action.
        if (id == 0 || id != state->id || std::string_view(action) != "default") return;
        // Activated, the notification is the service's to close; it is not taken back later.
        LaunchToken token{state->token, state->token};
        // Cleared before the callback runs, so a show() from inside it asks for a new
        // notification, and a withdraw() finds nothing to close.
        state->id = 0;
        state->token.clear();
        // Called through a copy, because the callback may call show() or withdraw(), and both
        // overwrite the stored function.
        if (auto activated = state->activated) activated(std::move(token));
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // The id check keeps the closing of an earlier notification from clearing the current one.
        if (id != 0 && id == state->id) {
            state->id = 0;
            state->token.clear();
        }
    }
}

// Owns the State and connects to the bus at the first show(). Without a bus, show() drops the
// notice and withdraw() has nothing to close.
class DesktopNotifications final : public Notifications {
  public:
    DesktopNotifications() : state_(std::make_shared<State>()) {}
    ~DesktopNotifications() override {
        if (!state_->bus) return;
        // Comes first because it needs the open connection, which is closed last.
        close_notification(*state_);
        if (state_->subscription)
            g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
        if (state_->watch) g_bus_unwatch_name(state_->watch);
        g_dbus_connection_close_sync(state_->bus.get(), nullptr, nullptr);
    }

    void show(Notice notice, std::function<void(LaunchToken)> activated) override {
        if (!connect()) return;
        state_->activated = std::move(activated);
        // Overwrites a notice that has not been sent yet, so of several in quick succession only
        // the latest follows the one in flight.
        state_->next = std::move(notice);
        // Revokes an earlier withdraw(): the notification still being asked for is then replaced
        // by this notice instead of being closed first.
        state_->withdraw_when_known = false;
        pump(state_);
    }

    void withdraw() override {
        state_->next.reset();
        state_->activated = {};
        // While a call is unanswered there is no id for it to close, so on_notified() does the
        // closing later.
        if (state_->asking)
            state_->withdraw_when_known = true;
        else
            close_notification(*state_);
    }

  private:
    // Once: a shell without a bus does not try again at every failure.
    bool connect() {
        if (state_->bus) return true;
        if (tried_) return false;
        tried_ = true;
        auto address = platform::dbus::session_bus_address();
        if (!address) return false;
        auto connected = connect_session_bus(*address);
        if (!connected) {
            std::fprintf(stderr, "无法连接会话总线，桌面通知已关闭：%s\n", connected.error().c_str());
            return false;
        }
        state_->bus = std::move(*connected);
        GDBusConnection* bus = state_->bus.get();
        // The subscription and each of the name watches hold a Weak of their own, freed by their
        // destroy function when they are removed.
        state_->subscription = g_dbus_connection_signal_subscribe(
            bus, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
            new Weak(state_), [](gpointer data) { delete static_cast<Weak*>(data); });
        state_->watch = g_bus_watch_name_on_connection(
            bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                // The unique name of the current owner, which is what the sender of a signal is
                // compared with.
                if (auto state = static_cast<Weak*>(data)->lock()) state->owner = owner;
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                // A service that went took its notifications along.
                if (auto state = static_cast<Weak*>(data)->lock()) {
                    state->owner.clear();
                    state->id = 0;
                    state->token.clear();
                }
            },
            new Weak(state_), [](gpointer data) { delete static_cast<Weak*>(data); });
        return true;
    }

    // The only lasting strong reference; the callbacks hold weak ones and lock them just while
    // they run.
    std::shared_ptr<State> state_;
    bool tried_ = false;
};

}  // namespace

std::shared_ptr<Notifications> desktop_notifications() {
    return std::make_shared<DesktopNotifications>();
}

}  // namespace platform::gtk
