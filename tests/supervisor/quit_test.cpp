// The guarded quit: the server's running sessions, the confirmation in the server's language, and the exit.
#include "flows/quit.hpp"
#include "supervisor_fixture.hpp"
#include "window/main_window.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

TEST(RunningState, ReadsStringSessionsAndTheLanguageAndFallsBackOnAnythingElse) {
    struct Case {
        std::optional<std::string> body;
        std::size_t sessions;
        i18n::Lang lang;
    } cases[] = {
        {R"({"sessions":["a","b"],"lang":"zh-TW"})", 2, i18n::Lang::TraditionalChinese},
        {R"({"sessions":["a"]})", 1, i18n::Lang::English},
        {R"({"sessions":[1,2,"a"],"lang":"zh"})", 1, i18n::Lang::SimplifiedChinese},
        {R"({"sessions":[],"lang":"zh-Hant"})", 0, i18n::Lang::TraditionalChinese},
        {R"({"sessions":["a"],"lang":"zh-MO"})", 1, i18n::Lang::TraditionalChinese},
        {R"({"sessions":"a","lang":7})", 0, i18n::Lang::English},
        {R"({"sessions":{"a":1},"lang":null})", 0, i18n::Lang::English},
        {R"(["a","b"])", 0, i18n::Lang::English},
        {"not json", 0, i18n::Lang::English},
        {"", 0, i18n::Lang::English},
        {"{\"sessions\":[\"\xff\"]}", 0, i18n::Lang::English},
        {std::string(100'000, '['), 0, i18n::Lang::English},
        {std::nullopt, 0, i18n::Lang::English},
    };
    for (const auto& c : cases) {
        auto state = quit::parse_running_state(c.body);
        EXPECT_EQ(state.sessions.size(), c.sessions) << c.body.value_or("(none)").substr(0, 40);
        EXPECT_EQ(state.lang, c.lang) << c.body.value_or("(none)").substr(0, 40);
    }
}

TEST(RunningState, OnlyAServerThatTookTheRequestAndDidNotAnswerInTimeLeavesItUnknown) {
    struct Case {
        http::Reply reply;
        bool unknown;
        std::size_t sessions;
    } cases[] = {
        {std::unexpected(http::NoBody::NoAnswer), true, 0},
        {std::unexpected(http::NoBody::Unreachable), false, 0},
        {std::unexpected(http::NoBody::Unusable), false, 0},
        {std::string("not json"), false, 0},
        {std::string(R"({"sessions":[]})"), false, 0},
        {std::string(R"({"sessions":["a"]})"), false, 1},
    };
    for (const auto& c : cases) {
        auto state = quit::parse_running_state(c.reply);
        EXPECT_EQ(state.unknown, c.unknown) << c.reply.value_or("(none)");
        EXPECT_EQ(state.sessions.size(), c.sessions) << c.reply.value_or("(none)");
    }
}

class Quit : public SupervisorFixture {
  protected:
    void close_main() { (void)app.fake("main")->close(); }
    bool confirming() { return session->quit_flow().confirming(); }
};

TEST_F(Quit, RunningSessionsAskInTheServersLanguageCancelKeepsAllAndQuitStopsTheServer) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a,b"}, {"QUOR_COMPANION_LANG", "zh-TW"}});
    run_console();
    pid_t server = child_pid();
    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 1; }));
    auto dialog = app.dialogs()[0].dialog;
    EXPECT_EQ(dialog.title, "結束 Quor Mirel");
    EXPECT_EQ(dialog.message, "2 個工作階段正在執行，結束會中斷它們。");
    EXPECT_EQ(dialog.confirm_label, "結束");
    EXPECT_EQ(dialog.cancel_label, "取消");
    EXPECT_TRUE(dialog.warning);
    // A second close while the question is open does nothing.
    close_main();
    app.run_for(300ms);
    EXPECT_EQ(app.dialogs().size(), 1u);

    ASSERT_TRUE(app.answer_dialog(false));
    ASSERT_TRUE(app.run_until([&] { return !confirming(); }));
    app.run_for(200ms);
    EXPECT_TRUE(app.exit_codes().empty());
    EXPECT_EQ(child_pid(), server);
    EXPECT_TRUE(app.fake("main"));

    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 2; }));
    ASSERT_TRUE(app.answer_dialog(true));
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(sup->snapshot().quitting);
    EXPECT_FALSE(testing_support::process_alive(server));
}

TEST_F(Quit, OneSessionIsTheSingularEnglishText) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a"}});
    run_console();
    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 1; }));
    EXPECT_EQ(app.dialogs()[0].dialog.title, "Quit Quor Mirel");
    EXPECT_EQ(app.dialogs()[0].dialog.message, "1 session is still running. Quitting will interrupt it.");
    ASSERT_TRUE(app.answer_dialog(true));
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
}

TEST_F(Quit, NoSessionsOrNoAnswerQuitsWithoutAsking) {
    run_console();
    pid_t server = child_pid();
    close_main();
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_TRUE(app.dialogs().empty());
    EXPECT_FALSE(testing_support::process_alive(server));

    // A server that does not answer at all counts as no sessions (the quit of another shell).
    auto silent =
        Supervisor::create(util::fail(std::string("none")), AppConfig{data.path(), 1}, i18n::Lang::English);
    std::make_shared<quit::Flow>()->request_quit(app, silent);
    ASSERT_TRUE(app.run_until([&] { return app.exit_codes().size() == 2; }));
    EXPECT_TRUE(app.dialogs().empty());
    EXPECT_TRUE(testing_support::SupervisorPeer::wait_for_workers(*silent, 5s));
}

// A server is slowest when it is working hardest: an answer that does not come in time asks, in the shell's
// language (the server did not say its own), whether to quit all the same.
class SlowAnswer : public Quit, public ::testing::WithParamInterface<const char*> {};

TEST_P(SlowAnswer, AsksInTheShellsLanguageCancelKeepsTheServerQuitStopsIt) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "build-42"},
                   {"QUOR_COMPANION_LANG", "zh-TW"},
                   {"QUOR_COMPANION_RUNNING_DELAY_MS", GetParam()}});
    make(testing_support::short_timings(), std::nullopt, i18n::Lang::SimplifiedChinese);
    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    load_console();
    const pid_t server = child_pid();
    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 1; }));
    auto dialog = app.dialogs()[0].dialog;
    EXPECT_EQ(dialog.title, "退出 Quor Mirel");
    EXPECT_EQ(dialog.message, "无法确定是否有会话正在运行，退出可能会中断它们。");
    EXPECT_EQ(dialog.confirm_label, "退出");
    EXPECT_EQ(dialog.cancel_label, "取消");
    EXPECT_TRUE(dialog.warning);
    ASSERT_TRUE(app.answer_dialog(false));
    app.run_for(300ms);
    EXPECT_TRUE(app.exit_codes().empty());
    EXPECT_EQ(child_pid(), server);

    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 2; }));
    ASSERT_TRUE(app.answer_dialog(true));
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    EXPECT_FALSE(testing_support::process_alive(server));
}

INSTANTIATE_TEST_SUITE_P(Quit, SlowAnswer, ::testing::Values("700", "1200"));

TEST_F(Quit, ExitRequestsAreHeldOnlyWhileTheConsoleRuns) {
    const auto flow = std::make_shared<quit::Flow>();
    platform::ExitRequest without_supervisor(std::nullopt);
    flow->on_exit_requested(app, nullptr, without_supervisor);
    EXPECT_FALSE(without_supervisor.prevented());

    make();
    platform::ExitRequest starting(std::nullopt);
    flow->on_exit_requested(app, sup, starting);
    EXPECT_FALSE(starting.prevented());

    start();
    ASSERT_TRUE(wait_phase(Phase::Running));
    // No main window (the watchdog is rebuilding it): held, and nothing more happens.
    ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    (void)app.fake("main")->destroy();
    platform::ExitRequest rebuilding(std::nullopt);
    flow->on_exit_requested(app, sup, rebuilding);
    EXPECT_TRUE(rebuilding.prevented());
    EXPECT_FALSE(flow->confirming());
}

// Ctrl+Q makes the decision a close of the main window makes: the quit flow while the console runs, and an
// exit without asking before that.
TEST_F(Quit, TheQuitKeyAsksWhileTheConsoleRunsWithSessions) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a"}});
    run_console();
    // The key as the session hands it to the console window.
    const auto& press = app.fake("main")->options().console->on_quit_key;
    ASSERT_TRUE(press);
    press();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 1; }));
    EXPECT_EQ(app.dialogs()[0].dialog.title, "Quit Quor Mirel");
    // Pressed again while the question is open: still one question.
    press();
    app.run_for(300ms);
    EXPECT_EQ(app.dialogs().size(), 1u);
    ASSERT_TRUE(app.answer_dialog(true));
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
}

// The question belongs to the window it came from: the console window whose Ctrl+Q asked, the main window
// for its close; its confirming button is marked as the one that interrupts.
TEST_F(Quit, TheQuestionBelongsToTheWindowItCameFrom) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a"}});
    run_console();
    auto other =
        app.fake("main")->options().on_new_window({"http://" + *sup->snapshot().addr + "/other", nullptr, 1});
    ASSERT_TRUE(other);
    app.fake(other->label())->options().console->on_quit_key();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 1; }));
    EXPECT_EQ(app.dialogs()[0].dialog.parent, other->label());
    EXPECT_TRUE(app.dialogs()[0].dialog.destructive);
    ASSERT_TRUE(app.answer_dialog(false));
    ASSERT_TRUE(app.run_until([&] { return !confirming(); }));

    close_main();
    ASSERT_TRUE(app.run_until([&] { return app.dialogs().size() == 2; }));
    EXPECT_EQ(app.dialogs()[1].dialog.parent, "main");
    EXPECT_TRUE(app.dialogs()[1].dialog.destructive);
}

TEST_F(Quit, TheQuitKeyBeforeTheConsoleRunsQuitsWithoutAskingAndStopsTheServer) {
    companion_env({{"QUOR_COMPANION_SESSIONS", "a"}, {"QUOR_COMPANION_NO_LISTENING_EVENT", "1"}});
    make();
    start();
    ASSERT_TRUE(app.run_until([&] { return child_pid() > 0; }));
    const pid_t server = child_pid();
    session->quit_flow().on_quit_key(app, sup);
    ASSERT_TRUE(app.run_until([&] { return !app.exit_codes().empty(); }));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(app.dialogs().empty());
    EXPECT_TRUE(sup->snapshot().quitting);
    EXPECT_FALSE(testing_support::process_alive(server));
}

}  // namespace
