#pragma once
// What the console windows remember across runs: the zoom level, and the main window's size, position and
// maximised state. It lives in a file of its own in the data directory, window-state.json; desktop.toml is
// the user's and stays as the shell writes it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"
#include "util/result.hpp"

namespace window {

inline constexpr std::string_view kWindowStateFile = "window-state.json";
inline constexpr platform::Size kMainSize{1280, 840};
inline constexpr platform::Size kMainMinSize{900, 600};

struct WindowState {
    double zoom = 1.0;
    std::optional<platform::WindowGeometry> main;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Whatever the file holds: a missing, broken or partly wrong file gives the defaults for what is wrong.
WindowState parse_window_state(std::string_view text);
std::string dump_window_state(const WindowState& state);

// Where the main window opens: the saved size (never below the minimum), at the saved place when that is on a
// monitor, maximised when it was; the default size centred on the first start and when the saved place is
// off every monitor.
struct MainPlacement {
    platform::Size size = kMainSize;
    std::optional<platform::Point> position;  // absent: centred
    bool maximized = false;
    friend bool operator==(const MainPlacement&, const MainPlacement&) = default;
};
MainPlacement main_placement(const std::optional<platform::WindowGeometry>& saved,
                             const std::vector<platform::Rect>& monitors);

// The state of one run, the session's, handed to the windows in their `Host`. Any thread.
class WindowStateStore {
  public:
    // Reads the file once.
    explicit WindowStateStore(std::filesystem::path file);

    double zoom() const;
    std::optional<platform::WindowGeometry> main() const;

    // A zoom change is rare and deliberate: written at once.
    util::Result<> set_zoom(double zoom);
    // The main window moves and resizes often: kept in memory until flush.
    void set_main(const platform::WindowGeometry& geometry);
    // Writes the state when it changed since the last write.
    util::Result<> flush();

  private:
    util::Result<> write_locked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    WindowState state_;
    bool dirty_ = false;
};

}  // namespace window
