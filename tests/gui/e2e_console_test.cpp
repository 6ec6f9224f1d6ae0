// The console window of the shipped shell binary, driven the way a user drives it: when it shows, the
// heartbeat its page sends, and where the page's links go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "recording_opener.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr std::pair<int, int> kConsoleWindowSize{1200, 800};
constexpr const char* kConsolePageTitle = "Quor Mirel console";

// Tab stops of the console page with no sessions running: "Add session", then the links, then "Hang".
constexpr int kPopupLinkTab = 2;
constexpr int kExternalLinkTab = 3;

std::string clients_of_heartbeats(const std::filesystem::path& record) {
    std::map<std::string, int> count;
    for (const auto& beat : requests(record, "POST", "/api/desktop/alive"))
        ++count[beat.value("client", "")];
    std::string out;
    for (const auto& [client, n] : count)
        out += client + "=" + std::to_string(n) + " ";
    return out;
}

}  // namespace

TEST(E2eConsole, MainWindowShowsOnlyOnceItsPageLoadedAndTheSplashGoes) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record));
    ASSERT_TRUE(splash_window(desktop, shell)) << shell.err();

    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    // The page was fetched and its scripts ran (the first heartbeat) before the window was shown.
    EXPECT_FALSE(requests(record, "GET", "/").empty());
    EXPECT_FALSE(heartbeats(record, "main").empty());
    EXPECT_EQ(main->title, kTitle);
    EXPECT_EQ(desktop.client_size(main->id), kMainSize);
    EXPECT_TRUE(
        eventually([&] { return windows_of(desktop, shell.pid(), kTitle, kSplashSize).empty(); }, 5s));
    EXPECT_TRUE(eventually([&] { return desktop.active_window() == main->id; }, 5s));
}

TEST(E2eConsole, HeartbeatsComeAboutOnceASecondWithThePagesLanguage) {
    TempDir locales;
    if (!compile_locale(locales.path(), "de_DE")) GTEST_SKIP() << "the de_DE locale cannot be compiled here";
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop,
                       recorded(record, {{"LANG", "de_DE.UTF-8"}, {"LOCPATH", locales.path().string()}}));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    ASSERT_TRUE(eventually([&] { return heartbeats(record, "main").size() >= 6; }, 15s))
        << heartbeats(record, "main").size() << " heartbeats";

    const auto beats = heartbeats(record, "main");
    long long longest = 0;
    for (std::size_t i = 1; i < beats.size(); ++i)
        longest = std::max(longest, beats[i]["t"].get<long long>() - beats[i - 1]["t"].get<long long>());
    const double mean = double(beats.back()["t"].get<long long>() - beats.front()["t"].get<long long>()) /
                        double(beats.size() - 1);
    EXPECT_GE(mean, 850);
    EXPECT_LE(mean, 1200);
    EXPECT_LE(longest, 2500);
    for (const auto& beat : beats) {
        EXPECT_EQ(beat.value("lang", ""), "de-DE") << beat.dump();
        EXPECT_EQ(beat.value("query", ""), "client=main&lang=de-DE");
    }
}

TEST(E2eConsole, SameOriginPopupsOpenNumberedConsoleWindowsThatBeatUnderTheirOwnLabels) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    RecordingOpener opener;  // should a key go astray, no real desktop program opens
    ShellProcess shell(desktop, recorded(record));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    std::vector<std::string> seen;
    for (const std::string label : {"quor-mirel-window-0", "quor-mirel-window-1"}) {
        SCOPED_TRACE(label);
        // The main window keeps its focused element while a popup is in front.
        ASSERT_TRUE(
            press(desktop, main->id, seen.empty() ? tabs_then_return(kPopupLinkTab) : tabs_then_return(0)));
        std::optional<PrivateDesktop::Window> popup;
        ASSERT_TRUE(eventually(
            [&] {
                for (auto& w : windows_of(desktop, shell.pid(), kConsolePageTitle, kConsoleWindowSize))
                    if (std::find(seen.begin(), seen.end(), w.id) == seen.end()) popup = w;
                return popup.has_value();
            },
            kWindowWait));
        seen.push_back(popup->id);
        EXPECT_TRUE(eventually([&] { return heartbeats(record, label).size() >= 2; }, 10s))
            << "heartbeats per client: " << clients_of_heartbeats(record);
        for (const auto& beat : heartbeats(record, label))
            EXPECT_EQ(beat.value("query", "").rfind("client=" + label + "&lang=", 0), 0u) << beat.dump();
        if (seen.size() > 1) break;

        // Closing a console window closes only that one; its number is not given out again.
        ASSERT_TRUE(desktop.close_window(popup->id));
        ASSERT_TRUE(eventually([&] { return !window_exists(desktop, popup->id); }, 5s));
        std::this_thread::sleep_for(1500ms);
        const auto beats = heartbeats(record, label).size();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(heartbeats(record, label).size(), beats) << "the closed window still beats";
        EXPECT_TRUE(shell.running());
    }
    EXPECT_EQ(requests(record, "GET", "/").size(), 3u);
    EXPECT_TRUE(window_exists(desktop, main->id));
    EXPECT_EQ(opener.calls(), "");
}

TEST(E2eConsole, WebAndMailLinksReachTheDesktopOpenerWholeAndDataLinksOpenNothing) {
    RecordingOpener opener;
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    // The opener must not see the server's password.
    ShellProcess shell(desktop, recorded(record, {{"QUOR_WEB_PASSWORD", "s3cret"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const auto windows_before = desktop.windows().size();

    // Activating a link leaves the focus on it, so each next link is one Tab further.
    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kExternalLinkTab)));
    ASSERT_TRUE(opener.wait_calls(1, 10s));
    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(1)));
    ASSERT_TRUE(opener.wait_calls(2, 10s));
    const std::string expected =
        "https://example.org/quor?x=1&y=2|password=\n"
        "mailto:team@example.org?subject=Quor%20Mirel|password=\n";
    EXPECT_EQ(opener.calls(), expected);

    const auto gets_before = requests(record, "GET", "/").size();
    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(1)));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(opener.calls(), expected);
    EXPECT_EQ(desktop.windows().size(), windows_before);
    EXPECT_EQ(requests(record, "GET", "/").size(), gets_before);
    EXPECT_EQ(desktop.active_window(), main->id);
}

// The console page's "window.open" button: the page gets the popup's window object, talks to it and closes
// it, while each window beats under its own label.
TEST(E2eConsole, AWindowThePageOpensIsItsOwnAndEachWindowBeatsUnderItsLabel) {
    constexpr int kOpenWindowTab = 10;
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    RecordingOpener opener;
    ShellProcess shell(desktop, recorded(record));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    auto notes = [&] {
        std::vector<std::string> out;
        for (const auto& report : requests(record, "POST", "/api/console/report"))
            if (report.value("query", "").starts_with("open="))
                out.push_back(report.value("query", "").substr(5));
        return out;
    };

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kOpenWindowTab)));
    const auto popup =
        wait_for_window(desktop, shell.pid(), kConsoleWindowSize, kWindowWait, kConsolePageTitle);
    ASSERT_TRUE(popup) << "no console window";
    EXPECT_TRUE(eventually([&] { return heartbeats(record, "quor-mirel-window-0").size() >= 2; }, 10s))
        << "heartbeats per client: " << clients_of_heartbeats(record);
    EXPECT_TRUE(eventually([&] { return notes().size() >= 3; }, 15s)) << testing::PrintToString(notes());
    EXPECT_EQ(notes(), (std::vector<std::string>{"window", "answered", "closed"}));
    EXPECT_TRUE(eventually([&] { return !window_exists(desktop, popup->id); }, 5s))
        << "close() left the window";

    // Both windows ran one page each and beat as themselves: the popup never as "main".
    for (const auto& beat : heartbeats(record, "quor-mirel-window-0"))
        EXPECT_EQ(beat.value("query", "").rfind("client=quor-mirel-window-0&lang=", 0), 0u) << beat.dump();
    const auto main_beats = heartbeats(record, "main").size();
    EXPECT_TRUE(eventually([&] { return heartbeats(record, "main").size() >= main_beats + 2; }, 10s))
        << "the main window stopped beating";
    const auto popup_beats = heartbeats(record, "quor-mirel-window-0").size();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(heartbeats(record, "quor-mirel-window-0").size(), popup_beats)
        << "the closed window still beats";
    EXPECT_EQ(requests(record, "GET", "/").size(), 2u);
    EXPECT_EQ(opener.calls(), "");
    EXPECT_TRUE(window_exists(desktop, main->id));
}
