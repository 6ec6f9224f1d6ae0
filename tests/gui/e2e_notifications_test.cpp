// Failures while the user is in another program: the shell on a private desktop tells a notification service
// of the test's own, once per trouble, takes the notification back when the server runs again or the shell
// quits, and its activation brings the status window forward with the token the service handed over.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "notification_server.hpp"
#include "platform/manifest.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr const char* kOtherTitle = "Another program";

// A text property of a window as xprop prints it ("NAME(UTF8_STRING) = "value""), the value alone.
std::string text_property(const PrivateDesktop& desktop, const std::string& id, const std::string& name) {
    const auto out = desktop.tool({"xprop", "-id", id, name}).out;
    const auto open = out.find('"');
    const auto close = out.rfind('"');
    return open == std::string::npos || close == open ? "" : out.substr(open + 1, close - open - 1);
}

// Another program's window, made the active one.
struct OtherProgram {
    explicit OtherProgram(const PrivateDesktop& desktop)
        : process({"xmessage", "-title", kOtherTitle, "elsewhere"}, desktop.env()) {}
    bool take_focus(const PrivateDesktop& desktop) {
        const auto window = desktop.wait_for_window(kOtherTitle, 10s);
        if (!window || !desktop.activate_window(window->id)) return false;
        return eventually([&] { return desktop.active_window() == window->id; }, 5s);
    }
    Process process;
};

void kill_servers(const ShellProcess& shell) {
    for (pid_t pid : servers(shell))
        ::kill(pid, SIGKILL);
}

// A private desktop with the test's notification service on its session bus.
class E2eNotifications : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(notifications.failure(), ""); }

    PrivateDesktop desktop;
    NotificationServer notifications{desktop.bus_address()};
};

}  // namespace

TEST_F(E2eNotifications,
       ACrashWhileAnotherProgramHasTheFocusIsNotifiedOnceAndItsActivationRaisesTheStatusWindow) {
    // The companion never says where it listens, so every start stays on the status window.
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && !servers(shell).empty(); }, 20s));
    OtherProgram other(desktop);
    ASSERT_TRUE(other.take_focus(desktop));

    kill_servers(shell);
    ASSERT_TRUE(notifications.wait_notified(1, 10s)) << shell.err();
    // The restart the countdown ends in, which raises the status window again, tells nothing more.
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 2; }, 10s));
    const auto notified = notifications.notified();
    ASSERT_EQ(notified.size(), 1u);
    const auto& n = notified.front();
    EXPECT_EQ(n.summary, "Crashed; restarting in 1s");
    EXPECT_EQ(n.body, "quor-mirel exited: signal: 9 (SIGKILL)");
    EXPECT_EQ(n.app_name, "Quor Mirel");
    EXPECT_EQ(n.app_icon, "org.quormirel.QuorMirel");
    EXPECT_EQ(n.desktop_entry, "org.quormirel.QuorMirel");
    EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Show"}));
    EXPECT_EQ(n.replaces_id, 0u);

    ASSERT_TRUE(other.take_focus(desktop));
    ASSERT_TRUE(notifications.activate(n.id, "notification-click-5_TIME0"));
    EXPECT_TRUE(eventually(
        [&] { return text_property(desktop, splash->id, "_NET_STARTUP_ID") == "notification-click-5_TIME0"; },
        10s))
        << text_property(desktop, splash->id, "_NET_STARTUP_ID");
    EXPECT_TRUE(eventually([&] { return desktop.active_window() == splash->id; }, 5s));
    EXPECT_EQ(notifications.notified().size(), 1u);
}

TEST_F(E2eNotifications, AFailurePageWhileAwayIsWithdrawnWhenTheShellQuits) {
    // The port conflict comes a little after the start, once the user has gone elsewhere.
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"},
                                          {"QUOR_COMPANION_LATE_BIND_FAILED_MS", "4000"}}));
    ASSERT_TRUE(splash_window(desktop, shell)) << shell.err();
    OtherProgram other(desktop);
    ASSERT_TRUE(other.take_focus(desktop));

    ASSERT_TRUE(notifications.wait_notified(1, 15s)) << shell.err();
    const auto n = notifications.notified().front();
    EXPECT_EQ(n.summary, "Port already in use");
    EXPECT_EQ(
        n.body,
        "The listening port is taken by another process. Close it and retry; if it is another quor-mirel, "
        "quit that first, or change `port` in desktop.toml.");
    EXPECT_EQ(notifications.closed(), std::vector<std::uint32_t>{});

    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(10s), 0) << shell.err();
    EXPECT_EQ(notifications.closed(), std::vector<std::uint32_t>{n.id});
}

TEST_F(E2eNotifications, TheNotificationIsWithdrawnWhenTheServerRunsAgainAndNoneComesWhileTheShellIsActive) {
    ShellProcess shell(desktop);
    const auto first = main_window(desktop, shell);
    ASSERT_TRUE(first) << shell.err();
    OtherProgram other(desktop);
    ASSERT_TRUE(other.take_focus(desktop));

    kill_servers(shell);
    ASSERT_TRUE(notifications.wait_notified(1, 10s)) << shell.err();
    const auto id = notifications.notified().front().id;
    EXPECT_TRUE(notifications.wait_closed(id, 20s)) << "the server runs again";
    const auto again = main_window(desktop, shell);
    ASSERT_TRUE(again) << shell.err();

    // With the console in front, a crash is seen where it happens.
    ASSERT_TRUE(desktop.activate_window(again->id));
    ASSERT_TRUE(eventually([&] { return desktop.active_window() == again->id; }, 5s));
    kill_servers(shell);
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 3; }, 20s));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    EXPECT_EQ(notifications.notified().size(), 1u);
}

// A start that fails at once is the launch's own first screen, not news from elsewhere.
TEST_F(E2eNotifications, AFailureAsTheShellComesUpIsNotNotified) {
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(wait_for_failure_page(desktop, splash->id));
    // Checks that nothing comes: a notification would be asked for right after the page was shown.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(notifications.notified().size(), 0u);
}
