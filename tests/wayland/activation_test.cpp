// Launch tokens on a real compositor (headless mutter): the shell's own token completes its first window and
// reaches no child, a second launch's token raises the running window, and every opener gets a token the
// compositor made for it. What the shell asks of mutter shows in its WAYLAND_DEBUG=client lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "recording_opener.hpp"
#include "temp_dir.hpp"
#include "wayland.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr int kPlainMailTab = 7;  // the console page's plain mail link

bool console_beats(const std::filesystem::path& record) {
    return eventually([&] { return !heartbeats(record, "main").empty(); }, kWindowWait);
}

std::size_t count(const std::vector<std::string>& list, const std::string& value) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), value));
}

EnvChanges launched_with(const std::string& token) {
    return {{"XDG_ACTIVATION_TOKEN", token}, {"DESKTOP_STARTUP_ID", token}};
}

}  // namespace

TEST(WaylandLaunch, TheFirstWindowCompletesTheShellsLaunchAndNoChildInheritsItsToken) {
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, launched_with("launch-token")));
    ASSERT_TRUE(console_beats(record)) << shell.err();

    const auto asked = activations(shell.err());
    ASSERT_FALSE(asked.empty()) << shell.err();
    EXPECT_EQ(asked.front(), "launch-token");
    EXPECT_EQ(count(asked, "launch-token"), 1u) << "a token stands for one launch";
    // The server, WebKit's processes and anything else the shell started.
    const auto children = shell.marked();
    ASSERT_GE(children.size(), 2u);
    for (pid_t pid : children) {
        if (pid == shell.pid()) continue;
        const auto env = environment_of(pid);
        EXPECT_EQ(env.count("XDG_ACTIVATION_TOKEN"), 0u) << pid;
        EXPECT_EQ(env.count("DESKTOP_STARTUP_ID"), 0u) << pid;
    }
}

TEST(WaylandLaunch, ASecondLaunchRaisesTheConsoleWithItsOwnToken) {
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess first(desktop, recorded(record));
    ASSERT_TRUE(console_beats(record)) << first.err();
    // The main window shows once its page has loaded.
    ASSERT_TRUE(eventually([&] { return !activations(first.err()).empty(); }, 10s)) << first.err();

    auto again = recorded(record, launched_with("second-launch-token"));
    again.home = first.home();
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(10s), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return count(activations(first.err()), "second-launch-token") == 1; }, 10s))
        << first.err();
    EXPECT_EQ(servers(first).size(), 1u);
}

TEST(WaylandLaunch, EveryOpenerGetsATokenTheCompositorMadeForIt) {
    RecordingOpener opener;
    WaylandDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, launched_with("launch-token")));
    ASSERT_TRUE(console_beats(record)) << shell.err();
    std::this_thread::sleep_for(500ms);

    std::vector<std::string> keys = tabs_then_return(kPlainMailTab);
    ASSERT_TRUE(desktop.type(keys));
    ASSERT_TRUE(opener.wait_calls(1, 10s)) << shell.err();
    ASSERT_TRUE(desktop.type({"Return"}));
    ASSERT_TRUE(opener.wait_calls(2, 10s)) << shell.err();

    const auto made = tokens_made(shell.err());
    const auto launches = opener.launches();
    ASSERT_EQ(launches.size(), 2u);
    for (const auto& [activation, startup] : launches) {
        EXPECT_NE(activation, "");
        EXPECT_NE(activation, "launch-token");
        EXPECT_EQ(startup, activation);
        EXPECT_EQ(count(made, activation), 1u) << activation << " is not a token mutter made";
    }
    EXPECT_NE(launches[0].first, launches[1].first) << "a token stands for one launch";
}

TEST(WaylandLaunch, OpenLogOnTheFailurePageGetsATokenTheCompositorMadeForIt) {
    RecordingOpener opener;
    WaylandDesktop desktop;
    // A port conflict is a failure of its own: shown at once and never restarted.
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && servers(shell).empty(); }, 20s));
    // The status page has loaded and shows the failure.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(desktop.type(tabs_then_return(1)));  // from the focused Retry to Open log
    ASSERT_TRUE(opener.wait_calls(1, 10s)) << shell.err();
    EXPECT_EQ(opener.calls(), (shell.data_dir() / "quor-mirel.log").string() + "|password=\n");
    const auto launches = opener.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_NE(launches[0].first, "");
    EXPECT_EQ(launches[0].second, launches[0].first);
    EXPECT_EQ(count(tokens_made(shell.err()), launches[0].first), 1u) << launches[0].first;
}
