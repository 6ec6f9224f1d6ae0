/*
 * Runs a D-Bus service on a thread with its own main context, so it can answer while the test
 * thread is busy or blocked. The constructor starts the thread and waits until serve() has
 * connected, registered the object and asked for the name; the loop then dispatches calls to
 * on_call. set_scheme runs on the caller's thread and shares the scheme with on_call through an
 * atomic. The destructor ends the loop and joins the thread before it releases what the thread was
 * using.
 */
#include "settings_portal.hpp"

#include <cstring>
#include <future>

namespace testing_support {
namespace {

// GDBus checks incoming arguments against this description before on_call runs, so the handler can
// unpack two strings unchecked. ReadAll is declared, but on_call answers it with UnknownMethod.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/></method>
    <method name="Read"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/></method>
    <method name="ReadOne"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s" name="namespace"/><arg type="s" name="key"/>
      <arg type="v" name="value"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

}  // namespace

SettingsPortal::SettingsPortal(const std::string& bus_address, std::uint32_t scheme, bool with_read_one)
    : with_read_one_(with_read_one), scheme_(scheme) {
    // The thread writes context_, bus_ and loop_ before it sets the promise, so once the wait is
    // over the constructing thread can read them without a lock.
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, bus_address, &ready] {
        serve(bus_address);
        ready.set_value();
        // Without a bus connection loop_ is null: the thread ends straight away and serving()
        // stays false.
        if (loop_) g_main_loop_run(loop_);
        // The context was made this thread's default here, so it stops being so here.
        g_main_context_pop_thread_default(context_);
    });
    started.wait();
}

void SettingsPortal::serve(const std::string& bus_address) {
    context_ = g_main_context_new();
    // Must precede the registration: GDBus delivers an object's calls to the context that was the
    // thread's default when the object was registered.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name owned also finds the
    // object.
    const guint registered = g_dbus_connection_register_object(
        bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description.
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Stays 0 when the request fails, which then reads as not being the owner.
    guint32 answer = 0;
    if (owned) {
        g_variant_get(owned, "(u)", &answer);
        g_variant_unref(owned);
    }
    // If another connection already owns the name, the bus answers 3 because queueing was
    // declined, and serving() is false.
    serving_ = registered != 0 && answer == 1;  // PRIMARY_OWNER
    // Created even when the name was refused, so the thread keeps running until the destructor
    // quits it.
    loop_ = g_main_loop_new(context_, FALSE);
}

SettingsPortal::~SettingsPortal() {
    if (loop_) {
        // Quit from inside the loop, so a loop that has not started running yet still ends.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
    }
    // The thread uses the context until its last step, so the connection, loop and context are
    // released only after the join.
    thread_.join();
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void SettingsPortal::set_scheme(std::uint32_t scheme) {
    // Stored before the signal goes out, so a client that reads in response to SettingChanged gets
    // the new value.
    scheme_ = scheme;
    if (!bus_) return;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
        nullptr);
    // Emitting only queues the message; the flush writes it out before the test goes on.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Runs on the service thread, from its main loop.
void SettingsPortal::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<SettingsPortal*>(data);
    const bool one = std::strcmp(method, "ReadOne") == 0;
    // With with_read_one_ false, ReadOne gets the same error as a method that does not exist, so a
    // client can be tested on its way back to Read.
    if (std::strcmp(method, "Read") != 0 && (!one || !self.with_read_one_))
        return g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // The & forms borrow the strings from `parameters`, so they are not freed here.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::strcmp(space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                          "no such setting");
    GVariant* value = g_variant_new_uint32(self.scheme_);
    // Read answers the value wrapped once more, as portals before ReadOne did.
    if (one) {
        // Refused calls have returned above, so the counters cover only calls that get a value.
        ++self.read_ones_;
    } else {
        ++self.reads_;
        // For scheme 1, Read returns a variant holding a variant holding 1, while ReadOne returns
        // a variant holding 1. Each wrapper takes over the floating reference of what it wraps.
        value = g_variant_new_variant(value);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

}  // namespace testing_support
