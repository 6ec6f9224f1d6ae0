/*
 * Starts a headless compositor on a private session bus, types into its focused window over D-Bus,
 * and extracts facts from the clients' protocol logs. The constructor returns once the
 * compositor's socket exists, so clients can then be started with env(). The first type() opens
 * the bus connection and the remote-desktop session, and later calls reuse both; keysym() relies
 * on that setup. The log functions keep no state between calls: each runs a fixed pattern over the
 * text it is given.
 */
#include "wayland.hpp"

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

// Owns one reference to a reply and drops it at the end of the scope, so the early returns in
// type() need no cleanup of their own.
struct Reply {
    DBusMessage* message = nullptr;
    ~Reply() {
        if (message) dbus_message_unref(message);
    }
};

// Calls `method` and waits for its answer; the message is consumed.
bool call(DBusConnection* conn, DBusMessage* msg, Reply* out = nullptr) {
    DBusError err;
    dbus_error_init(&err);
    // Waits at most 5000 ms. A timeout and an error reply both come back as null, so the caller
    // sees only false and the error's text is dropped.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, 5000, &err);
    dbus_message_unref(msg);
    dbus_error_free(&err);
    if (!reply) return false;
    // The reference passes to `out`, whose destructor releases it; without a taker it has to be
    // released here.
    if (out)
        out->message = reply;
    else
        dbus_message_unref(reply);
    return true;
}

std::optional<unsigned> keysym_of(const std::string& name) {
    static const std::map<std::string, unsigned> named = {
        {"Tab", 0xff09},   {"Return", 0xff0d}, {"Escape", 0xff1b}, {"space", 0x20},   {"ctrl", 0xffe3},
        {"shift", 0xffe1}, {"alt", 0xffe9},    {"F5", 0xffc2},     {"plus", 0x2b},    {"minus", 0x2d},
        {"equal", 0x3d},   {"0", 0x30},        {"Left", 0xff51},   {"Right", 0xff53}, {"BackSpace", 0xff08},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    // Letters and digits use their own character code as keysym, in lower case: "Q" gives 0x71,
    // the same as "q", so a capital has to be typed as "shift+q". The casts matter because these
    // functions are undefined for negative char values.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<unsigned>(std::tolower(static_cast<unsigned char>(name[0])));
    return std::nullopt;
}

// Returns capture group 1 of each match in text order, so a pattern passed here needs at least one
// group.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

}  // namespace

WaylandDesktop::WaylandDesktop(Compositor compositor) {
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The file name has to equal the display name in both argument lists below, since the
    // compositor creates its socket under that name in XDG_RUNTIME_DIR. Being absolute, the path
    // also works for clients with another runtime folder.
    socket_ = (runtime / "wayland-test").string();
    Redirect log;
    log.stderr_path = dir_ / "compositor.log";
    log.stdout_path = dir_ / "compositor.out";
    std::vector<std::string> argv = compositor == Compositor::Mutter
                                        ? std::vector<std::string>{"mutter",
                                                                   "--headless",
                                                                   "--wayland",
                                                                   "--no-x11",
                                                                   "--virtual-monitor",
                                                                   "1600x1000",
                                                                   "--wayland-display",
                                                                   "wayland-test"}
                                        : std::vector<std::string>{"weston",
                                                                   "--backend=headless-backend.so",
                                                                   "--socket=wayland-test",
                                                                   "--idle-time=0",
                                                                   "--width=1600",
                                                                   "--height=1000"};
    compositor_.emplace(std::move(argv),
                        environment_with({{"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                          {"DISPLAY", std::nullopt},
                                          {"WAYLAND_DISPLAY", std::nullopt},
                                          {"NO_AT_BRIDGE", "1"}}),
                        log);
    // The log goes into the message now, because the exception destroys dir_ and the log with it.
    if (!eventually([&] { return std::filesystem::exists(socket_); }, 20s, 20ms))
        throw std::runtime_error("the compositor did not come up: " + read_file(dir_ / "compositor.log"));
}

WaylandDesktop::~WaylandDesktop() {
    if (conn_) {
        // libdbus requires a private connection to be closed explicitly before its last reference
        // is dropped.
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }
    // Stopped while the bus and the folder, which are members too, still exist.
    if (compositor_) compositor_->stop(2s);
}

std::vector<std::string> WaylandDesktop::env(const EnvChanges& more) const {
    EnvChanges changes{{"WAYLAND_DISPLAY", socket_},
                       {"GDK_BACKEND", "wayland"},
                       {"WAYLAND_DEBUG", "client"},
                       {"DISPLAY", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                       {"NO_AT_BRIDGE", "1"}};
    // Applied last, so a caller's entry replaces the default of the same name.
    for (const auto& [name, value] : more)
        changes[name] = value;
    return environment_with(changes);
}

bool WaylandDesktop::keysym(unsigned sym, bool pressed) {
    DBusMessage* msg =
        dbus_message_new_method_call(kRemoteDesktop, session_.c_str(), kSession, "NotifyKeyboardKeysym");
    // libdbus reads the arguments through pointers and expects 32-bit values for both types, so a
    // plain bool cannot be passed directly.
    dbus_uint32_t key = sym;
    dbus_bool_t down = pressed;
    dbus_message_append_args(msg, DBUS_TYPE_UINT32, &key, DBUS_TYPE_BOOLEAN, &down, DBUS_TYPE_INVALID);
    return call(conn_, msg);
}

bool WaylandDesktop::type(const std::vector<std::string>& keys) {
    if (!conn_) {
        DBusError err;
        dbus_error_init(&err);
        // A private connection is not shared with other users of libdbus in the process, so the
        // destructor may close it. Opened by address, it is not yet registered, and the bus
        // accepts no method calls before that.
        conn_ = dbus_connection_open_private(bus_.address().c_str(), &err);
        const bool registered = conn_ && dbus_bus_register(conn_, &err);
        dbus_error_free(&err);
        if (!registered) return false;
        Reply created;
        if (!call(conn_,
                  dbus_message_new_method_call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop,
                                               "CreateSession"),
                  &created))
            return false;
        // `path` points into the reply's memory; session_ takes its copy before `created` releases
        // the message.
        const char* path = nullptr;
        if (!dbus_message_get_args(created.message, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
            return false;
        session_ = path;
        if (!call(conn_, dbus_message_new_method_call(kRemoteDesktop, session_.c_str(), kSession, "Start")))
            return false;
        // The virtual keyboard appears with its first key; the client's keyboard arrives a moment later.
        if (!keysym(0xffe1, true) || !keysym(0xffe1, false)) return false;
        std::this_thread::sleep_for(500ms);
    }
    for (const auto& key : keys) {
        std::vector<unsigned> chord;
        std::istringstream parts(key);
        std::string part;
        // '+' separates the parts, so the plus key itself goes by name: "ctrl+plus" gives 0xffe3
        // and 0x2b. An unknown name returns false before any key of its chord is pressed, though
        // earlier entries have already been typed.
        while (std::getline(parts, part, '+')) {
            auto sym = keysym_of(part);
            if (!sym) return false;
            chord.push_back(*sym);
        }
        // Pressed in order and released in reverse, so modifiers enclose the key: "ctrl+q" sends
        // 0xffe3 down, 0x71 down, 0x71 up, 0xffe3 up.
        for (unsigned sym : chord)
            if (!keysym(sym, true)) return false;
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            if (!keysym(*it, false)) return false;
        std::this_thread::sleep_for(60ms);
    }
    return true;
}

std::vector<std::string> activations(const std::string& wayland_debug) {
    // The arrow marks requests sent by the client, as opposed to events it received. A line with
    // `activate("abc", ...)` yields abc.
    static const std::regex pattern(R"re(-> xdg_activation_v1@\d+\.activate\("([^"]*)")re");
    return matches(wayland_debug, pattern);
}

std::size_t toplevels(const std::string& wayland_debug) {
    // The group around xdg_surface exists only because matches() reads group 1; the result is just
    // counted.
    static const std::regex pattern(R"re(-> (xdg_surface)@\d+\.get_toplevel\()re");
    return matches(wayland_debug, pattern).size();
}

std::vector<std::pair<int, int>> window_geometries(const std::string& wayland_debug) {
    // The offsets may be negative and are skipped; only the size is captured, so `(-5, 0, 800,
    // 600)` gives {800, 600}.
    static const std::regex pattern(
        R"re(-> xdg_surface@\d+\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))re");
    std::vector<std::pair<int, int>> out;
    for (auto it = std::sregex_iterator(wayland_debug.begin(), wayland_debug.end(), pattern);
         it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
    return out;
}

std::vector<std::string> shell_complaints(const std::string& err) {
    // The outer group takes the complaint up to the end of its line, since a dot does not match a
    // newline here. The program name before the process id keeps out messages from other programs.
    static const std::regex pattern(
        R"re((\(org\.quormirel\.QuorMirel:\d+\): [A-Za-z-]+-(CRITICAL|WARNING) \*\*: .*))re");
    return matches(err, pattern);
}

std::vector<std::string> tokens_made(const std::string& wayland_debug) {
    // No arrow here: `done` is an event from the compositor, not a request.
    static const std::regex pattern(R"re(xdg_activation_token_v1@\d+\.done\("([^"]*)"\))re");
    return matches(wayland_debug, pattern);
}

}  // namespace testing_support
