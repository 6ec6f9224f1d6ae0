// The supervisor on the real GTK application with the real companion: what the splash's status page shows
// while the server starts, crashes and fails, and its buttons going through the command bridge.
#include <signal.h>

#include "entry/session.hpp"
#include "live_session.hpp"
#include "platform_test_support.hpp"
#include "recording_opener.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"
#include "temp_dir.hpp"

namespace {

using namespace gui_test;

class SessionTest : public ::testing::Test {
  protected:
    // The status page's commands go where the shell's main sends them.
    void SetUp() override {
        session.commands = [this](platform::App& app, std::string_view name, const nlohmann::json& args) {
            return shell ? shell->command(app, name, args) : std::nullopt;
        };
    }
    void TearDown() override {
        for (const auto& name : vars_)
            ::unsetenv(name.c_str());
    }
    void env(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        vars_.push_back(name);
    }

    // Loop thread. The shell's session, its server started and its windows joined; answers its supervisor.
    std::shared_ptr<Supervisor> start(platform::App& app, Timings timings = {},
                                      std::optional<std::filesystem::path> data_dir = std::nullopt) {
        timings.first_restart_delay = 100ms;
        shell = testing_support::live_session(app, data_dir.value_or(session.data().path()), timings);
        return shell->supervisor();
    }
    // Loop thread. The splash's page state once its script has run.
    nlohmann::json splash_page(platform::App& app) {
        nlohmann::json page;
        probe::pump_until([&] {
            auto splash = app.window("splash");
            if (!splash) return false;
            auto answer = probe::eval_json(*splash, kRead, 2s);
            if (!answer) return false;
            page = nlohmann::json::parse(*answer, nullptr, false);
            return page.is_object() && page["ready"] == true;
        });
        return page;
    }
    bool wait_status(platform::App& app, const std::function<bool(const std::string&)>& wanted,
                     std::chrono::milliseconds timeout = 20s) {
        return probe::pump_until(
            [&] {
                auto page = splash_page(app);
                return page.is_object() && page["status"].is_string() &&
                       wanted(page["status"].get<std::string>());
            },
            timeout);
    }
    // A click that ends the application (Quit) may take the page before its answer comes back.
    void click(platform::App& app, const std::string& id, bool answer_expected = true) {
        auto splash = app.window("splash");
        ASSERT_TRUE(splash);
        auto answer =
            probe::eval_json(*splash, "document.getElementById('" + id + "').click(); return true;");
        if (answer_expected) {
            ASSERT_TRUE(answer);
        }
    }
    static void stop(platform::App& app, const std::shared_ptr<Supervisor>& sup) {
        sup->shut_down();
        EXPECT_TRUE(probe::pump_until(
            [&] { return testing_support::SupervisorPeer::running_workers(*sup) == 0; }, 20s));
        (void)app;
    }

    static constexpr const char* kRead = R"js(
var q = function (id) { return document.getElementById(id); };
if (!q("status") || !window.quormirelSetStatus) return {ready: false};
var shown = function (id) { return getComputedStyle(q(id)).display !== "none"; };
if (!window.__seen) {
  window.__seen = [q("status").textContent];
  new MutationObserver(function () {
    var text = q("status").textContent;
    if (window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
  }).observe(q("status"), {childList: true, characterData: true, subtree: true});
}
return {ready: true, status: q("status").textContent, error: q("status").classList.contains("error"),
        hint: q("hint").textContent, detail: q("detail").textContent, logPath: q("logPath").textContent,
        retry: shown("retry"), openLog: shown("openLog"), seen: window.__seen};
)js";

    Session session;
    // After the run's session: the run's application outlives it.
    std::unique_ptr<entry::Session> shell;

  private:
    std::vector<std::string> vars_;
};

TEST_F(SessionTest, SplashShowsStartingThenRunningThenGivesWayToTheConsole) {
    env("QUOR_COMPANION_STARTUP_DELAY_MS", "1500");
    auto status = session.run([&](platform::App& app) {
        auto sup = start(app);
        // The page's own default until the finished load pushes the supervisor's status.
        EXPECT_TRUE(wait_status(app, [](const std::string& s) { return s == "Starting Quor Mirel…"; }));
        auto page = splash_page(app);
        EXPECT_FALSE(page["error"]);
        EXPECT_FALSE(page["retry"]);
        EXPECT_TRUE(
            wait_status(app, [](const std::string& s) { return s.starts_with("Running · 127.0.0.1:"); }));
        // The console shows once its page has loaded; the splash then goes.
        EXPECT_TRUE(probe::pump_until([&] {
            auto main = app.window("main");
            return main && main->is_visible().value_or(false) && !app.window("splash");
        }));
        EXPECT_TRUE(testing_support::SupervisorPeer::state(*sup).main_loaded);
        stop(app, sup);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(SessionTest, CrashesCountDownToStoppedAndTheButtonsOpenTheLogAndRetry) {
    env("QUOR_COMPANION_CRASH_AFTER_MS", "0");
    testing_support::RecordingOpener opener;
    auto status = session.run([&](platform::App& app) {
        auto sup = start(app);
        ASSERT_TRUE(splash_page(app).is_object());
        ASSERT_TRUE(wait_status(
            app, [](const std::string& s) { return s == "Quor Mirel stopped"; }, 30s));
        auto page = splash_page(app);
        std::vector<std::string> restarting;
        for (const auto& seen : page["seen"])
            if (seen.get<std::string>().starts_with("Crashed; restarting in")) restarting.push_back(seen);
        // On a loaded machine the page may come up a few 100 ms countdowns late; from then on it shows every
        // one, in order.
        const std::vector<std::string> all{"Crashed; restarting in 1s", "Crashed; restarting in 2s",
                                           "Crashed; restarting in 4s", "Crashed; restarting in 8s",
                                           "Crashed; restarting in 16s"};
        ASSERT_GE(restarting.size(), 2u) << page["seen"].dump();
        EXPECT_TRUE(std::equal(restarting.rbegin(), restarting.rend(), all.rbegin())) << page["seen"].dump();
        EXPECT_TRUE(page["error"]);
        EXPECT_EQ(page["hint"], "The quor-mirel process exited unexpectedly; the end of the log is below.");
        const std::string detail = page["detail"];
        EXPECT_NE(detail.find("quor-mirel exited: exit status: 3"), std::string::npos) << detail;
        EXPECT_NE(detail.find("—— end of log ——"), std::string::npos) << detail;
        const std::string log = (session.data().path() / "quor-mirel.log").string();
        EXPECT_EQ(page["logPath"], "Log: " + log);
        EXPECT_TRUE(page["retry"]);
        EXPECT_TRUE(page["openLog"]);

        click(app, "openLog");
        EXPECT_TRUE(probe::pump_until([&] { return opener.calls() == log + "|password=\n"; }, 5s))
            << opener.calls();

        ::unsetenv("QUOR_COMPANION_CRASH_AFTER_MS");
        click(app, "retry");
        EXPECT_TRUE(probe::pump_until([&] { return app.window("main") && !app.window("splash"); }, 20s));
        EXPECT_EQ(sup->snapshot().phase, Phase::Running);
        EXPECT_EQ(testing_support::SupervisorPeer::state(*sup).restarts, 0u);
    });
    EXPECT_EQ(status, 0);
}

// A data folder whose name is not UTF-8: the page shows the failure whole, with U+FFFD for the bad byte, and
// Open log hands the folder's real name to the desktop.
TEST_F(SessionTest, ADataFolderThatIsNotUtf8KeepsTheDetailTheLogPathAndOpenLog) {
    env("QUOR_COMPANION_BIND_FAIL", "in-use");
    testing_support::RecordingOpener opener;
    const std::filesystem::path data = session.data().path() / "data\xff";
    std::filesystem::create_directories(data);
    const std::string log = (data / "quor-mirel.log").string();
    const std::string shown = (session.data().path() / "data\uFFFD" / "quor-mirel.log").string();
    auto status = session.run([&](platform::App& app) {
        auto sup = start(app, {}, data);
        ASSERT_TRUE(wait_status(app, [](const std::string& s) { return s == "Port already in use"; }));
        const auto page = splash_page(app);
        EXPECT_TRUE(page["error"]);
        const std::string detail = page["detail"];
        EXPECT_NE(detail.find("Cannot listen on 127.0.0.1:"), std::string::npos) << detail;
        EXPECT_NE(detail.find("—— end of log ——"), std::string::npos) << detail;
        EXPECT_EQ(page["logPath"], "Log: " + shown);
        EXPECT_TRUE(page["openLog"]);
        EXPECT_TRUE(page["retry"]);

        click(app, "openLog");
        EXPECT_TRUE(probe::pump_until([&] { return opener.calls() == log + "|password=\n"; }, 5s))
            << opener.calls();
        stop(app, sup);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(SessionTest, QuitOnTheFailurePageStopsTheServerAndEndsTheLoopWithZero) {
    env("QUOR_COMPANION_HEALTH", "foreign");
    pid_t server = 0;
    auto status = session.run([&](platform::App& app) {
        auto sup = start(app);
        ASSERT_TRUE(
            wait_status(app, [](const std::string& s) { return s == "Port taken by another program"; }));
        // The server fails at its first probe, which may come before this line: its pid is in the log.
        const std::string log = testing_support::read_file(session.data().path() / "quor-mirel.log");
        const std::string marker = "quor-mirel: starting, pid ";
        if (auto at = log.find(marker); at != std::string::npos)
            server = std::stoi(log.substr(at + marker.size()));
        click(app, "quit", false);
        EXPECT_TRUE(probe::pump_until([&] {
            auto events = session.events();
            return std::find(events.begin(), events.end(), "exit-requested 0") != events.end();
        }));
        EXPECT_TRUE(sup->snapshot().quitting);
        EXPECT_FALSE(testing_support::SupervisorPeer::state(*sup).child);
    });
    EXPECT_EQ(status, 0);
    EXPECT_GT(server, 0);
    EXPECT_NE(::kill(server, 0), 0);
}

}  // namespace
