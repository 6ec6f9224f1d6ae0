/*
 * Answers a page's requests to hand a link to the desktop or to open a window, and words the log
 * line for the first refusal of a burst. Both decisions refuse a missing gesture first, then check
 * their limits, and count a request only once it is allowed. Each kind keeps its own time of the
 * last refusal; an allowed request clears it, so the next refusal of that kind is logged again.
 */
#include "window/page_requests.hpp"

#include "util/fill.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace window {
namespace {

// A page chooses the URL, path and query included: desktop.log gets only its origin, and no more than the
// start of that.
std::string shown(const std::string& url) {
    constexpr std::size_t kMax = 300;
    const auto parsed = parse_url(url);
    const std::string origin = parsed ? origin_text(*parsed) : std::string();
    if (origin.size() <= kMax) return origin;
    return util::lossy_utf8(std::string_view(origin).substr(0, util::utf8_boundary(origin, kMax))) + "…";
}

}  // namespace

PageRequests::Answer PageRequests::refuse(std::optional<Clock::time_point>& last, Clock::time_point now,
                                          std::string line) {
    // The span runs from the last refusal, logged or not: with a span of 10 seconds, refusals at
    // 0, 8 and 16 seconds give one line.
    const bool starts_burst = !last || now - *last > span_;
    last = now;
    Answer answer;
    if (starts_burst) answer.log_line = std::move(line);
    return answer;
}

PageRequests::Answer PageRequests::hand_off(const std::string& url, platform::UserGesture gesture,
                                            Clock::time_point now) {
    if (!gesture)
        return refuse(last_refused_hand_off_, now,
                      util::fill("未经用户操作的链接没有交给桌面：{}", shown(url)));
    // Times are appended in order, so the expired ones are at the front; one exactly a span old no
    // longer counts.
    while (!handed_.empty() && now - handed_.front() >= span_)
        handed_.pop_front();
    if (handed_.size() >= kHandOffsPerSpan)
        return refuse(last_refused_hand_off_, now,
                      util::fill("{} 秒内已有 {} 个链接交给桌面，其余忽略：{}",
                                 std::chrono::duration_cast<std::chrono::seconds>(span_).count(),
                                 kHandOffsPerSpan, shown(url)));
    handed_.push_back(now);
    last_refused_hand_off_.reset();
    return {true, std::nullopt};
}

PageRequests::Answer PageRequests::open_window(const std::string& url, platform::UserGesture gesture,
                                               std::size_t open, Clock::time_point now) {
    if (!gesture)
        return refuse(last_refused_window_, now, util::fill("未经用户操作的窗口没有打开：{}", shown(url)));
    // Requests that carry the same gesture value share one allowance; a different value starts a
    // new one.
    if (gesture != gesture_) {
        gesture_ = gesture;
        windows_of_gesture_ = 0;
    }
    if (windows_of_gesture_ >= kWindowsPerGesture)
        return refuse(last_refused_window_, now,
                      util::fill("一次操作已打开 {} 个窗口，其余拒绝：{}", kWindowsPerGesture, shown(url)));
    // Tested before the count goes up, so a refusal here uses up none of the gesture's allowance.
    if (open >= kPageWindowsAtOnce)
        return refuse(last_refused_window_, now,
                      util::fill("页面打开的窗口已有 {} 个，其余拒绝：{}", kPageWindowsAtOnce, shown(url)));
    ++windows_of_gesture_;
    last_refused_window_.reset();
    return {true, std::nullopt};
}

}  // namespace window
