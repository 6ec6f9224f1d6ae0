#pragma once
// What the end-to-end tests of the shell binary observe beyond windows: the requests its server recorded, the
// server starts in its log, keys typed into a window the way a user types them, and pictures of one window.
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.hpp"

namespace testing_support::e2e {

inline constexpr const char* kTitle = "Quor Mirel";
inline constexpr std::pair<int, int> kMainSize{1280, 840};
inline constexpr std::pair<int, int> kSplashSize{520, 380};
inline constexpr auto kWindowWait = std::chrono::seconds(40);

// Every complete line of a companion record file, one JSON object each; a line still being written is left
// out.
std::vector<nlohmann::json> read_record(const std::filesystem::path& record);
// Requests of the record with this method and path, and with this client when one is given.
std::vector<nlohmann::json> requests(const std::filesystem::path& record, const std::string& method,
                                     const std::string& path,
                                     const std::optional<std::string>& client = std::nullopt);
// The heartbeats a page sent for `client`, and the shell's own questions about their age.
std::vector<nlohmann::json> heartbeats(const std::filesystem::path& record, const std::string& client);
std::vector<nlohmann::json> alive_probes(const std::filesystem::path& record);
// The innerWidth values the console page reported, in order (it reports on load and on every resize, so a
// zoom shows as a smaller width); the last one, -1 before any.
std::vector<int> inner_widths(const std::filesystem::path& record);
int last_width(const std::filesystem::path& record);

// Milliseconds since the Unix epoch, as the record's "t".
long long epoch_ms();

// Options for a shell whose server records its requests to `record`, with `env` on top.
ShellProcess::Options recorded(const std::filesystem::path& record, EnvChanges env = {});

// How often `needle` occurs in `text`, without overlaps.
std::size_t occurrences(const std::string& text, const std::string& needle);

// The number of times a server was started, from the lines each start writes to the server log.
std::size_t server_starts(const ShellProcess& shell);
std::string server_log(const ShellProcess& shell);
std::string desktop_log(const ShellProcess& shell);

// The windows of `pid` titled `title` whose client area is `size`, as they are now.
std::vector<PrivateDesktop::Window> windows_of(const PrivateDesktop& desktop, pid_t pid,
                                               const std::string& title, std::pair<int, int> size);
// The first such window within `timeout`; `not_id` skips a window already known (a rebuilt one is new).
std::optional<PrivateDesktop::Window> wait_for_window(
    const PrivateDesktop& desktop, pid_t pid, std::pair<int, int> size, std::chrono::milliseconds timeout,
    const std::string& title = kTitle, const std::optional<std::string>& not_id = std::nullopt);
std::optional<PrivateDesktop::Window> main_window(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                  std::chrono::milliseconds timeout = kWindowWait);
std::optional<PrivateDesktop::Window> splash_window(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                    std::chrono::milliseconds timeout = kWindowWait);
bool window_exists(const PrivateDesktop& desktop, const std::string& id);

// Activates the window, waits until it has the focus, then types `keys` (xdotool key names) into it.
bool press(const PrivateDesktop& desktop, const std::string& id, const std::vector<std::string>& keys);
// Activates the window, then clicks the left button `times` times at (x, y) of its client area with the
// pointer, `gap` apart, as a user does.
bool click(const PrivateDesktop& desktop, const std::string& id, int x, int y, int times = 1,
           std::chrono::milliseconds gap = std::chrono::milliseconds(200));
// The keys that move the focus `tabs` elements on and activate the one reached.
std::vector<std::string> tabs_then_return(int tabs);

// The window with its frame, cut from a picture of the screen.
bool screenshot_window(const PrivateDesktop& desktop, const std::string& id,
                       const std::filesystem::path& png);

// The colour of one pixel of the window's client area (red, green, blue, 0 to 255), and a wait until it is
// within `tolerance` of `rgb` in every channel: a page has been painted once its background shows.
using Rgb = std::array<int, 3>;
std::optional<Rgb> pixel(const PrivateDesktop& desktop, const std::string& id, int x, int y);
bool wait_for_pixel(const PrivateDesktop& desktop, const std::string& id, int x, int y, Rgb rgb,
                    int tolerance, std::chrono::milliseconds timeout);
// The status page's background and the colour of a failure's status line: the page's own dark palette, and
// the light one it shows where the desktop prefers light.
inline constexpr Rgb kStatusPaper{14, 41, 37};
inline constexpr Rgb kErrorText{237, 132, 131};
inline constexpr Rgb kLightStatusPaper{247, 243, 231};
inline constexpr Rgb kLightErrorText{179, 38, 30};
// The status page in the splash window has drawn its background.
bool wait_for_status_page(const PrivateDesktop& desktop, const std::string& id);
// Whether any pixel of the window is within `tolerance` of `rgb`.
bool shows_colour(const PrivateDesktop& desktop, const std::string& id, Rgb rgb, int tolerance);
// The status page shows a failure: its status line in the error colour, and the failure's buttons.
bool wait_for_failure_page(const PrivateDesktop& desktop, const std::string& id);

// Compiles `name` (e.g. "de_DE") with UTF-8 into `dir`; LOCPATH=dir then makes LANG=<name>.UTF-8 usable
// without installing the locale system-wide. False when the locale sources are missing.
bool compile_locale(const std::filesystem::path& dir, const std::string& name);

// The servers a shell started: they carry its mark.
inline std::vector<pid_t> servers(const ShellProcess& shell) {
    return shell.marked("quor-mirel");
}

inline ShellProcess::Options with_env(EnvChanges env) {
    ShellProcess::Options options;
    options.env = std::move(env);
    return options;
}

}  // namespace testing_support::e2e
