// The session main owns, on the fake App with the real companion: what it hands the console windows, the way
// later launches and termination signals come in, and the loop's end.
#include <csignal>
#include <filesystem>
#include <fstream>

#include "supervisor/signals.hpp"
#include "supervisor_fixture.hpp"
#include "window/window_state.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

class SessionParts : public SupervisorFixture {
  protected:
    // The threads of this process with the name `name`.
    static int threads_named(const std::string& name) {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            count += comm == name;
        }
        return count;
    }
    window::WindowState saved() {
        return window::parse_window_state(testing_support::read_file(data.path() / window::kWindowStateFile));
    }
};

// The zoom of any console window and the main window's place go to the session's one store; the loop's end
// writes what is pending and takes the server down with it.
TEST_F(SessionParts, ConsoleWindowsShareTheStoreAndTheLoopsEndSavesItAndStopsTheServer) {
    run_console();
    auto main = app.fake("main");
    ASSERT_TRUE(main->options().console);
    auto other = main->options().on_new_window({"http://" + *sup->snapshot().addr + "/other", nullptr, 1});
    ASSERT_TRUE(other);
    auto chrome = app.fake(other->label())->options().console;
    ASSERT_TRUE(chrome && chrome->on_zoom_changed && chrome->on_quit_key);
    chrome->on_zoom_changed(1.5);
    EXPECT_EQ(saved().zoom, 1.5);  // a zoom change is written at once
    main->options().on_geometry_changed({{1400, 900}, platform::Point{30, 40}, false});
    EXPECT_FALSE(saved().main);  // a move waits for the end

    const pid_t server = child_pid();
    ASSERT_GT(server, 0);
    session->run_event(app, platform::RunEventKind::Exiting, nullptr);
    EXPECT_EQ(saved().main, (platform::WindowGeometry{{1400, 900}, platform::Point{30, 40}, false}));
    EXPECT_TRUE(sup->snapshot().quitting);
    EXPECT_TRUE(testing_support::wait_gone(server, 5s));
}

// A launch that comes before the windows join is held, the latest with its token, and carried out once they
// have: the console it brings forward presents itself with that token.
TEST_F(SessionParts, ALaunchBeforeTheWindowsIsCarriedOutWhenTheyJoin) {
    make_session();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    EXPECT_TRUE(session->second_launch({"", "an-older-launch_TIME1"}));
    EXPECT_TRUE(session->second_launch({"dock-token", "dock-launch_TIME2"}));
    EXPECT_TRUE(app.raise_tokens().empty());

    session->show(app);
    ASSERT_TRUE(app.run_until([&] { return !app.raise_tokens().empty() && app.fake("main") != nullptr; }));
    app.run_pending();
    EXPECT_EQ(app.raise_tokens(), (std::vector<platform::LaunchToken>{{"dock-token", "dock-launch_TIME2"}}));
}

// Once the shell quits, a later launch is not taken: it is to start on its own once this process has gone.
TEST_F(SessionParts, ALaunchWhileQuittingIsRefusedAndShowsNothing) {
    run_console();
    const auto windows = app.created().size();
    sup->post(life::Leaving{});
    EXPECT_FALSE(session->second_launch({"token", ""}));
    EXPECT_FALSE(session->second_launch({}));
    // The watchdog's way in, too, brings nothing forward.
    app.fake("main")->destroy();
    sup->open_console();
    app.run_pending();
    EXPECT_EQ(app.created().size(), windows);
    EXPECT_FALSE(app.fake("splash"));
    EXPECT_TRUE(app.raise_tokens().empty());
    session->end();
    EXPECT_FALSE(session->second_launch({}));
}

// A session that ends before its windows ever joined (no display) holds no launch for windows that never
// come: the launch is to start on its own.
TEST_F(SessionParts, ALaunchAfterASessionEndedWithoutItsWindowsIsRefused) {
    make_session();
    session->end();
    EXPECT_FALSE(session->second_launch({"dock-token", ""}));
}

// The signal watch is the session's: it runs from the session's begin and is gone once the session has
// ended, woken by that end without any signal.
TEST_F(SessionParts, TheSignalWatchEndsWithTheSession) {
    make();
    session->begin();
    ASSERT_TRUE(testing_support::eventually([] { return threads_named("signal-watch") == 1; }, 5s));
    session->end();
    // Joined: its task may stay listed for a moment after the join.
    EXPECT_TRUE(testing_support::eventually([] { return threads_named("signal-watch") == 0; }, 1s));
}

// A termination signal quits as a quit does: the console windows close before the server's stop begins,
// and that stop has the short grace of a logout.
TEST_F(SessionParts, ATerminationClosesTheWindowsBeforeTheServerStops) {
    companion_env({{"QUOR_COMPANION_IGNORE_SIGTERM", "1"}, {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}});
    Timings t = testing_support::short_timings();
    t.stop_grace = 10s;
    t.signal_stop_grace = 300ms;
    install_signal_handlers();
    make(t);
    session->begin();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    const pid_t server = child_pid();

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return sup->snapshot().quitting; }, 5s));
    // Until the loop runs, the console is still there, and so is its server.
    ASSERT_TRUE(app.fake("main"));
    EXPECT_EQ(state().state, life::State::Running);
    EXPECT_EQ(child_pid(), server);
    EXPECT_TRUE(sup->snapshot().quitting);

    const auto ending = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.run_until([&] { return !app.events().empty() && app.events().back() == "exiting"; }));
    EXPECT_FALSE(app.fake("main"));
    EXPECT_TRUE(testing_support::wait_gone(server, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
}

}  // namespace
