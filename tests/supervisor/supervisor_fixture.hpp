#pragma once
// A session on the fake App running the real companion server, with short timings.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "entry/session.hpp"
#include "fake_app.hpp"
#include "flows/quit.hpp"
#include "free_port.hpp"
#include "process.hpp"
#include "recording_opener.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"
#include "temp_dir.hpp"
#include "window/host.hpp"
#include "window/splash.hpp"

namespace testing_support {

inline Timings short_timings() {
    Timings t;
    t.monitor_tick = std::chrono::milliseconds(50);
    t.startup_budget = std::chrono::milliseconds(3'000);
    t.stop_grace = std::chrono::milliseconds(1'000);
    t.first_restart_delay = std::chrono::milliseconds(20);
    return t;
}

class SupervisorFixture : public ::testing::Test {
  protected:
    // The application events go where the shell's main sends them.
    SupervisorFixture() {
        app.on_run_event = [this](platform::App& a, platform::RunEventKind kind,
                                  platform::ExitRequest* request) {
            if (session) session->run_event(a, kind, request);
        };
    }

    // Fault variables of the companion for this test; the supervisor passes its environment on.
    void companion_env(const std::map<std::string, std::string>& vars) {
        for (const auto& [name, value] : vars) {
            ::setenv(name.c_str(), value.c_str(), 1);
            set_vars_.push_back(name);
        }
    }

    // The session, its windows joined; the server not started yet.
    std::shared_ptr<Supervisor> make(Timings timings = short_timings(),
                                     std::optional<util::Result<std::filesystem::path>> exe = std::nullopt,
                                     i18n::Lang lang = i18n::Lang::English) {
        make_session(timings, std::move(exe), lang);
        session->show(app);
        return sup;
    }
    // The same before the windows join.
    void make_session(Timings timings = short_timings(),
                      std::optional<util::Result<std::filesystem::path>> exe = std::nullopt,
                      i18n::Lang lang = i18n::Lang::English) {
        port = free_loopback_port();
        app.set_data_dir(data.path());
        auto server =
            exe ? *exe
                : util::Result<std::filesystem::path>(std::filesystem::path(QM_BIN_DIR) / "quor-mirel");
        session = std::make_unique<entry::Session>(
            lang, SessionStart{lang, AppConfig{data.path(), port}, server}, std::nullopt, timings);
        sup = session->supervisor();
    }

    void start() { sup->start(); }
    // A running server that ignores SIGTERM and end of input, so each stop of it lasts `stop_grace`.
    void run_stubborn_server(const Timings& t) {
        companion_env({{"QUOR_COMPANION_IGNORE_SIGTERM", "1"}, {"QUOR_COMPANION_IGNORE_STDIN_EOF", "1"}});
        make(t);
        start();
        ASSERT_TRUE(wait_phase(Phase::Running));
    }
    void run_stubborn_server(std::chrono::milliseconds stop_grace) {
        Timings t = short_timings();
        t.stop_grace = stop_grace;
        run_stubborn_server(t);
    }
    // What the windows get: the supervisor, and the quit flow for the close guard.
    window::Host host() {
        return {sup, [this] { session->quit_flow().request_quit(app, sup); }};
    }
    // The splash as it stands while a console opens, so closing the console is not closing the last window.
    void open_splash() {
        if (!app.fake("splash")) window::ensure_splash(app, host());
    }

    Phase phase() { return sup->snapshot().phase; }
    // A copy of the supervisor's state, for what the snapshot does not show.
    life::Inner state() { return SupervisorPeer::state(*sup); }
    int running_workers() { return SupervisorPeer::running_workers(*sup); }
    bool wait_phase(Phase wanted, std::chrono::milliseconds timeout = std::chrono::milliseconds(15'000)) {
        return app.run_until([&] { return phase() == wanted; }, timeout);
    }
    pid_t child_pid() {
        life::Inner now = state();
        return now.child ? now.child->pid() : 0;
    }
    // The console page finishes loading in the main window.
    void load_console() {
        ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
        app.fake("main")->page_load(platform::PageLoad::Finished);
    }
    // A running server with its console loaded, on the shortened timings.
    void run_console() {
        make();
        start();
        ASSERT_TRUE(wait_phase(Phase::Running));
        load_console();
    }
    // The grandchild the companion announced in the log, 0 before it did.
    pid_t grandchild_pid() {
        static const std::string kMarker = "quor-mirel: grandchild pid=";
        std::string log = read_file(data / "quor-mirel.log");
        auto at = log.find(kMarker);
        return at == std::string::npos ? 0 : std::stoi(log.substr(at + kMarker.size()));
    }
    std::string last_splash_script() {
        auto splash = app.fake("splash");
        return splash ? splash->last_script() : std::string();
    }

    void TearDown() override {
        if (sup) {
            sup->shut_down();
            EXPECT_TRUE(
                app.run_until([&] { return running_workers() == 0; }, std::chrono::milliseconds(20'000)));
        }
        session.reset();
        for (const auto& name : set_vars_)
            ::unsetenv(name.c_str());
    }

    TempDir data;
    FakeApp app;
    std::uint16_t port = 0;
    std::unique_ptr<entry::Session> session;  // after the app, which its watchdog looks at
    std::shared_ptr<Supervisor> sup;

  private:
    std::vector<std::string> set_vars_;
};

}  // namespace testing_support
