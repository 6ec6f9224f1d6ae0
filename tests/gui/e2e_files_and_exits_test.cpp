// What holds when the shell's surroundings are not what it expects: a server log that is not a plain file, a
// display that goes away under the shell, a password that the environment lists twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "desktop.hpp"
#include "e2e.hpp"
#include "platform/manifest.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

namespace fs = std::filesystem;

bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string proc_environ(pid_t pid) {
    return read_file(fs::path("/proc") / std::to_string(pid) / "environ");
}

}  // namespace

// A link planted as the log would send the server's output into the file it names and widen or narrow that
// file's mode; a FIFO would hold the shell before its first window.
TEST(E2eFilesAndExits, AServerLogThatIsNoPlainFileIsReplacedByAFreshPrivateOneWithOneLine) {
    PrivateDesktop desktop;
    for (const std::string kind : {"symlink", "fifo"}) {
        SCOPED_TRACE(kind);
        TempDir home, elsewhere;
        const fs::path target = elsewhere / "precious.txt";
        write_file(target, "keep me\n");
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const fs::path data = home / "data" / std::string(manifest::kIdentifier);
        fs::create_directories(data);
        const fs::path log = data / "quor-mirel.log";
        if (kind == "symlink")
            fs::create_symlink(target, log);
        else
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);

        ShellProcess::Options options;
        options.home = home.path();
        ShellProcess shell(desktop, options);
        ASSERT_TRUE(main_window(desktop, shell, 20s)) << shell.err();
        EXPECT_TRUE(is_regular(log));
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(server_log(shell).find("quor-mirel: listening addr="), std::string::npos)
            << server_log(shell);
        EXPECT_EQ(read_file(target), "keep me\n");
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target keeps its mode";
        EXPECT_EQ(desktop_log(shell),
                  log.string() + " 不是普通文件（链接、FIFO 或其他），已换成新的空日志\n");
    }
}

// GDK ends the process itself when the display goes; a server that ignores the end of its input and SIGTERM,
// and the grandchild in its group, would keep the port.
TEST(E2eFilesAndExits, WhenTheDisplayGoesAwayTheServerAndItsGroupEndBeforeTheShell) {
    PrivateDesktop desktop;
    ShellProcess shell(desktop, with_env({{"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"},
                                          {"QUOR_COMPANION_IGNORE_SIGTERM", "1"},
                                          {"QUOR_COMPANION_GRANDCHILD", "1"}}));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    ASSERT_EQ(servers(shell).size(), 1u);
    ASSERT_EQ(shell.marked("sleep").size(), 1u);

    desktop.kill_display();
    EXPECT_TRUE(shell.wait_exit(10s).has_value()) << "the shell outlived its display";
    EXPECT_TRUE(eventually([&] { return servers(shell).empty() && shell.marked("sleep").empty(); }, 3s))
        << servers(shell).size() << " servers, " << shell.marked("sleep").size() << " grandchildren left";
}

TEST(E2eFilesAndExits, EveryCopyOfThePasswordLeavesTheShellsEnvironmentAndTheServerGetsTheFirst) {
    PrivateDesktop desktop;
    ShellProcess::Options options;
    options.raw_env = {"QUOR_WEB_PASSWORD=first-8d2f", "QUOR_WEB_PASSWORD=second-51aa"};
    ShellProcess shell(desktop, options);
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    const std::string own = proc_environ(shell.pid());
    EXPECT_EQ(own.find("first-8d2f"), std::string::npos);
    EXPECT_EQ(own.find("second-51aa"), std::string::npos);
    EXPECT_EQ(own.find("QUOR_WEB_PASSWORD"), std::string::npos);
    const auto server = servers(shell);
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(environment_of(server[0])["QUOR_WEB_PASSWORD"], "first-8d2f");
}

// WebKit's cache is something to throw away: it goes with the user's caches, the login stays with the data,
// and the cache folder an older version kept among the data is removed.
TEST(E2eFilesAndExits, TheWebCacheLivesInTheCacheFolderAndTheOldOneInTheDataFolderIsRemoved) {
    PrivateDesktop desktop;
    TempDir home;
    const fs::path old_cache = home / "data" / manifest::kIdentifier / "webkit" / "cache";
    fs::create_directories(old_cache / "WebKitCache");
    write_file(old_cache / "WebKitCache" / "entry", "an entry of an older version");
    ShellProcess::Options options;
    options.home = home.path();
    ShellProcess shell(desktop, options);
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();

    const fs::path cache = home / "cache" / manifest::kIdentifier;
    EXPECT_TRUE(eventually([&] { return fs::is_directory(cache / "WebKitCache"); }, 10s));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(old_cache));
    EXPECT_TRUE(eventually([&] { return fs::exists(shell.data_dir() / "webkit" / "cookies.sqlite"); }, 10s));
}
