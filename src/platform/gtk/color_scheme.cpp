#include "platform/gtk/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "platform/dbus/single_instance.hpp"
#include "platform/gtk/session_bus.hpp"
#include "platform/gtk/web_contexts.hpp"
#include "util/fill.hpp"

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
    Scheme scheme = Scheme::Default;
    // The status views marked with the scheme, told when it changes.
    std::set<StatusPageScheme*> pages;
};

// Lives as long as the process: the loop's signal handlers point at it.
Follower& follower() {
    static auto* const kept = new Follower;  // reachable, so no leak checker counts it
    return *kept;
}

// Marking only swaps a user script and posts a script to the page: no page comes or goes meanwhile.
void tell_pages() {
    for (auto* page : follower().pages)
        page->mark();
}

void apply(Scheme scheme) {
    if (follower().scheme != scheme) {
        follower().scheme = scheme;
        tell_pages();
    }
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

// Whether the desktop explicitly prefers its light style; "no preference" is not light.
bool desktop_prefers_light() {
    return follower().scheme == Scheme::Light;
}

}  // namespace

void follow_color_scheme() {
    auto& f = follower();
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &f.own_preference, nullptr);
    auto address = platform::dbus::session_bus_address();
    if (!address) return follow_gnome();
    auto bus = connect_session_bus(*address);
    if (!bus) return follow_gnome();
    f.bus = std::move(*bus);
    // Only the portal's own signals, for the one namespace.
    g_dbus_connection_signal_subscribe(f.bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath,
                                       kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr,
                                       nullptr);
    read_portal("ReadOne");
}

StatusPageScheme::StatusPageScheme(WebKitUserContentManager* manager, WebKitWebView* view)
    : manager_(Ref<WebKitUserContentManager>::ref(manager)), view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    follower().pages.insert(this);
    mark();
}

StatusPageScheme::~StatusPageScheme() {
    follower().pages.erase(this);
    if (script_) webkit_user_content_manager_remove_script(manager_.get(), script_.get());
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void StatusPageScheme::mark() {
    // Only the application's own pages; the page's own palette (dark) is what no mark means.
    const std::string source = util::fill(
        R"js((function(){
if (location.protocol !== "{}:" || !document.documentElement) return;
if ({}) document.documentElement.setAttribute("data-scheme", "light");
else document.documentElement.removeAttribute("data-scheme");
})();)js",
        kAppScheme, desktop_prefers_light() ? "true" : "false");
    // The next page marks itself from its first script on, before it is first painted.
    if (script_) webkit_user_content_manager_remove_script(manager_.get(), script_.get());
    script_.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager_.get(), script_.get());
    // The shown one, now.
    if (view_ && is_app_uri(webkit_web_view_get_uri(view_)))
        webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace platform::gtk
