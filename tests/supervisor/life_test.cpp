// The supervisor's table against the real companion where the server misbehaves: what a server says is not
// taken on trust, stops finish before starts, and reports of an older server change nothing.
#include <chrono>
#include <sstream>
#include <thread>

#include "supervisor/signals.hpp"
#include "supervisor_fixture.hpp"
#include "util/utf8.hpp"
#include "window/status_page.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

using Life = SupervisorFixture;

std::uint64_t generation(Supervisor& sup) {
    return sup.snapshot().generation;
}

std::vector<pid_t> logged_pids(const std::string& log, const std::string& marker) {
    std::vector<pid_t> pids;
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        pids.push_back(std::stoi(log.substr(at + marker.size())));
    return pids;
}

TEST_F(Life, ReportsOfAnOlderServerLeaveTheNewOneAlone) {
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    const std::uint64_t old = generation(*sup);
    const pid_t first = child_pid();
    sup->restart();
    ASSERT_TRUE(
        app.run_until([&] { return phase() == Phase::Running && child_pid() != 0 && child_pid() != first; }));
    load_console();
    const pid_t server = child_pid();

    // What the old server's monitor or console page could still say after its probe or its deadline.
    sup->post(life::Failure{old, FailureKind::StartupTimeout, "late"});
    sup->post(life::Probe{old, "127.0.0.1:" + std::to_string(port), Wrong{"late"}});
    sup->post(life::Deadline{old});
    sup->post(life::ChildExit{old, std::nullopt});
    sup->console_failed(old, "late");
    app.run_for(300ms);
    EXPECT_EQ(phase(), Phase::Running);
    EXPECT_EQ(child_pid(), server);
    EXPECT_TRUE(testing_support::process_alive(server));
    EXPECT_TRUE(app.fake("main"));
}

// A report nobody asked for meets a cell the table rules out: a debug build stops there, and a release build
// goes on with the state as it was (a stray stop report used to count a stop off that never was).
TEST_F(Life, AStopReportNobodyAskedForStopsADebugBuildAndChangesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the session has threads of its own
    make();
    EXPECT_DEBUG_DEATH(sup->post(life::Stopped{}), "impossible");
    EXPECT_EQ(state().state, life::State::Idle);
    EXPECT_EQ(state().busy, 0);
    EXPECT_EQ(phase(), Phase::Starting);
}

// The previous server ignores SIGTERM and end of input, so its stop lasts the whole grace period; the new
// one must not meet it on the port.
TEST_F(Life, RetryDuringASlowStopWaitsForTheOldServer) {
    ASSERT_NO_FATAL_FAILURE(run_stubborn_server(1500ms));
    const pid_t old = child_pid();
    sup->post(life::Failure{generation(*sup), FailureKind::ForeignServer, "made up"});
    ASSERT_TRUE(wait_phase(Phase::Failed));
    sup->restart();
    ASSERT_TRUE(app.run_until([&] { return child_pid() != 0; }, 10s));
    EXPECT_FALSE(testing_support::process_alive(old));
    ASSERT_TRUE(app.run_until([&] { return phase() != Phase::Starting; }, 10s));
    EXPECT_EQ(phase(), Phase::Running) << sup->snapshot().status.status;
}

// The grace is a deadline: however late the stop's looks at the server come (a loaded machine; here looks
// more than half the grace apart), a server that ignores SIGTERM and end of input is killed when it is over.
TEST_F(Life, AStubbornServerIsKilledWhenTheGraceIsOver) {
    Timings t = testing_support::short_timings();
    t.stop_grace = 1000ms;
    t.stop_poll = 700ms;
    ASSERT_NO_FATAL_FAILURE(run_stubborn_server(t));
    const pid_t server = child_pid();
    const auto failed_at = life::Inner::Clock::now();
    sup->post(life::Failure{generation(*sup), FailureKind::ForeignServer, "made up"});
    ASSERT_TRUE(app.run_until([&] { return !testing_support::process_alive(server); }, 5s));
    const auto took = life::Inner::Clock::now() - failed_at;
    EXPECT_GE(took, t.stop_grace);
    EXPECT_LT(took, t.stop_grace + 300ms);
}

TEST_F(Life, TwoQuickRetriesLeaveOneServerAndNoGroupBehind) {
    companion_env({{"QUOR_COMPANION_GRANDCHILD", "1"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    sup->restart();
    sup->restart();
    ASSERT_TRUE(app.run_until([&] { return phase() == Phase::Running && child_pid() != 0; }));
    app.run_for(500ms);
    const std::string log = testing_support::read_file(data / "quor-mirel.log");
    auto servers = logged_pids(log, "quor-mirel: starting, pid ");
    auto grandchildren = logged_pids(log, "quor-mirel: grandchild pid=");
    ASSERT_EQ(servers.size(), grandchildren.size()) << log;
    ASSERT_GE(servers.size(), 2u);
    for (std::size_t i = 0; i + 1 < servers.size(); ++i) {
        EXPECT_TRUE(testing_support::wait_gone(servers[i])) << i;
        EXPECT_TRUE(testing_support::wait_gone(grandchildren[i])) << i;
    }
    EXPECT_EQ(servers.back(), child_pid());
    EXPECT_TRUE(testing_support::process_alive(grandchildren.back()));
}

// Each answer takes seconds and every probe would run its whole limit: the last one is cut at the budget.
TEST_F(Life, ATricklingServerFailsAtTheBudgetPlusAtMostOneTick) {
    companion_env({{"QUOR_COMPANION_HEALTH", "trickle"}, {"QUOR_COMPANION_TRICKLE_MS", "60"}});
    Timings t;
    t.startup_budget = 2000ms;
    t.stop_grace = 1000ms;
    make(t);
    start();
    ASSERT_TRUE(app.run_until([&] { return child_pid() != 0; }));
    const life::Inner::Clock::time_point started = state().started;
    ASSERT_TRUE(wait_phase(Phase::Failed, 10s));
    const auto took = life::Inner::Clock::now() - started;
    EXPECT_GE(took, t.startup_budget);
    // One tick, and room for a loaded machine; a whole probe more would be 1800 ms.
    EXPECT_LT(took, t.startup_budget + t.monitor_tick + 700ms);
    auto view = sup->snapshot().status;
    EXPECT_EQ(view.status, "The service did not become ready in time");
    EXPECT_NE(view.detail->find("Timed out waiting for the health check (2s)."), std::string::npos);
}

TEST_F(Life, TheFirstProbeGoesOutAsSoonAsTheAddressIsKnown) {
    Timings t = testing_support::short_timings();
    t.monitor_tick = 10s;
    t.startup_budget = 20s;
    make(t);
    start();
    EXPECT_TRUE(wait_phase(Phase::Running, 5s));
}

// Lines a running server prints later: without an address they say nothing, and with another address they
// are ignored, with a line in desktop.log. The server keeps running past a whole budget and the console stays
// on its first address.
struct LateListening {
    const char* name;
    bool elsewhere;  // the late line names another address
};

void PrintTo(const LateListening& c, std::ostream* out) {
    *out << c.name;
}

class LateLines : public SupervisorFixture, public ::testing::WithParamInterface<LateListening> {};

TEST_P(LateLines, ChangeNothingOnceRunning) {
    const LateListening& c = GetParam();
    const std::optional<std::string> late_addr =
        c.elsewhere
            ? std::optional<std::string>("127.0.0.1:" + std::to_string(testing_support::free_loopback_port()))
            : std::nullopt;
    companion_env({{"QUOR_COMPANION_LATE_LISTENING_MS", "300"}});
    if (late_addr) companion_env({{"QUOR_COMPANION_LATE_ADDR", *late_addr}});
    Timings t = testing_support::short_timings();
    t.startup_budget = 1000ms;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(app.run_until([&] {
        return testing_support::read_file(data / "quor-mirel.log")
                   .find(late_addr ? "listening addr=" + *late_addr : "quor-mirel: listening\n") !=
               std::string::npos;
    }));
    // A healthy answer after the end of the budget: the late line has not cost the server its place.
    ASSERT_TRUE(app.run_until([&] {
        const life::Inner now = state();
        return now.last_healthy > now.deadline;
    }));
    EXPECT_EQ(phase(), Phase::Running) << sup->snapshot().status.status;
    EXPECT_EQ(sup->snapshot().addr, addr);
    const std::string note = testing_support::read_file(data / "desktop.log");
    if (late_addr)
        EXPECT_EQ(note,
                  "运行中的 quor-mirel 报告了新的监听地址 " + *late_addr + "，已忽略，仍使用 " + addr + "\n");
    else
        EXPECT_EQ(note, "");
    // The next console opening goes to the first address too.
    (void)app.fake("main")->destroy();
    sup->open_console();
    ASSERT_TRUE(app.fake("main"));
    EXPECT_EQ(std::get<platform::ExternalUrl>(app.fake("main")->options().content).url,
              "http://" + addr + "/");
}

INSTANTIATE_TEST_SUITE_P(Listening, LateLines,
                         ::testing::Values(LateListening{"WithoutAnAddress", false},
                                           LateListening{"ElsewhereIsOnlyNoted", true}),
                         [](const ::testing::TestParamInfo<LateListening>& param) {
                             return std::string(param.param.name);
                         });

// 0.0.0.0 reaches the local server too, so the record shows whether anything was sent there.
TEST_F(Life, AnAddressThatIsNotLoopbackFailsAsForeignAndIsNeverProbed) {
    testing_support::TempDir record_dir;
    const auto record = record_dir / "record";
    make();
    const std::string announced = "0.0.0.0:" + std::to_string(port);
    companion_env({{"QUOR_COMPANION_ANNOUNCE_ADDR", announced}, {"QUOR_COMPANION_RECORD", record.string()}});
    start();
    ASSERT_TRUE(wait_phase(Phase::Failed));
    auto view = sup->snapshot().status;
    EXPECT_EQ(view.status, "Port taken by another program");
    EXPECT_NE(view.detail->find("quor-mirel announced " + announced +
                                ", which is not a loopback address; the shell sends nothing there"),
              std::string::npos)
        << *view.detail;
    app.run_for(300ms);
    EXPECT_EQ(testing_support::read_file(record), "");
    EXPECT_FALSE(app.fake("main"));
}

TEST_F(Life, BadBytesInTheLogShowAsReplacementCharactersNotAsABlankDetail) {
    companion_env({{"QUOR_COMPANION_NOISE", "stderr-invalid-utf8"}, {"QUOR_COMPANION_HEALTH", "foreign"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Failed));
    auto view = sup->snapshot().status;
    ASSERT_TRUE(view.detail);
    EXPECT_TRUE(util::is_utf8(*view.detail));
    EXPECT_NE(view.detail->find("quor-mirel: bytes \xEF\xBF\xBD\xEF\xBF\xBD are not UTF-8"),
              std::string::npos)
        << *view.detail;
    ASSERT_TRUE(
        app.run_until([&] { return last_splash_script().find("are not UTF-8") != std::string::npos; }));
    EXPECT_EQ(last_splash_script(), window::status_script(sup->snapshot().status, i18n::Lang::English));
}

TEST_F(Life, ALongLineIsSplitBetweenCharacters) {
    companion_env({{"QUOR_COMPANION_NOISE", "long-utf8-line"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    const std::string log = testing_support::read_file(data / "quor-mirel.log");
    std::istringstream lines(log);
    std::size_t pieces = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(util::is_utf8(line)) << line.substr(0, 40);
        EXPECT_LE(line.size(), 64u * 1024);
        if (line.find("\xC3\xA9\xC3\xA9") != std::string::npos) ++pieces;
    }
    EXPECT_EQ(pieces, 4u);  // 200 KiB and a byte, in pieces of at most 64 KiB
}

}  // namespace
