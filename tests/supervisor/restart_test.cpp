// Exits, automatic restarts with growing delays, Retry, and what a running server may get away with.
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "supervisor/signals.hpp"
#include "supervisor_fixture.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

using Restarts = SupervisorFixture;

// Runs the loop until Exited shows, noting every distinct status line and when each new server started (its
// first line in the log: a server that crashes at once is held for a few milliseconds only).
struct Timeline {
    std::vector<std::string> statuses;
    std::vector<std::chrono::steady_clock::time_point> starts;
};

Timeline run_to_exited(SupervisorFixture& f, testing_support::FakeApp& app, Supervisor& sup,
                       std::chrono::milliseconds timeout) {
    Timeline timeline;
    app.run_until(
        [&] {
            const life::Inner now = testing_support::SupervisorPeer::state(sup);
            if (timeline.statuses.empty() || timeline.statuses.back() != now.status)
                timeline.statuses.push_back(now.status);
            std::error_code ec;
            const std::string log =
                std::filesystem::exists(sup.log_path(), ec) ? testing_support::read_file(sup.log_path()) : "";
            std::size_t started = 0;
            for (auto at = log.find("quor-mirel: starting, pid "); at != std::string::npos;
                 at = log.find("quor-mirel: starting, pid ", at + 1))
                ++started;
            while (timeline.starts.size() < started)
                timeline.starts.push_back(std::chrono::steady_clock::now());
            return now.failure == FailureKind::Exited;
        },
        timeout);
    (void)f;
    return timeline;
}

void expect_schedule(const Timeline& timeline) {
    std::vector<std::string> restarting;
    for (const auto& s : timeline.statuses)
        if (s.starts_with("Crashed; restarting in")) restarting.push_back(s);
    EXPECT_EQ(restarting, (std::vector<std::string>{"Crashed; restarting in 1s", "Crashed; restarting in 2s",
                                                    "Crashed; restarting in 4s", "Crashed; restarting in 8s",
                                                    "Crashed; restarting in 16s"}));
    EXPECT_EQ(timeline.statuses.back(), "Quor Mirel stopped");
}

TEST_F(Restarts, CrashingServerIsRestartedFiveTimesThenStopped) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "0"}});
    make();
    start();
    Timeline timeline = run_to_exited(*this, app, *sup, 20s);
    expect_schedule(timeline);
    EXPECT_EQ(timeline.starts.size(), 6u);
    auto view = sup->snapshot().status;
    EXPECT_NE(view.detail->find("quor-mirel exited: exit status: 3"), std::string::npos);
    EXPECT_NE(view.detail->find("—— end of log ——"), std::string::npos);
    EXPECT_EQ(view.hint, "The quor-mirel process exited unexpectedly; the end of the log is below.");
    EXPECT_EQ(CHILD_PID.load(), 0);
}

TEST_F(Restarts, RealDelaysAreOneTwoFourEightSixteenSeconds) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "0"}});
    Timings t = testing_support::short_timings();
    t.first_restart_delay = Timings{}.first_restart_delay;
    make(t);
    start();
    Timeline timeline = run_to_exited(*this, app, *sup, 60s);
    expect_schedule(timeline);
    ASSERT_EQ(timeline.starts.size(), 6u);
    for (std::size_t i = 1; i < timeline.starts.size(); ++i) {
        auto gap = timeline.starts[i] - timeline.starts[i - 1];
        auto delay = std::chrono::seconds(1 << (i - 1));
        EXPECT_GE(gap, delay) << i;
        EXPECT_LT(gap, delay + 1s) << i;
    }
}

TEST_F(Restarts, RetryDuringAPendingRestartWins) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "300"}});
    Timings t = testing_support::short_timings();
    t.first_restart_delay = 1500ms;
    make(t);
    start();
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.status == "Crashed; restarting in 1s"; }));
    ::unsetenv("QUOR_COMPANION_CRASH_AFTER_MS");
    sup->restart();
    ASSERT_TRUE(wait_phase(Phase::Running));
    pid_t pid = child_pid();
    app.run_for(2s);  // past the pending delay: its start sees a newer generation and does nothing
    EXPECT_EQ(child_pid(), pid);
    EXPECT_EQ(phase(), Phase::Running);
    EXPECT_EQ(state().restarts, 0u);
}

TEST_F(Restarts, ExitAfterARecordedFailureIsNotRestarted) {
    companion_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Failed));
    app.run_for(500ms);
    auto view = sup->snapshot().status;
    EXPECT_EQ(view.status, "Port already in use");
    EXPECT_EQ(state().restarts, 0u);
    EXPECT_FALSE(state().child);
}

TEST_F(Restarts, RetryAgainstAServerIgnoringSigtermKeepsTheLoopResponsive) {
    ASSERT_NO_FATAL_FAILURE(run_stubborn_server(2s));
    pid_t old = child_pid();
    auto begun = std::chrono::steady_clock::now();
    sup->restart();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 100ms);
    ASSERT_TRUE(app.run_until([&] { return child_pid() != 0 && child_pid() != old; }, 10s));
    EXPECT_FALSE(testing_support::process_alive(old));
    EXPECT_TRUE(wait_phase(Phase::Running));
}

// Crashes of a server that ran a while each count as the first: the budget of five is for a server that
// cannot stay up, not for one that crashes now and then over a long day.
TEST_F(Restarts, AServerThatRanLongEnoughCrashesAsOftenAsItLikes) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "500"}});
    Timings t = testing_support::short_timings();
    t.restarts_forgiven_after = 200ms;
    make(t);
    start();
    std::vector<std::string> restarting;
    std::string last;
    ASSERT_TRUE(app.run_until(
        [&] {
            const life::Inner now = state();
            if (now.status != last && now.status.starts_with("Crashed; restarting in"))
                restarting.push_back(now.status);
            last = now.status;
            return restarting.size() >= 7 || now.failure;
        },
        30s));
    EXPECT_FALSE(state().failure);
    EXPECT_EQ(restarting, std::vector<std::string>(7, "Crashed; restarting in 1s"));
}

// A bind failure the running server reports is of another listener: its console stays, the line is noted.
TEST_F(Restarts, ARunningServersBindFailureIsNotedAndChangesNothing) {
    companion_env({{"QUOR_COMPANION_LATE_BIND_FAILED_MS", "300"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    const pid_t pid = child_pid();
    const auto log = data / "desktop.log";
    ASSERT_TRUE(app.run_until([&] { return std::filesystem::exists(log); }, 5s));
    app.run_for(300ms);
    EXPECT_EQ(testing_support::read_file(log),
              "运行中的 quor-mirel 报告了绑定失败（地址 127.0.0.1:9，类型 in-use），已忽略\n");
    EXPECT_EQ(phase(), Phase::Running);
    EXPECT_EQ(child_pid(), pid);
    EXPECT_TRUE(testing_support::process_alive(pid));
    EXPECT_FALSE(sup->snapshot().status.failed);
}

// Retry on a failure page whose server takes its whole grace to go: the page says "starting" at once, and the
// new server is spawned only once the old one is gone.
TEST_F(Restarts, RetryWhileTheFailedServerIsStillBeingStoppedShowsStartingAtOnce) {
    companion_env({{"QUOR_COMPANION_HEALTH", "foreign"},
                   {"QUOR_COMPANION_IGNORE_SIGTERM", "1"},
                   {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}});
    Timings t = testing_support::short_timings();
    t.stop_grace = 2s;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Failed));
    app.run_pending();
    ASSERT_NE(last_splash_script().find("Port taken by another program"), std::string::npos)
        << last_splash_script();
    const life::Inner failing = state();
    ASSERT_EQ(failing.state, life::State::Stopping);
    const pid_t old = STOPPING_PID.load();
    ASSERT_GT(old, 0);

    sup->restart();
    app.run_pending();
    EXPECT_EQ(sup->snapshot().status.status, "Starting Quor Mirel…");
    EXPECT_FALSE(sup->snapshot().status.failed);
    EXPECT_NE(last_splash_script().find(
                  "window.quormirelSetStatus(\"Starting Quor Mirel…\", null, null, false, null"),
              std::string::npos)
        << last_splash_script();
    EXPECT_TRUE(testing_support::process_alive(old));

    ASSERT_TRUE(app.run_until([&] { return child_pid() != 0; }, 5s));
    EXPECT_FALSE(testing_support::process_alive(old));
}

// A server that has been running a while and is briefly unresponsive keeps running; only a whole startup
// budget without a Healthy answer fails it, as a server that stopped answering.
TEST_F(Restarts, RunningServerSurvivesSlowProbesButNotAWholeBudgetOfThem) {
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    pid_t pid = child_pid();
    const auto deadline = state().deadline;
    ASSERT_TRUE(
        app.run_until([&] { return state().last_healthy > deadline; }, 5s));  // past the startup budget
    ::kill(pid, SIGSTOP);
    const auto stopped = life::Inner::Clock::now();
    // Two seconds without an answer, most of a budget.
    ASSERT_TRUE(app.run_until([&] { return life::Inner::Clock::now() - state().last_healthy >= 2s; }, 5s));
    EXPECT_EQ(phase(), Phase::Running);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(app.run_until([&] { return state().last_healthy > stopped; }, 5s));
    EXPECT_EQ(phase(), Phase::Running);
    ::kill(pid, SIGSTOP);
    EXPECT_TRUE(wait_phase(Phase::Failed, 8s));
    ::kill(pid, SIGCONT);
    auto view = sup->snapshot().status;
    // It had been running: not a start that timed out.
    EXPECT_EQ(view.status, "Quor Mirel stopped answering");
    EXPECT_EQ(view.hint,
              "quor-mirel was running but did not answer its health check for 20 seconds and was "
              "stopped; the end of the log is below. Retry to start it again.");
    EXPECT_NE(view.detail->find("Timed out waiting for the health check"), std::string::npos);
}

TEST_F(Restarts, TwentyStartStopCyclesLeakNoDescriptorAndNoChild) {
    auto count_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    auto children = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            n += ppid == ::getpid();
        }
        return n;
    };
    // A shut-down supervisor starts nothing again: each cycle is a supervisor of its own.
    auto cycle = [&] {
        make();
        sup->start();
        ASSERT_TRUE(wait_phase(Phase::Running));
        sup->shut_down();
        ASSERT_TRUE(app.run_until([&] { return running_workers() == 0; }));
        for (auto w : app.windows())
            (void)w->destroy();
    };
    cycle();
    auto fds = count_fds();
    int kids = children();
    for (int i = 0; i < 20; ++i)
        cycle();
    EXPECT_EQ(count_fds(), fds);
    EXPECT_EQ(children(), kids);
    EXPECT_EQ(kids, 0);
}

}  // namespace
