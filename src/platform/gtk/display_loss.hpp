#pragma once
// When the display connection breaks, GDK ends the process at once (_exit), with none of the shell's own
// clean-up: what must not stay behind (the server, with the port) is ended first, as on a termination signal.
#include <gdk/gdk.h>

namespace platform::gtk {

// Loop thread, once the display is open: `before` runs as the connection breaks, right before the process
// ends; it may only do what is safe at that moment (no locks, no allocation). None: the process just ends.
void end_with_display(GdkDisplay* display, void (*before)());

}  // namespace platform::gtk
