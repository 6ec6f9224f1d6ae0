#pragma once
// Launch tokens on GTK: the shell's own completes its launch, a later launch's raises a window, and each
// program the shell starts gets one of its own.
#include <gtk/gtk.h>

#include <string>

#include "platform/launch_token.hpp"

namespace platform::gtk {

// After gtk_init: the first window that maps completes the shell's launch with `token` (on Wayland it asks
// to be activated with it; on X11 it ends the launcher's startup sequence), so the busy cursor stops.
void complete_launch_with(const LaunchToken& token);

// Shows `window` and asks for the focus: with the token of a later launch when there is one, else with the
// X server's time, as before.
void present_with(GtkWindow* window, const LaunchToken& token);

// A startup id for one program started from `from` (may be null): GDK's launch context on the window's
// display, with the time of the window's last event. Empty when the display gives none.
std::string startup_id_from(GtkWindow* from);

}  // namespace platform::gtk
