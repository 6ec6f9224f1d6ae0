// Launch tokens on X11 (Xvfb + openbox): a second launch's startup id reaches the window it brings forward,
// the shell's own completes its launch and reaches no child, and every opener gets a startup id of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "recording_opener.hpp"
#include "temp_dir.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr int kPlainMailTab = 7;  // the console page's plain mail link

// A text property of a window as xprop prints it ("NAME(UTF8_STRING) = "value""), the value alone.
std::string text_property(const PrivateDesktop& desktop, const std::string& id, const std::string& name) {
    const auto out = desktop.tool({"xprop", "-id", id, name}).out;
    const auto open = out.find('"');
    const auto close = out.rfind('"');
    return open == std::string::npos || close == open ? "" : out.substr(open + 1, close - open - 1);
}

}  // namespace

TEST(E2eLaunch, ASecondLaunchsStartupIdReachesTheConsoleItBringsForward) {
    PrivateDesktop desktop;
    ShellProcess first(desktop);
    const auto main = main_window(desktop, first);
    ASSERT_TRUE(main) << first.err();
    ASSERT_TRUE(desktop.minimise_window(main->id));
    ASSERT_TRUE(eventually([&] { return desktop.active_window() != main->id; }, 5s));

    ShellProcess::Options again;
    again.home = first.home();
    again.env = {{"DESKTOP_STARTUP_ID", "dock-launch-7_TIME0"}};
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(10s), 0) << second.err();
    EXPECT_TRUE(eventually(
        [&] { return text_property(desktop, main->id, "_NET_STARTUP_ID") == "dock-launch-7_TIME0"; }, 5s))
        << text_property(desktop, main->id, "_NET_STARTUP_ID");
    EXPECT_TRUE(eventually([&] { return desktop.active_window() == main->id; }, 5s));
}

TEST(E2eLaunch, TheShellsOwnStartupIdReachesNoChildAndEachOpenerGetsOneOfItsOwn) {
    RecordingOpener opener;
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"DESKTOP_STARTUP_ID", "the-shells-launch_TIME0"},
                                          {"XDG_ACTIVATION_TOKEN", "the-shells-launch_TIME0"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    // The launch is the shell's as a whole: its windows' client leader carries the startup id.
    const auto leader_line = desktop.tool({"xprop", "-id", main->id, "WM_CLIENT_LEADER"}).out;
    const auto hash = leader_line.find("# ");
    ASSERT_NE(hash, std::string::npos) << leader_line;
    const std::string leader = leader_line.substr(hash + 2, leader_line.find('\n', hash) - hash - 2);
    EXPECT_EQ(text_property(desktop, leader, "_NET_STARTUP_ID"), "the-shells-launch_TIME0");
    for (pid_t pid : shell.marked()) {
        if (pid == shell.pid()) continue;
        const auto env = environment_of(pid);
        EXPECT_EQ(env.count("DESKTOP_STARTUP_ID"), 0u) << pid;
        EXPECT_EQ(env.count("XDG_ACTIVATION_TOKEN"), 0u) << pid;
    }

    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kPlainMailTab)));
    ASSERT_TRUE(opener.wait_calls(1, 10s));
    ASSERT_TRUE(press(desktop, main->id, {"Return"}));
    ASSERT_TRUE(opener.wait_calls(2, 10s));
    const auto launches = opener.launches();
    ASSERT_EQ(launches.size(), 2u);
    for (const auto& [activation, startup] : launches) {
        EXPECT_NE(startup.find("_TIME"), std::string::npos) << startup;
        EXPECT_NE(startup, "the-shells-launch_TIME0");
        EXPECT_EQ(activation, startup);
    }
    EXPECT_NE(launches[0].second, launches[1].second);
}
