// What /proc tells about this process's children: the shutdown's wait for WebKit's helpers and the soak's
// census both read it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "os/proc.hpp"
#include "os/spawn.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

std::optional<os::ProcessStat> child(pid_t pid) {
    for (const auto& found : os::children_of(::getpid()))
        if (found.pid == pid) return found;
    return std::nullopt;
}

// A name with blanks and parentheses, as the kernel shows it between the first '(' and the last ')'.
TEST(Proc, ListsAChildByItsNameUntilItIsReapedAndTellsWhenItHasEnded) {
    testing_support::TempDir dir;
    const auto program = dir.path() / "a (b) c";
    std::filesystem::copy_file("/bin/sleep", program);
    os::SpawnOptions options;
    options.program = program;
    options.args = {"30"};
    auto spawned = os::spawn(options);
    ASSERT_TRUE(spawned) << spawned.error().text;
    const pid_t pid = spawned->child.pid();

    auto running = child(pid);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->name, "a (b) c");
    EXPECT_EQ(running->ppid, ::getpid());
    EXPECT_FALSE(running->ended());
    EXPECT_EQ(os::read_stat(pid)->name, "a (b) c");

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(testing_support::eventually([&] { return child(pid) && child(pid)->ended(); }, 5s));
    (void)spawned->child.wait();
    EXPECT_FALSE(child(pid));
    EXPECT_FALSE(os::read_stat(pid));
}

}  // namespace
