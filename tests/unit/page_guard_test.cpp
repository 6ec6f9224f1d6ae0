// Which of a view's requests are the user's: gestures and drops, where its frames may go, how often the page
// may move the window's top frame by itself, when a page-opened window is shown, and its dialogs, print and
// downloads.
#include "window/page_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using window::PageGuard;

namespace {

const std::string kOwn = "http://127.0.0.1:8080/";
const PageGuard::Clock::time_point kStart{};

PageGuard console_guard() {
    return PageGuard(kOwn, {});
}
PageGuard page_opened_guard() {
    return PageGuard(kOwn, {.page_opened = true});
}

}  // namespace

TEST(PageGuard, AGestureIsWebKitsUserActivationOrADropOfThatVeryLinkWithinASecond) {
    struct Case {
        const char* name;
        bool activation;
        std::string uri;
        std::chrono::milliseconds after_drop;
        platform::UserGesture gesture;
    };
    const std::vector<Case> cases = {
        {"WebKit's activation", true, "https://example.org/a", 0ms, 2},
        {"the dropped link", false, "https://example.org/dropped", 900ms, 2},
        {"the dropped link, too late", false, "https://example.org/dropped", 1'100ms, std::nullopt},
        {"another link during the drop", false, "https://example.org/frame", 100ms, std::nullopt},
    };
    for (const auto& c : cases) {
        auto guard = console_guard();
        guard.pressed(kStart);
        guard.drag_data({"https://example.org/dropped"});
        guard.dropped(kStart + 10ms);
        EXPECT_EQ(guard.gesture(c.activation, c.uri, kStart + 10ms + c.after_drop), c.gesture) << c.name;
    }
}

TEST(PageGuard, FramesGoAnywhereUnderTheFilterAndNowhereOffTheOriginWithoutIt) {
    struct Case {
        std::string uri;
        bool filtered;
        bool asset;
        PageGuard::Verdict verdict;
    };
    using V = PageGuard::Verdict;
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/other?x", false, false, V::Use},
        {"about:blank", false, false, V::Use},
        {"DATA:text/html,hi", false, false, V::Use},
        {"blob:http://127.0.0.1:9/1", false, false, V::Use},
        {"http://127.0.0.1:9090/", false, false, V::Ignore},
        {"http://127.0.0.1:9090/", true, false, V::Use},
        {"https://example.org/", true, false, V::Use},
        // A status view keeps its one page.
        {kOwn, false, true, V::Use},
        {kOwn + "#x", false, true, V::Ignore},
        {"about:blank", false, true, V::Ignore},
    };
    for (const auto& c : cases) {
        PageGuard guard(kOwn, {.asset = c.asset});
        EXPECT_EQ(guard.navigation(c.uri, std::nullopt, false, c.filtered), c.verdict) << c.uri;
    }
}

TEST(PageGuard, ABlockedRedirectIsReportedWithItsTargetAndTheGestureOfEitherStep) {
    auto guard = console_guard();
    guard.navigation(kOwn + "go", 4, false, true);
    guard.navigation("https://example.org/there", std::nullopt, true, true);
    const auto refused = guard.refused(kOwn + "go");
    EXPECT_EQ(refused.url, "https://example.org/there");
    EXPECT_EQ(refused.gesture, 4u);
    // Taken once.
    EXPECT_EQ(guard.refused("https://example.org/there").gesture, std::nullopt);
}

TEST(PageGuard, ThePageMovesItsTopFrameByItselfOnceInTenSecondsWithOneLinePerBurst) {
    struct Step {
        std::chrono::milliseconds at;
        enum { Page, Gesture, Shell, Elsewhere } who;
        bool stop;
        bool line;
    };
    const std::vector<Step> steps = {
        {0ms, Step::Shell, false, false},          // the shell's own first load
        {500ms, Step::Page, false, false},         // the first of the span
        {2'500ms, Step::Page, true, true},         // dropped, and said once
        {5'000ms, Step::Page, true, false},        // the same burst
        {6'000ms, Step::Gesture, false, false},    // the user's own is always let through
        {7'000ms, Step::Shell, false, false},      // so is the shell's (a reload)
        {8'000ms, Step::Elsewhere, false, false},  // another origin: the filter's to block
        {10'500ms, Step::Page, false, false},      // a new span
        {11'000ms, Step::Page, true, true},        // a new burst
    };
    auto guard = console_guard();
    int n = 0;
    for (const auto& step : steps) {
        const std::string uri =
            step.who == Step::Elsewhere ? "https://example.org/" : kOwn + "?n=" + std::to_string(n++);
        if (step.who == Step::Shell) guard.shell_loads();
        guard.navigation(uri, step.who == Step::Gesture ? platform::UserGesture(1) : std::nullopt, false,
                         true);
        const auto start = guard.load_started(kStart + step.at);
        EXPECT_EQ(start.stop, step.stop) << step.at.count();
        EXPECT_EQ(start.log_line.value_or(""),
                  step.line ? "10 秒内页面已自行跳转过一次，其余跳转忽略：http://127.0.0.1:8080" : "");
        if (!start.stop) guard.load_finished();
    }
}

TEST(PageGuard, AConsoleWindowThatShowsAnythingElseIsClosedOrGetsItsPageAgain) {
    using H = PageGuard::Hold;
    struct Case {
        const char* name;
        bool page_opened;
        bool committed;
        std::string uri;
        bool shows_own;
        H hold;
    };
    const std::vector<Case> cases = {
        {"the console's page", false, true, kOwn, true, H::Keep},
        {"the main window blanked", false, true, "about:blank", false, H::LoadOwn},
        {"the main window before its first page", false, false, "about:blank", false, H::Keep},
        {"a page-opened window another site wrote", true, true, "http://127.0.0.1:9090/frame", false,
         H::Close},
        {"a page-opened window on its first empty document", true, false, "about:blank", false, H::Keep},
        {"a page-opened window another site wrote first", true, false, "http://127.0.0.1:9090/", false,
         H::Close},
        {"no address yet", true, false, "", false, H::Keep},
    };
    for (const auto& c : cases) {
        PageGuard guard(kOwn, {.page_opened = c.page_opened});
        if (c.committed) guard.load_committed(true);
        EXPECT_EQ(guard.hold(c.uri, c.shows_own), c.hold) << c.name;
    }
    EXPECT_EQ(PageGuard(kOwn, {.asset = true}).hold("about:blank", false), H::Keep);
}

TEST(PageGuard, APageOpenedWindowIsShownOnlyWithTheConsoleInItAndGoesOtherwise) {
    using M = PageGuard::Moment;
    using F = PageGuard::Fate;
    struct Case {
        const char* name;
        bool started;  // a load of the top frame is under way
        M moment;
        bool shows_own;
        bool blank;
        F fate;
    };
    const std::vector<Case> cases = {
        {"the console committed", true, M::Committed, true, false, F::Show},
        {"the console wrote into it", false, M::UriChanged, true, false, F::Show},
        {"another site wrote into it", false, M::UriChanged, false, false, F::Destroy},
        {"still on its first empty document", false, M::UriChanged, false, true, F::Wait},
        {"its load stopped on the empty document", false, M::LoadEnded, false, true, F::Destroy},
        {"still empty at the deadline", false, M::Deadline, false, true, F::Destroy},
        {"the console still loading at the deadline", true, M::Deadline, true, false, F::Wait},
        {"a load of the console's address not committed", true, M::UriChanged, true, false, F::Wait},
    };
    for (const auto& c : cases) {
        auto guard = page_opened_guard();
        guard.navigation(kOwn + "?popup=1", std::nullopt, false, true);
        if (c.started) guard.load_started(kStart);
        if (c.moment == M::Committed) guard.load_committed(c.shows_own);
        if (c.moment == M::LoadEnded) guard.load_failed();
        EXPECT_EQ(guard.page_opened_window(c.moment, c.shows_own, c.blank), c.fate) << c.name;
    }
    // Shown once: what comes later is the ordinary rule's.
    auto guard = page_opened_guard();
    guard.load_committed(true);
    EXPECT_EQ(guard.page_opened_window(M::Committed, true, false), F::Show);
    EXPECT_EQ(guard.page_opened_window(M::LoadEnded, false, false), F::Wait);
    // The main window is not judged so.
    auto main = console_guard();
    EXPECT_EQ(main.page_opened_window(M::Deadline, false, true), F::Wait);
}

TEST(PageGuard, APageOpenedWindowChargesItsOpenerUntilItHoldsItsOwnPageAndTheUserPressedInIt) {
    auto guard = page_opened_guard();
    EXPECT_TRUE(guard.charges_opener());
    guard.load_committed(true);
    EXPECT_TRUE(guard.charges_opener()) << "the user has not touched it yet";
    guard.pressed(kStart);
    EXPECT_FALSE(guard.charges_opener());
    auto pressed_first = page_opened_guard();
    pressed_first.pressed(kStart);
    EXPECT_TRUE(pressed_first.charges_opener()) << "its document is still its opener's";
    EXPECT_FALSE(console_guard().charges_opener());
}

TEST(PageGuard, DialogsAndPrintAreTheOwnCommittedPagesAndNoneWithoutTheFrameGuard) {
    struct Case {
        const char* name;
        bool frames_guarded;
        bool committed;
        bool shows_own;
        std::chrono::milliseconds since_press;
        bool dialog;
        bool print;
    };
    const std::vector<Case> cases = {
        {"the console's page right after a press", true, true, true, 500ms, true, true},
        {"the console's page long after a press", true, true, true, 1'500ms, true, false},
        {"another site's document", true, true, false, 0ms, false, false},
        {"nothing committed yet", true, false, true, 0ms, false, false},
        {"no frame guard", false, true, true, 0ms, false, false},
    };
    for (const auto& c : cases) {
        PageGuard guard(kOwn, {.frames_guarded = c.frames_guarded});
        if (c.committed) guard.load_committed(true);
        guard.pressed(kStart);
        EXPECT_EQ(guard.script_dialog(c.shows_own), c.dialog) << c.name;
        EXPECT_EQ(guard.page_print(c.shows_own, kStart + c.since_press), c.print) << c.name;
    }
}

TEST(PageGuard, ADeclinedDownloadWithoutAGestureSilencesTheOthersUntilTheNextPress) {
    auto guard = console_guard();
    EXPECT_TRUE(guard.download(true, false));
    EXPECT_FALSE(guard.download(false, false)) << "another site's, by itself";
    EXPECT_TRUE(guard.download(false, true));
    guard.download_declined(true);
    EXPECT_TRUE(guard.download(true, false)) << "the user's own question, turned down";
    guard.download_declined(false);
    EXPECT_FALSE(guard.download(true, false));
    EXPECT_TRUE(guard.download(true, true)) << "the user still gets what they click";
    guard.pressed(kStart);
    EXPECT_TRUE(guard.download(true, false));
    EXPECT_FALSE(PageGuard(kOwn, {.asset = true}).download(true, true)) << "status views never download";
}

TEST(PageGuard, ADownloadIsTheUsersWhenTheLatestNavigationToItsAddressWas) {
    auto guard = console_guard();
    const std::string file = "http://127.0.0.1:9090/file.txt";
    EXPECT_FALSE(guard.made_by_user(file)) << "never asked for";
    guard.navigation(file, 3, false, true);
    EXPECT_TRUE(guard.made_by_user(file));
    guard.navigation(file, std::nullopt, false, true);
    EXPECT_FALSE(guard.made_by_user(file)) << "a frame's later navigation to the same address";
    guard.drag_data({file});
    guard.dropped(kStart);
    guard.navigation(file, guard.gesture(false, file, kStart + 100ms), false, true);
    EXPECT_TRUE(guard.made_by_user(file)) << "a dropped link";
}

TEST(PageGuard, DesktopLogNamesAPagesUrlByItsOriginOnly) {
    EXPECT_EQ(window::origin_text("http://127.0.0.1:8080/a?secret=1"), "http://127.0.0.1:8080");
    EXPECT_EQ(window::origin_text("HTTPS://Example.org:443/x"), "https://example.org");
    EXPECT_EQ(window::origin_text("mailto:someone@example.org"), "null");
    EXPECT_EQ(window::origin_text("not a url"), "null");
}
