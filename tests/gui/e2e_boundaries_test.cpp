// What the shipped shell gives away, seen the way a user sees it with /proc and ls -l: the environments of
// its children, the descriptors of a server it started, and the modes of the files it keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "e2e.hpp"
#include "free_port.hpp"
#include "platform/manifest.hpp"

using namespace testing_support;
using namespace testing_support::e2e;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "pw-4c1e-s3cret";

std::string proc_file(pid_t pid, const std::string& name) {
    std::error_code ec;
    const fs::path path = fs::path("/proc") / std::to_string(pid) / name;
    return fs::exists(path, ec) ? read_file(path) : std::string();
}

std::string comm_of(pid_t pid) {
    std::string comm = proc_file(pid, "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Descriptor number -> what it points to ("pipe:[123]", "/path", "socket:[456]").
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
        std::error_code link_ec;
        out[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), link_ec).string();
    }
    return out;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(E2eBoundaries, OnlyTheServerHasThePasswordAndARestartedOneGetsOnlyItsThreeDescriptors) {
    PrivateDesktop desktop;
    TempDir dir;
    ShellProcess shell(desktop, recorded(dir / "record", {{"QUOR_WEB_PASSWORD", kPassword}}));
    // The console opens only once the health request, which carries the password, was answered.
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();

    const auto check_children = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(proc_file(shell.pid(), "environ").find(kPassword), std::string::npos) << "the shell itself";
        int web_processes = 0, with_password = 0;
        for (pid_t pid : shell.marked()) {
            if (pid == shell.pid()) continue;
            const std::string comm = comm_of(pid);
            web_processes += comm.starts_with("WebKit");
            if (comm == "quor-mirel") {
                EXPECT_EQ(environment_of(pid)["QUOR_WEB_PASSWORD"], kPassword) << pid;
                ++with_password;
            } else {
                EXPECT_EQ(proc_file(pid, "environ").find(kPassword), std::string::npos) << comm << " " << pid;
            }
        }
        EXPECT_GE(web_processes, 2) << "the web and network processes";
        EXPECT_EQ(with_password, 1);
    };
    check_children("first server");

    // A server started while WebKit runs, whose libraries hold descriptors open without close-on-exec.
    const auto first = servers(shell);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(::kill(first[0], SIGKILL), 0);
    std::vector<pid_t> second;
    ASSERT_TRUE(eventually(
        [&] {
            second = servers(shell);
            return second.size() == 1 && second[0] != first[0];
        },
        20s));
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    check_children("restarted server");

    // 0 and 1 are its pipes, 2 the log; anything above is what the companion opens itself (its signal
    // descriptor, its listening socket, the record file), never a file, device or pipe of the shell's.
    const auto fds = descriptors_of(second[0]);
    ASSERT_GE(fds.size(), 3u);
    EXPECT_TRUE(fds.at(0).starts_with("pipe:")) << fds.at(0);
    EXPECT_TRUE(fds.at(1).starts_with("pipe:")) << fds.at(1);
    EXPECT_EQ(fds.at(2), (shell.data_dir() / "quor-mirel.log").string());
    for (const auto& [fd, target] : fds) {
        if (fd <= 2) continue;
        EXPECT_TRUE(target.starts_with("socket:") || target.starts_with("anon_inode:") ||
                    target == (dir / "record").string())
            << fd << " -> " << target;
    }
}

// Under the usual umask 022, folders would be 0755 and files 0644: readable by every local user.
class E2ePrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        // A legacy autostart entry gets a line written to desktop.log.
        const auto entry = home / "config" / "autostart" / "QuorMirel.desktop";
        fs::create_directories(entry.parent_path());
        write_file(entry, "[Desktop Entry]\nType=Application\nExec=quor-mirel-desktop\n");
    }
    void TearDown() override { ::umask(old_umask_); }

    static void expect_private(const fs::path& data) {
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "webkit"), 0700u);
        for (const char* file : {"desktop.toml", "desktop.log", "quor-mirel.log"})
            EXPECT_EQ(mode_of(data / file), 0600u) << file;
    }

    PrivateDesktop desktop;
    TempDir home;

  private:
    mode_t old_umask_ = 0;
};

TEST_F(E2ePrivateFiles, ANewDataDirectoryIsTheUsersAlone) {
    ShellProcess::Options options = with_env({{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}});
    options.home = home.path();
    options.seed_port = false;  // nothing of the data directory exists before the start
    ShellProcess shell(desktop, options);
    ASSERT_TRUE(splash_window(desktop, shell)) << shell.err();
    const fs::path data = shell.data_dir();
    ASSERT_TRUE(
        eventually([&] { return fs::exists(data / "quor-mirel.log") && fs::exists(data / "webkit"); }, 10s));
    expect_private(data);
    EXPECT_EQ(mode_of(home / "data"), 0700u) << "a missing parent is created private too";
}

TEST_F(E2ePrivateFiles, AnExistingDataDirectoryIsMadePrivateAndKeepsItsContent) {
    const fs::path data = home / "data" / std::string(manifest::kIdentifier);
    fs::create_directories(data / "webkit");
    const std::string prefs = "# mine\nport = " + std::to_string(free_loopback_port()) + "\n";
    write_file(data / "desktop.toml", prefs);
    write_file(data / "desktop.log", "an older line\n");
    write_file(data / "quor-mirel.log", "an older server line\n");
    ASSERT_EQ(mode_of(data), 0755u);
    ASSERT_EQ(mode_of(data / "desktop.log"), 0644u);

    ShellProcess::Options options;
    options.home = home.path();
    ShellProcess shell(desktop, options);
    ASSERT_EQ(shell.data_dir(), data);
    ASSERT_TRUE(main_window(desktop, shell)) << shell.err();
    expect_private(data);
    EXPECT_EQ(read_file(data / "desktop.toml"), prefs);
    EXPECT_TRUE(read_file(data / "desktop.log").starts_with("an older line\n"));
    EXPECT_GT(read_file(data / "desktop.log").size(), std::string("an older line\n").size());
    EXPECT_TRUE(read_file(data / "quor-mirel.log").starts_with("an older server line\nquor-mirel: "));
}
