// Long runs of the supervisor on the real GTK application with the real companion and real web views: the
// server is killed and brought back with Retry over and over, and whole sessions are started and quit through
// the main window's close guard. This process is the shell here, so its descriptors, threads and memory are
// what must stay flat, and every server and web process it started must be gone or accounted for.
//
// QM_SOAK_CYCLES and QM_SOAK_QUIT_CYCLES set the lengths (default 60 and 20); QM_SOAK_CSV names a folder for
// the samples. scripts/soak runs the full length.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "entry/session.hpp"
#include "free_port.hpp"
#include "gtk_probe.hpp"
#include "live_session.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "process.hpp"
#include "sampler.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::console_up;
using testing_support::server_pid;
namespace probe = testing_support::gtk_probe;

int env_count(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::optional<std::filesystem::path> csv_dir() {
    const char* value = std::getenv("QM_SOAK_CSV");
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

// Every process started from here carries this, so one left behind is found even after it was re-parented.
const std::string& mark() {
    static const std::string value = [] {
        std::string m = "soak-" + std::to_string(::getpid());
        ::setenv("QM_SOAK_MARK", m.c_str(), 1);
        return m;
    }();
    return value;
}

std::vector<pid_t> marked() {
    return testing_support::processes_with_env("QM_SOAK_MARK", mark());
}

// One run of the application with a session of the shell's, wired as the shell's main wires it: the status
// page's commands, the quit guard on exit requests, the server taken down when the loop ends, the watchdog.
// `body` runs on the loop thread once the session's windows have joined, its server started.
util::Result<int> run_app(const std::filesystem::path& data, Timings timings,
                          const std::function<void(platform::App&, Supervisor&)>& body) {
    const AppConfig config{data, testing_support::free_loopback_port()};
    entry::Session session(
        i18n::Lang::English,
        SessionStart{i18n::Lang::English, config, std::filesystem::path(QM_BIN_DIR) / "quor-mirel"},
        std::nullopt, timings);
    platform::gtk::RunCallbacks callbacks;
    callbacks.commands = [&session](platform::App& app, std::string_view name, const nlohmann::json& args) {
        return session.command(app, name, args);
    };
    callbacks.setup = [&session, &body](platform::App& app) {
        session.begin();
        session.show(app);
        body(app, *session.supervisor());
        app.exit(0);
    };
    callbacks.run_event = [&session](platform::App& app, platform::RunEventKind kind,
                                     platform::ExitRequest* request) {
        session.run_event(app, kind, request);
    };
    auto status = platform::gtk::run(std::move(callbacks));
    session.end();
    return status;
}

// Loop thread. The status line of the splash page, once the page has defined its functions.
std::optional<std::string> splash_status(platform::App& app) {
    auto splash = app.window("splash");
    if (!splash) return std::nullopt;
    auto answer = probe::eval_json(
        *splash,
        "var s = document.getElementById('status');return window.quormirelSetStatus && s ? s.textContent : null;",
        2s);
    if (!answer) return std::nullopt;
    auto json = nlohmann::json::parse(*answer, nullptr, false);
    if (!json.is_string()) return std::nullopt;
    return json.get<std::string>();
}

// Loop thread. A sample taken once helper processes that are on their way out have gone: a web process of a
// closed window and a killed server are reaped within moments, and only what stays is counted.
soak::Sample settled_sample(int cycle) {
    soak::Sample sample = soak::sample_self();
    for (int i = 0; i < 20 && sample.zombies > 0; ++i) {
        probe::pump_for(100ms);
        sample = soak::sample_self();
    }
    sample.cycle = cycle;
    return sample;
}

std::vector<double> curve(const std::vector<soak::Sample>& samples, long soak::Sample::*field) {
    std::vector<double> out;
    for (const auto& s : samples)
        out.push_back(static_cast<double>(s.*field));
    return out;
}

// Descriptors and threads may differ by a few at any moment (a worker finishing, a socket of a web view), and
// WebKit opens seven files for its memory-pressure monitor once, some seconds into the first web view's life.
// A descriptor or thread lost per cycle exceeds these within the shortened run already. Resident memory is
// judged on its own (expect_memory_bound).
void expect_flat(const std::vector<soak::Sample>& samples, std::size_t warm_up) {
    struct Limit {
        const char* name;
        long soak::Sample::*field;
        double slack;
    };
    const std::vector<Limit> limits{{"descriptors", &soak::Sample::fds, 8},
                                    {"threads", &soak::Sample::threads, 4}};
    for (const Limit& limit : limits) {
        auto verdict = soak::judge(curve(samples, limit.field), warm_up, limit.slack);
        EXPECT_TRUE(verdict.flat) << limit.name << " grew from " << verdict.start << " to " << verdict.end;
    }
}

// Resident memory from sample `from` to sample `to` grows by at most `kib_per_cycle` a cycle: caches have
// filled by `from`, and what every cycle leaves behind adds up to more than the allocator's noise by `to`.
void expect_memory_bound(const std::vector<soak::Sample>& samples, std::size_t from, std::size_t to,
                         double kib_per_cycle) {
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer freed memory waits in its quarantine, so resident memory rises by design; the
    // leak check at exit takes its place.
    (void)samples, (void)from, (void)to, (void)kib_per_cycle;
#else
    ASSERT_LT(from, to);
    ASSERT_LT(to, samples.size());
    const double bound = kib_per_cycle * static_cast<double>(to - from);
    auto verdict = soak::judge_rise(curve(samples, &soak::Sample::rss_kib), from, to, bound);
    EXPECT_TRUE(verdict.flat) << "resident memory grew from " << verdict.start << " KiB at cycle "
                              << samples[from].cycle << " to " << verdict.end << " KiB at cycle "
                              << samples[to].cycle << ", more than " << bound << " KiB";
#endif
}

void print_ends(const char* run, const std::vector<soak::Sample>& samples) {
    if (samples.empty()) return;
    for (const auto* s : {&samples.front(), &samples.back()}) {
        std::string fds;
        for (const auto& [kind, count] : s->fd_kinds)
            fds += " " + kind + "=" + std::to_string(count);
        std::printf(
            "soak %s cycle %d at %.1fs: %ld descriptors, %ld threads, %ld KiB resident, %d zombies;%s\n", run,
            s->cycle, s->seconds, s->fds, s->threads, s->rss_kib, s->zombies, fds.c_str());
    }
}

std::size_t warm_up_of(int cycles) {
    return static_cast<std::size_t>(std::clamp(cycles / 10, 3, 10));
}

TEST(Soak, ServerKilledAndRetriedOverAndOver) {
    mark();
    // Resident memory still settles over the first few dozen cycles; the shortened run judges it from its
    // 30th on.
    const int cycles = env_count("QM_SOAK_CYCLES", 60);
    testing_support::TempDir data;
    std::vector<soak::Sample> samples;

    // Retry is then the only way back: an automatic restart never races it.
    Timings timings;
    timings.first_restart_delay = 10min;
    auto status = run_app(data.path(), timings, [&](platform::App& app, Supervisor& supervisor) {
        auto* sup = &supervisor;
        ASSERT_TRUE(probe::pump_until([&] { return console_up(app, *sup); }, 30s))
            << "the console never came up";
        samples.push_back(settled_sample(0));

        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const pid_t server = server_pid(*sup);
            ASSERT_GT(server, 0);
            ASSERT_EQ(::kill(server, SIGKILL), 0);
            std::optional<std::string> shown;
            ASSERT_TRUE(probe::pump_until(
                [&] {
                    shown = splash_status(app);
                    return shown && shown->starts_with("Crashed; restarting in ");
                },
                20s))
                << "cycle " << cycle << ": no crash on the status page, it shows "
                << shown.value_or("nothing");
            // The page's own Retry button, through the command bridge; hidden while the countdown runs, but
            // it is the same call a failed page makes.
            auto splash = app.window("splash");
            ASSERT_TRUE(splash);
            ASSERT_TRUE(probe::eval_json(*splash, "document.getElementById('retry').click(); return true;"));
            ASSERT_TRUE(
                probe::pump_until([&] { return console_up(app, *sup) && server_pid(*sup) != server; }, 30s))
                << "cycle " << cycle << ": the console did not come back";
            EXPECT_EQ(testing_support::SupervisorPeer::state(*sup).restarts, 0u) << "cycle " << cycle;
            EXPECT_NE(::kill(server, 0), 0) << "cycle " << cycle << ": the killed server is still there";
            samples.push_back(settled_sample(cycle));
            const auto& now = samples.back();
            EXPECT_EQ(now.zombies, 0) << "cycle " << cycle;
            EXPECT_EQ(now.children.count("quor-mirel") ? now.children.at("quor-mirel") : 0, 1)
                << "cycle " << cycle;
        }

        sup->shut_down();
        EXPECT_TRUE(probe::pump_until(
            [&] { return testing_support::SupervisorPeer::running_workers(*sup) == 0; }, 20s));
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);

    print_ends("retry", samples);
    if (auto dir = csv_dir()) soak::write_csv(*dir / "retry.csv", "retry", samples);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(cycles) + 1);
    expect_flat(samples, warm_up_of(cycles));
    // 1 MiB from the middle of the full run (cycle 100) to its end (cycle 200); the shortened run, its share.
    const auto all = static_cast<std::size_t>(cycles);
    if (samples.size() == all + 1) expect_memory_bound(samples, all / 2, all, 1024.0 / 100);
    // Web processes are counted once they are ours no more: none may outlive the loop.
    EXPECT_TRUE(testing_support::eventually([] { return marked().empty(); }, 5s))
        << marked().size() << " processes left behind";
}

TEST(Soak, SessionsStartedAndQuitThroughTheCloseGuard) {
    mark();
    const int cycles = env_count("QM_SOAK_QUIT_CYCLES", 20);
    std::vector<soak::Sample> samples;

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        testing_support::TempDir data;
        pid_t server = 0;
        std::atomic<bool> exit_requested{false};
        auto status = run_app(data.path(), {}, [&](platform::App& app, Supervisor& supervisor) {
            auto* sup = &supervisor;
            ASSERT_TRUE(probe::pump_until([&] { return console_up(app, *sup); }, 30s))
                << "cycle " << cycle << ": the console never came up";
            server = server_pid(*sup);
            auto main = app.window("main");
            ASSERT_TRUE(main);
            // The guard asks the server for running sessions, finds none and quits.
            ASSERT_TRUE(main->close());
            EXPECT_TRUE(probe::pump_until(
                [&] {
                    const life::Inner state = testing_support::SupervisorPeer::state(*sup);
                    return state.quitting && !state.child;
                },
                20s))
                << "cycle " << cycle << ": closing the console did not quit";
            exit_requested = true;
        });
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 0) << "cycle " << cycle;
        ASSERT_TRUE(exit_requested);
        EXPECT_GT(server, 0);
        EXPECT_NE(::kill(server, 0), 0) << "cycle " << cycle << ": the server outlived the quit";
        EXPECT_TRUE(testing_support::eventually([] { return marked().empty(); }, 5s))
            << "cycle " << cycle << ": " << marked().size() << " processes left behind";
        auto sample = soak::sample_self();
        sample.cycle = cycle;
        EXPECT_EQ(sample.zombies, 0) << "cycle " << cycle;
        samples.push_back(sample);
    }

    print_ends("quit", samples);
    if (auto dir = csv_dir()) soak::write_csv(*dir / "quit.csv", "quit", samples);
    expect_flat(samples, warm_up_of(cycles));
    // 512 KiB from quit cycle 10 to cycle 50 of the full run, which follows the Retry run in the same
    // process. Alone, a fresh process settles by a few hundred KiB over its first 20 sessions, more than its
    // share of the bound: the shortened run is held to the whole 512 KiB from its middle on, which only a
    // leak of tens of KiB a session exceeds (the views a session leaves behind are counted by the GUI
    // lifetime test).
    const auto all = static_cast<std::size_t>(cycles);
    if (samples.size() == all && all >= 50)
        expect_memory_bound(samples, 9, all - 1, 512.0 / 40);
    else if (samples.size() == all && all >= 2)
        expect_memory_bound(samples, all / 2 - 1, all - 1, 512.0 / static_cast<double>(all - all / 2));
}

}  // namespace
