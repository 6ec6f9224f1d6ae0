// Child processes: always reaped, their exit described the way failure pages show it, spawn errors
// classified.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>

#include "os/spawn.hpp"
#include "temp_dir.hpp"

namespace {

os::Spawned run_sh(const std::string& script, bool pipe_stdout = false) {
    os::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.pipe_stdout = pipe_stdout;
    auto spawned = os::spawn(options);
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().text);
    return std::move(*spawned);
}

TEST(Child, ExitIsDescribedAsTheSystemWordsIt) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct Case {
        const char* script;
        const char* text;
    } cases[] = {{"exit 1", "exit status: 1"},
                 {"exit 0", "exit status: 0"},
                 {"kill -SEGV $$", "signal: 11 (SIGSEGV)"},
                 {"kill -KILL $$", "signal: 9 (SIGKILL)"}};
    for (const auto& c : cases) {
        auto spawned = run_sh(c.script);
        auto status = spawned.child.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(os::describe_status(*status), c.text) << c.script;
    }
    // The core flag of a wait status, as the kernel sets it.
    EXPECT_EQ(os::describe_status(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(Child, ReapedOnceAndTheStatusKept) {
    auto spawned = run_sh("exit 7");
    auto status = spawned.child.wait();
    ASSERT_TRUE(status);
    // Asking again answers the kept status; the pid is never waited for or signalled twice.
    auto again = spawned.child.try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(WEXITSTATUS(**again), 7);
    EXPECT_TRUE(spawned.child.kill(SIGKILL));
}

TEST(Child, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto spawned = run_sh("sleep 100");
        pid = spawned.child.pid();
        auto running = spawned.child.try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(*running);
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, ErrorsCarryTheirErrno) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "plain", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path program;
        int err;
    } cases[] = {{"/nonexistent/program", ENOENT}, {dir / "plain", EACCES}, {dir.path(), EACCES}};
    for (const auto& c : cases) {
        os::SpawnOptions options;
        options.program = c.program;
        auto spawned = os::spawn(options);
        ASSERT_FALSE(spawned) << c.program;
        EXPECT_EQ(spawned.error().err, c.err) << c.program;
        EXPECT_FALSE(spawned.error().text.empty());
    }
}

TEST(Spawn, ChosenVariablesStayOutOfTheChildsEnvironment) {
    ::setenv("QM_TEST_SECRET", "x", 1);
    ::setenv("QM_TEST_KEPT", "y", 1);
    os::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "echo \"${QM_TEST_SECRET:-unset} ${QM_TEST_KEPT:-unset}\""};
    options.pipe_stdout = true;
    options.env_remove = {"QM_TEST_SECRET"};
    auto spawned = os::spawn(options);
    ASSERT_TRUE(spawned);
    char buffer[64] = {};
    auto n = ::read(spawned->stdout_read.get(), buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "unset y\n");
    (void)spawned->child.wait();
}

}  // namespace
