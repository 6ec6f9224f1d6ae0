// The real shell binary on a private desktop: what a user sees of its start, a second launch, a broken data
// directory, a missing session bus and a legacy autostart entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "desktop.hpp"
#include "e2e.hpp"
#include "free_port.hpp"
#include "platform/manifest.hpp"

using namespace testing_support;
using testing_support::e2e::servers;
using testing_support::e2e::with_env;

namespace {

constexpr const char* kTitle = "Quor Mirel";
constexpr auto kWindowWait = 30s;

// The companion serves but never says where, so the shell stays on its starting splash.
EnvChanges starting_forever() {
    return {{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}};
}

// A home whose data folder cannot be made: a file stands where a folder of its path belongs.
ShellProcess::Options data_folder_that_cannot_be_made(const TempDir& home) {
    write_file(home / "blocked", "a file where a folder belongs");
    ShellProcess::Options options = with_env({{"XDG_DATA_HOME", (home / "blocked" / "share").string()}});
    options.home = home.path();
    options.seed_port = false;
    return options;
}

}  // namespace

TEST(Entry, SplashWindowShowsAt520By380) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env(starting_forever()));
    auto splash = desktop.wait_for_window(kTitle, kWindowWait, shell.pid());
    ASSERT_TRUE(splash) << shell.err();
    EXPECT_EQ(desktop.client_size(splash->id), (std::pair{520, 380}));
    EXPECT_TRUE(shell.running());
    EXPECT_TRUE(eventually([&] { return servers(shell).size() == 1; }, 10s));
}

TEST(Entry, SecondLaunchHandsOverAndLeavesOneShell) {
    PrivateDesktop desktop;
    ShellProcess first(desktop, with_env(starting_forever()));
    ASSERT_TRUE(desktop.wait_for_window(kTitle, kWindowWait, first.pid())) << first.err();
    ASSERT_TRUE(eventually([&] { return servers(first).size() == 1; }, 10s));

    ShellProcess::Options again = with_env(starting_forever());
    again.home = first.home();
    const auto started = std::chrono::steady_clock::now();
    ShellProcess second(desktop, again);
    EXPECT_EQ(second.wait_exit(5s), 0) << second.err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    EXPECT_TRUE(first.running());
    EXPECT_TRUE(servers(second).empty());
    EXPECT_EQ(servers(first).size(), 1u);
    int windows = 0;
    for (const auto& w : desktop.windows())
        windows += w.title == kTitle;
    EXPECT_EQ(windows, 1);
}

TEST(Entry, DataDirectoryThatCannotBeCreatedShowsOnlyTheFatalWindow) {
    PrivateDesktop desktop;
    TempDir home;
    const auto options = data_folder_that_cannot_be_made(home);
    ShellProcess shell(desktop, options);

    auto fatal = desktop.wait_for_window(kTitle, kWindowWait, shell.pid());
    ASSERT_TRUE(fatal) << shell.err();
    EXPECT_EQ(desktop.client_size(fatal->id), (std::pair{520, 380}));
    // Had setup gone on, the server would be up by the time the page is.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(servers(shell).empty());
    EXPECT_EQ(read_file(home / "blocked"), "a file where a folder belongs");
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path(), ec)) {
        EXPECT_NE(entry.path().filename(), "desktop.toml");
        EXPECT_NE(entry.path().filename(), "desktop.log");
    }

    // A second launch changes nothing here: there is no session to bring forward.
    {
        ShellProcess second(desktop, options);
        EXPECT_EQ(second.wait_exit(5s), 0) << second.err();
    }
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> ids;
    for (const auto& w : desktop.windows())
        if (w.title == kTitle) ids.push_back(w.id);
    EXPECT_EQ(ids, std::vector<std::string>{fatal->id});
    EXPECT_TRUE(servers(shell).empty());

    // The fatal window is all there is: closing it ends the shell.
    ASSERT_TRUE(desktop.close_window(fatal->id));
    EXPECT_EQ(shell.wait_exit(10s), 0) << shell.err();
}

// The fatal window offers no Retry (there is nothing to start again), so its first button is Quit; a failure
// puts the focus there, and Return ends the shell.
TEST(Entry, TheFatalWindowsFirstButtonIsQuit) {
    PrivateDesktop desktop;
    TempDir home;
    ShellProcess shell(desktop, data_folder_that_cannot_be_made(home));

    auto fatal = desktop.wait_for_window(kTitle, kWindowWait, shell.pid());
    ASSERT_TRUE(fatal) << shell.err();
    ASSERT_TRUE(e2e::wait_for_status_page(desktop, fatal->id));
    ASSERT_TRUE(e2e::press(desktop, fatal->id, {"Return"}));
    EXPECT_EQ(shell.wait_exit(10s), 0) << shell.err();
}

// A data folder the user made read-only stays so, and no server is started to write into it: the log cannot
// be opened there. Root ignores the mode bits, so as root the shell runs without the capabilities that let
// it, as any user's shell would.
TEST(Entry, AReadOnlyDataFolderStaysReadOnlyAndNoServerStarts) {
    PrivateDesktop desktop;
    TempDir home;
    ShellProcess::Options options = with_env({});
    options.home = home.path();
    if (::geteuid() == 0)
        options.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner",
                           "--inh-caps=-all"};
    const std::filesystem::path data_dir = home / "data" / std::string(manifest::kIdentifier);
    std::filesystem::create_directories(data_dir);
    write_file(data_dir / "desktop.toml", "port = " + std::to_string(free_loopback_port()) + "\n");
    ASSERT_EQ(::chmod(data_dir.c_str(), 0555), 0);

    ShellProcess shell(desktop, options);
    auto splash = desktop.wait_for_window(kTitle, kWindowWait, shell.pid());
    ASSERT_TRUE(splash) << shell.err();
    EXPECT_EQ(desktop.client_size(splash->id), (std::pair{520, 380}));
    // A server that could start would be up long before this.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(servers(shell).empty());
    EXPECT_TRUE(shell.running());
    EXPECT_FALSE(std::filesystem::exists(data_dir / "quor-mirel.log"));
    struct stat st {};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    ASSERT_EQ(::chmod(data_dir.c_str(), 0700), 0);
}

// The server starts before the window system is up; a shell that cannot open a display takes it along.
TEST(Entry, WithoutADisplayTheShellSaysSoAndLeavesNoServer) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}));
    EXPECT_EQ(shell.wait_exit(20s), 1) << shell.err();
    EXPECT_NE(shell.err().find("cannot open the display"), std::string::npos) << shell.err();
    EXPECT_TRUE(eventually([&] { return servers(shell).empty(); }, 5s));
}

// Packagers' smoke tests and help2man run the program where there is neither a display nor a session bus.
TEST(Entry, HelpAndVersionAnswerWithoutADisplayOrABusAndStartNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string first_line;
        std::vector<std::string> also;  // further lines the answer holds
    };
    const std::string usage = "Usage: quor-mirel-desktop [--help | --version]";
    const Case cases[] = {
        {"help",
         {"--help"},
         usage,
         {"  QUOR_WEB_PASSWORD               passed to the server and used for the shell's health requests",
          "  $XDG_DATA_HOME/org.quormirel.QuorMirel (default ~/.local/share/org.quormirel.QuorMirel)"}},
        {"short_help", {"-h"}, usage, {"      --version  print the name and version and exit"}},
        {"version", {"--version"}, "quor-mirel-desktop (Quor Mirel) 0.6.0", {}},
        {"after_another_argument", {"notes.txt", "--version"}, "quor-mirel-desktop (Quor Mirel) 0.6.0", {}},
    };
    PrivateDesktop desktop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess::Options options = with_env({{"DISPLAY", std::nullopt},
                                                  {"WAYLAND_DISPLAY", std::nullopt},
                                                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
        options.seed_port = false;
        options.args = c.args;
        ShellProcess shell(desktop, options);
        ASSERT_EQ(shell.wait_exit(10s), 0) << shell.err();
        const std::string out = shell.out();
        EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line) << out;
        for (const auto& line : c.also)
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n in:\n" << out;
        EXPECT_EQ(shell.err(), "");
        // Nothing started: no data folder, so no server log and no server.
        EXPECT_FALSE(std::filesystem::exists(shell.data_dir()));
        EXPECT_TRUE(servers(shell).empty());
    }
}

TEST(Entry, WithoutASessionBusTheShellStartsAndSaysWhy) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                          {"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}));
    ASSERT_TRUE(desktop.wait_for_window(kTitle, kWindowWait, shell.pid())) << shell.err();
    const std::string err = shell.err();
    const std::string line = "无法连接会话总线，单实例检查已关闭：";
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said once";
    EXPECT_TRUE(shell.running());
}

TEST(Entry, LegacyAutostartEntryIsRemovedOnceAndLogged) {
    PrivateDesktop desktop;
    TempDir home;
    const auto entry = home / "config" / "autostart" / "QuorMirel.desktop";
    std::filesystem::create_directories(entry.parent_path());
    write_file(entry, "[Desktop Entry]\nType=Application\nExec=quor-mirel-desktop\n");
    write_file(home / "config" / "autostart" / "Other.desktop", "[Desktop Entry]\nExec=other\n");
    ShellProcess::Options options = with_env(starting_forever());
    options.home = home.path();
    const std::string removed = "已移除旧版“开机自启动”登录项（该功能随托盘下线）\n";
    std::string log;
    {
        ShellProcess shell(desktop, options);
        ASSERT_TRUE(desktop.wait_for_window(kTitle, kWindowWait, shell.pid())) << shell.err();
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_TRUE(std::filesystem::exists(home / "config" / "autostart" / "Other.desktop"));
        log = read_file(shell.data_dir() / "desktop.log");
        ASSERT_GE(log.size(), removed.size());
        EXPECT_EQ(log.substr(log.size() - removed.size()), removed);
    }
    ShellProcess next(desktop, options);
    ASSERT_TRUE(desktop.wait_for_window(kTitle, kWindowWait, next.pid())) << next.err();
    EXPECT_EQ(read_file(next.data_dir() / "desktop.log"), log);
}

TEST(Entry, DmabufRendererIsDisabledUnlessTheUserChose) {
    struct Case {
        const char* name;
        std::optional<std::string> given;
        std::string seen;
    };
    const Case cases[] = {{"unset", std::nullopt, "1"}, {"zero", "0", "0"}, {"empty", "", ""}};
    PrivateDesktop desktop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvChanges env = starting_forever();
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = c.given;
        ShellProcess shell(desktop, with_env(env));
        // The shell's own /proc environ is the one it was started with; its server inherits what it set.
        // Read until the server's own environment shows: right after the spawn it may still be mid-exec.
        std::map<std::string, std::string> server_env;
        ASSERT_TRUE(eventually(
            [&] {
                auto found = servers(shell);
                if (found.empty()) return false;
                server_env = environment_of(found.front());
                return server_env.contains("WEBKIT_DISABLE_DMABUF_RENDERER");
            },
            kWindowWait))
            << shell.err();
        const auto it = server_env.find("WEBKIT_DISABLE_DMABUF_RENDERER");
        ASSERT_NE(it, server_env.end());
        EXPECT_EQ(it->second, c.seen);
    }
}
