#pragma once
// When the display connection breaks, GDK ends the process at once (_exit), with none of the shell's own
// clean-up: the server would stay behind with the port. The servers go first, as on a termination signal.
#include <gdk/gdk.h>

namespace platform::gtk {

// Loop thread, once the display is open.
void end_servers_with_display(GdkDisplay* display);

}  // namespace platform::gtk
