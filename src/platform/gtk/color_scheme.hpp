#pragma once
// The desktop's colour scheme (light or dark style), followed while the shell runs: GTK's dark preference
// follows it, and with it the windows' chrome and every page's prefers-color-scheme.
namespace platform::gtk {

// Loop thread, once GTK is initialised. Reads the Settings portal's org.freedesktop.appearance color-scheme
// and follows its SettingChanged; where no portal answers, GNOME's org.gnome.desktop.interface color-scheme,
// when that schema is installed. Without either, GTK keeps its own preference.
void follow_color_scheme();

}  // namespace platform::gtk
