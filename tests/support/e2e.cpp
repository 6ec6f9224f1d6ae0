/*
 * Observes a running shell from the outside: it parses the request record and the logs left on
 * disk, finds the shell's windows on a private desktop, and drives or photographs them with X11
 * command-line tools. Record queries narrow read_record through requests and read the file again
 * on each call, so a result is a snapshot. The window finders yield ids, which the input and
 * picture functions take. The wait_ functions poll single-shot checks until a timeout.
 */
#include "e2e.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace testing_support::e2e {
namespace {

// A file that does not exist yet reads as empty, so a test can poll before the server has written
// anything. With the error_code overload a failed lookup also counts as absent instead of
// throwing.
std::string read_if_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
}

// "Absolute upper-left X:  322" and the like from xwininfo.
std::optional<int> xwininfo_field(const std::string& info, const std::string& label) {
    const auto at = info.find(label);
    if (at == std::string::npos) return std::nullopt;
    int value = 0;
    // The first occurrence of the label counts. The space in the format skips the padding after
    // it, so "Absolute upper-left X:  322" yields 322, and a label without a number after it
    // yields nullopt.
    if (std::sscanf(info.c_str() + at + label.size(), " %d", &value) != 1) return std::nullopt;
    return value;
}

}  // namespace

std::vector<nlohmann::json> read_record(const std::filesystem::path& record) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_if_exists(record));
    std::string line;
    while (std::getline(lines, line)) {
        // getline sets eof only when it runs out of text before a line feed: "a\nb" delivers "a",
        // then drops "b" until its line feed arrives.
        if (lines.eof()) break;  // no line feed yet: the companion is still writing it
        // Without exceptions a malformed line becomes a discarded value, which is skipped, and the
        // lines after it are still read.
        auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) out.push_back(std::move(parsed));
    }
    return out;
}

std::vector<nlohmann::json> requests(const std::filesystem::path& record, const std::string& method,
                                     const std::string& path, const std::optional<std::string>& client) {
    std::vector<nlohmann::json> out;
    for (auto& entry : read_record(record)) {
        // value() supplies "" for a missing key but throws on JSON that is not an object, so each
        // record line has to be an object.
        if (entry.value("method", "") != method || entry.value("path", "") != path) continue;
        // No client means requests of any client; an entry without the key reads as "" and so
        // fails a filter for a named client.
        if (client && entry.value("client", "") != *client) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<nlohmann::json> heartbeats(const std::filesystem::path& record, const std::string& client) {
    return requests(record, "POST", "/api/desktop/alive", client);
}

// Heartbeats and probes share one path, and only the method tells them apart.
std::vector<nlohmann::json> alive_probes(const std::filesystem::path& record) {
    return requests(record, "GET", "/api/desktop/alive");
}

long long epoch_ms() {
    // The system clock, because a steady clock has no fixed relation to the epoch and could not be
    // compared with recorded times.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<int> inner_widths(const std::filesystem::path& record) {
    std::vector<int> widths;
    for (const auto& report : requests(record, "POST", "/api/console/report")) {
        const std::string query = report.value("query", "");
        // The prefix is 11 characters long, so "innerWidth=1280" gives 1280. stoi throws if no
        // number follows the prefix.
        if (query.starts_with("innerWidth=")) widths.push_back(std::stoi(query.substr(11)));
    }
    return widths;
}

int last_width(const std::filesystem::path& record) {
    const auto widths = inner_widths(record);
    return widths.empty() ? -1 : widths.back();
}

ShellProcess::Options recorded(const std::filesystem::path& record, EnvChanges env) {
    ShellProcess::Options options;
    options.env = std::move(env);
    // Set after the caller's changes are moved in, so `record` wins over an entry of the same name
    // in `env`.
    options.env["QUOR_COMPANION_RECORD"] = record.string();
    return options;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // The search resumes behind each match: "aa" occurs twice in "aaaa". The needle must not be
    // empty, since the position would then never advance.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::size_t server_starts(const ShellProcess& shell) {
    // The text stops before the pid so that it matches a start of any server process; a log that
    // does not exist yet counts as 0.
    return occurrences(server_log(shell), "quor-mirel: starting, pid ");
}

std::string server_log(const ShellProcess& shell) {
    return read_if_exists(shell.data_dir() / "quor-mirel.log");
}

std::string desktop_log(const ShellProcess& shell) {
    return read_if_exists(shell.data_dir() / "desktop.log");
}

std::vector<PrivateDesktop::Window> windows_of(const PrivateDesktop& desktop, pid_t pid,
                                               const std::string& title, std::pair<int, int> size) {
    std::vector<PrivateDesktop::Window> out;
    for (auto& w : desktop.windows())
        if (w.pid == pid && w.title == title && desktop.client_size(w.id) == size)
            out.push_back(std::move(w));
    return out;
}

std::optional<PrivateDesktop::Window> wait_for_window(const PrivateDesktop& desktop, pid_t pid,
                                                      std::pair<int, int> size,
                                                      std::chrono::milliseconds timeout,
                                                      const std::string& title,
                                                      const std::optional<std::string>& not_id) {
    std::optional<PrivateDesktop::Window> found;
    eventually(
        [&] {
            // Each poll lists the windows afresh, so a window that appears or reaches its size
            // late is still found. After a timeout `found` is still empty, which is what the
            // caller sees.
            for (auto& w : windows_of(desktop, pid, title, size))
                if (!not_id || w.id != *not_id) {
                    found = std::move(w);
                    return true;
                }
            return false;
        },
        timeout, 50ms);
    return found;
}

std::optional<PrivateDesktop::Window> main_window(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                  std::chrono::milliseconds timeout) {
    // Main and splash window are looked up with the same pid and title; the client size alone
    // separates them, so a resized window is no longer found here.
    return wait_for_window(desktop, shell.pid(), kMainSize, timeout);
}

std::optional<PrivateDesktop::Window> splash_window(const PrivateDesktop& desktop, const ShellProcess& shell,
                                                    std::chrono::milliseconds timeout) {
    return wait_for_window(desktop, shell.pid(), kSplashSize, timeout);
}

bool window_exists(const PrivateDesktop& desktop, const std::string& id) {
    const auto listed = desktop.windows();
    return std::any_of(listed.begin(), listed.end(), [&](const auto& w) { return w.id == id; });
}

std::vector<std::string> tabs_then_return(int tabs) {
    // Two tabs give Tab, Tab, Return, and zero gives Return alone. A negative count would turn
    // into a huge size.
    std::vector<std::string> keys(static_cast<std::size_t>(tabs), "Tab");
    keys.push_back("Return");
    return keys;
}

namespace {

// The window is made the active one, and the web view in it has taken the keyboard focus, which it does a
// moment after its window became active.
bool activate(const PrivateDesktop& desktop, const std::string& id) {
    // Activation is asked for again on every poll until the window is seen active, since one
    // request may not take effect at once; after 5 s it gives up.
    if (!eventually(
            [&] {
                if (desktop.active_window() == id) return true;
                desktop.activate_window(id);
                return false;
            },
            5s, 100ms))
        return false;
    // A fixed pause covers the web view's delay; without it the first key could arrive before the
    // view has the focus.
    std::this_thread::sleep_for(300ms);
    return true;
}

}  // namespace

bool press(const PrivateDesktop& desktop, const std::string& id, const std::vector<std::string>& keys) {
    if (!activate(desktop, id)) return false;
    // No window is named, so xdotool types into whatever has the focus, which is why activate must
    // succeed first. The keys go out in one call, 150 ms apart.
    std::vector<std::string> argv{"xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return desktop.tool(argv).status == 0;
}

bool click(const PrivateDesktop& desktop, const std::string& id, int x, int y, int times,
           std::chrono::milliseconds gap) {
    if (!activate(desktop, id)) return false;
    const auto delay = std::to_string(gap.count());
    // One xdotool call chains the move, a pause of 0.2 s for the page to notice the pointer, and
    // the clicks. With --window, x and y count from the window's own corner.
    return desktop
               .tool({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "sleep",
                      "0.2", "click", "--repeat", std::to_string(times), "--delay", delay, "1"})
               .status == 0;
}

bool screenshot_window(const PrivateDesktop& desktop, const std::string& id,
                       const std::filesystem::path& png) {
    const auto info = desktop.tool({"xwininfo", "-id", id});
    const auto x = xwininfo_field(info.out, "Absolute upper-left X:");
    const auto y = xwininfo_field(info.out, "Absolute upper-left Y:");
    const auto width = xwininfo_field(info.out, "Width:");
    const auto height = xwininfo_field(info.out, "Height:");
    if (info.status != 0 || !x || !y || !width || !height) return false;
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    int left = 0, right = 0, top = 0, bottom = 0;
    // The frame is optional: without the property there is no " = " in the output, the four
    // extents stay 0 and the picture shows the client area alone.
    const auto extents = desktop.tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
    if (const auto eq = extents.out.find(" = "); eq != std::string::npos)
        std::sscanf(extents.out.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom);
    // A 520x380 client area at (100,80) with extents 1, 1, 30, 1 gives 522x411+99+50. The offsets
    // are held at 0 or more for a frame that reaches past the left or top edge.
    const std::string crop =
        std::to_string(*width + left + right) + "x" + std::to_string(*height + top + bottom) + "+" +
        std::to_string(std::max(0, *x - left)) + "+" + std::to_string(std::max(0, *y - top));
    // Cut from the root window because the frame is not part of the client window; whatever covers
    // the window is in the picture too.
    return run_tool({"import", "-window", "root", "-crop", crop, "+repage", png.string()}, desktop.env(), 30s)
               .status == 0;
}

std::optional<Rgb> pixel(const PrivateDesktop& desktop, const std::string& id, int x, int y) {
    // "0,0: (3855,11051,9766)  #0F0F2B2B2626  srgb(15,43,38)"
    const auto out = run_tool({"import", "-window", id, "-crop",
                               "1x1+" + std::to_string(x) + "+" + std::to_string(y), "+repage", "txt:-"},
                              desktop.env(), 10s);
    // The search starts after the first line feed, past the header line that ImageMagick puts
    // before the pixels.
    const auto at = out.out.find("srgb(", out.out.find('\n'));
    Rgb rgb{};
    if (out.status != 0 || at == std::string::npos ||
        std::sscanf(out.out.c_str() + at, "srgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) != 3)
        return std::nullopt;
    return rgb;
}

bool wait_for_pixel(const PrivateDesktop& desktop, const std::string& id, int x, int y, Rgb rgb,
                    int tolerance, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            const auto seen = pixel(desktop, id, x, y);
            // A picture that could not be taken counts as not yet, so polling goes on.
            if (!seen) return false;
            for (std::size_t i = 0; i < rgb.size(); ++i)
                if (std::abs((*seen)[i] - rgb[i]) > tolerance) return false;
            return true;
        },
        timeout, 100ms);
}

bool wait_for_status_page(const PrivateDesktop& desktop, const std::string& id) {
    // With a tolerance of 12 around (14,41,37), red may be 2 to 26, green 29 to 53 and blue 25 to
    // 49. A page in the light palette does not match.
    return wait_for_pixel(desktop, id, 2, 2, kStatusPaper, 12, kWindowWait);
}

bool shows_colour(const PrivateDesktop& desktop, const std::string& id, Rgb rgb, int tolerance) {
    // A binary portable pixmap: "P6\n<width> <height>\n255\n", then three bytes a pixel.
    const auto out = run_tool({"import", "-window", id, "-depth", "8", "ppm:-"}, desktop.env(), 10s);
    int width = 0, height = 0, max = 0, head = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3 for four
    // arguments.
    if (out.status != 0 || std::sscanf(out.out.c_str(), "P6 %d %d %d%n", &width, &height, &max, &head) != 3 ||
        max != 255)
        return false;
    // Exactly one whitespace byte separates the header from the pixels: for "P6\n520 380\n255\n"
    // head is 14 and the first pixel starts at 15.
    const std::size_t start = static_cast<std::size_t>(head) + 1;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A truncated picture is refused before the loop indexes into it; 520x380 needs 15 + 592800
    // bytes.
    if (out.out.size() < start + 3 * pixels) return false;
    for (std::size_t at = start; at < start + 3 * pixels; at += 3) {
        bool near = true;
        // The cast matters where char is signed: a byte of 237 would otherwise read as -19.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            near = near && std::abs(static_cast<unsigned char>(out.out[at + i]) - rgb[i]) <= tolerance;
        if (near) return true;
    }
    return false;
}

bool wait_for_failure_page(const PrivateDesktop& desktop, const std::string& id) {
    // The failure comes to the page in one push: the status line in the error colour, its buttons with it.
    return wait_for_status_page(desktop, id) &&
           eventually([&] { return shows_colour(desktop, id, kErrorText, 24); }, kWindowWait, 200ms);
}

bool compile_locale(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto built = run_tool({"localedef", "-i", name, "-f", "UTF-8", (dir / (name + ".UTF-8")).string()},
                                environment_with({}), 60s);
    // localedef can exit with a non-zero status over mere warnings after writing its output, so a
    // locale that is there counts as built, including one from an earlier run.
    return built.status == 0 || std::filesystem::exists(dir / (name + ".UTF-8") / "LC_CTYPE");
}

}  // namespace testing_support::e2e
