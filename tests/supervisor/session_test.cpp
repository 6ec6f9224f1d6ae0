// The session main owns, on the fake App with the real companion: what it hands the console windows, and the
// loop's end.
#include "supervisor_fixture.hpp"
#include "window/window_state.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

class SessionParts : public SupervisorFixture {
  protected:
    void run_console() {
        make();
        start();
        ASSERT_TRUE(wait_phase(Phase::Running));
        load_console();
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

}  // namespace
