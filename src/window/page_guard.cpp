#include "window/page_guard.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "util/fill.hpp"
#include "util/url.hpp"

namespace window {
namespace {

// The scheme of a URI, lower case; empty when it has none.
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(u));
    }
    return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string();
}

// Schemes whose documents frames load all the time (blank frames, srcdoc, generated content); WebKit and the
// filter judge them, not the host.
bool frame_scheme(const std::string& uri) {
    const auto s = scheme_of(uri);
    return s == "about" || s == "data" || s == "blob" || s == "javascript";
}

bool same_origin(const std::string& a, const std::string& b) {
    const auto x = parse_url(a), y = parse_url(b);
    return x && y && ::same_origin(*x, *y);
}

}  // namespace

std::string origin_text(const std::string& url) {
    const auto parsed = parse_url(url);
    if (!parsed || parsed->opaque) return "null";
    return ::origin_text(*parsed);
}

PageGuard::PageGuard(std::string own_uri, Kind kind) : own_uri_(std::move(own_uri)), kind_(kind) {}

// ---- the user ----

void PageGuard::pressed(Clock::time_point now) {
    ++presses_;
    last_press_ = now;
    quiet_downloads_ = false;
}

void PageGuard::drag_data(std::vector<std::string> uris) {
    dropped_ = std::move(uris);
}

void PageGuard::dropped(Clock::time_point now) {
    ++presses_;
    last_drop_ = now;
}

bool PageGuard::pressed_within(Clock::time_point now, std::chrono::milliseconds span) const {
    return last_press_ && now - *last_press_ <= span;
}

platform::UserGesture PageGuard::gesture(bool user_activation, const std::string& uri,
                                         Clock::time_point now) const {
    // WebKit does not count a link the user dropped on the view as a gesture; it is one, for that link only,
    // and no page can make a drop.
    const bool dropped_here = last_drop_ && now - *last_drop_ <= kGestureSpan &&
                              std::find(dropped_.begin(), dropped_.end(), uri) != dropped_.end();
    if (!user_activation && !dropped_here) return std::nullopt;
    return presses_;
}

bool PageGuard::charges_opener() const {
    return kind_.page_opened && (!committed_ || presses_ == 0);
}

// ---- navigations ----

PageGuard::Verdict PageGuard::navigation(const std::string& uri, platform::UserGesture gesture, bool redirect,
                                         bool filtered) {
    if (kind_.asset) return uri == own_uri_ ? Verdict::Use : Verdict::Ignore;
    last_navigation_ = uri;
    // What a download was started by: only the latest few can still start one.
    recent_.emplace_back(uri, gesture.has_value());
    if (recent_.size() > 64) recent_.pop_front();
    // Only the last few navigations can still fail; the rest are forgotten.
    if (gestures_.size() >= 32) gestures_.clear();
    if (same_origin(uri, own_uri_)) {
        // A same-origin page may redirect elsewhere; the redirect inherits its gesture.
        gestures_[uri] = gesture;
        return Verdict::Use;
    }
    if (frame_scheme(uri)) return Verdict::Use;
    // Without its filter the view cannot tell its top frame from a frame: nothing leaves the origin.
    if (!filtered) return Verdict::Ignore;
    // The filter blocks it when it is the top frame's; a blocked redirect is reported with its first URL, so
    // the target is remembered here, and so is whether the user's gesture started it.
    if (redirect) last_redirect_ = uri;
    gestures_[uri] = gesture;
    return Verdict::Use;
}

PageGuard::Refused PageGuard::refused(const std::string& first) {
    const auto redirect = std::exchange(last_redirect_, std::string());
    auto take = [this](const std::string& uri) -> platform::UserGesture {
        auto found = gestures_.find(uri);
        if (found == gestures_.end()) return std::nullopt;
        auto gesture = found->second;
        gestures_.erase(found);
        return gesture;
    };
    std::string target = first;
    if (!redirect.empty() && same_origin(target, own_uri_)) target = redirect;
    auto gesture = take(target);
    // Either the redirect or the page that redirected may carry the gesture.
    if (target != first) {
        auto of_first = take(first);
        if (!gesture) gesture = of_first;
    }
    return {target, gesture};
}

// ---- the top frame's loads ----

void PageGuard::shell_loads() {
    shell_load_ = true;
    load_failed_ = false;
}

PageGuard::Start PageGuard::load_started(Clock::time_point now) {
    load_failed_ = false;
    provisional_ = true;
    if (kind_.asset || std::exchange(shell_load_, false)) return {};
    // WebKit tells the address of a starting load late, if at all: the load is the navigation it asked about
    // last. One that leaves the origin is the filter's to block.
    const std::string uri = last_navigation_;
    if (uri.empty() || !same_origin(uri, own_uri_)) return {};
    const auto found = gestures_.find(uri);
    if (found != gestures_.end() && found->second) {
        last_dropped_navigation_.reset();
        return {};
    }
    // A page (or a frame of another site, which WebKit lets move the top to the top's own site) reloading the
    // window at addresses it chooses: once per span, so the window keeps its page.
    if (!last_own_navigation_ || now - *last_own_navigation_ >= kTopNavigationSpan) {
        last_own_navigation_ = now;
        last_dropped_navigation_.reset();
        return {};
    }
    provisional_ = false;
    Start start{true, std::nullopt};
    if (!last_dropped_navigation_ || now - *last_dropped_navigation_ > kTopNavigationSpan)
        start.log_line = util::fill(
            "{} 秒内页面已自行跳转过一次，其余跳转忽略：{}",
            std::chrono::duration_cast<std::chrono::seconds>(kTopNavigationSpan).count(), origin_text(uri));
    last_dropped_navigation_ = now;
    return start;
}

void PageGuard::load_committed(bool shows_own) {
    provisional_ = false;
    if (shows_own) committed_ = true;
}

void PageGuard::load_failed() {
    load_failed_ = true;
    provisional_ = false;
}

bool PageGuard::load_finished() {
    provisional_ = false;
    return !std::exchange(load_failed_, false);
}

PageGuard::Hold PageGuard::hold(const std::string& uri, bool shows_own) const {
    if (kind_.asset || uri.empty() || shows_own) return Hold::Keep;
    // A page-opened view starts on an empty document until WebKit has loaded what was asked for (how long it
    // may stay there is page_opened_window's); the main window's first load waits for its filter.
    if (!committed_ && (!kind_.page_opened || uri == "about:blank")) return Hold::Keep;
    return kind_.page_opened ? Hold::Close : Hold::LoadOwn;
}

PageGuard::Response PageGuard::response(bool showable) const {
    if (showable) return Response::Show;
    return kind_.asset ? Response::Ignore : Response::Download;
}

// ---- a page-opened window before it is shown ----

PageGuard::Fate PageGuard::page_opened_window(Moment moment, bool shows_own, bool blank) {
    if (!kind_.page_opened || shown_) return Fate::Wait;
    if (shows_own && !provisional_) {
        shown_ = true;
        return Fate::Show;
    }
    // A load under way is of the console's origin (the filter blocks every other top-frame load); its commit
    // or its end decides.
    if (provisional_) return Fate::Wait;
    switch (moment) {
        case Moment::Committed:
        case Moment::UriChanged:
            // An empty document is where every page-opened window starts; anything else is another site's.
            return blank ? Fate::Wait : Fate::Destroy;
        case Moment::LoadEnded:
        case Moment::Deadline:
            return Fate::Destroy;
    }
    return Fate::Destroy;
}

// ---- dialogs, print, downloads ----

bool PageGuard::script_dialog(bool shows_own) const {
    // A page-opened window that has not yet committed a page of its own holds its opener's blank document,
    // whoever wrote it.
    return kind_.frames_guarded && committed_ && shows_own;
}

bool PageGuard::page_print(bool shows_own, Clock::time_point now) const {
    return kind_.frames_guarded && committed_ && shows_own && pressed_within(now, kGestureSpan);
}

bool PageGuard::made_by_user(const std::string& uri) const {
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
        if (it->first == uri) return it->second;
    return false;
}

bool PageGuard::download(bool own_origin, bool by_user) const {
    if (kind_.asset) return false;
    if (by_user) return true;
    return own_origin && !quiet_downloads_;
}

void PageGuard::download_declined(bool by_user) {
    if (!by_user) quiet_downloads_ = true;
}

}  // namespace window
