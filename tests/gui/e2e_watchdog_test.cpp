// The renderer watchdog of the shipped shell binary, with its real timings: what it leaves alone, and the
// rebuild of a console window whose page hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

// Tab stops of the console page with no sessions: "Add session", four links, then "Hang this page".
constexpr int kHangTab = 6;

// Longer than the watchdog waits for focus (20 s) plus one cycle (2 s), with room to spare.
constexpr auto kPastFocusTime = 30s;

long long last_beat(const std::filesystem::path& record) {
    const auto beats = heartbeats(record, "main");
    return beats.empty() ? 0 : beats.back()["t"].get<long long>();
}

// A shell on a desktop of its own with its requests recorded, and its console window shown.
class E2eWatchdog : public ::testing::Test {
  protected:
    void SetUp() override {
        shell.emplace(desktop, recorded(record));
        main = main_window(desktop, *shell);
        ASSERT_TRUE(main) << shell->err();
    }

    PrivateDesktop desktop;
    TempDir dir;
    const std::filesystem::path record = dir / "record";
    std::optional<ShellProcess> shell;
    std::optional<PrivateDesktop::Window> main;
};

}  // namespace

TEST_F(E2eWatchdog, AFocusedConsoleWithHealthyHeartbeatsIsProbedForAMinuteAndLeftAlone) {
    ASSERT_TRUE(eventually([&] { return desktop.active_window() == main->id; }, 5s));

    const auto until = std::chrono::steady_clock::now() + 62s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(window_exists(desktop, main->id));
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(desktop.active_window(), main->id);
    // Probes start after 20 s of focus and come every 2 s: about 20 in this minute.
    EXPECT_GE(alive_probes(record).size(), 15u);
    EXPECT_EQ(desktop_log(*shell), "");
    EXPECT_EQ(requests(record, "GET", "/").size(), 1u);
    EXPECT_EQ(windows_of(desktop, shell->pid(), kTitle, kMainSize).size(), 1u);
}

TEST_F(E2eWatchdog, AHungConsolePageIsRebuiltInANewWindowThatBeatsAgainAndRecoveryIsLoggedOnce) {
    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kHangTab)));
    // The page's loop stops its heartbeat: no beat for one and a half of its seconds.
    ASSERT_TRUE(eventually([&] { return last_beat(record) < epoch_ms() - 1500; }, 10s))
        << "the page still beats: the hang button was not pressed";
    const long long hung_at = epoch_ms();

    // 20 s of focus, then the first probe finds the beat overdue.
    const auto rebuilt = wait_for_window(desktop, shell->pid(), kMainSize, 45s, kTitle, main->id);
    ASSERT_TRUE(rebuilt) << desktop_log(*shell);
    EXPECT_FALSE(window_exists(desktop, main->id));
    const std::string log = desktop_log(*shell);
    EXPECT_TRUE(
        std::regex_match(log, std::regex("渲染器无响应：[0-9]+ms 未收到心跳，重建主窗口（连续第 1 次）\n")))
        << log;

    EXPECT_TRUE(eventually([&] { return last_beat(record) > hung_at; }, 15s));
    // The hung page's web process went with its window: one renderer is left, the new window's.
    EXPECT_TRUE(eventually([&] { return shell->marked("WebKitWebProces").size() == 1; }, 10s))
        << shell->marked("WebKitWebProces").size() << " web processes";
    EXPECT_EQ(requests(record, "GET", "/").size(), 2u);

    // After 20 s of focus on the new window, the first healthy probe says so once and resets the count.
    const std::regex recovered("渲染器无响应：[^\n]*\n渲染器心跳恢复（age=[0-9]+ms），看门狗计数清零\n");
    EXPECT_TRUE(eventually([&] { return std::regex_match(desktop_log(*shell), recovered); }, 35s))
        << desktop_log(*shell);
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(std::regex_match(desktop_log(*shell), recovered)) << desktop_log(*shell);
    EXPECT_TRUE(window_exists(desktop, rebuilt->id));
    EXPECT_TRUE(shell->running());
}

TEST_F(E2eWatchdog, AMinimisedConsoleIsNeverProbed) {
    ASSERT_TRUE(desktop.minimise_window(main->id));

    std::this_thread::sleep_for(kPastFocusTime);
    const auto state = desktop.wm_state(main->id);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN"), state.end());
    EXPECT_EQ(alive_probes(record).size(), 0u);
    EXPECT_EQ(desktop_log(*shell), "");
    EXPECT_TRUE(window_exists(desktop, main->id));
}

TEST_F(E2eWatchdog, AConsoleBehindAnotherWindowIsNeverProbed) {
    Process other({"xmessage", "-title", "other", "another program"}, desktop.env());
    const auto other_window = desktop.wait_for_window("other", 10s);
    ASSERT_TRUE(other_window);
    ASSERT_TRUE(desktop.activate_window(other_window->id));
    ASSERT_TRUE(eventually([&] { return desktop.active_window() == other_window->id; }, 5s));

    std::this_thread::sleep_for(kPastFocusTime);
    EXPECT_EQ(desktop.active_window(), other_window->id);
    EXPECT_EQ(alive_probes(record).size(), 0u);
    EXPECT_EQ(desktop_log(*shell), "");
    EXPECT_TRUE(window_exists(desktop, main->id));
}
