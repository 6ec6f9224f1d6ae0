#pragma once
// The desktop's colour scheme (light or dark style), followed while the shell runs: GTK's dark preference
// follows it, and with it the windows' chrome and every console page's prefers-color-scheme. The status page
// is dark unless the desktop explicitly asks for light: WebKit tells a page "light" whenever dark is not
// asked for, also when the desktop has no preference, so the shell marks its own pages itself
// (StatusPageScheme).
#include <webkit2/webkit2.h>

#include "platform/gtk/glib_handle.hpp"

namespace platform::gtk {

// Loop thread, once GTK is initialised. Reads the Settings portal's org.freedesktop.appearance color-scheme
// and follows its SettingChanged; where no portal answers, GNOME's org.gnome.desktop.interface color-scheme,
// when that schema is installed. Without either, GTK keeps its own preference.
void follow_color_scheme();

// Marks the application's own pages in one view with the desktop's explicit light preference, as
// <html data-scheme="light">: every page from its first script on, and the shown one again whenever the
// preference changes, while the object lives. Loop thread only.
class StatusPageScheme {
  public:
    // `manager` belongs to `view` alone.
    StatusPageScheme(WebKitUserContentManager* manager, WebKitWebView* view);
    ~StatusPageScheme();
    StatusPageScheme(const StatusPageScheme&) = delete;
    StatusPageScheme& operator=(const StatusPageScheme&) = delete;

    // Marks the next pages and the shown one with the preference as it is now.
    void mark();

  private:
    Ref<WebKitUserContentManager> manager_;
    WebKitWebView* view_;  // cleared by GObject when the view goes
    Unique<WebKitUserScript, webkit_user_script_unref> script_;
};

}  // namespace platform::gtk
