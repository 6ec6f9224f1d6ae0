// What a console window adds to its page, the way desktop browsers do it: the shell's own keys, zoom, reload
// and print on the usual keys when the page leaves them alone, a context menu cut down to what fits a
// console, and reports of where the window is so it can come back there. Status views get no context menu at
// all.
#include "platform/gtk/web_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <vector>

#include "platform/gtk/application.hpp"
#include "platform/gtk/keys.hpp"
#include "platform/zoom.hpp"

namespace platform::gtk {
namespace {

// Modifiers that make a different shortcut; Caps Lock and Num Lock do not.
GdkModifierType modifiers(const GdkEventKey* event) {
    return GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
}

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

bool kept_in_console(WebKitContextMenuAction action, bool devtools) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return true;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return devtools;
        default:
            return false;
    }
}

// Drops the items a console has no use for (navigation, new windows, downloads, media, fonts, input methods)
// and the separators left at the ends or next to each other.
void cut_down(WebKitContextMenu* menu, bool devtools) {
    std::vector<WebKitContextMenuItem*> gone;
    bool after_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_item || pending_separator)
                gone.push_back(item);
            else
                pending_separator = item;
            continue;
        }
        if (!kept_in_console(webkit_context_menu_item_get_stock_action(item), devtools)) {
            gone.push_back(item);
            continue;
        }
        after_item = true;
        pending_separator = nullptr;
    }
    if (pending_separator) gone.push_back(pending_separator);
    for (auto* item : gone)
        webkit_context_menu_remove(menu, item);
}

bool on_x11(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    (void)window;
    return false;
#endif
}

}  // namespace

void WebWindow::attach_chrome() {
    auto* self = static_cast<gpointer>(this);
    GtkWidget* view = GTK_WIDGET(view_.get());
    connections_.emplace_back(view, "context-menu", G_CALLBACK(on_context_menu), self);
    if (options_.console) {
        // The keys step from the level the view shows, not from one out of range.
        options_.console->zoom = zoom::clamp(options_.console->zoom);
        webkit_web_view_set_zoom_level(view_.get(), options_.console->zoom);
        if (options_.console->devtools)
            webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_.get()), TRUE);
        // Before the page sees the key, then again once the page has left it unhandled (WebKit hands such
        // presses back to the window).
        connections_.emplace_back(window_, "key-press-event", G_CALLBACK(on_shell_key), self);
        connections_.emplace_back(window_, "key-press-event", G_CALLBACK(on_page_key), self, G_CONNECT_AFTER);
    } else if (options_.on_quit_key) {
        connections_.emplace_back(window_, "key-press-event", G_CALLBACK(on_shell_key), self);
    }
    if (options_.on_geometry_changed) {
        connections_.emplace_back(window_, "configure-event", G_CALLBACK(on_configure), self);
        connections_.emplace_back(window_, "window-state-event", G_CALLBACK(on_window_state), self);
    }
}

gboolean WebWindow::on_shell_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (!keep->window_ || modifiers(event) != kCtrl) return FALSE;
    const auto& console = keep->options_.console;
    if (is_key(event, GDK_KEY_q)) {
        if (auto quit = console ? console->on_quit_key : keep->options_.on_quit_key) quit();
        return TRUE;
    }
    if (console && is_key(event, GDK_KEY_w)) {
        (void)keep->close();
        return TRUE;
    }
    return FALSE;
}

gboolean WebWindow::on_page_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (!keep->window_ || !keep->options_.console) return FALSE;
    const auto mods = modifiers(event);
    const auto key = [event](guint latin) { return is_key(event, latin); };
    const double zoom = keep->options_.console->zoom;
    // Ctrl+plus needs Shift on most layouts, so Shift may come with it.
    if ((mods == kCtrl || mods == kCtrlShift) &&
        (key(GDK_KEY_plus) || key(GDK_KEY_equal) || key(GDK_KEY_KP_Add))) {
        keep->set_zoom(zoom::in(zoom));
        return TRUE;
    }
    if (mods == kCtrl && (key(GDK_KEY_minus) || key(GDK_KEY_KP_Subtract))) {
        keep->set_zoom(zoom::out(zoom));
        return TRUE;
    }
    if (mods == kCtrl && (key(GDK_KEY_0) || key(GDK_KEY_KP_0))) {
        keep->set_zoom(zoom::kDefault);
        return TRUE;
    }
    if ((mods == 0 && key(GDK_KEY_F5)) || (mods == kCtrl && key(GDK_KEY_r))) {
        (void)keep->reload();
        return TRUE;
    }
    if (mods == kCtrl && key(GDK_KEY_p)) {
        keep->print();
        return TRUE;
    }
    if (mods == kCtrlShift && key(GDK_KEY_i) && keep->options_.console->devtools) {
        webkit_web_inspector_show(webkit_web_view_get_inspector(keep->view_.get()));
        return TRUE;
    }
    return FALSE;
}

void WebWindow::set_zoom(double level) {
    if (!view_ || !options_.console) return;
    level = zoom::clamp(level);
    webkit_web_view_set_zoom_level(view_.get(), level);
    if (level == options_.console->zoom) return;
    options_.console->zoom = level;
    if (auto changed = options_.console->on_zoom_changed) changed(level);
}

gboolean WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self) {
    auto keep = of(self).shared_from_this();
    // TRUE: no menu at all.
    if (!keep->options_.console) return TRUE;
    cut_down(menu, keep->options_.console->devtools);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    of(self).report_geometry();
    return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
    of(self).report_geometry();
    return FALSE;
}

void WebWindow::report_geometry() {
    auto keep = shared_from_this();
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return;
    const GdkWindowState state = gdk_window_get_state(gdk);
    const bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    const bool normal = !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                   GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED));
    if (normal) {
        int width = 0, height = 0;
        gtk_window_get_size(window_, &width, &height);
        if (width > 0 && height > 0) normal_size_ = Size{width, height};
        // Only X11 tells a window where it is.
        if (on_x11(window_)) {
            int x = 0, y = 0;
            gtk_window_get_position(window_, &x, &y);
            normal_position_ = Point{x, y};
        }
    }
    WindowGeometry geometry{normal_size_.value_or(options_.inner_size),
                            on_x11(window_) ? normal_position_ : std::nullopt, maximized};
    if (auto changed = options_.on_geometry_changed) changed(geometry);
}

}  // namespace platform::gtk
