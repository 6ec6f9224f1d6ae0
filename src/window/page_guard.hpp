#pragma once
// Which of a view's navigations, windows, dialogs, prints and downloads are the user's. The web window
// reports what its widgets and WebKit tell it (a press, a drop, a navigation, the top frame's loads) and
// carries out the answers; everything deciding is here, with no GTK, so it is read and tested in one place.
//
// A gesture is the user's press of a key or button in the window (a drop counts only for the navigation to
// what was dropped). A page-opened window in which the user has not pressed anything, or whose top frame has
// not yet committed a page of its own, holds whatever its opener put there: its requests are charged to the
// opener, and it is shown only once it holds the console.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.hpp"

namespace window {

// How long after the user's press a page's print() or a drop's navigation still counts as the user's.
inline constexpr std::chrono::milliseconds kGestureSpan{1'000};
// Top-level navigations of one window's own origin that neither the user nor the shell started: one per span.
inline constexpr std::chrono::milliseconds kTopNavigationSpan{10'000};
// How long a page-opened window may stay on an empty document before it goes.
inline constexpr std::chrono::milliseconds kBlankWindowLimit{2'000};

// The tuple origin of a URL as text ("http://127.0.0.1:8080"), or "null" when it has none: what desktop.log
// names for a URL a page chose.
std::string origin_text(const std::string& url);

class PageGuard {
  public:
    using Clock = std::chrono::steady_clock;

    struct Kind {
        bool asset = false;        // the application's own page (a status view)
        bool page_opened = false;  // a page's own new window, loaded by WebKit
        // The web process guards the frames of other sites (their dialogs and print); without it, no page
        // gets a dialog and only the user's Ctrl+P prints.
        bool frames_guarded = true;
    };

    PageGuard(std::string own_uri, Kind kind);

    const std::string& own_uri() const { return own_uri_; }
    bool asset() const { return kind_.asset; }
    bool page_opened() const { return kind_.page_opened; }

    // ---- the user ----
    void pressed(Clock::time_point now);
    // What a drag over the view carries, as the view will be asked to load it (it may come before or after
    // the drop itself), and the drop.
    void drag_data(std::vector<std::string> uris);
    void dropped(Clock::time_point now);
    std::uint64_t presses() const { return presses_; }
    // The gesture a request for `uri` follows, where WebKit says whether the user's activation started it.
    platform::UserGesture gesture(bool user_activation, const std::string& uri, Clock::time_point now) const;
    // Whether this window's requests are charged to the window that opened it (see above).
    bool charges_opener() const;

    // ---- navigations (any frame's: WebKit does not say which) ----
    enum class Verdict { Use, Ignore };
    // `filtered`: the top frame is held to its origin by a content filter, which blocks what leaves it.
    Verdict navigation(const std::string& uri, platform::UserGesture gesture, bool redirect, bool filtered);
    // A top-level load the filter blocked, reported with its first URL: where it was going, and whose it was.
    struct Refused {
        std::string url;
        platform::UserGesture gesture;
    };
    Refused refused(const std::string& first);

    // ---- the top frame's loads ----
    // The shell itself is about to load or reload the window's page.
    void shell_loads();
    struct Start {
        bool stop = false;                    // drop the load: the page stays
        std::optional<std::string> log_line;  // the first of a burst of drops says why
    };
    // A load of the top frame starts: the navigation WebKit asked about last.
    Start load_started(Clock::time_point now);
    void load_committed(bool shows_own);
    void load_failed();
    // False when it only ends a failed load.
    bool load_finished();
    // A page of the window's own has been committed at some time.
    bool committed() const { return committed_; }
    // A load has started and neither committed nor failed.
    bool provisional() const { return provisional_; }
    bool load_failed_now() const { return load_failed_; }

    // What becomes of a window whose top frame shows `uri` (not `shows_own`, of its own origin): a console
    // window shows its own origin only. A page-opened window that holds anything else (an about:blank that
    // another site's frame wrote, a page that site put there) is closed; the main window loads its console
    // page again. Before its first page neither has anything of its own to keep.
    enum class Hold { Keep, Close, LoadOwn };
    Hold hold(const std::string& uri, bool shows_own) const;
    // A response the view can show (`showable`) is shown; anything else is a download, which asks the user
    // first; a status view downloads nothing.
    enum class Response { Show, Download, Ignore };
    Response response(bool showable) const;

    // ---- a page-opened window before it is shown ----
    enum class Fate { Wait, Show, Destroy };
    enum class Moment {
        Committed,   // the top frame committed a document
        UriChanged,  // the address changed outside a load (a document written, a history step)
        LoadEnded,   // a load finished, failed or was stopped
        Deadline,    // kBlankWindowLimit after the window was made
    };
    // `shows_own`: the view's address is now of the window's own origin; `blank`: empty or about:blank.
    Fate page_opened_window(Moment moment, bool shows_own, bool blank);
    bool shown() const { return shown_; }

    // ---- dialogs, print, downloads ----
    bool script_dialog(bool shows_own) const;
    // A page's print(); Ctrl+P always prints.
    bool page_print(bool shows_own, Clock::time_point now) const;
    // Whether the latest navigation to `uri` (of any frame) followed the user's gesture.
    bool made_by_user(const std::string& uri) const;
    // A download of the window's page: `own_origin` its address is the window's origin, `by_user` the
    // navigation to it was the user's.
    bool download(bool own_origin, bool by_user) const;
    // The user answered a save dialog without choosing a file.
    void download_declined(bool by_user);

  private:
    bool pressed_within(Clock::time_point now, std::chrono::milliseconds span) const;

    const std::string own_uri_;
    const Kind kind_;

    std::uint64_t presses_ = 0;
    std::optional<Clock::time_point> last_press_;
    std::vector<std::string> dropped_;  // what the last drag carried
    std::optional<Clock::time_point> last_drop_;
    std::map<std::string, platform::UserGesture> gestures_;  // of the navigations that may still be refused
    std::string last_redirect_;                              // the target of the last redirect let through
    std::deque<std::pair<std::string, bool>> recent_;        // the latest navigations, whether the user's

    bool committed_ = false;
    bool provisional_ = false;
    bool load_failed_ = false;
    bool shell_load_ = false;
    std::string last_navigation_;  // the last navigation WebKit asked about, of any frame
    std::optional<Clock::time_point> last_own_navigation_;
    std::optional<Clock::time_point> last_dropped_navigation_;

    bool shown_ = false;
    bool quiet_downloads_ = false;  // declined without a gesture: no more until the next press
};

}  // namespace window
