/*
 * Reads and writes the saved zoom and main-window geometry as JSON, decides where the main window
 * opens, and keeps one run's state behind a mutex. The store's constructor fills that state from
 * the file; set_main only changes it in memory, while set_zoom and flush end in write_locked. Each
 * write covers the whole state, so a zoom change also saves a pending geometry.
 */
#include "window/window_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "os/private_files.hpp"
#include "platform/zoom.hpp"

namespace window {
namespace {

// How much of a window must lie on a monitor for the user to reach its title bar and drag it back.
constexpr int kReachableWidth = 100;
constexpr int kReachableHeight = 50;

// The file holds a few numbers; anything much larger is not ours.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Window sizes beyond this are not a size anybody left a window at.
constexpr int kLargest = 100000;

// A missing key, a non-integer such as 1280.0 or a value out of range gives nullopt. The range is
// checked before narrowing, so the cast keeps the value.
std::optional<int> integer(const nlohmann::json& object, const char* key, int low, int high) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<platform::WindowGeometry> parse_main(const nlohmann::json& main) {
    if (!main.is_object()) return std::nullopt;
    const auto width = integer(main, "width", 1, kLargest);
    const auto height = integer(main, "height", 1, kLargest);
    // Without a full size the whole geometry is dropped, position and maximized included.
    if (!width || !height) return std::nullopt;
    platform::WindowGeometry geometry;
    geometry.inner = {*width, *height};
    const auto x = integer(main, "x", -kLargest, kLargest);
    const auto y = integer(main, "y", -kLargest, kLargest);
    // A lone coordinate is ignored; main_placement then leaves the position absent.
    if (x && y) geometry.position = platform::Point{*x, *y};
    if (const auto it = main.find("maximized"); it != main.end() && it->is_boolean())
        geometry.maximized = it->get<bool>();
    return geometry;
}

// Measures the overlap of the two rectangles, which is negative when they lie apart. On a monitor
// spanning 0 to 1920, a 1280 wide window at x 1850 shows 70 and fails; at 1800 it shows 120 and
// passes the width test. The inner min lets a window smaller than the limits pass when it is
// wholly visible.
bool reachable(const platform::Rect& window, const platform::Rect& monitor) {
    const int left = std::max(window.x, monitor.x);
    const int right = std::min(window.x + window.width, monitor.x + monitor.width);
    const int top = std::max(window.y, monitor.y);
    const int bottom = std::min(window.y + window.height, monitor.y + monitor.height);
    return right - left >= std::min(kReachableWidth, window.width) &&
           bottom - top >= std::min(kReachableHeight, window.height);
}

}  // namespace

WindowState parse_window_state(std::string_view text) {
    WindowState state;
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // turns into defaults.
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return state;
    if (const auto it = json.find("zoom"); it != json.end() && it->is_number())
        state.zoom = platform::zoom::clamp(it->get<double>());
    if (const auto it = json.find("main"); it != json.end()) state.main = parse_main(*it);
    return state;
}

std::string dump_window_state(const WindowState& state) {
    nlohmann::json json = nlohmann::json::object();
    json["zoom"] = state.zoom;
    if (state.main) {
        nlohmann::json main = {{"width", state.main->inner.width},
                               {"height", state.main->inner.height},
                               {"maximized", state.main->maximized}};
        // Both coordinates are written or neither, as parse_main needs the pair.
        if (state.main->position) {
            main["x"] = state.main->position->x;
            main["y"] = state.main->position->y;
        }
        json["main"] = std::move(main);
    }
    return json.dump(2) + "\n";
}

MainPlacement main_placement(const std::optional<platform::WindowGeometry>& saved,
                             const std::vector<platform::Rect>& monitors) {
    if (!saved) return {};
    MainPlacement placement;
    placement.size = {std::max(saved->inner.width, kMainMinSize.width),
                      std::max(saved->inner.height, kMainMinSize.height)};
    placement.maximized = saved->maximized;
    if (saved->position) {
        // Uses the raised size, so the check sees the window as it will open: saved 800 wide at x
        // -750, it becomes 900 and shows 150 instead of 50.
        const platform::Rect rect{saved->position->x, saved->position->y, placement.size.width,
                                  placement.size.height};
        // A monitor that is gone (or a desktop that tells none) leaves nothing to check against.
        const bool on_a_monitor =
            monitors.empty() || std::any_of(monitors.begin(), monitors.end(),
                                            [&](const platform::Rect& m) { return reachable(rect, m); });
        // Drops the saved size and maximized flag along with the position.
        if (!on_a_monitor) return {};
        placement.position = saved->position;
    }
    return placement;
}

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
    if (auto text = os::read_private_file(file_, kMaxFileSize)) state_ = parse_window_state(*text);
}

double WindowStateStore::zoom() const {
    std::lock_guard lock(mutex_);
    return state_.zoom;
}

std::optional<platform::WindowGeometry> WindowStateStore::main() const {
    std::lock_guard lock(mutex_);
    return state_.main;
}

util::Result<> WindowStateStore::set_zoom(double zoom) {
    std::lock_guard lock(mutex_);
    zoom = platform::zoom::clamp(zoom);
    // Compared after clamping, as the stored zoom is clamped too. An unchanged zoom still writes
    // while a geometry is pending.
    if (zoom == state_.zoom && !dirty_) return {};
    state_.zoom = zoom;
    return write_locked();
}

void WindowStateStore::set_main(const platform::WindowGeometry& geometry) {
    std::lock_guard lock(mutex_);
    // Repeated reports of the same geometry cause no later write.
    if (state_.main == geometry) return;
    state_.main = geometry;
    dirty_ = true;
}

util::Result<> WindowStateStore::flush() {
    std::lock_guard lock(mutex_);
    if (!dirty_) return {};
    return write_locked();
}

// The caller must hold mutex_, which is not recursive.
util::Result<> WindowStateStore::write_locked() {
    auto written = os::replace_private_file(file_, dump_window_state(state_));
    // A failed write leaves a pending geometry marked for the next flush.
    if (written) dirty_ = false;
    return written;
}

}  // namespace window
