#include "platform/gtk/display_loss.hpp"

#include <glib-unix.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace platform::gtk {
namespace {

// What the process does before it ends this way; Xlib's handler takes no data of ours.
void (*g_before_exit)() = nullptr;

void before_exit() {
    if (g_before_exit) g_before_exit();
}

// The display's socket hung up. This watch comes ahead of GDK's own event source (a higher priority is
// checked and dispatched first), so GDK has not ended the process yet; it ends it here as GDK would, with 1.
gboolean on_hang_up(gint, GIOCondition, gpointer) {
    before_exit();
    ::_exit(1);
}

#ifdef GDK_WINDOWING_X11
XIOErrorHandler gdk_io_error = nullptr;

// Xlib found the connection broken in the middle of a request (a flush, a round trip) before our watch saw
// it; GDK's handler then ends the process.
int on_io_error(Display* display) {
    before_exit();
    if (gdk_io_error) return gdk_io_error(display);
    ::_exit(1);
}
#endif

}  // namespace

void end_with_display(GdkDisplay* display, void (*before)()) {
    g_before_exit = before;
    int fd = -1;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        fd = ConnectionNumber(x);
        gdk_io_error = XSetIOErrorHandler(on_io_error);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
    if (fd >= 0)
        g_unix_fd_add_full(G_PRIORITY_HIGH, fd, GIOCondition(G_IO_HUP | G_IO_ERR), on_hang_up, nullptr,
                           nullptr);
}

}  // namespace platform::gtk
