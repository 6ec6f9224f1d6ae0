#pragma once
// What a console page may make the shell do on the desktop. Only the user sends things there: a link goes to
// the desktop opener, or a console window opens, only right after the user pressed something in the window,
// and never more than a few at a time, so a script or a frame of another site cannot flood the user's
// browser or desktop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/window.hpp"
#include "settings/timings.hpp"

namespace window {

// Links one console window may hand to the desktop within `Timings::hand_off_span`.
inline constexpr std::size_t kHandOffsPerSpan = 3;
// Console windows one gesture of the user may open.
inline constexpr std::size_t kWindowsPerGesture = 3;
// Console windows pages may have open at once (the main window not counted).
inline constexpr std::size_t kPageWindowsAtOnce = 20;

// The decisions of one console window; event-loop thread only. A refusal may come with one line for
// desktop.log: the first of a burst of refusals says why, the rest of the burst is dropped silently.
class PageRequests {
  public:
    using Clock = std::chrono::steady_clock;
    struct Answer {
        bool allowed = false;
        std::optional<std::string> log_line;
    };

    explicit PageRequests(std::chrono::milliseconds span = Timings{}.hand_off_span) : span_(span) {}

    // A link for the desktop opener (a refused navigation, a new-window request of another site).
    Answer hand_off(const std::string& url, platform::UserGesture gesture, Clock::time_point now);
    // A console window the page asks for, with `open` page-opened console windows already open.
    Answer open_window(const std::string& url, platform::UserGesture gesture, std::size_t open,
                       Clock::time_point now);

  private:
    // Refused: a line when this refusal starts a burst (none within the span before it).
    Answer refuse(std::optional<Clock::time_point>& last, Clock::time_point now, std::string line);

    std::chrono::milliseconds span_;
    std::deque<Clock::time_point> handed_;
    std::optional<Clock::time_point> last_refused_hand_off_;
    std::optional<std::uint64_t> gesture_;
    std::size_t windows_of_gesture_ = 0;
    std::optional<Clock::time_point> last_refused_window_;
};

}  // namespace window
