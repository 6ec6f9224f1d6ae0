#pragma once
// What logic may ask of one window with a web view. Implemented on GTK + WebKitGTK in platform/gtk and by the
// recording fake in tests/support. No GTK type appears here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace platform {

class Window;

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The page a window shows: a URL loaded from outside, or an asset of the application's own scheme
// ("/index.html").
struct ExternalUrl {
    std::string url;
};
struct AppAsset {
    std::string path;
};
using Content = std::variant<ExternalUrl, AppAsset>;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle of the desktop, in the same logical pixels as window sizes and positions.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a window is and how big it is when not maximised; the position is absent where the desktop does not
// tell (Wayland).
struct WindowGeometry {
    Size inner;
    std::optional<Point> position;
    bool maximized = false;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// What a console window has beyond its page: the shell's keys and a context menu fit for a console. Views
// without it (status views) have no context menu.
struct ConsoleChrome {
    double zoom = 1.0;
    // Turns on WebKit's developer extras, "Inspect Element" and Ctrl+Shift+I.
    bool devtools = false;
    std::function<void()> on_quit_key;                 // Ctrl+Q
    std::function<void(double zoom)> on_zoom_changed;  // after Ctrl+plus, Ctrl+minus, Ctrl+0
};

// A load of the top frame started, or finished with its page shown. A load that fails ends without Finished.
enum class PageLoad { Started, Finished };

// Why a view's web process ended.
enum class WebProcessEnd { Crashed, MemoryLimit, Requested };

enum class CloseDecision { Allow, Prevent };

// Whether a page's request follows a gesture of the user (a click, a key) in its window: absent when it does
// not; otherwise the number of that gesture among the window's presses, so requests of one gesture can be
// told from those of the next.
using UserGesture = std::optional<std::uint64_t>;

// A page's request for a new window (a link with a target, window.open). `opener` stands for the requesting
// view: a window built with it as `WindowOptions::opener` is the very window the page gets back (window.open
// returns it), and WebKit loads the URL in it.
struct NewWindowRequest {
    std::string url;
    std::shared_ptr<const void> opener;
    UserGesture gesture;
};

// The answer to a new-window request: the window that takes the request, or nullptr to open nothing.
using NewWindowHandler = std::function<std::shared_ptr<Window>(const NewWindowRequest&)>;

struct WindowOptions {
    std::string label;
    Content content;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_size;
    bool visible = true;
    bool resizable = true;
    // Runs at document start in every document of the window's top frame.
    std::optional<std::string> init_script;
    // From a `NewWindowRequest`: the window is the page's own new window. WebKit runs its pages with the
    // requesting window's initialisation script, not with `init_script`.
    std::shared_ptr<const void> opener;
    // The window's name for its pages: navigator.userAgent ends with " QuorMirel/<name>", so an
    // initialisation script shared with an opener can tell the windows apart.
    std::optional<std::string> page_name;

    NewWindowHandler on_new_window;                            // absent: every request is refused
    std::function<void(PageLoad)> on_page_load;                // every load event of the top frame
    std::function<void(const std::string&)> on_title_changed;  // every change of the document title
    std::optional<ConsoleChrome> console;
    // Ctrl+Q in a window without console chrome (a status view); a console's is its chrome's.
    std::function<void()> on_quit_key;
    // Every change of the window's size, position or maximised state.
    std::function<void(const WindowGeometry&)> on_geometry_changed;
    // The web process behind the view ended.
    std::function<void(WebProcessEnd)> on_web_process_terminated;
    // A load of the top frame failed for a network reason (refused, reset, unreachable), with WebKit's error
    // text. Set, WebKit shows no error page of its own: the window keeps what it showed. Unset, it does.
    std::function<void(const std::string& error)> on_load_failed;
    // The top frame stays on the window's own page (an asset) or origin (an external URL): every other
    // top-level navigation (a link, a script, a form, a redirect, a drop) is refused and reported here with
    // its whole URL and whether the user's gesture started it. Frames inside the page go where they like.
    std::function<void(const std::string& url, UserGesture gesture)> on_navigation_refused;
    // A download of this window's page failed; the text names the URL and WebKit's reason. Asset windows
    // never download.
    std::function<void(const std::string&)> on_download_failed;
};

class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    // Event-loop thread only. A window that is already gone answers with an error.
    virtual util::Result<> show() = 0;
    virtual util::Result<> hide() = 0;
    virtual util::Result<> focus() = 0;
    virtual util::Result<> set_size(Size inner) = 0;
    virtual util::Result<> center() = 0;
    // The outer top-left corner; the desktop may ignore it (Wayland does).
    virtual util::Result<> move_to(Point position) = 0;
    virtual util::Result<> maximize() = 0;
    virtual util::Result<> set_title(std::string_view title) = 0;
    // An ordinary close: raises the close request, which the close handler may prevent.
    virtual util::Result<> close() = 0;
    // Removes the window at once; no close request is raised.
    virtual util::Result<> destroy() = 0;
    // Evaluates only while the window shows its own page (its asset, or a page of its URL's origin).
    virtual util::Result<> eval(std::string script) = 0;
    // Loads the current page again; a window whose first load failed loads its content again.
    virtual util::Result<> reload() = 0;
    // Ends the view's web process; WebKit starts a fresh one on the next load.
    virtual util::Result<> terminate_web_process() = 0;
    // Consulted on every close request (the user, the window manager, `close()`); absent means Allow.
    virtual void set_close_handler(std::function<CloseDecision()> handler) = 0;

    // Any thread. From another thread these are request-and-reply exchanges with the event loop and answer
    // with an error when the loop or the window is gone.
    virtual util::Result<bool> is_visible() = 0;
    virtual util::Result<bool> is_minimized() = 0;
    virtual util::Result<bool> is_focused() = 0;
};

}  // namespace platform
