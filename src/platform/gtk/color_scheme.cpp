#include "platform/gtk/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>

#include "platform/gtk/glib_handle.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
// A portal that does not answer in this time is taken as none.
constexpr int kPortalTimeoutMs = 3000;

// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light.
enum class Scheme { Default, Dark, Light };

struct Follower {
    Ref<GDBusConnection> bus;
    Ref<GSettings> gnome;
    // What GTK preferred before we changed anything (settings.ini, GTK_THEME): "no preference" gives it back.
    gboolean own_preference = FALSE;
    bool portal_answered = false;
};

// Lives as long as the process: the loop's signal handlers point at it.
Follower& follower() {
    static auto* const kept = new Follower;  // reachable, so no leak checker counts it
    return *kept;
}

void apply(Scheme scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    const gboolean dark = scheme == Scheme::Dark    ? TRUE
                          : scheme == Scheme::Light ? FALSE
                                                    : follower().own_preference;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// A portal value, however many variants it comes wrapped in (Read wraps it once more than ReadOne).
std::optional<Scheme> scheme_of(GVariant* value) {
    Unique<GVariant, g_variant_unref> held(g_variant_ref(value));
    while (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
        held.reset(g_variant_get_variant(held.get()));
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    switch (g_variant_get_uint32(held.get())) {
        case 1:
            return Scheme::Dark;
        case 2:
            return Scheme::Light;
        default:
            return Scheme::Default;
    }
}

std::optional<Scheme> scheme_of(const char* gnome) {
    if (!gnome) return std::nullopt;
    if (std::strcmp(gnome, "prefer-dark") == 0) return Scheme::Dark;
    if (std::strcmp(gnome, "prefer-light") == 0) return Scheme::Light;
    return Scheme::Default;
}

void read_gnome() {
    Chars value(g_settings_get_string(follower().gnome.get(), kColorScheme));
    if (auto scheme = scheme_of(value.get())) apply(*scheme);
}

// Only when the schema is installed: GSettings aborts on one it does not know.
void follow_gnome() {
    auto& f = follower();
    if (f.gnome) return;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    Unique<GSettingsSchema, g_settings_schema_unref> schema(
        g_settings_schema_source_lookup(source, kGnomeInterface, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), kColorScheme)) return;
    f.gnome = Ref<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
    g_signal_connect(f.gnome.get(), "changed::color-scheme", G_CALLBACK(+[](GSettings*, gchar*, gpointer) {
                         if (!follower().portal_answered) read_gnome();
                     }),
                     nullptr);
    read_gnome();
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
    Unique<GVariant, g_variant_unref> value(raw);
    if (std::strcmp(space, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0) return;
    if (auto scheme = scheme_of(value.get())) {
        follower().portal_answered = true;
        apply(*scheme);
    }
}

void read_portal(const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    const bool one = data != nullptr;
    GError* raw = nullptr;
    Unique<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    Error error(raw);
    if (reply) {
        Unique<GVariant, g_variant_unref> value(g_variant_get_child_value(reply.get(), 0));
        if (auto scheme = scheme_of(value.get())) {
            follower().portal_answered = true;
            return apply(*scheme);
        }
        return follow_gnome();
    }
    // Portals older than ReadOne have only Read.
    if (one && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
        return read_portal("Read");
    follow_gnome();
}

void read_portal(const char* method) {
    const bool one = std::strcmp(method, "ReadOne") == 0;
    g_dbus_connection_call(follower().bus.get(), kPortal, kPortalPath, kSettings, method,
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read,
                           one ? GINT_TO_POINTER(1) : nullptr);
}

}  // namespace

void follow_color_scheme() {
    auto& f = follower();
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &f.own_preference, nullptr);
    f.bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!f.bus) return follow_gnome();
    // Only the portal's own signals, for the one namespace.
    g_dbus_connection_signal_subscribe(f.bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath,
                                       kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr,
                                       nullptr);
    read_portal("ReadOne");
}

}  // namespace platform::gtk
