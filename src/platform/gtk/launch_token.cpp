#include "platform/gtk/launch_token.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

#include "platform/gtk/glib_handle.hpp"

namespace platform::gtk {
namespace {

// Wayland takes the activation token; a launcher that only set the startup id means the same token.
const std::string& wayland_token(const LaunchToken& token) {
    return token.activation_token.empty() ? token.startup_id : token.activation_token;
}

// The time of the launching event, from the "_TIME<n>" end of an X11 startup id.
guint32 time_of(const std::string& startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const std::string digits = startup_id.substr(at + 5);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return GDK_CURRENT_TIME;
    return static_cast<guint32>(value);
}

}  // namespace

void complete_launch_with(const LaunchToken& token) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || token.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display) && !wayland_token(token).empty())
        gdk_wayland_display_set_startup_notification_id(display, wayland_token(token).c_str());
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && !token.startup_id.empty())
        gdk_x11_display_set_startup_notification_id(display, token.startup_id.c_str());
#endif
}

void present_with(GtkWindow* window, const LaunchToken& token) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GDK activates the window with the display's startup id at the next present, then drops it.
        if (!wayland_token(token).empty())
            gdk_wayland_display_set_startup_notification_id(display, wayland_token(token).c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        guint32 time = time_of(token.startup_id);
        // The launch's own event time is what focus-stealing prevention trusts; without one, the X server's
        // time now.
        if (time == GDK_CURRENT_TIME) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        }
        if (!token.startup_id.empty()) gtk_window_set_startup_id(window, token.startup_id.c_str());
        gtk_window_present_with_time(window, time);
        return;
    }
#endif
    (void)display;
    (void)token;
    gtk_window_present(window);
}

std::string startup_id_from(GtkWindow* from) {
    GdkDisplay* display = from ? gtk_widget_get_display(GTK_WIDGET(from)) : gdk_display_get_default();
    if (!display) return {};
    auto context = Ref<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    if (time == GDK_CURRENT_TIME && GDK_IS_X11_DISPLAY(display))
        time = gdk_x11_display_get_user_time(display);
#endif
    gdk_app_launch_context_set_timestamp(context.get(), time);
    auto info = Ref<GAppInfo>::adopt(g_app_info_create_from_commandline(
        "xdg-open", "xdg-open", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr));
    if (!info) return {};
    auto id = Chars(
        g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()), info.get(), nullptr));
    return id ? std::string(id.get()) : std::string();
}

}  // namespace platform::gtk
