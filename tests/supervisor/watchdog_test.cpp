// The renderer watchdog the session starts, on the fake App against the real companion's heartbeat
// bookkeeping.
#include <functional>

#include "companion.hpp"
#include "flows/watchdog.hpp"
#include "os/desktop_log.hpp"
#include "supervisor_fixture.hpp"

using namespace std::chrono_literals;
using testing_support::SupervisorFixture;

namespace {

TEST(AliveAnswer, OnlyAnUnsignedAgeCounts) {
    struct Case {
        std::optional<std::string> body;
        std::optional<std::uint64_t> age;
    } cases[] = {{R"({"ageMs":120})", 120},
                 {R"({"ageMs":0})", 0},
                 {R"({"ageMs":-1})", std::nullopt},
                 {R"({"ageMs":1.5})", std::nullopt},
                 {R"({"ageMs":"12"})", std::nullopt},
                 {R"({"ageMs":null})", std::nullopt},
                 {"{}", std::nullopt},
                 {"[1]", std::nullopt},
                 {"garbage", std::nullopt},
                 {std::nullopt, std::nullopt},
                 {R"({"ageMs":18446744073709551615})", UINT64_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(watchdog::parse_age(c.body), c.age) << c.body.value_or("(none)");
}

Timings watchdog_timings() {
    Timings t = testing_support::short_timings();
    t.startup_budget = 30s;  // the fake main window never loads; no deadline during these tests
    t.watchdog_cycle = 50ms;
    t.watchdog_focus = 300ms;
    t.watchdog_hold_off = 400ms;
    t.watchdog_long_hold_off = 1500ms;
    t.watchdog_healthy_age = 500ms;
    t.watchdog_reopen_pause = 50ms;
    return t;
}

class Watchdog : public SupervisorFixture {
  protected:
    void SetUp() override {
        companion_env({{"QUOR_COMPANION_RECORD", (data / "requests.jsonl").string()}});
        make(timings());
        start();
        ASSERT_TRUE(wait_phase(Phase::Running));
        ASSERT_TRUE(app.run_until([&] { return app.fake("main") != nullptr; }));
    }
    virtual Timings timings() { return watchdog_timings(); }
    // Runs the loop for `duration`, keeping whatever main window exists in the given state.
    void run_with_main(std::chrono::milliseconds duration, bool visible, bool minimized, bool focused,
                       bool beating = false) {
        auto until = std::chrono::steady_clock::now() + duration;
        auto next_beat = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            if (auto main = app.fake("main")) main->set_state(visible, minimized, focused);
            if (beating && std::chrono::steady_clock::now() >= next_beat) {
                beat();
                next_beat += 100ms;
            }
            app.run_for(20ms);
        }
    }
    // The main window visible and focused, the loop run in short passes until `done` holds or `timeout` is
    // over.
    void run_focused_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until && !done())
            run_with_main(20ms, true, false, true);
    }
    void beat() { testing_support::send_request(port, "POST", "/api/desktop/alive?client=main&lang=en"); }
    std::string log() {
        auto path = data / "desktop.log";
        return std::filesystem::exists(path) ? testing_support::read_file(path) : std::string();
    }
    int alive_probes() {
        auto path = data / "requests.jsonl";
        if (!std::filesystem::exists(path)) return 0;
        std::string text = testing_support::read_file(path);
        int n = 0;
        for (std::size_t at = 0; (at = text.find("\"GET\"", at)) != std::string::npos; ++at)
            n += text.find("/api/desktop/alive", at) < text.find('\n', at);
        return n;
    }
    int rebuilds() {
        int n = 0;
        for (const auto& w : app.created())
            n += w->label() == "main" && w->destroyed();
        return n;
    }
};

TEST_F(Watchdog, HealthyHeartbeatsCauseNoRebuildAndNoLogLine) {
    run_with_main(2500ms, true, false, true, /*beating=*/true);
    EXPECT_GT(alive_probes(), 3);
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_EQ(log(), "");
}

TEST_F(Watchdog, HiddenMinimisedOrUnfocusedWindowsAreNeverProbed) {
    run_with_main(800ms, false, false, true);
    run_with_main(800ms, true, true, true);
    run_with_main(800ms, true, false, false);
    // Focus that keeps being interrupted never adds up to the focus time.
    for (int i = 0; i < 4; ++i) {
        run_with_main(200ms, true, false, true);
        run_with_main(100ms, true, false, false);
    }
    EXPECT_EQ(alive_probes(), 0);
    EXPECT_EQ(rebuilds(), 0);
}

TEST_F(Watchdog, SilentPageIsRebuiltWithBackoffAndRecoveryResetsTheCount) {
    // Never a heartbeat: three rebuilds at the short hold-off, then the long one.
    std::vector<std::chrono::steady_clock::time_point> at;
    run_focused_until(
        [&] {
            if (rebuilds() > static_cast<int>(at.size())) at.push_back(std::chrono::steady_clock::now());
            return at.size() >= 4;
        },
        8s);
    ASSERT_EQ(at.size(), 4u) << log();
    EXPECT_GE(at[1] - at[0], 350ms);  // observed on the loop, give or take one pass
    EXPECT_LT(at[2] - at[1], 1500ms);
    EXPECT_GE(at[3] - at[2], 1400ms);
    EXPECT_NE(log().find("渲染器无响应：从未收到心跳，重建主窗口（连续第 1 次）\n"), std::string::npos)
        << log();
    EXPECT_NE(log().find("渲染器无响应：从未收到心跳，重建主窗口（连续第 4 次）\n"), std::string::npos)
        << log();
    // Every rebuild opened a fresh main window.
    EXPECT_TRUE(app.fake("main") || app.run_until([&] { return app.fake("main") != nullptr; }, 2s));

    // The page beats again: one recovery line, the count back to zero, nothing more.
    run_with_main(2500ms, true, false, true, /*beating=*/true);
    auto text = log();
    auto recovered = text.find("渲染器心跳恢复（age=");
    ASSERT_NE(recovered, std::string::npos) << text;
    EXPECT_NE(text.find("ms），看门狗计数清零\n", recovered), std::string::npos);
    EXPECT_EQ(text.find("渲染器心跳恢复", recovered + 1), std::string::npos);
    // Silent again: the count starts over, at the short hold-off.
    const int before = rebuilds();
    run_focused_until([&] { return rebuilds() != before; }, 5s);
    text = log();
    EXPECT_NE(text.find("重建主窗口（连续第 1 次）\n", recovered), std::string::npos) << text;
}

TEST_F(Watchdog, StaleHeartbeatNamesItsAge) {
    beat();
    run_with_main(1500ms, true, false, true);
    auto text = log();
    auto at = text.find("渲染器无响应：");
    ASSERT_NE(at, std::string::npos) << text;
    auto ms = text.find("ms 未收到心跳，重建主窗口（连续第 1 次）", at);
    ASSERT_NE(ms, std::string::npos) << text;
    EXPECT_GT(std::stoul(text.substr(at + std::string("渲染器无响应：").size())), 500u);
}

// The server takes each probe but answers after the read limit: the watchdog learns nothing about the page,
// whose heartbeats keep arriving, and leaves the window alone.
class SlowAliveAnswer : public Watchdog {
  protected:
    void SetUp() override {
        companion_env({{"QUOR_COMPANION_ALIVE_DELAY_MS", "1600"}});
        Watchdog::SetUp();
    }
};

TEST_F(SlowAliveAnswer, IsNoStaleHeartbeat) {
    run_with_main(3000ms, true, false, true, /*beating=*/true);
    EXPECT_GE(alive_probes(), 3);
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_EQ(log(), "");
}

// The session's end stops the watchdog wherever it waits, here in the pause between destroying the main
// window and opening it again: the end comes at once and nothing is reopened after it.
class LongReopenPause : public Watchdog {
  protected:
    Timings timings() override {
        Timings t = watchdog_timings();
        t.watchdog_reopen_pause = 10s;
        return t;
    }
};

TEST_F(LongReopenPause, EndsWithTheSessionAtOnce) {
    // Never a heartbeat: the first probe rebuilds.
    run_focused_until([&] { return rebuilds() != 0; }, 5s);
    ASSERT_EQ(rebuilds(), 1) << log();
    const auto windows = app.created().size();
    const auto began = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    app.run_pending();
    EXPECT_EQ(app.created().size(), windows);
}

}  // namespace
