/*
 * The constructor starts a thread that connects to the given bus, exports the notification object
 * and requests its name, and waits until that has succeeded or failed. From then on GDBus hands
 * incoming method calls to one callback on that thread, which records them and replies. Test
 * threads read copies of the records under a mutex, or wait for them to grow, and send signals
 * back over the same connection. Look at failure() first: after a failed start no loop runs and no
 * call is answered. The destructor stops the loop and joins the thread.
 */
#pragma once
// A notification service of the test's own (org.freedesktop.Notifications) on a private session bus, speaking
// the real protocol with GDBus on a thread of its own: it records what it is asked to show and to close, and
// is activated as a user's click would, with the token it hands over first. Header only: GIO comes with the
// GUI tests' platform library.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace testing_support {

class NotificationServer {
  public:
    // One Notify call with the id it was answered with. A replacement adds a new record under the
    // old id, so an id can occur more than once.
    struct Notification {
        std::uint32_t id = 0;
        std::string app_name;
        std::uint32_t replaces_id = 0;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::string desktop_entry;  // the hint of that name
    };

    // run takes the promise by reference, which works because get() holds the constructor here
    // until run has set it.
    explicit NotificationServer(const std::string& bus_address) : context_(g_main_context_new()) {
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, bus_address, &ready] { run(bus_address, ready); });
        failure_ = started.get();
    }
    ~NotificationServer() {
        // The quit goes through the context, which the thread owns while it runs. If it is asked
        // for before g_main_loop_run begins, it waits as a source and the loop then runs it; a
        // direct quit would be lost. loop_ is null once the thread has cleaned up after a failed
        // start.
        g_main_context_invoke(
            context_,
            [](gpointer data) {
                auto* self = static_cast<NotificationServer*>(data);
                if (self->loop_) g_main_loop_quit(self->loop_);
                return G_SOURCE_REMOVE;
            },
            this);
        thread_.join();
        g_main_context_unref(context_);
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Empty when the service owns its name on the bus; otherwise why not.
    const std::string& failure() const { return failure_; }

    std::vector<Notification> notified() const {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    std::vector<std::uint32_t> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Counts every Notify since the start, replacements included; closing a notification does not
    // lower the count.
    bool wait_notified(std::size_t count, std::chrono::milliseconds timeout) const {
        return eventually([&] { return notified().size() >= count; }, timeout);
    }
    bool wait_closed(std::uint32_t id, std::chrono::milliseconds timeout) const {
        return eventually(
            [&] {
                for (auto closed_id : closed())
                    if (closed_id == id) return true;
                return false;
            },
            timeout);
    }

    // The user clicks the notification: its activation token, then its default action, as a service sends
    // them.
    bool activate(std::uint32_t id, const std::string& token) {
        if (!connection_) return false;
        GError* error = nullptr;
        // The chain stops at the first failure, so error is set at most once. The flush holds the
        // return until both signals have been written out.
        const bool sent =
            g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ActivationToken",
                                          g_variant_new("(us)", id, token.c_str()), &error) &&
            g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ActionInvoked",
                                          g_variant_new("(us)", id, "default"), &error) &&
            g_dbus_connection_flush_sync(connection_, nullptr, &error);
        if (error) g_error_free(error);
        return sent;
    }

  private:
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // GDBus checks calls against this text first: an undeclared method or arguments of other types
    // are refused without reaching call(). A new method needs an entry here and a branch there.
    static constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

    void run(const std::string& address, std::promise<std::string>& ready) {
        // Objects registered while this context is the thread's default have their calls
        // dispatched on this thread.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        guint registration = 0;
        std::string failure;
        if (connection_ && node) {
            static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {nullptr}};
            // Exported before the name is requested, so a client that sees the name appear finds
            // the object already there.
            registration = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable,
                                                             this, nullptr, &error);
            // Flag 4 asks the bus not to queue us behind a present owner, and answer 1 means the
            // name is ours. If another connection holds it, the answer is 3 and the failure ends
            // in 3. An error left by the registration is kept, since GLib must be given an unset
            // one to write to.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error ? nullptr : &error);
            std::uint32_t answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            if (answer != 1) failure = "the name is not ours: " + std::to_string(answer);
        }
        // A failed request leaves answer at 0; its own message then replaces the one about the
        // name.
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
        // loop_ and connection_ are set before this, so the constructor's thread sees them once
        // get() returns.
        ready.set_value(failure);
        if (failure.empty()) g_main_loop_run(loop_);
        if (registration) g_dbus_connection_unregister_object(connection_, registration);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_loop_unref(std::exchange(loop_, nullptr));
        g_main_context_pop_thread_default(context_);
    }

    static void call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const std::string name(method);
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"actions", "body", nullptr};
            return g_dbus_method_invocation_return_value(invocation,
                                                         g_variant_new("(^as)", const_cast<gchar**>(caps)));
        }
        if (name == "GetServerInformation")
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test notifications", "tests", "1", "1.2"));
        if (name == "Notify") {
            Notification n;
            const gchar *app_name, *icon, *summary, *body;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The & strings point into parameters and are copied below; the actions iterator and
            // the hints are ours to release. timeout is read only because the format needs a place
            // for it.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &n.replaces_id, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            n.app_name = app_name;
            n.app_icon = icon;
            n.summary = summary;
            n.body = body;
            const gchar* action = nullptr;
            // Actions arrive as a flat list, key and label in turn, so one action gives two
            // entries.
            while (g_variant_iter_loop(actions, "&s", &action))
                n.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
            g_variant_unref(hints);
            {
                std::lock_guard lock(self->mutex_);
                // Ids start at 1, since 0 in replaces_id asks for a new notification. Calls with
                // replaces_id 0, 1 and 0 get the ids 1, 1 and 2.
                n.id = n.replaces_id ? n.replaces_id : ++self->last_id_;
                self->notified_.push_back(n);
            }
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        }
        if (name == "CloseNotification") {
            std::uint32_t id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex_);
                self->closed_.push_back(id);
            }
            // Reason 3 means closed by this method. An id that was never given out is recorded and
            // signalled just the same.
            g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, "NotificationClosed",
                                          g_variant_new("(uu)", id, 3u), nullptr);
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        // Reached only by a method that kIntrospection declares and no branch above handles.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }

    GMainContext* context_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::string failure_;
    // Guards the three members below, which call() changes on the service thread while tests copy
    // the lists on theirs.
    mutable std::mutex mutex_;
    std::uint32_t last_id_ = 0;
    std::vector<Notification> notified_;
    std::vector<std::uint32_t> closed_;
};

}  // namespace testing_support
