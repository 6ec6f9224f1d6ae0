// The shipped shell binary supervising the real companion on a private desktop: restarts of a crashing
// server, the status page's buttons worked with the keyboard, and termination signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "recording_opener.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

TEST(E2eSupervision, CrashingServerIsRestartedAfter1_2_4_8_16SecondsThenStopsOnTheFailurePage) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "0"}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();

    // The moment each start's line reaches the server log.
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> starts;
    const auto deadline = Clock::now() + 60s;
    while (starts.size() < 6 && Clock::now() < deadline) {
        const std::size_t seen = server_starts(shell);
        while (starts.size() < seen)
            starts.push_back(Clock::now());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(starts.size(), 6u) << server_log(shell);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const auto expected = std::chrono::milliseconds(1000 << (i - 1));
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[i - 1]);
        SCOPED_TRACE("restart " + std::to_string(i));
        // The first server starts before the desktop shows anything, so the test sees its start late: that
        // gap is known only as an upper bound.
        if (i > 1) {
            EXPECT_GE(gap, expected - 300ms);
        }
        EXPECT_LE(gap, expected + 2000ms);
    }

    // The sixth exit is final: nothing starts again, the splash stays with the failure.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(server_starts(shell), 6u);
    EXPECT_TRUE(servers(shell).empty());
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(occurrences(server_log(shell), "crashing before binding"), 6u) << server_log(shell);

    // Only a failure page offers Retry, and it has the focus: pressing it starts over.
    ASSERT_TRUE(wait_for_failure_page(desktop, splash->id));
    ASSERT_TRUE(press(desktop, splash->id, {"Return"}));
    EXPECT_TRUE(eventually([&] { return server_starts(shell) >= 7; }, 10s)) << server_log(shell);
}

// While the server starts, the console's view waits with its web process beside the splash's; a start
// that fails leaves only the splash's.
TEST(E2eSupervision, TheConsolesViewWaitsWhileTheServerStartsAndAFailedStartLeavesNoneOfIt) {
    PrivateDesktop desktop;
    auto web_processes = [](const ShellProcess& shell) { return shell.marked("WebKitWebProces").size(); };
    {
        ShellProcess starting(desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
        ASSERT_TRUE(splash_window(desktop, starting)) << starting.err();
        EXPECT_TRUE(eventually([&] { return web_processes(starting) == 2; }, 10s)) << web_processes(starting);
        EXPECT_FALSE(main_window(desktop, starting, 1s));
    }
    ShellProcess failing(desktop, with_env({{"QUOR_COMPANION_HEALTH", "foreign"}}));
    const auto splash = splash_window(desktop, failing);
    ASSERT_TRUE(splash) << failing.err();
    ASSERT_TRUE(eventually([&] { return servers(failing).empty(); }, 10s));
    EXPECT_TRUE(eventually([&] { return web_processes(failing) == 1; }, 10s)) << web_processes(failing);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(web_processes(failing), 1u);
    EXPECT_TRUE(window_exists(desktop, splash->id));
}

TEST(E2eSupervision, AServerThatDiesUnderTheConsoleIsRestartedAndTheConsoleComesBack) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "5000"}}));
    const auto first = main_window(desktop, shell);
    ASSERT_TRUE(first) << shell.err();
    ASSERT_EQ(server_starts(shell), 1u);

    // While the server is away the splash says so and the console is out of sight.
    EXPECT_TRUE(eventually(
        [&] {
            return !windows_of(desktop, shell.pid(), kTitle, kSplashSize).empty() &&
                   windows_of(desktop, shell.pid(), kTitle, kMainSize).empty();
        },
        15s));
    const auto again = wait_for_window(desktop, shell.pid(), kMainSize, kWindowWait, kTitle, first->id);
    ASSERT_TRUE(again) << server_log(shell);
    EXPECT_EQ(server_starts(shell), 2u);
    EXPECT_FALSE(window_exists(desktop, first->id));
    EXPECT_TRUE(
        eventually([&] { return windows_of(desktop, shell.pid(), kTitle, kSplashSize).empty(); }, 5s));
}

// The fourth crash of a server that crashes 3 s into each run waits 8 s: a second launch in that time brings
// the countdown forward, never the dead server's hidden console.
TEST(E2eSupervision, ASecondLaunchDuringARestartCountdownShowsTheCountdown) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "3000"}}));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 4 && servers(shell).empty(); }, 40s, 50ms))
        << server_log(shell);
    const auto splash = splash_window(desktop, shell, 2s);
    ASSERT_TRUE(splash);

    ShellProcess::Options again;
    again.home = shell.home();
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(5s), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return desktop.active_window() == splash->id; }, 2s));
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until && server_starts(shell) == 4) {
        ASSERT_TRUE(windows_of(desktop, shell.pid(), kTitle, kMainSize).empty());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server_starts(shell), 4u) << "the countdown ended before the second launch was seen";
}

namespace {

// What each button of a failure page does, reached from the keyboard in its place in the tab order.
// Without an opener on PATH (none there, or one that cannot be run) Open log says why, on the page and in
// desktop.log.
enum class Outcome { StartsOver, OpensTheLog, NoOpener, OpenerNotExecutable, Quits };
struct ButtonCase {
    const char* name;
    int tabs;  // from Retry, which a failure focuses, to Open log and Quit
    Outcome outcome;
};
void PrintTo(const ButtonCase& c, std::ostream* out) {
    *out << c.name;
}

class FailurePageButtons : public ::testing::TestWithParam<ButtonCase> {};

}  // namespace

TEST_P(FailurePageButtons, WorkFromTheKeyboardInTheirOrder) {
    const ButtonCase& c = GetParam();
    PrivateDesktop desktop;
    RecordingOpener opener;
    TempDir bare_path;
    EnvChanges env = {{"QUOR_COMPANION_BIND_FAIL", "in-use"}};
    if (c.outcome == Outcome::NoOpener || c.outcome == Outcome::OpenerNotExecutable)
        env["PATH"] = bare_path.path().string();
    if (c.outcome == Outcome::OpenerNotExecutable) write_file(bare_path / "xdg-open", "#!/bin/sh\n");
    // A port conflict is a failure of its own: shown at once and never restarted.
    ShellProcess shell(desktop, with_env(env));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && servers(shell).empty(); }, 20s));
    ASSERT_TRUE(wait_for_failure_page(desktop, splash->id));

    ASSERT_TRUE(press(desktop, splash->id, tabs_then_return(c.tabs)));
    switch (c.outcome) {
        case Outcome::StartsOver:
            EXPECT_TRUE(eventually([&] { return server_starts(shell) == 2; }, 10s)) << server_log(shell);
            EXPECT_TRUE(shell.running());
            break;
        case Outcome::OpensTheLog:
            ASSERT_TRUE(opener.wait_calls(1, 10s));
            EXPECT_EQ(opener.calls(), (shell.data_dir() / "quor-mirel.log").string() + "|password=\n");
            EXPECT_TRUE(shell.running());
            EXPECT_EQ(server_starts(shell), 1u);
            break;
        case Outcome::NoOpener:
        case Outcome::OpenerNotExecutable: {
            const std::string line =
                "无法用 xdg-open 打开日志 " + (shell.data_dir() / "quor-mirel.log").string() + "：" +
                (c.outcome == Outcome::NoOpener ? "No such file or directory (os error 2)"
                                                : "Permission denied (os error 13)") +
                "\n";
            EXPECT_TRUE(eventually([&] { return desktop_log(shell).find(line) != std::string::npos; }, 10s))
                << desktop_log(shell);
            EXPECT_TRUE(shell.running());
            EXPECT_EQ(server_starts(shell), 1u);
            break;
        }
        case Outcome::Quits:
            EXPECT_EQ(shell.wait_exit(10s), 0) << shell.err();
            EXPECT_EQ(opener.calls(), "");
            EXPECT_EQ(server_starts(shell), 1u);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(E2eSupervision, FailurePageButtons,
                         ::testing::Values(ButtonCase{"retry", 0, Outcome::StartsOver},
                                           ButtonCase{"open_log", 1, Outcome::OpensTheLog},
                                           ButtonCase{"open_log_without_opener", 1, Outcome::NoOpener},
                                           ButtonCase{"open_log_opener_not_executable", 1,
                                                      Outcome::OpenerNotExecutable},
                                           ButtonCase{"quit", 2, Outcome::Quits}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(E2eSupervision, QuitOnTheStartingSplashStopsTheServerAndItsGroupAndExits0) {
    PrivateDesktop desktop;
    // Serving but never saying where: the splash stays on "starting", where Quit is the only button.
    ShellProcess shell(
        desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}, {"QUOR_COMPANION_GRANDCHILD", "1"}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(
        eventually([&] { return servers(shell).size() == 1 && shell.marked("sleep").size() == 1; }, 20s));

    ASSERT_TRUE(wait_for_status_page(desktop, splash->id));
    ASSERT_TRUE(press(desktop, splash->id, {"Tab", "Return"}));
    EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
    EXPECT_TRUE(eventually([&] { return servers(shell).empty() && shell.marked("sleep").empty(); }, 5s));
}

TEST(E2eSupervision, TerminationSignalsLeaveNoServerAndNoGrandchildAndExit0) {
    PrivateDesktop desktop;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_GRANDCHILD", "1"}}));
        ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
        ASSERT_EQ(servers(shell).size(), 1u);
        ASSERT_TRUE(eventually([&] { return shell.marked("sleep").size() == 1; }, 5s));

        shell.signal(sig);
        EXPECT_EQ(shell.wait_exit(5s), 0) << shell.err();
        // The server ends on its closed input; what is left in its group goes with the stop's last kill.
        EXPECT_TRUE(eventually([&] { return servers(shell).empty() && shell.marked("sleep").empty(); }, 2s));
    }
}

// A logout stops the server as a quit does, with a short grace: end of input first, and the windows' state is
// saved on the way out.
TEST(E2eSupervision, ATerminationSignalEndsTheServersInputAndSavesTheWindowState) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop);
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    const auto state = shell.data_dir() / "window-state.json";
    std::filesystem::remove(state);
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(5s), 0) << shell.err();
    EXPECT_NE(server_log(shell).find("standard input closed, exiting"), std::string::npos)
        << server_log(shell);
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_TRUE(servers(shell).empty());
}

// Nothing runs in a shell killed outright; its server still ends, through its closed input.
TEST(E2eSupervision, AKilledShellsServerEndsThroughEndOfInput) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop);
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    shell.signal(SIGKILL);
    (void)shell.wait_exit(5s);
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 2s));
    EXPECT_NE(server_log(shell).find("standard input closed, exiting"), std::string::npos)
        << server_log(shell);
}

// A server that ignores both end of input and SIGTERM is killed once the short grace has passed; a second
// signal does not wait for it.
TEST(E2eSupervision, AServerThatIgnoresTheStopIsKilledAfterTwoSecondsOrAtASecondSignal) {
    PrivateDesktop desktop;
    const auto stubborn =
        with_env({{"QUOR_COMPANION_IGNORE_SIGTERM", "1"}, {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}});
    using Clock = std::chrono::steady_clock;
    {
        ShellProcess shell(desktop, stubborn);
        ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
        const auto sent = Clock::now();
        shell.signal(SIGTERM);
        EXPECT_EQ(shell.wait_exit(6s), 0) << shell.err();
        const auto took = Clock::now() - sent;
        EXPECT_GE(took, 1800ms);
        EXPECT_LT(took, 4s);
        EXPECT_NE(server_log(shell).find("standard input closed, staying up as asked"), std::string::npos)
            << server_log(shell);
        EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 1s));
    }
    {
        ShellProcess shell(desktop, stubborn);
        ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
        shell.signal(SIGHUP);
        ASSERT_TRUE(eventually(
            [&] {
                return server_log(shell).find("standard input closed, staying up as asked") !=
                       std::string::npos;
            },
            2s))
            << server_log(shell);
        const auto second = Clock::now();
        shell.signal(SIGINT);
        EXPECT_EQ(shell.wait_exit(6s), 0) << shell.err();
        // Well before the grace the first signal started would end; a loaded machine takes a little over 1 s.
        EXPECT_LT(Clock::now() - second, 1500ms);
        EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 1s));
    }
}

// A failed server that ignores SIGTERM and end of input is still being stopped when the shell is told to go:
// the server goes with the shell at once, not after the stop's grace period, and never outlives it.
TEST(E2eSupervision, ASignalDuringAStopKillsTheServerBeingStopped) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_HEALTH", "foreign"},
                                          {"QUOR_COMPANION_IGNORE_SIGTERM", "1"},
                                          {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}}));
    ASSERT_TRUE(splash_window(desktop, shell)) << shell.err();
    // The stop has begun once the server notes its closed input.
    ASSERT_TRUE(eventually(
        [&] {
            return server_log(shell).find("standard input closed, staying up as asked") != std::string::npos;
        },
        20s))
        << server_log(shell);
    ASSERT_EQ(servers(shell).size(), 1u);
    shell.signal(SIGTERM);
    // The server goes at once; the shell then ends as on a quit (its web helpers may take a moment).
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 1s));
    EXPECT_EQ(shell.wait_exit(5s), 0) << shell.err();
}
