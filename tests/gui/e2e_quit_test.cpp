// Quitting the shipped shell binary the ways a user does: closing the console window with and without running
// sessions, closing the splash while the server starts, and launching the shell a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr const char* kDialogTitle = "結束 Quor Mirel";

// Any window titled `title` seen while waiting up to `timeout` for the shell to exit; its exit code.
struct Ending {
    std::optional<int> code;
    bool title_seen = false;
};
Ending watch_exit(const PrivateDesktop& desktop, ShellProcess& shell, const std::string& title,
                  std::chrono::milliseconds timeout) {
    Ending ending;
    eventually(
        [&] {
            for (const auto& w : desktop.windows())
                ending.title_seen |= w.title == title;
            ending.code = shell.wait_exit(0ms);
            return ending.code.has_value();
        },
        timeout, 50ms);
    return ending;
}

}  // namespace

TEST(E2eQuit, ClosingTheConsoleWithSessionsAsksInTheServersLanguageUntilConfirmed) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop,
                       with_env({{"QUOR_COMPANION_SESSIONS", "a,b"}, {"QUOR_COMPANION_LANG", "zh-TW"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const pid_t server = servers(shell).at(0);

    // The dialog opens with its cancelling button focused: Escape and Return both keep the shell running.
    for (const char* cancel : {"Escape", "Return"}) {
        SCOPED_TRACE(cancel);
        ASSERT_TRUE(desktop.close_window(main->id));
        const auto dialog = desktop.wait_for_window(kDialogTitle, 10s, shell.pid());
        ASSERT_TRUE(dialog) << shell.err();
        ASSERT_TRUE(press(desktop, dialog->id, {cancel}));
        EXPECT_TRUE(eventually([&] { return !window_exists(desktop, dialog->id); }, 5s));
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(shell.running());
        EXPECT_TRUE(window_exists(desktop, main->id));
        EXPECT_EQ(servers(shell), std::vector<pid_t>{server});
    }

    ASSERT_TRUE(desktop.close_window(main->id));
    const auto dialog = desktop.wait_for_window(kDialogTitle, 10s, shell.pid());
    ASSERT_TRUE(dialog) << shell.err();
    ASSERT_TRUE(press(desktop, dialog->id, {"Tab", "Return"}));  // "結束"
    EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

// The running-state answer comes after the probe's limits: the sessions may be running, so the shell asks
// (in its own language: the server has not said its own) instead of ending them.
TEST(E2eQuit, ClosingTheConsoleWhileTheServerIsTooBusyToAnswerAsks) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_SESSIONS", "build-42"},
                                          {"QUOR_COMPANION_RUNNING_DELAY_MS", "1200"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    const pid_t server = servers(shell).at(0);

    ASSERT_TRUE(desktop.close_window(main->id));
    const auto dialog = desktop.wait_for_window("Quit Quor Mirel", 10s, shell.pid());
    ASSERT_TRUE(dialog) << shell.err();
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(servers(shell), std::vector<pid_t>{server});
    ASSERT_TRUE(press(desktop, dialog->id, {"Tab", "Return"}));  // "Quit"
    EXPECT_EQ(shell.wait_exit(15s), 0) << shell.err();
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

TEST(E2eQuit, ClosingTheConsoleWithoutSessionsExitsWithoutADialog) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();

    ASSERT_TRUE(desktop.close_window(main->id));
    const auto ending = watch_exit(desktop, shell, "Quit Quor Mirel", 15s);
    EXPECT_EQ(ending.code, 0) << shell.err();
    EXPECT_FALSE(ending.title_seen);
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

TEST(E2eQuit, ClosingTheSplashWhileStartingOrAfterAFailureExitsWithoutAskingAndLeavesNoServer) {
    struct Case {
        const char* name;
        EnvChanges env;
        bool server_up;  // whether a server process is there when the splash is closed
    };
    const Case cases[] = {
        {"starting", {{"QUOR_COMPANION_STARTUP_DELAY_MS", "5000"}, {"QUOR_COMPANION_GRANDCHILD", "1"}}, true},
        {"failed", {{"QUOR_COMPANION_HEALTH", "foreign"}}, false},
    };
    PrivateDesktop desktop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvChanges env = c.env;
        env["QUOR_COMPANION_SESSIONS"] = "a";  // would ask, were the console running
        ShellProcess shell(desktop, with_env(env));
        const auto splash = splash_window(desktop, shell);
        ASSERT_TRUE(splash) << shell.err();
        if (c.server_up) {
            ASSERT_TRUE(eventually([&] { return servers(shell).size() == 1; }, 10s));
        } else {
            // The failure stops the server it found.
            ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && servers(shell).empty(); }, 20s));
            ASSERT_TRUE(wait_for_failure_page(desktop, splash->id));
        }

        ASSERT_TRUE(desktop.close_window(splash->id));
        const auto ending = watch_exit(desktop, shell, "Quit Quor Mirel", 10s);
        EXPECT_EQ(ending.code, 0) << shell.err();
        EXPECT_FALSE(ending.title_seen);
        EXPECT_TRUE(eventually([&] { return servers(shell).empty() && shell.marked("sleep").empty(); }, 5s));
        EXPECT_EQ(server_starts(shell), 1u);
    }
}

TEST(E2eQuit, SecondLaunchBringsTheConsoleForwardAndStartsNoSecondServer) {
    PrivateDesktop desktop;
    ShellProcess first(desktop);
    const auto main = main_window(desktop, first);
    ASSERT_TRUE(main) << first.err();
    const auto server = servers(first);
    ASSERT_EQ(server.size(), 1u);
    ASSERT_TRUE(desktop.minimise_window(main->id));
    ASSERT_TRUE(eventually([&] { return desktop.active_window() != main->id; }, 5s));

    ShellProcess::Options again;
    again.home = first.home();
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(10s), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return desktop.active_window() == main->id; }, 5s));
    const auto state = desktop.wm_state(main->id);
    EXPECT_EQ(std::find(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN"), state.end());

    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(servers(first), server);
    EXPECT_TRUE(servers(second).empty());
    EXPECT_EQ(windows_of(desktop, first.pid(), kTitle, kMainSize).size(), 1u);
    EXPECT_EQ(server_starts(first), 1u);
}

// A launch while the shell quits is not taken by the instance on its way out: the later process waits for it
// to end and then comes up on its own, with its console. Meanwhile the quitting shell shows no window.
TEST(E2eQuit, ALaunchDuringAQuitComesUpOnceTheQuittingShellHasGone) {
    PrivateDesktop desktop;
    // The server takes the whole stop grace to go: the quit lasts about five seconds.
    ShellProcess first(desktop, with_env({{"QUOR_COMPANION_IGNORE_SIGTERM", "1"},
                                          {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}}));
    const auto main = main_window(desktop, first);
    ASSERT_TRUE(main) << first.err();
    ASSERT_TRUE(desktop.close_window(main->id));
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, main->id); }, 10s));
    ASSERT_TRUE(first.running());
    ASSERT_EQ(servers(first).size(), 1u);

    ShellProcess::Options again;
    again.home = first.home();
    ShellProcess second(desktop, again);
    bool first_showed_a_window = false;
    std::optional<int> first_code;
    eventually(
        [&] {
            first_showed_a_window |= !windows_of(desktop, first.pid(), kTitle, kSplashSize).empty() ||
                                     !windows_of(desktop, first.pid(), kTitle, kMainSize).empty();
            first_code = first.wait_exit(0ms);
            return first_code.has_value();
        },
        15s, 50ms);
    EXPECT_EQ(first_code, 0) << first.err();
    EXPECT_FALSE(first_showed_a_window);
    EXPECT_TRUE(second.running()) << second.err();

    const auto console = main_window(desktop, second);
    ASSERT_TRUE(console) << second.err();
    EXPECT_TRUE(second.running());
    EXPECT_EQ(servers(second).size(), 1u);
}
