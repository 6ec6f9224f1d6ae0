#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "os/proc.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/color_scheme.hpp"
#include "platform/gtk/display_loss.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/launch_token.hpp"
#include "platform/manifest.hpp"

namespace platform::gtk {
namespace {

// The WM class and program name carry the identifier, so the desktop entry's StartupWMClass matches our
// windows; the application's name is the product's, which screen readers announce (name_accessible_root).
void set_identity() {
    const std::string id(manifest::kIdentifier);
    if (const char* name = g_get_prgname(); !name || id != name) g_set_prgname(id.c_str());
    g_set_application_name(std::string(manifest::kWindowTitle).c_str());
}

// Screen readers announce the application by the name of its root accessible, which GTK takes from the
// program name: our identifier, kept for the window class and the Wayland app id. The root answers with the
// application's name instead.
void name_accessible_root() {
    AtkObject* root = atk_get_root();
    if (!root) return;
    ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* {
        return g_get_application_name();
    };
}

std::vector<std::filesystem::path> icon_files(GtkApp& app) {
    std::vector<std::filesystem::path> dirs;
    if (auto resources = app.resource_dir()) dirs.push_back(*resources / "icons");
    std::error_code error;
    if (auto exe = std::filesystem::read_symlink("/proc/self/exe", error); !error)
        dirs.push_back(exe.parent_path() / ".." / "share" / "icons" / "hicolor" / "128x128" / "apps");
#ifdef QM_SOURCE_ICONS_DIR
    dirs.push_back(QM_SOURCE_ICONS_DIR);
#endif
    const std::string id(manifest::kIdentifier);
    std::vector<std::filesystem::path> files;
    for (const auto& dir : dirs)
        for (const auto& name : {std::string("128x128.png"), std::string("32x32.png"), id + ".png"})
            files.push_back(dir / name);
    return files;
}

// The icon theme's icon when the program is installed; otherwise a file shipped beside it or in the source
// tree.
void set_default_icon(GtkApp& app) {
    const std::string id(manifest::kIdentifier);
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
        gtk_window_set_default_icon_name(id.c_str());
        return;
    }
    for (const auto& file : icon_files(app)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        if (gtk_window_set_default_icon_from_file(file.c_str(), nullptr)) return;
    }
}

// WebKit's helper processes (web, network) that are still our children, running or not yet reaped.
int live_helpers() {
    int count = 0;
    for (const auto& child : os::children_of(::getpid()))
        if (child.name.starts_with("WebKit")) ++count;
    return count;
}

// The helpers end once their connections close; give them a moment so none outlives us.
void wait_for_helpers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (live_helpers() > 0 && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// GTK 3 looks the keyboard and pointer up on the display's seat in places of its own (input methods, web
// views) without checking that there is one; a Wayland compositor without any input device (a headless one)
// offers none, and each lookup would print a critical. Only those, and only then, are dropped.
void quiet_seatless_lookups() {
    g_log_set_handler(
        "Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
            GdkDisplay* display = gdk_display_get_default();
            const std::string_view text = message ? message : "";
            const bool seatless = display && !gdk_display_get_default_seat(display);
            if (seatless &&
                (text.starts_with("gdk_seat_get_keyboard: ") || text.starts_with("gdk_seat_get_pointer: ") ||
                 text.starts_with("gdk_device_get_position_double: ")))
                return;
            g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
}

}  // namespace

util::Result<int> run(RunCallbacks callbacks) {
    set_identity();
    quiet_seatless_lookups();
    // GTK asks the keymap for this mask from its first key binding on; on a Wayland display without a seat
    // that lookup is a critical. The value is the one the keymap answers wherever there is a keyboard.
    gtk_accelerator_set_default_mod_mask(GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                                         GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK));
    if (!gtk_init_check(nullptr, nullptr)) return util::fail(std::string("cannot open the display"));
    gdk_set_program_class(std::string(manifest::kIdentifier).c_str());
    name_accessible_root();
    complete_launch_with(callbacks.launch_token);
    end_with_display(gdk_display_get_default(), callbacks.display_lost);
    follow_color_scheme();

    // Lives as long as the process: threads still running after the loop has ended (the watchdog until the
    // session's end joins it, the detached reapers and supervisor workers such as a stop in progress) may
    // still ask it for windows or post work, and must find an App that answers "gone", not freed memory.
    static auto* const lasting = new std::vector<GtkApp*>;  // reachable, so no leak checker counts them
    GtkApp& app = *lasting->emplace_back(new GtkApp(std::move(callbacks)));
    set_default_icon(app);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            static_cast<GtkApp*>(data)->start();
            return G_SOURCE_REMOVE;
        },
        &app, nullptr);
    gtk_main();

    // What the loop left behind is torn down as the loop's owner, like everything else that touches GTK.
    GMainContext* context = g_main_context_default();
    g_main_context_acquire(context);
    app.shut_down();
    wait_for_helpers(std::chrono::seconds(2));
    const int status = app.exit_status();
    g_main_context_release(context);
    return status;
}

}  // namespace platform::gtk
