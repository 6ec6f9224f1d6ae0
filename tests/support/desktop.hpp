#pragma once
// A desktop of the test's own: an X server (Xvfb on a free display), a window manager (openbox) and a session
// bus, so GUI tests run side by side without sharing focus or bus names. And the shell started on it as a
// user would, with a home of its own, its output captured, observed through the windows it shows.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "temp_dir.hpp"

namespace testing_support {

// A private session bus (dbus-daemon --session), stopped with the object.
class PrivateBus {
  public:
    PrivateBus();
    const std::string& address() const { return address_; }
    // Ends the daemon now, as a bus that goes away under its clients.
    void kill();

  private:
    std::optional<Process> daemon_;
    std::string address_;
};

// A desktop a shell can be started on: what its environment must say to reach it.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // The test's environment pointed at this desktop, with `more` on top.
    virtual std::vector<std::string> env(const EnvChanges& more = {}) const = 0;
};

class PrivateDesktop : public Desktop {
  public:
    PrivateDesktop();
    ~PrivateDesktop() override;
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    const std::string& bus_address() const { return bus_.address(); }
    // The test's environment pointed at this desktop (DISPLAY, DBUS_SESSION_BUS_ADDRESS).
    std::vector<std::string> env(const EnvChanges& more = {}) const override;
    // Runs an X tool (wmctrl, xdotool, xwininfo, ...) on this display.
    ToolResult tool(const std::vector<std::string>& argv) const;

    struct Window {
        std::string id;  // "0x01e00003"
        pid_t pid = 0;
        int x = 0, y = 0, width = 0, height = 0;  // as the window manager reports them
        std::string title;
    };
    std::vector<Window> windows() const;
    // The first window titled exactly `title` (of `pid`, when given) within `timeout`.
    std::optional<Window> wait_for_window(const std::string& title, std::chrono::milliseconds timeout,
                                          std::optional<pid_t> pid = std::nullopt) const;
    // The size of the window's client area (xwininfo), nullopt when the window is gone.
    std::optional<std::pair<int, int>> client_size(const std::string& id) const;
    // _NET_WM_STATE atoms of the window, e.g. "_NET_WM_STATE_HIDDEN".
    std::vector<std::string> wm_state(const std::string& id) const;
    std::optional<std::string> active_window() const;
    // The user's ways: the window manager's close (WM_DELETE_WINDOW), activation, minimising.
    bool close_window(const std::string& id) const;
    bool activate_window(const std::string& id) const;
    bool minimise_window(const std::string& id) const;
    // The whole screen as a PNG.
    bool screenshot(const std::filesystem::path& png) const;
    // Ends the X server now, as a display that goes away under its clients.
    void kill_display();

  private:
    TempDir dir_;
    std::optional<Process> xvfb_;
    std::optional<Process> wm_;
    PrivateBus bus_;
    std::string display_;
};

// The shell binary of this build, started on `desktop` with HOME and the XDG directories in a folder of its
// own.
class ShellProcess {
  public:
    struct Options {
        EnvChanges env;                             // applied last: may override or remove anything
        std::optional<std::filesystem::path> home;  // share a home between two launches; default: a new one
        // Writes desktop.toml with a free loopback port first, unless one exists, so parallel shells never
        // meet on the default port.
        bool seed_port = true;
        // A program the shell is started through, with its arguments (e.g. one that drops privileges).
        std::vector<std::string> wrapper;
        // "NAME=value" entries appended to the environment as they are, after everything else: a name may
        // come twice.
        std::vector<std::string> raw_env;
        // Arguments after the program's name.
        std::vector<std::string> args;
    };
    ShellProcess(const Desktop& desktop, Options options);
    explicit ShellProcess(const Desktop& desktop) : ShellProcess(desktop, Options{}) {}
    // Kills the shell's group and everything that carries its mark (the server lives in a session of its
    // own).
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) { return process_->wait_exit(timeout); }
    bool running() { return process_->running(); }
    void signal(int sig) const { process_->signal(sig); }

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path data_home() const { return home_ / "data"; }
    std::filesystem::path config_home() const { return home_ / "config"; }
    // The application data directory (XDG_DATA_HOME/<identifier>).
    std::filesystem::path data_dir() const;
    std::string out() const;
    std::string err() const;

    // The value every process started from this shell inherits, and the processes that still carry it.
    const std::string& mark() const { return mark_; }
    std::vector<pid_t> marked(const std::optional<std::string>& comm = std::nullopt) const;

    // The home folder a shell gets: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR.
    static EnvChanges home_env(const std::filesystem::path& home);

  private:
    std::unique_ptr<TempDir> own_home_;
    std::filesystem::path home_;
    std::filesystem::path logs_;
    std::string mark_;
    std::optional<Process> process_;
};

// The name of the variable that carries a shell's mark.
inline constexpr const char* kMarkVariable = "QM_TEST_MARK";

}  // namespace testing_support
