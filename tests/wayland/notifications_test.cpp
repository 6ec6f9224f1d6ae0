// A failure while another program has the focus on a real compositor (headless mutter), which refuses the
// status window the focus without a token: the notification's activation brings it forward with the token
// the notification service handed over.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e.hpp"
#include "notification_server.hpp"
#include "temp_dir.hpp"
#include "wayland.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

TEST(WaylandNotifications, ACrashBehindAnotherProgramIsNotifiedAndItsActivationUsesTheServicesToken) {
    WaylandDesktop desktop;
    NotificationServer notifications(desktop.bus_address());
    ASSERT_EQ(notifications.failure(), "");
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && !servers(shell).empty(); }, 20s));
    // The status window has come up, completing nothing: the shell was started without a token.
    ASSERT_TRUE(eventually([&] { return toplevels(shell.err()) >= 1; }, 20s)) << shell.err();
    // Another program's window comes up and mutter gives it the focus, which it acknowledges once mapped.
    TempDir dir;
    Redirect redirect;
    redirect.stderr_path = dir / "other.err";
    Process other({"zenity", "--info", "--text=elsewhere"}, desktop.env(ShellProcess::home_env(dir.path())),
                  redirect);
    ASSERT_TRUE(
        eventually([&] { return occurrences(read_file(dir / "other.err"), "ack_configure") >= 2; }, 20s))
        << read_file(dir / "other.err");

    for (pid_t pid : servers(shell))
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(notifications.wait_notified(1, 10s)) << shell.err();
    const auto id = notifications.notified().front().id;
    ASSERT_TRUE(notifications.activate(id, "service-made-token"));
    EXPECT_TRUE(eventually(
        [&] {
            const auto asked = activations(shell.err());
            return std::count(asked.begin(), asked.end(), "service-made-token") == 1;
        },
        10s))
        << shell.err();
}
