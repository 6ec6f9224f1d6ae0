#pragma once
// A Wayland desktop of the test's own: headless mutter, GNOME's compositor, whose focus and activation rules
// are the ones users meet, on a private session bus, with its socket in a runtime folder of its own. Keys are
// typed through mutter's remote-desktop interface, as from a keyboard. What the shell asks of the compositor
// shows in its standard error (WAYLAND_DEBUG=client).
#include <dbus/dbus.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.hpp"

namespace testing_support {

class WaylandDesktop : public Desktop {
  public:
    // mutter, or weston's headless backend, which offers no seat at all: no keyboard, no pointer.
    enum class Compositor { Mutter, SeatlessWeston };
    explicit WaylandDesktop(Compositor compositor = Compositor::Mutter);
    ~WaylandDesktop() override;
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    const std::string& socket() const { return socket_; }  // an absolute WAYLAND_DISPLAY
    const std::string& bus_address() const { return bus_.address(); }
    // WAYLAND_DISPLAY, GDK_BACKEND=wayland, WAYLAND_DEBUG=client, the bus; no DISPLAY, so nothing falls back
    // to X11.
    std::vector<std::string> env(const EnvChanges& more = {}) const override;

    // Types `keys` into the window that has the keyboard focus: xdotool-style names ("Tab", "Return",
    // "ctrl+q", "Escape", single letters), each pressed and released in turn. False when mutter refused.
    bool type(const std::vector<std::string>& keys);

  private:
    bool keysym(unsigned sym, bool pressed);

    TempDir dir_;
    PrivateBus bus_;
    std::optional<Process> compositor_;
    std::string socket_;
    DBusConnection* conn_ = nullptr;  // the remote-desktop session lives as long as this connection
    std::string session_;
};

// Requests the shell made of the compositor, from its WAYLAND_DEBUG=client lines: the tokens it asked to be
// activated with, and those the compositor made for it, in order.
std::vector<std::string> activations(const std::string& wayland_debug);
std::vector<std::string> tokens_made(const std::string& wayland_debug);
// The toplevels the shell made, in order (each window and dialog is one), and every window geometry it set
// (the window's size, with GTK's own title bar).
std::size_t toplevels(const std::string& wayland_debug);
std::vector<std::pair<int, int>> window_geometries(const std::string& wayland_debug);
// The GLib criticals and warnings the shell's own process printed (not those of WebKit's processes).
std::vector<std::string> shell_complaints(const std::string& err);

}  // namespace testing_support
