#pragma once
// A connection of the shell's own to the session bus, for the desktop services it talks to over GDBus.
#include <gio/gio.h>

#include <string>

#include "platform/gtk/glib_handle.hpp"
#include "util/result.hpp"

namespace platform::gtk {

// The session bus at `address` (platform::dbus::session_bus_address: the environment's, or the runtime
// folder's socket), never one that GIO's default lookup would start for the shell.
util::Result<Ref<GDBusConnection>> connect_session_bus(const std::string& address);

}  // namespace platform::gtk
