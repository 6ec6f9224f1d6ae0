#pragma once
// The desktop's notification service, org.freedesktop.Notifications on the session bus, spoken with GDBus.
#include <memory>

#include "platform/notifications.hpp"

namespace platform::gtk {

// Event-loop thread, as are its calls and its signals. The bus is reached at the first notification, on a
// connection of its own (a bus that goes away ends nothing else); without a bus or a service on it,
// notifications are dropped. One still shown is taken back when the object goes.
std::shared_ptr<Notifications> desktop_notifications();

}  // namespace platform::gtk
