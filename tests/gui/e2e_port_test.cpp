// The server's port is the only place the console talks to, and only while its server holds it: once the
// server is gone, another program may take the port, and it must hear nothing from the console.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "e2e.hpp"
#include "free_port.hpp"
#include "tcp_fixture.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

constexpr int kPopupLinkTab = 2;

// A program that passes for the companion: whoever sends it the health request gets a console opened there.
const std::string kLookalike =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 31\r\nConnection: close\r\n\r\n"
    "{\"name\":\"quor-mirel\",\"files\":3}";

}  // namespace

TEST(E2ePort, WhileACrashedServerWaitsForItsRestartNoConsolePageSendsAnythingToItsPort) {
    PrivateDesktop desktop;
    TempDir home, dir;
    const auto record = dir / "record";
    const std::uint16_t port = free_loopback_port();
    auto options = recorded(record, {{"QUOR_COMPANION_CRASH_AFTER_MS", "9000"}});
    options.home = home.path();
    std::filesystem::create_directories(home / "data" / "org.quormirel.QuorMirel");
    write_file(home / "data" / "org.quormirel.QuorMirel" / "desktop.toml",
               "port = " + std::to_string(port) + "\n");
    ShellProcess shell(desktop, options);
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(press(desktop, main->id, tabs_then_return(kPopupLinkTab)));
    ASSERT_TRUE(eventually([&] { return !heartbeats(record, "quor-mirel-window-0").empty(); }, 10s))
        << "no console popup";
    const auto first = servers(shell);
    ASSERT_EQ(first.size(), 1u);

    // Another program takes the port as soon as the server has gone, for longer than the restart delay (the
    // restarted server then finds the port taken).
    ASSERT_TRUE(wait_gone(first[0], 15s));
    std::this_thread::sleep_for(200ms);
    TcpFixture taker(TcpFixture::answer(kLookalike), port);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(taker.connections(), 0) << taker.last_request();
    EXPECT_TRUE(splash_window(desktop, shell, 1s));
    for (const auto& window : desktop.windows()) {
        if (window.pid != shell.pid()) continue;
        EXPECT_EQ(desktop.client_size(window.id), kSplashSize) << "a console window stayed: " << window.title;
    }
    EXPECT_TRUE(shell.running());
}

TEST(E2ePort, AServerThatAnnouncesAnotherPortFailsAndNothingIsSentThere) {
    TcpFixture elsewhere(TcpFixture::answer(kLookalike));
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_ANNOUNCE_ADDR", elsewhere.addr()}}));
    const auto splash = splash_window(desktop, shell);
    ASSERT_TRUE(splash) << shell.err();
    ASSERT_TRUE(wait_for_status_page(desktop, splash->id));
    // The failure stops the server; only a failure page offers Retry, and it has the focus.
    ASSERT_TRUE(eventually([&] { return server_starts(shell) == 1 && servers(shell).empty(); }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(elsewhere.connections(), 0) << elsewhere.last_request();
    EXPECT_TRUE(windows_of(desktop, shell.pid(), kTitle, kMainSize).empty());
    EXPECT_TRUE(requests(record, "GET", "/api/health").empty())
        << "the server's own port is not probed either";
    ASSERT_TRUE(press(desktop, splash->id, {"Return"}));
    EXPECT_TRUE(eventually([&] { return server_starts(shell) == 2; }, 10s)) << server_log(shell);
}

TEST(E2ePort, QuittingClosesTheConsoleWindowsBeforeTheServerStops) {
    PrivateDesktop desktop;
    TempDir dir;
    const auto record = dir / "record";
    // A server that outlives the end of its input and SIGTERM is stopped only after the grace period: its
    // port still answers all that time.
    ShellProcess shell(desktop, recorded(record, {{"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"},
                                                  {"QUOR_COMPANION_IGNORE_SIGTERM", "1"}}));
    const auto main = main_window(desktop, shell);
    ASSERT_TRUE(main) << shell.err();
    ASSERT_TRUE(eventually([&] { return !heartbeats(record, "main").empty(); }, 10s));
    ASSERT_TRUE(press(desktop, main->id, {"ctrl+q"}));
    ASSERT_TRUE(eventually([&] { return !window_exists(desktop, main->id); }, 3s))
        << "the console stayed while its server was being stopped";
    const long long closed_at = epoch_ms();
    ASSERT_TRUE(shell.wait_exit(15s).has_value());
    for (const auto& beat : heartbeats(record, "main"))
        EXPECT_LE(beat["t"].get<long long>(), closed_at + 100) << "a heartbeat after the window closed";
}
