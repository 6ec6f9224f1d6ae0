// Supervision latencies with the shipped timings: the real Supervisor on the fake desktop of the tests runs
// the real companion. Prints one Markdown table; the numbers are wall-clock times on this machine.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entry/session.hpp"
#include "fake_app.hpp"
#include "flows/desktop_action.hpp"
#include "flows/quit.hpp"
#include "free_port.hpp"
#include "os/proc.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor_peer.hpp"
#include "temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;
using testing_support::FakeApp;

// A zombie waiting for its reaper counts as gone: the process has exited.
bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    const auto stat = os::read_stat(pid);
    return stat && !stat->ended();
}

// One shell's worth of supervision: a fresh data directory, port and session with the shipped timings, its
// windows joined, torn down like the tests do.
class Rig {
  public:
    Rig()
        : session_(i18n::Lang::English,
                   SessionStart{i18n::Lang::English,
                                AppConfig{data_.path(), testing_support::free_loopback_port()},
                                std::filesystem::path(QM_BIN_DIR) / "quor-mirel"},
                   std::nullopt) {
        app_.set_data_dir(data_.path());
        session_.show(app_);
        sup_ = session_.supervisor();
    }
    ~Rig() {
        sup_->shut_down();
        (void)until([&] { return testing_support::SupervisorPeer::running_workers(*sup_) == 0; }, ms(20'000));
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    FakeApp& app() { return app_; }
    Supervisor& sup() { return *sup_; }
    const std::shared_ptr<Supervisor>& sup_ptr() const { return sup_; }

    Phase phase() { return sup_->snapshot().phase; }
    pid_t child_pid() {
        const life::Inner in = testing_support::SupervisorPeer::state(*sup_);
        return in.child ? in.child->pid() : 0;
    }
    // Failed, with no spawn or stop in flight.
    bool stopped() {
        const life::Inner in = testing_support::SupervisorPeer::state(*sup_);
        return in.state == life::State::Failed && in.busy == 0;
    }
    std::uint32_t restarts() { return testing_support::SupervisorPeer::state(*sup_).restarts; }

    // Runs the loop's work and polls `done` every millisecond; the time it took, or nullopt past `timeout`.
    std::optional<Clock::duration> until(const std::function<bool()>& done, ms timeout = ms(15'000)) {
        const auto start = Clock::now();
        for (;;) {
            app_.run_pending();
            if (done()) return Clock::now() - start;
            if (Clock::now() - start > timeout) return std::nullopt;
            std::this_thread::sleep_for(ms(1));
        }
    }

    // Started, healthy, and the console page loaded in the main window.
    bool run_console() {
        sup_->start();
        if (!until([&] { return phase() == Phase::Running && app_.fake("main"); })) return false;
        app_.fake("main")->page_load(platform::PageLoad::Finished);
        app_.run_pending();
        return true;
    }

  private:
    testing_support::TempDir data_;
    FakeApp app_;
    entry::Session session_;
    std::shared_ptr<Supervisor> sup_;
};

double to_ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A measurement: one value per repetition, or nullopt when the repetition went wrong.
using Probe = std::function<std::optional<Clock::duration>()>;

// A crash comes at any moment of the monitor's cycle: each repetition waits a random part of two cycles
// first.
std::optional<Clock::duration> crash_to_exit_handling(std::mt19937& random) {
    Rig rig;
    if (!rig.run_console()) return std::nullopt;
    const pid_t server = rig.child_pid();
    const auto cycle = Timings{}.monitor_tick.count();
    std::uniform_int_distribution<long> offset(0, 2 * cycle);
    (void)rig.until([] { return false; }, ms(offset(random)));
    const auto start = Clock::now();
    ::kill(server, SIGKILL);
    // on_child_exit counts the restart the moment it takes the child.
    if (!rig.until([&] { return rig.restarts() == 1; })) return std::nullopt;
    return Clock::now() - start;
}

// The console's close request with no sessions running: the quit flow asks the server, stops it and exits.
struct QuitTimes {
    Clock::duration server_gone;
    Clock::duration exit_requested;
};
std::optional<QuitTimes> quit_from_console() {
    Rig rig;
    if (!rig.run_console()) return std::nullopt;
    const pid_t server = rig.child_pid();
    const auto start = Clock::now();
    (void)rig.app().fake("main")->close();
    std::optional<Clock::duration> gone;
    auto requested = rig.until([&] {
        if (!gone && !process_alive(server)) gone = Clock::now() - start;
        return gone && !rig.app().exit_codes().empty();
    });
    if (!requested || !gone) return std::nullopt;
    return QuitTimes{*gone, *requested};
}

// The status page's Quit button: no question, the server is stopped and the shell exits.
std::optional<Clock::duration> quit_from_status_page() {
    Rig rig;
    if (!rig.run_console()) return std::nullopt;
    const pid_t server = rig.child_pid();
    const auto start = Clock::now();
    if (!desktop_action::run(rig.app(), rig.sup_ptr(), "quit")) return std::nullopt;
    if (!rig.until([&] { return !process_alive(server) && !rig.app().exit_codes().empty(); }))
        return std::nullopt;
    return Clock::now() - start;
}

// Retry on the failure page: from the click to a healthy server again.
std::optional<Clock::duration> retry_to_running() {
    Rig rig;
    if (!rig.run_console()) return std::nullopt;
    const pid_t first = rig.child_pid();
    rig.sup().post(life::Failure{rig.sup().snapshot().generation, FailureKind::Exited, "bench"});
    // The user reads the failure page first: the old server's stop has ended before the click.
    if (!rig.until([&] { return !process_alive(first) && rig.child_pid() == 0 && rig.stopped(); }))
        return std::nullopt;
    const auto start = Clock::now();
    if (!desktop_action::run(rig.app(), rig.sup_ptr(), "retry")) return std::nullopt;
    if (!rig.until([&] { return rig.phase() == Phase::Running; })) return std::nullopt;
    return Clock::now() - start;
}

struct Summary {
    std::vector<double> values;
    int failed = 0;
    double median() const {
        auto v = values;
        std::sort(v.begin(), v.end());
        const auto n = v.size();
        return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

void row(const char* what, const Summary& s, const char* target) {
    if (s.values.empty()) {
        std::printf("| %s | failed | | %s |\n", what, target);
        return;
    }
    const auto [lo, hi] = std::minmax_element(s.values.begin(), s.values.end());
    std::printf("| %s | %.0f ms | %.0f–%.0f ms | %s | %zu", what, s.median(), *lo, *hi, target,
                s.values.size());
    if (s.failed) std::printf(" (%d failed)", s.failed);
    std::printf(" |\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The companion's fault variables would change what is measured.
    for (const char* name : {"QUOR_COMPANION_CRASH_AFTER_MS", "QUOR_COMPANION_IGNORE_SIGTERM",
                             "QUOR_COMPANION_IGNORE_STDIN_EOF", "QUOR_COMPANION_STARTUP_DELAY_MS",
                             "QUOR_COMPANION_SESSIONS", "QUOR_COMPANION_HEALTH", "QUOR_WEB_PASSWORD"})
        ::unsetenv(name);

    std::mt19937 random(7);
    Summary crash, quit_gone, quit_exit, quit_button, retry;
    auto add = [](Summary& s, std::optional<Clock::duration> d) {
        if (d)
            s.values.push_back(to_ms(*d));
        else
            ++s.failed;
    };
    // One warm-up round first: the page cache then holds the companion and the libraries.
    for (int i = -1; i < runs; ++i) {
        auto c = crash_to_exit_handling(random);
        auto q = quit_from_console();
        auto b = quit_from_status_page();
        auto r = retry_to_running();
        if (i < 0) continue;
        add(crash, c);
        add(quit_gone, q ? std::optional(q->server_gone) : std::nullopt);
        add(quit_exit, q ? std::optional(q->exit_requested) : std::nullopt);
        add(quit_button, b);
        add(retry, r);
    }

    std::printf("| supervision latency (shipped timings) | median | min–max | target | runs |\n");
    std::printf("|---|---|---|---|---|\n");
    row("server killed (SIGKILL) → `on_child_exit`", crash, "≤ 350 ms");
    row("Quit by closing the console, no sessions → server exited", quit_gone, "≤ 300 ms");
    row("Quit by closing the console, no sessions → exit requested", quit_exit, "");
    row("Quit on the status page → server exited and exit requested", quit_button, "≤ 300 ms");
    row("Retry on the failure page → `Running`", retry, "≤ 100 ms");
    const bool ok = !crash.failed && !quit_gone.failed && !quit_button.failed && !retry.failed;
    return ok ? 0 : 1;
}
