// The zoom keys of a console window, pressed as the window system delivers them: through the page, and back
// to the window once the page has left them alone.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/gtk/web_window.hpp"
#include "platform_test_support.hpp"

namespace {

using namespace gui_test;

// A press and release of `keyval` with Control held, sent to the window's focused view.
void press_ctrl(platform::gtk::WebWindow& window, guint keyval) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.widget()));
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkKeymapKey* entries = nullptr;
    gint n_keys = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &n_keys);
    const platform::gtk::Unique<GdkKeymapKey, g_free> keys(entries);
    const guint16 keycode = n_keys > 0 ? guint16(keys.get()[0].keycode) : 0;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdk));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = GDK_CONTROL_MASK;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// A remembered level out of range is brought into range before the first key steps from it.
TEST(PlatformKeys, ZoomStepsFromTheLevelTheViewShows) {
    PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><p>console</p>"}});
    const struct {
        const char* what;
        double stored;
        guint key;
        double expected;
    } cases[] = {
        {"above the range, Ctrl+minus", 5.0, GDK_KEY_minus, 2.5},
        {"not a number, Ctrl+plus", std::numeric_limits<double>::quiet_NaN(), GDK_KEY_plus, 1.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        std::vector<double> changes;
        auto status = session.run([&](platform::App& app) {
            auto options = window_options("main", platform::ExternalUrl{server.url("/")});
            options.console = platform::ConsoleChrome{};
            options.console->zoom = c.stored;
            options.console->on_zoom_changed = [&](double zoom) { changes.push_back(zoom); };
            auto console = open_loaded(app, std::move(options));
            ASSERT_TRUE(console);
            auto web = std::dynamic_pointer_cast<platform::gtk::WebWindow>(console);
            ASSERT_TRUE(web && web->view());
            gtk_widget_grab_focus(GTK_WIDGET(web->view()));
            probe::pump_for(300ms);
            press_ctrl(*web, c.key);
            ASSERT_TRUE(probe::pump_until([&] { return !changes.empty(); }, 5s)) << "the key did not zoom";
            EXPECT_EQ(changes, std::vector<double>{c.expected});
            EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(web->view()), c.expected);
        });
        ASSERT_TRUE(status) << status.error();
    }
}

}  // namespace
