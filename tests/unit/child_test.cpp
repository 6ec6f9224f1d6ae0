// Child processes: always reaped, their exit described the way failure pages show it, spawn errors
// classified.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "os/spawn.hpp"
#include "process.hpp"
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

// A server leads a group of its own; dropping it must not leave the rest of the group behind.
TEST(Child, DroppingAGroupLeaderKillsItsWholeGroup) {
    pid_t leader = 0;
    pid_t member = 0;
    {
        os::SpawnOptions options;
        options.program = "/bin/sh";
        options.args = {"-c", "sleep 100 </dev/null >/dev/null 2>&1 & echo $!; wait"};
        options.new_session = true;
        options.pipe_stdout = true;
        auto spawned = os::spawn(options);
        ASSERT_TRUE(spawned);
        spawned->child.lead_group();
        leader = spawned->child.pid();
        std::string line;
        char c;
        while (::read(spawned->stdout_read.get(), &c, 1) == 1 && c != '\n')
            line += c;
        member = std::stoi(line);
        ASSERT_EQ(::kill(member, 0), 0);
    }
    EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
    // Not our child: dead once it is gone or a zombie waiting for init.
    EXPECT_TRUE(testing_support::wait_gone(member));
}

// A child without a pidfd, as on a kernel that gives none.
os::Child without_pidfd(const std::string& script) {
    std::string sh = "/bin/sh", dash_c = "-c", text = script;
    char* argv[] = {sh.data(), dash_c.data(), text.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    return os::Child(pid);
}

// A wait with a deadline ends when the child does, or at the deadline when it outlives it: by its pidfd, and
// without one by looks every interval.
TEST(Child, AWaitUntilADeadlineEndsWithTheChildOrAtTheDeadline) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    for (bool pidfd : {true, false}) {
        if (pidfd && !testing_support::system_has_pidfds()) continue;  // the fallback is all there is here
        auto start = [&](const std::string& script) {
            return pidfd ? run_sh(script).child : without_pidfd(script);
        };
        auto ends = start("sleep 0.2; exit 3");
        EXPECT_EQ(static_cast<bool>(ends.watch_exit()), pidfd);
        auto began = Clock::now();
        // With a pidfd the looks' interval is longer than the test: only the pidfd can end the wait in time.
        auto status = ends.wait_until(began + 10s, pidfd ? 10s : 50ms);
        ASSERT_TRUE(status && *status) << pidfd;
        EXPECT_EQ(WEXITSTATUS(**status), 3);
        EXPECT_LT(Clock::now() - began, 2s) << pidfd;

        auto outlives = start("exec sleep 30");
        began = Clock::now();
        status = outlives.wait_until(began + 300ms, 200ms);
        ASSERT_TRUE(status) << pidfd;
        EXPECT_FALSE(*status) << pidfd;
        EXPECT_GE(Clock::now() - began, 300ms);
        EXPECT_LT(Clock::now() - began, 800ms) << pidfd;
    }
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

std::string read_all(const os::Fd& fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(Spawn, ChosenVariablesStayOutOfTheChildsEnvironmentOrAreSetInIt) {
    ::setenv("QM_TEST_SECRET", "x", 1);
    ::setenv("QM_TEST_KEPT", "y", 1);
    ::setenv("QM_TEST_REPLACED", "old", 1);
    os::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {
        "-c",
        "echo \"${QM_TEST_SECRET:-unset} ${QM_TEST_KEPT:-unset} $QM_TEST_REPLACED $QM_TEST_NEW\"; "
        "env | grep -c '^QM_TEST_REPLACED='"};
    options.pipe_stdout = true;
    options.env_remove = {"QM_TEST_SECRET"};
    options.env_set = {{"QM_TEST_REPLACED", "new"}, {"QM_TEST_NEW", "a=b"}};
    auto spawned = os::spawn(options);
    ASSERT_TRUE(spawned);
    EXPECT_EQ(read_all(spawned->stdout_read), "unset y new a=b\n1\n");
    (void)spawned->child.wait();
    for (const char* name : {"QM_TEST_SECRET", "QM_TEST_KEPT", "QM_TEST_REPLACED"})
        ::unsetenv(name);
}

// What libraries leave behind in the shell (descriptors without close-on-exec, ignored or blocked signals)
// must not reach a child: it sees exactly 0, 1 and 2, and the default for every signal.
TEST(Spawn, TheChildGetsOnlyItsThreeDescriptorsAndDefaultSignals) {
    testing_support::TempDir dir;
    os::Fd leaked(::open("/dev/null", O_RDONLY));  // no O_CLOEXEC, as a library might open it
    ASSERT_TRUE(leaked);
    os::Fd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(log);
    struct sigaction ignore {
    }, old_usr1{}, old_rt{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);
    ASSERT_EQ(::sigaction(SIGRTMIN + 3, &ignore, &old_rt), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

    os::SpawnOptions options;
    options.program = "/bin/sh";
    // ls lists the shell's descriptors while the shell waits for it; then the shell becomes grep, which reads
    // its own signal state (the shell's would show what it blocks while it waits).
    options.args = {"-c", "echo err >&2; ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign):' /proc/self/status"};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.stderr_fd = log.get();
    auto spawned = os::spawn(options);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGRTMIN + 3, &old_rt, nullptr);
    ASSERT_TRUE(spawned) << spawned.error().text;

    EXPECT_EQ(read_all(spawned->stdout_read),
              "0\n1\n2\n"
              "SigBlk:\t0000000000000000\n"
              "SigIgn:\t0000000000000000\n");
    (void)spawned->child.wait();
    EXPECT_EQ(testing_support::read_file(dir / "log"), "err\n");
}

}  // namespace
