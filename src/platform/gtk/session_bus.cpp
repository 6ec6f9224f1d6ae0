/*
 * Opens a bus connection at a given address and hands it back as an owned Ref, or fails with GIO's
 * error text.
 */
#include "platform/gtk/session_bus.hpp"

namespace platform::gtk {

util::Result<Ref<GDBusConnection>> connect_session_bus(const std::string& address) {
    GError* raw = nullptr;
    // Blocks the calling thread until authentication and the bus's Hello exchange are done.
    auto* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    Error error(raw);
    if (!bus) return util::fail(error ? std::string(error->message) : std::string("?"));
    return Ref<GDBusConnection>::adopt(bus);
}

}  // namespace platform::gtk
