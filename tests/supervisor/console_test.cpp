// The console windows' decisions on the fake App: the page script, new-window requests, the main window's
// load deadline, and the desktop actions.
#include "flows/desktop_action.hpp"
#include "flows/quit.hpp"
#include "supervisor_fixture.hpp"
#include "window/console_windows.hpp"
#include "window/main_window.hpp"
#include "window/renderer_loss.hpp"
#include "window/window_state.hpp"

using namespace std::chrono_literals;
using testing_support::RecordingOpener;
using testing_support::SupervisorFixture;

namespace {

void set_locale(const char* lang) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        ::unsetenv(name);
    ::setenv("LANG", lang, 1);
}

TEST(InitScript, IsThePageGlobalAndTheHeartbeatForItsClient) {
    EXPECT_EQ(
        window::init_script("main"),
        R"js((function(){var m={version:1,desktop:true,platform:"linux",shell:"gtk",debug:false};try{Object.defineProperty(window,"__QUOR_MIREL__",{value:Object.freeze(m),writable:false,configurable:false});}catch(e){window.__QUOR_MIREL__=Object.freeze(m);}var lang=function(){try{var v=localStorage.getItem("quor-locale");if(v)return v;}catch(e){}return (navigator.language||"");};var client=(/ QuorMirel\/(\S+)$/.exec(navigator.userAgent)||[])[1]||"main";var beat=function(){try{fetch("/api/desktop/alive?client="+client+"&lang="+encodeURIComponent(lang()),{method:"POST",cache:"no-store",keepalive:true}).catch(function(){});}catch(e){}};beat();setInterval(beat,1000);})();)js");
}

class NewWindows : public ::testing::Test {
  protected:
    std::shared_ptr<platform::Window> request(const std::string& url) {
        return window::handle_new_window(app, host, *parse_url("http://127.0.0.1:30151/"), "main", url);
    }
    testing_support::FakeApp app;
    window::Host host;  // the shell's windows, which number the console windows
    RecordingOpener opener;
};

TEST_F(NewWindows, SameOriginOpensNumberedConsoleWindowsThatNeverReuseANumber) {
    // The console the requests come from, so a closed popup is not the last window.
    platform::WindowOptions console;
    console.label = "main";
    ASSERT_TRUE(app.create_window(console));
    auto first = request("http://127.0.0.1:30151/?popup=1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label(), "quor-mirel-window-0");
    auto& options = app.fake("quor-mirel-window-0")->options();
    EXPECT_EQ(options.inner_size, (platform::Size{1200, 800}));
    EXPECT_EQ(options.title, "Quor Mirel");
    EXPECT_NE(options.init_script->find(R"(||"quor-mirel-window-0";)"), std::string::npos);
    EXPECT_EQ(options.page_name, "quor-mirel-window-0");
    (void)first->close();
    auto second = request("http://127.0.0.1:30151/b");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label(), "quor-mirel-window-1");
    // A console window follows its document's title, also to an empty one.
    auto fake = app.fake("quor-mirel-window-1");
    fake->options().on_title_changed("Sessions");
    EXPECT_EQ(fake->title(), "Sessions");
    fake->options().on_title_changed("");
    EXPECT_EQ(fake->title(), "");
    // Windows opened from a console window are judged against the console's origin too.
    auto third = fake->options().on_new_window({"http://127.0.0.1:30151/c", nullptr, 1});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->label(), "quor-mirel-window-2");
    EXPECT_TRUE(opener.calls().empty());
}

TEST_F(NewWindows, WebAndMailLinksGoToTheOpenerAndEverythingElseNowhere) {
    ::setenv("QUOR_WEB_PASSWORD", "secret", 1);
    // What a shell launched by a dock would have, were it not taken out at entry: no opener gets it.
    ::setenv("XDG_ACTIVATION_TOKEN", "the-shells-own", 1);
    ::setenv("DESKTOP_STARTUP_ID", "the-shells-own", 1);
    for (const char* url : {"http://localhost:30151/", "https://example.org/quor?x=1&y=2",
                            "mailto:team@example.org?subject=Quor%20Mirel", "HTTP://127.0.0.1:30152/"})
        EXPECT_FALSE(request(url)) << url;
    for (const char* url : {"data:text/html,hello", "file:///etc/passwd", "javascript:alert(1)",
                            "quormirel://app/", "not a url", ""})
        EXPECT_FALSE(request(url)) << url;
    ::unsetenv("QUOR_WEB_PASSWORD");
    ASSERT_TRUE(opener.wait_calls(4));
    std::this_thread::sleep_for(200ms);
    auto calls = opener.calls();
    for (const char* url :
         {"http://localhost:30151/|password=\n", "https://example.org/quor?x=1&y=2|password=\n",
          "mailto:team@example.org?subject=Quor%20Mirel|password=\n", "HTTP://127.0.0.1:30152/|password=\n"})
        EXPECT_NE(calls.find(url), std::string::npos) << calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 4);
    EXPECT_TRUE(app.windows().empty());
    // Each opener got a token of its own, made from the window the link was in, as both variables.
    EXPECT_EQ(app.launch_tokens_asked(), (std::vector<std::string>(4, "main")));
    auto launches = opener.launches();
    std::sort(launches.begin(), launches.end());
    EXPECT_EQ(launches, (std::vector<std::pair<std::string, std::string>>{{"token-1-main", "token-1-main"},
                                                                          {"token-2-main", "token-2-main"},
                                                                          {"token-3-main", "token-3-main"},
                                                                          {"token-4-main", "token-4-main"}}));

    // A desktop that gives none: the opener gets neither variable, not the shell's.
    app.give_no_launch_tokens();
    EXPECT_FALSE(request("https://example.org/"));
    ASSERT_TRUE(opener.wait_calls(5));
    EXPECT_EQ(opener.launches().back(), (std::pair<std::string, std::string>{"", ""}));
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(NewWindows, RefusedWindowIsARefusalNotACrash) {
    app.refuse_windows(true);
    EXPECT_FALSE(request("http://127.0.0.1:30151/"));
}

TEST(CloseConsoleWindows, DestroysAllButTheSplash) {
    testing_support::FakeApp app;
    for (const char* label : {"splash", "main", "quor-mirel-window-3"}) {
        platform::WindowOptions options;
        options.label = label;
        ASSERT_TRUE(app.create_window(options));
    }
    window::close_console_windows(app);
    ASSERT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.windows()[0]->label(), "splash");
    window::close_console_windows(app);
    EXPECT_EQ(app.windows().size(), 1u);
}

using MainWindow = SupervisorFixture;

TEST_F(MainWindow, SecondOpenOnlyBringsTheWindowForward) {
    make();
    window::open_main(app, host(), "http://127.0.0.1:1/");
    window::open_main(app, host(), "http://127.0.0.1:2/");
    EXPECT_EQ(app.created().size(), 1u);
    auto calls = app.fake("main")->calls();
    EXPECT_EQ(calls.back(), "focus");
}

// The main window opens where the remembered state says, and tells the store where it went.
TEST_F(MainWindow, OpensAtTheRememberedPlaceOrCentredAtTheDefaultSize) {
    struct Case {
        const char* what;
        std::optional<platform::WindowGeometry> saved;
        std::vector<std::string> calls;
        platform::Size inner;
    } cases[] = {
        {"first start", std::nullopt, {"set_size 1280x840", "center"}, {1280, 840}},
        {"remembered",
         platform::WindowGeometry{{1400, 900}, platform::Point{30, 40}, true},
         {"set_size 1400x900", "move_to 30,40", "maximize"},
         {1400, 900}},
        {"off every monitor",
         platform::WindowGeometry{{1400, 900}, platform::Point{9000, 40}, false},
         {"set_size 1280x840", "center"},
         {1280, 840}},
    };
    make();
    open_splash();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<window::WindowStateStore>(data / c.what);
        if (c.saved) store->set_main(*c.saved);
        window::Host with_store = host();
        with_store.store = store;
        window::open_main(app, with_store, "http://127.0.0.1:1/");
        auto main = app.fake("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->options().inner_size, c.inner);
        EXPECT_EQ(main->options().min_size, (platform::Size{900, 600}));
        auto calls = main->calls();
        calls.erase(std::remove(calls.begin(), calls.end(), "set_close_handler"), calls.end());
        EXPECT_EQ(calls, c.calls);
        ASSERT_TRUE(main->options().console);
        ASSERT_TRUE(main->options().on_geometry_changed);
        main->options().on_geometry_changed({{1500, 1000}, std::nullopt, false});
        EXPECT_EQ(store->main(), (platform::WindowGeometry{{1500, 1000}, std::nullopt, false}));
        (void)main->destroy();
    }
}

TEST_F(MainWindow, InvalidAddressAndRefusedWindowFailAsPageLoadTimeout) {
    make();
    window::open_main(app, host(), "not a url");
    app.run_pending();
    EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
    EXPECT_NE(sup->snapshot().status.detail->find("Invalid console URL: not a url"), std::string::npos);
    app.refuse_windows(true);
    window::open_main(app, host(), "http://127.0.0.1:1/");
    app.run_pending();
    EXPECT_NE(sup->snapshot().status.detail->find("Cannot create the main window: "), std::string::npos);
}

// The console page has what is left of the startup budget to load, and the message names those seconds.
TEST_F(MainWindow, PageNotLoadedWithinTheBudgetFailsNamingTheSecondsLeft) {
    Timings t = testing_support::short_timings();
    t.startup_budget = 4000ms;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    const unsigned seconds = state().console_seconds;
    EXPECT_GE(seconds, 1u);
    EXPECT_LE(seconds, 3u);  // what was left, not the whole budget
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.failed; }, 8s));
    EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
    EXPECT_NE(sup->snapshot().status.detail->find(i18n::Lang::main_window_timeout(
                  i18n::Lang::English, seconds, (data / "quor-mirel.log").string())),
              std::string::npos);
    // A page that finishes after the deadline still shows its window and closes the splash.
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") == nullptr; }));  // the failure closed it
    ASSERT_TRUE(app.fake("splash"));                                          // the failure page
    window::open_main(app, host(), "http://127.0.0.1:1/");
    auto main = app.fake("main");
    ASSERT_TRUE(main);
    main->page_load(platform::PageLoad::Finished);
    EXPECT_TRUE(state().main_loaded);
    EXPECT_EQ(app.fake("splash"), nullptr);
    EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
}

// A main window made after the console page had loaded (the watchdog's rebuild opens the console again, as
// does a second launch once the window is gone) gets a whole budget of its own to load in, and fails as the
// first does when its page never loads.
class ReopenedConsole : public SupervisorFixture {
  protected:
    void expect_a_deadline_of_its_own(const std::function<void()>& reopen) {
        Timings t = testing_support::short_timings();
        t.startup_budget = 2'500ms;
        make(t);
        start();
        ASSERT_TRUE(wait_phase(Phase::Running));
        load_console();
        // Past the startup budget, which the first page's deadline was.
        const auto deadline = state().deadline;
        app.run_until([&] { return life::Inner::Clock::now() > deadline + 200ms; }, 5s);
        ASSERT_TRUE(app.fake("main")->destroy());
        reopen();
        ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
        const auto opened = life::Inner::Clock::now();
        ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.failed; }, 6s));
        EXPECT_GE(life::Inner::Clock::now() - opened, 2'300ms);
        EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
        EXPECT_NE(sup->snapshot().status.detail->find("did not finish loading within 2 seconds."),
                  std::string::npos)
            << *sup->snapshot().status.detail;
        // The failure page replaces the hidden window.
        EXPECT_TRUE(app.run_until([&] { return app.fake("main") == nullptr; }));
        EXPECT_TRUE(app.fake("splash"));
    }
};

TEST_F(ReopenedConsole, TheWatchdogsRebuildHasALoadDeadlineOfItsOwn) {
    expect_a_deadline_of_its_own([&] { sup->open_console(); });
}

TEST_F(ReopenedConsole, ASecondLaunchsWindowHasALoadDeadlineOfItsOwn) {
    expect_a_deadline_of_its_own([&] { session->second_launch({}); });
}

TEST_F(MainWindow, AFailedLoadStaysHiddenIsTriedAgainAndTheDeadlineCarriesWebKitsError) {
    Timings t = testing_support::short_timings();
    t.startup_budget = 2'500ms;
    t.main_load_retry = 100ms;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    auto main = app.fake("main");
    ASSERT_TRUE(main);
    auto reloads = [&] { return std::ranges::count(main->calls(), std::string("reload")); };
    for (const char* error : {"Could not connect: Connection refused", "Connection reset by peer"}) {
        SCOPED_TRACE(error);
        const auto before = reloads();
        main->options().on_load_failed(error);
        EXPECT_TRUE(app.run_until([&] { return reloads() == before + 1; }, 1s));
    }
    EXPECT_FALSE(state().main_loaded);
    EXPECT_EQ(std::ranges::count(main->calls(), std::string("show")), 0) << "a failed page is not shown";
    ASSERT_TRUE(app.run_until([&] { return sup->snapshot().status.failed; }, 5s));
    EXPECT_EQ(sup->snapshot().status.status, "Page load timed out");
    EXPECT_NE(sup->snapshot().status.detail->find(
                  i18n::Lang::main_window_timeout(i18n::Lang::English, state().console_seconds,
                                                  (data / "quor-mirel.log").string()) +
                  "\nConnection reset by peer"),
              std::string::npos)
        << *sup->snapshot().status.detail;
}

// Retry may open a new main window while the old one's retry is still due: that retry ends with its window.
TEST_F(MainWindow, AFailedLoadsRetryReloadsOnlyItsOwnWindow) {
    Timings t = testing_support::short_timings();
    t.main_load_retry = 300ms;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    auto old = app.fake("main");
    old->options().on_load_failed("Connection reset by peer");
    ASSERT_TRUE(old->destroy());
    platform::WindowOptions options;
    options.label = "main";
    options.content = platform::ExternalUrl{"http://127.0.0.1:1/"};
    ASSERT_TRUE(app.create_window(std::move(options)));
    auto later = app.fake("main");
    ASSERT_NE(later, old);
    app.run_until([] { return false; }, 700ms);
    EXPECT_EQ(std::ranges::count(later->calls(), std::string("reload")), 0);
}

TEST(RendererLoss, ReloadsThreeTimesAMinuteWithALineEachAndLeavesTheRestToTheWatchdog) {
    testing_support::TempDir dir;
    testing_support::FakeApp app;
    app.set_data_dir(dir.path());
    platform::WindowOptions options;
    options.label = "quor-mirel-window-3";
    options.content = platform::ExternalUrl{"http://127.0.0.1:1/"};
    window::guard_console_view(app, options);
    ASSERT_TRUE(app.create_window(std::move(options)));
    auto window = app.fake("quor-mirel-window-3");
    window->options().on_web_process_terminated(platform::WebProcessEnd::Requested);
    for (auto end : {platform::WebProcessEnd::Crashed, platform::WebProcessEnd::MemoryLimit,
                     platform::WebProcessEnd::Crashed, platform::WebProcessEnd::Crashed})
        window->options().on_web_process_terminated(end);
    EXPECT_EQ(std::ranges::count(window->calls(), std::string("reload")), 4)
        << "one for the end the shell asked for";
    EXPECT_EQ(testing_support::read_file(dir / "desktop.log"),
              "渲染进程已结束（quor-mirel-window-3，崩溃），重新加载页面\n"
              "渲染进程已结束（quor-mirel-window-3，超出内存上限），重新加载页面\n"
              "渲染进程已结束（quor-mirel-window-3，崩溃），重新加载页面\n"
              "渲染进程已结束（quor-mirel-window-3，崩溃），一分钟内已重新加载 3 次，交给看门狗\n");
}

// The close guard asks only while the console runs and the shell is not quitting. Each state is reached the
// way the shell reaches it: a server that never announces its address, one that cannot be found, and a
// running one, also once the shell is quitting.
struct GuardCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool found;  // the server executable exists
    Phase phase;
    bool quitting;
    bool prevented;
};

void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseGuard : public SupervisorFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(CloseGuard, AsksOnlyWhileTheConsoleRunsAndTheShellIsNotQuitting) {
    const GuardCase& c = GetParam();
    companion_env(c.env);
    make(testing_support::short_timings(),
         c.found ? std::nullopt
                 : std::optional<util::Result<std::filesystem::path>>(util::fail(std::string("none"))));
    open_splash();
    start();
    ASSERT_TRUE(wait_phase(c.phase));
    if (c.quitting) sup->shut_down();
    if (!app.fake("main")) window::open_main(app, host(), "http://127.0.0.1:1/");
    auto main = app.fake("main");
    ASSERT_TRUE(main);
    (void)main->close();
    EXPECT_EQ(app.fake("main") != nullptr, c.prevented);
    EXPECT_EQ(session->quit_flow().confirming(), c.prevented);
    // Without sessions the quit flow asked for goes through to the exit.
    if (c.prevented) {
        EXPECT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, CloseGuard,
    ::testing::Values(
        GuardCase{
            "Starting", {{"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}}, true, Phase::Starting, false, false},
        GuardCase{"Failed", {}, false, Phase::Failed, false, false},
        GuardCase{"RunningButQuitting", {}, true, Phase::Running, true, false},
        GuardCase{"Running", {}, true, Phase::Running, false, true}),
    [](const ::testing::TestParamInfo<GuardCase>& param) { return std::string(param.param.name); });

using SecondLaunch = SupervisorFixture;

TEST_F(SecondLaunch, BringsTheConsoleForwardWithTheTokenItWasStartedWith) {
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    auto main = app.fake("main");
    const auto focuses = [&] {
        const auto calls = main->calls();
        return std::count(calls.begin(), calls.end(), "focus");
    };
    const auto before = focuses();

    session->second_launch({"from-the-dock", "from-the-dock_TIME42"});
    ASSERT_TRUE(app.run_until([&] { return focuses() == before + 1; }));
    EXPECT_EQ(app.raise_tokens(),
              (std::vector<platform::LaunchToken>{{"from-the-dock", "from-the-dock_TIME42"}}));
    // A launch without one (from a terminal) raises as before, with no token.
    session->second_launch({});
    ASSERT_TRUE(app.run_until([&] { return focuses() == before + 2; }));
    EXPECT_EQ(app.raise_tokens().size(), 1u);
}

// While a crashed server waits for its restart, its console is hidden and dead: a second launch raises the
// countdown, never that console.
TEST_F(SecondLaunch, DuringARestartCountdownRaisesTheSplashNotTheHiddenConsole) {
    companion_env({{"QUOR_COMPANION_CRASH_AFTER_MS", "1000"}});
    Timings t = testing_support::short_timings();
    t.first_restart_delay = 3s;
    make(t);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    auto main = app.fake("main");
    ASSERT_TRUE(
        app.run_until([&] { return sup->snapshot().status.status == "Crashed; restarting in 1s"; }, 5s));
    // The exited server's console is gone during the countdown, so nothing of it can come up in front. The
    // status changes under the supervisor's lock before the windows are told, so the destroy may still be on
    // its way to the loop.
    ASSERT_TRUE(app.run_until([&] { return main->calls().back() == "destroy"; }, 2s)) << main->calls().back();
    auto splash = app.fake("splash");
    ASSERT_TRUE(splash);
    const auto focuses = std::ranges::count(splash->calls(), std::string("focus"));

    session->second_launch({});
    ASSERT_TRUE(app.run_until(
        [&] { return std::ranges::count(splash->calls(), std::string("focus")) == focuses + 1; }, 2s));
    EXPECT_FALSE(app.window("main"));
    EXPECT_EQ(sup->snapshot().status.status, "Crashed; restarting in 1s");
}

using DesktopAction = SupervisorFixture;

TEST_F(DesktopAction, UnknownActionsAreRefusedWithWhatWasSent) {
    set_locale("C");
    for (const char* action : {"Retry", "open_log", " quit", ""}) {
        auto answer = desktop_action::run(app, nullptr, action);
        ASSERT_FALSE(answer) << action;
        EXPECT_EQ(answer.error(), std::string("Unknown desktop action: ") + action);
    }
    set_locale("zh_TW.UTF-8");
    EXPECT_EQ(desktop_action::run(app, nullptr, "x").error(), "未知的桌面動作：x");
}

// What the bridge hands over: only "desktop_action" is a command, and only with a string "action".
TEST_F(DesktopAction, OnlyDesktopActionWithAStringActionIsACommand) {
    set_locale("C");
    const std::string bad = "invalid args `action` for command `desktop_action`: expected a string";
    struct Case {
        const char* name;
        nlohmann::json args;
        std::optional<std::string> error;  // nullopt: answered without error
        bool known = true;
    } cases[] = {
        {"desktop_action", {{"action", "retry"}}, std::nullopt},
        {"desktop_action", {{"action", "Retry"}}, "Unknown desktop action: Retry"},
        {"desktop_action", {{"action", 5}}, bad},
        {"desktop_action", nlohmann::json::object(), bad},
        {"desktop_action", nlohmann::json::array({"retry"}), bad},
        {"desktop_action", 5, bad},
        {"other", {{"action", "retry"}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto answer = desktop_action::handle(app, nullptr, c.name, c.args);
        ASSERT_EQ(answer.has_value(), c.known);
        if (!answer) continue;
        EXPECT_EQ(answer->has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(answer->error(), *c.error);
        }
    }
}

TEST_F(DesktopAction, WithoutASupervisorRetryDoesNothingAndOpenLogIsRefused) {
    set_locale("zh_CN.UTF-8");
    EXPECT_TRUE(desktop_action::run(app, nullptr, "retry"));
    EXPECT_EQ(app.run_pending(), 0);
    EXPECT_EQ(desktop_action::run(app, nullptr, "open-log").error(), "监督器尚未初始化");
}

TEST_F(DesktopAction, OpenLogCreatesAMissingLogAndHandsItToTheOpener) {
    RecordingOpener opener;
    make();
    ASSERT_TRUE(desktop_action::run(app, sup, "open-log"));
    EXPECT_TRUE(std::filesystem::exists(data / "quor-mirel.log"));
    EXPECT_EQ(std::filesystem::file_size(data / "quor-mirel.log"), 0u);
    ASSERT_TRUE(opener.wait_calls(1));
    EXPECT_EQ(opener.calls(), (data / "quor-mirel.log").string() + "|password=\n");
    // The status page asked, so the token is made from the splash window.
    EXPECT_EQ(opener.launches(),
              (std::vector<std::pair<std::string, std::string>>{{"token-1-splash", "token-1-splash"}}));
}

TEST_F(DesktopAction, RetryStartsOverAndQuitStopsTheServerBeforeExiting) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a,b"}});
    make();
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    pid_t first = child_pid();
    ASSERT_TRUE(desktop_action::run(app, sup, "retry"));
    ASSERT_TRUE(
        app.run_until([&] { return child_pid() != 0 && child_pid() != first && phase() == Phase::Running; }));
    pid_t second = child_pid();
    ASSERT_TRUE(desktop_action::run(app, sup, "quit"));
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(app.dialogs().empty());
    EXPECT_FALSE(testing_support::process_alive(second));
    EXPECT_TRUE(sup->snapshot().quitting);
}

}  // namespace
