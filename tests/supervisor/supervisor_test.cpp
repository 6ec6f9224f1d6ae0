// The supervisor against the real companion server in its fault modes: real processes, pipes and sockets.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "supervisor/signals.hpp"
#include "supervisor_fixture.hpp"
#include "util/fill.hpp"
#include "window/app_screens.hpp"
#include "without_dac.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

using Healthy = SupervisorFixture;

TEST_F(Healthy, StartReachesRunningAndOpensTheConsoleHidden) {
    make();
    start();
    ASSERT_NE(app.fake("splash"), nullptr);
    EXPECT_NE(last_splash_script().find("Starting Quor Mirel…"), std::string::npos);
    // The console's view gets ready while the server starts.
    EXPECT_EQ(app.prepared(), "main");
    ASSERT_TRUE(wait_phase(Phase::Running));
    {
        const life::Inner now = state();
        EXPECT_EQ(now.addr, "127.0.0.1:" + std::to_string(port));
        EXPECT_GT(now.assets.value_or(0), 0u);
        EXPECT_EQ(now.status, "Running · 127.0.0.1:" + std::to_string(port));
    }
    EXPECT_EQ(CHILD_PID.load(), child_pid());
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    auto main = app.fake("main");
    EXPECT_FALSE(main->options().visible);
    EXPECT_EQ(std::get<platform::ExternalUrl>(main->options().content).url,
              "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(main->took_prepared_view());
    EXPECT_FALSE(app.prepared());
    EXPECT_NE(last_splash_script().find("Running · 127.0.0.1:"), std::string::npos);

    // The page has loaded: the console shows and the splash goes.
    main->page_load(platform::PageLoad::Finished);
    EXPECT_TRUE(state().main_loaded);
    EXPECT_EQ(app.fake("splash"), nullptr);
    auto calls = main->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "show"), calls.end());
}

TEST_F(Healthy, StopClosesStdinAndTheServerIsReaped) {
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    pid_t pid = child_pid();
    auto begun = std::chrono::steady_clock::now();
    sup->shut_down();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    EXPECT_FALSE(testing_support::process_alive(pid));
    EXPECT_EQ(CHILD_PID.load(), 0);
    // The console no longer runs: the close guard and the quit flow must not wait for it.
    EXPECT_EQ(phase(), Phase::Starting);
    EXPECT_TRUE(sup->snapshot().quitting);
}

// The server starts before the window system is up. Windows that join later show what the start has come
// to: still starting, running (the console opens, held to what is left of the budget), or failed.
struct LateCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool found;     // the server executable exists
    Phase reached;  // before the windows join
    const char* splash_part;
    bool console;  // the main window opens, on the prepared view
};

void PrintTo(const LateCase& c, std::ostream* out) {
    *out << c.name;
}

class LateWindows : public SupervisorFixture, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateWindows, ShowWhatTheStartHasComeTo) {
    const LateCase& c = GetParam();
    companion_env(c.env);
    Timings timings = testing_support::short_timings();
    timings.startup_budget = 2500ms;
    auto exe = c.found ? util::Result<std::filesystem::path>(std::filesystem::path(QM_BIN_DIR) / "quor-mirel")
                       : util::fail(std::string("quor-mirel executable not found. Tried:\n  - /nowhere"));
    make_session(timings, exe);
    start();
    ASSERT_TRUE(app.run_until([&] { return phase() == c.reached; }));
    // Still starting: the server has been spawned and says nothing.
    if (c.reached == Phase::Starting) {
        ASSERT_TRUE(app.run_until([&] { return child_pid() != 0; }));
    }
    EXPECT_TRUE(app.created().empty());

    session->show(app);
    app.run_pending();
    ASSERT_NE(app.fake("splash"), nullptr);
    EXPECT_NE(last_splash_script().find(c.splash_part), std::string::npos) << last_splash_script();
    if (!c.console) {
        EXPECT_EQ(app.fake("main"), nullptr);
        EXPECT_EQ(app.prepared(),
                  c.reached == Phase::Failed ? std::nullopt : std::optional<std::string>("main"));
        return;
    }
    auto main = app.fake("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->options().visible);
    EXPECT_TRUE(main->took_prepared_view());
    // A page that never loads fails at the end of the startup budget, as it would have without the wait.
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.failed; }, 5s));
    EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
}

INSTANTIATE_TEST_SUITE_P(
    Start, LateWindows,
    ::testing::Values(LateCase{"Starting",
                               {{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}},
                               true,
                               Phase::Starting,
                               "Starting Quor Mirel…",
                               false},
                      LateCase{"Running", {}, true, Phase::Running, "Running · 127.0.0.1:", true},
                      LateCase{"Failed", {}, false, Phase::Failed, "Installation looks incomplete", false}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

// Each way a server can fail ends on its own page: title, hint, the log tail and the log path.
struct FailureCase {
    const char* name;
    std::map<std::string, std::string> env;
    FailureKind kind;
    const char* detail_part;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class Failures : public SupervisorFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndOnTheClassifiedPage) {
    const FailureCase& c = GetParam();
    companion_env(c.env);
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Failed));
    ASSERT_TRUE(app.run_until([&] { return running_workers() <= 1; }, 10s));
    StatusView view = sup->snapshot().status;
    auto text = FailureText::of(c.kind, i18n::Lang::English);
    EXPECT_EQ(view.status, text.title);
    EXPECT_EQ(view.hint, std::string(text.hint));
    EXPECT_EQ(view.log_path, (data.path() / "quor-mirel.log").string());
    EXPECT_TRUE(view.failed);
    ASSERT_TRUE(view.detail);
    EXPECT_NE(view.detail->find(util::fill(c.detail_part, port)), std::string::npos) << *view.detail;
    EXPECT_NE(view.detail->find("—— end of log ——"), std::string::npos);
    EXPECT_NE(last_splash_script().find(std::string(text.title)), std::string::npos);
    // Nothing of the console it was starting for is left.
    EXPECT_FALSE(app.prepared());
    EXPECT_EQ(app.fake("main"), nullptr);
    // The failed generation's server is gone.
    ASSERT_TRUE(app.run_until([&] { return child_pid() == 0; }, 10s));
    EXPECT_EQ(CHILD_PID.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Companion, Failures,
    ::testing::Values(
        FailureCase{
            "PortInUse",
            {{"QUOR_COMPANION_BIND_FAIL", "in-use"}},
            FailureKind::PortInUse,
            "Cannot listen on 127.0.0.1:{} (in-use). Free the port, or change `port` in desktop.toml"},
        FailureCase{"PortPermission",
                    {{"QUOR_COMPANION_BIND_FAIL", "permission-denied"}},
                    FailureKind::PortPermission,
                    "(permission-denied)"},
        FailureCase{"Foreign",
                    {{"QUOR_COMPANION_HEALTH", "foreign"}},
                    FailureKind::ForeignServer,
                    "The port is held by another program (health response is not quor-mirel)"},
        FailureCase{"SpacedName",
                    {{"QUOR_COMPANION_HEALTH", "spaced"}},
                    FailureKind::ForeignServer,
                    "health response is not quor-mirel"},
        FailureCase{"Not200",
                    {{"QUOR_COMPANION_HEALTH", "status:503"}},
                    FailureKind::ForeignServer,
                    "Health endpoint returned a non-200 response: HTTP/1.1 503"},
        FailureCase{"NoFiles",
                    {{"QUOR_COMPANION_ASSET_FILES", "0"}},
                    FailureKind::UiEmpty,
                    "quor-mirel is listening on 127.0.0.1:{} but the bundled UI has 0 files.\nLog: "},
        FailureCase{"MissingFilesKey",
                    {{"QUOR_COMPANION_HEALTH", "nofiles"}},
                    FailureKind::UiEmpty,
                    "bundled UI has 0 files"},
        FailureCase{"NeverListening",
                    {{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}},
                    FailureKind::StartupTimeout,
                    "Did not receive the listening event (3s).\nLog: "},
        FailureCase{"NeverHealthy",
                    {{"QUOR_COMPANION_HEALTH", "never"}},
                    FailureKind::StartupTimeout,
                    "Timed out waiting for the health check (3s).\nLog: "}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

using Launch = SupervisorFixture;

TEST_F(Launch, ExecutableProblemsAreClassified) {
    testing_support::TempDir bin;
    auto no_exec = bin / "quor-mirel";
    testing_support::write_file(no_exec, "#!/bin/sh\n");
    ::chmod(no_exec.c_str(), 0644);
    struct Case {
        util::Result<std::filesystem::path> exe;
        FailureKind kind;
        std::string detail_part;
    } cases[] = {
        {util::fail(std::string("quor-mirel executable not found. Tried:\n  - /nowhere/quor-mirel")),
         FailureKind::NotFound, "Tried:\n  - /nowhere/quor-mirel"},
        {std::filesystem::path("/nonexistent/quor-mirel"), FailureKind::NotFound,
         "Cannot start /nonexistent/quor-mirel: No such file or directory"},
        {no_exec, FailureKind::NoExecPermission, "Permission denied"},
        {bin.path(), FailureKind::NoExecPermission, "Cannot start " + bin.path().string()},
    };
    for (auto& c : cases) {
        if (sup) TearDown();
        make(testing_support::short_timings(), c.exe);
        start();
        ASSERT_EQ(phase(), Phase::Failed);
        auto view = sup->snapshot().status;
        EXPECT_EQ(view.status, FailureText::of(c.kind, i18n::Lang::English).title);
        EXPECT_NE(view.detail.value_or("").find(c.detail_part), std::string::npos) << *view.detail;
        EXPECT_EQ(child_pid(), 0);
    }
}

TEST_F(Launch, UnopenableLogIsASpawnFailure) {
    std::filesystem::create_directory(data / "quor-mirel.log");
    make();
    start();
    ASSERT_EQ(phase(), Phase::Failed);
    auto view = sup->snapshot().status;
    EXPECT_EQ(view.status, "The service failed to start");
    EXPECT_NE(view.detail->find("Cannot open the log " + (data / "quor-mirel.log").string() + ": "),
              std::string::npos);
}

class NoLoginItem : public platform::LoginItems {
  public:
    util::Result<bool> is_enabled() override { return false; }
    util::Result<> disable() override { return {}; }
};

// A user who made the data folder read-only keeps it so: setup only takes the others' bits away, the log
// cannot be opened there, and no server is started to write into the folder anyway. Root ignores the mode
// bits, so the shell's side runs without the capabilities that let it.
TEST(ReadOnlyDataFolder, StaysReadOnlyAndTheStartFailsBeforeAnyServer) {
    testing_support::TempDir home;
    const std::filesystem::path data_dir = home / "data";
    std::filesystem::create_directory(data_dir);
    const std::uint16_t port = testing_support::free_loopback_port();
    testing_support::write_file(data_dir / "desktop.toml", util::fill("port = {}\n", port));
    ASSERT_EQ(::chmod(data_dir.c_str(), 0555), 0);

    testing_support::run_without_dac([&] {
        testing_support::FakeApp app;
        app.set_data_dir(data_dir);
        NoLoginItem login_items;
        auto start =
            prepare_session(Places{app.data_dir(), app.resource_dir()}, login_items, i18n::Lang::English);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->config.port, port);
        entry::Session session(i18n::Lang::English,
                               SessionStart{i18n::Lang::English, start->config,
                                            std::filesystem::path(QM_BIN_DIR) / "quor-mirel"},
                               std::nullopt, testing_support::short_timings());
        session.show(app);
        session.begin();
        const auto& sup = session.supervisor();

        const auto view = sup->snapshot().status;
        EXPECT_EQ(view.status, FailureText::of(FailureKind::SpawnFailed, i18n::Lang::English).title);
        EXPECT_NE(
            view.detail.value_or("").find("Cannot open the log " + (data_dir / "quor-mirel.log").string() +
                                          ": Permission denied"),
            std::string::npos)
            << view.detail.value_or("");
        EXPECT_EQ(sup->snapshot().phase, Phase::Failed);
        EXPECT_FALSE(testing_support::SupervisorPeer::state(*sup).child);
        sup->shut_down();
        EXPECT_TRUE(
            app.run_until([&] { return testing_support::SupervisorPeer::running_workers(*sup) == 0; }, 20s));
    });

    struct stat st {};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "quor-mirel.log"));
    ASSERT_EQ(::chmod(data_dir.c_str(), 0700), 0);
}

TEST_F(Launch, LogOfExactlyFiveMiBIsKeptOneByteMoreIsRotated) {
    for (std::uintmax_t size : {std::uintmax_t{5 * 1024 * 1024}, std::uintmax_t{5 * 1024 * 1024 + 1}}) {
        if (sup) TearDown();
        std::filesystem::remove(data / "quor-mirel.log.1");
        testing_support::write_file(data / "quor-mirel.log", std::string(size, 'x'));
        companion_env({{"QUOR_COMPANION_BIND_FAIL", "in-use"}});
        make();
        start();
        bool rotated = std::filesystem::exists(data / "quor-mirel.log.1");
        EXPECT_EQ(rotated, size > 5 * 1024 * 1024) << size;
        if (rotated) {
            EXPECT_EQ(std::filesystem::file_size(data / "quor-mirel.log.1"), size);
        }
    }
}

TEST_F(Launch, OutputReachesTheLogInOrderAndNoiseDoesNotStopTheReader) {
    companion_env({{"QUOR_COMPANION_NOISE", "garbage,invalid-utf8,long-line"}});
    make();
    start();
    // Invalid bytes and a line far longer than the cap come before "listening": it is still seen.
    ASSERT_TRUE(wait_phase(Phase::Running));
    std::string log = testing_support::read_file(data / "quor-mirel.log");
    auto invalid = log.find("\xff\xfe");
    auto assets = log.find("quor-mirel: assets files=");
    auto listening = log.find("quor-mirel: listening addr=127.0.0.1:" + std::to_string(port) + "\n");
    ASSERT_NE(invalid, std::string::npos);
    ASSERT_NE(assets, std::string::npos);
    ASSERT_NE(listening, std::string::npos);
    EXPECT_LT(invalid, assets);
    EXPECT_LT(assets, listening);
    // The 200 KiB line is split at 64 KiB, each piece a line of its own.
    EXPECT_NE(log.find(std::string(64 * 1024, 'x') + "\n" + std::string(64 * 1024, 'x') + "\n"),
              std::string::npos);
}

TEST_F(Launch, ServerIgnoringSigtermIsKilledAfterTheGracePeriod) {
    ASSERT_NO_FATAL_FAILURE(run_stubborn_server(5s));
    pid_t pid = child_pid();
    auto begun = std::chrono::steady_clock::now();
    sup->shut_down();
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 6500ms);
    EXPECT_FALSE(testing_support::process_alive(pid));
}

TEST_F(Launch, GrandchildDiesWithTheServersGroup) {
    companion_env({{"QUOR_COMPANION_GRANDCHILD", "1"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    pid_t grandchild = grandchild_pid();
    ASSERT_NE(grandchild, 0);
    ASSERT_TRUE(testing_support::process_alive(grandchild));
    sup->shut_down();
    // The grandchild is not ours to reap; it is gone once init has collected it.
    EXPECT_TRUE(testing_support::wait_gone(grandchild));
}

TEST_F(Launch, GrandchildOfAServerThatExitedOnItsOwnGoesToo) {
    companion_env({{"QUOR_COMPANION_GRANDCHILD", "1"}, {"QUOR_COMPANION_CRASH_AFTER_MS", "300"}});
    Timings t = testing_support::short_timings();
    t.first_restart_delay = std::chrono::milliseconds(10'000);  // no restart during the test
    make(t);
    start();
    ASSERT_TRUE(app.run_until([&] { return grandchild_pid() != 0; }));
    pid_t grandchild = grandchild_pid();
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.status == "Crashed; restarting in 1s"; }));
    EXPECT_TRUE(testing_support::wait_gone(grandchild));
}

// A server's exit is seen as it happens, not at the next look: here a member of its group keeps its output
// open, and the monitor's tick is longer than the test.
TEST_F(Launch, AServerKilledWhileItsGroupHoldsItsOutputIsSeenGoneAtOnce) {
    if (!testing_support::system_has_pidfds())
        GTEST_SKIP() << "no pidfds here: the exit is looked for by the tick";
    companion_env({{"QUOR_COMPANION_GRANDCHILD", "output"}});
    Timings t = testing_support::short_timings();
    t.monitor_tick = std::chrono::milliseconds(30'000);
    t.first_restart_delay = std::chrono::milliseconds(10'000);  // no restart during the test
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    const pid_t grandchild = grandchild_pid();
    ASSERT_NE(grandchild, 0);
    // The grandchild writes where the server does: the server's output stays open once the server is gone.
    const auto output_of = [](pid_t pid) {
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1");
    };
    ASSERT_EQ(output_of(grandchild), output_of(child_pid()));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child_pid(), SIGKILL), 0);
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.status == "Crashed; restarting in 1s"; },
                              std::chrono::milliseconds(5'000)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(1'000));
    EXPECT_TRUE(testing_support::wait_gone(grandchild));
}

// A pending restart holds its supervisor only weakly: no thread waits for it holding the supervisor, and
// the supervisor goes with its last owner, starting nothing more.
TEST_F(Launch, APendingRestartKeepsNoSupervisorAlive) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "100"}});
    Timings t = testing_support::short_timings();
    t.first_restart_delay = std::chrono::milliseconds(10'000);
    auto own = Supervisor::create(std::filesystem::path(QM_BIN_DIR) / "quor-mirel",
                                  AppConfig{data.path(), testing_support::free_loopback_port()},
                                  i18n::Lang::English, t);
    own->start();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return own->snapshot().status.status == "Crashed; restarting in 1s"; },
        std::chrono::milliseconds(10'000)));
    EXPECT_TRUE(testing_support::SupervisorPeer::wait_for_workers(*own, std::chrono::milliseconds(3'000)));
    std::weak_ptr<Supervisor> weak = own;
    own.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(Launch, NothingStartsOnceTheShellIsQuitting) {
    make();
    sup->shut_down();
    start();
    app.run_pending();
    EXPECT_EQ(child_pid(), 0);
    EXPECT_TRUE(app.created().empty());
    EXPECT_TRUE(sup->snapshot().quitting);
}

}  // namespace
