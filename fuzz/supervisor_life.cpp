// The supervisor's whole table (`life::step`) driven by random sequences of every event kind, from the first
// state, answering only what the table asked for, as the shell's workers and windows do: a Spawned only for a
// spawn asked, a Stopped only for a stop asked, a restart or a page deadline only once asked, the server's
// lines, probes, exit and startup deadline only for a generation whose server was watched, and the windows'
// reports for the generation they read then or before. After every event no impossible cell may have been
// met, and the two invariants of the table must hold: nothing is in flight when a server is spawned, and at
// most one stop is in flight. The signal handler must know the server the table holds, and the one being
// stopped. At the end a quit, with every spawn and stop answered, must come to rest with no server.
#include <deque>
#include <string>
#include <vector>

#include "check.hpp"
#include "supervisor/health.hpp"
#include "supervisor/life.hpp"
#include "supervisor/output_event.hpp"

using namespace std::chrono_literals;

namespace {

constexpr const char* kAddr = "127.0.0.1:30151";

// What the bytes give, one at a time; zeros once they are used up.
struct Bytes {
    const unsigned char* data;
    std::size_t size;
    bool empty() const { return size == 0; }
    unsigned next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // One of `items`, or the newest when the byte says so.
    template <class T>
    const T* pick(const std::vector<T>& items) {
        if (items.empty()) return nullptr;
        return &items[items.size() - 1 - next() % items.size()];
    }
};

// The seeds in the corpus are bytes read against this order: a new kind goes just before kKinds, and the
// seeds are recorded again.
enum Kind : unsigned {
    kStart,
    kRetry,
    kSpawned,
    kOutput,
    kProbe,
    kChildExit,
    kDeadline,
    kRestartDue,
    kFailure,
    kConsoleOpened,
    kConsoleLoaded,
    kConsoleLoadError,
    kWindowsAttached,
    kLeaving,
    kQuit,
    kStopped,
    kTimePasses,
    kKinds
};

const char* const kLines[] = {
    "quor-mirel: listening addr=127.0.0.1:30151",
    "quor-mirel: listening addr=127.0.0.1:1",
    "quor-mirel: listening addr=10.0.0.1:30151",
    "quor-mirel: listening",
    "quor-mirel: assets files=3",
    "quor-mirel: bind-failed addr=127.0.0.1:30151 kind=in-use",
    "quor-mirel: bind-failed kind=permission-denied",
    "quor-mirel: starting, pid 7",
};

// What the table has asked for and not yet been answered, and what the signal handler was told.
struct World {
    std::deque<std::uint64_t> spawns;               // spawns in flight, by generation
    std::vector<std::shared_ptr<os::Child>> stops;  // stops in flight
    std::vector<std::uint64_t> watched;             // generations whose reader and monitor were made
    std::vector<std::uint64_t> restarts;            // restarts asked
    std::vector<std::uint64_t> page_deadlines;      // page deadlines asked
    pid_t handler_child = 0;
    pid_t handler_stopping = 0;
    pid_t next_pid =
        -1;  // no process's: the table only hands a Child on, and this one never signals or waits
};

class Driver {
  public:
    Driver() : in_(life::first_state(setting_.lang)) {
        facts_.now = life::Clock::time_point{} + 1000h;
        facts_.tail_read = true;
    }

    void step(const life::Event& event) {
        life::Step s = life::step(setting_, in_, event, facts_);
        QM_FUZZ_CHECK(!s.impossible);
        QM_FUZZ_CHECK(!s.needs_tail);
        for (const auto& action : s.actions) {
            if (auto* spawn = std::get_if<life::SpawnServer>(&action)) {
                // Nothing in flight at every start, and nothing starts once the shell is quitting.
                QM_FUZZ_CHECK(world_.spawns.empty() && world_.stops.empty());
                QM_FUZZ_CHECK(!s.next.quitting);
                world_.spawns.push_back(spawn->generation);
            } else if (auto* stop = std::get_if<life::StopServer>(&action)) {
                QM_FUZZ_CHECK(stop->child);
                world_.stops.push_back(stop->child);
            } else if (auto* watch = std::get_if<life::WatchServer>(&action)) {
                world_.watched.push_back(watch->generation);
            } else if (auto* restart = std::get_if<life::RestartAt>(&action)) {
                world_.restarts.push_back(restart->generation);
            } else if (auto* page = std::get_if<life::LoadDeadlineAt>(&action)) {
                world_.page_deadlines.push_back(page->generation);
            } else if (auto* kill = std::get_if<life::KillLeftovers>(&action)) {
                QM_FUZZ_CHECK(kill->child);
            }
        }
        if (s.child_pid) world_.handler_child = *s.child_pid;
        if (s.stopping_pid) world_.handler_stopping = *s.stopping_pid;
        in_ = std::move(s.next);

        // At most one stop in flight; `busy` counts what is in flight, and only Starting and Stopping wait on
        // it.
        QM_FUZZ_CHECK(world_.stops.size() <= 1);
        QM_FUZZ_CHECK(in_.busy == static_cast<int>(world_.spawns.size() + world_.stops.size()));
        QM_FUZZ_CHECK(in_.busy == 0 || in_.state == life::State::Starting ||
                      in_.state == life::State::Stopping);
        // The handler kills the server the table holds, and the one being stopped.
        QM_FUZZ_CHECK(world_.handler_child == (in_.child ? in_.child->pid() : 0));
        QM_FUZZ_CHECK(world_.handler_stopping == (world_.stops.empty() ? 0 : world_.stops.front()->pid()));
    }

    // One event the shell could meet now, chosen by the bytes; false when that kind has nothing to answer.
    bool drive(Bytes& bytes) {
        switch (bytes.next() % kKinds) {
            case kStart:
                step(life::Start{});
                return true;
            case kRetry:
                step(life::Retry{});
                return true;
            case kSpawned:
                return answer_spawn(bytes.next() % 4 != 0);
            case kOutput: {
                auto* generation = bytes.pick(world_.watched);
                auto line = parse_output_event(kLines[bytes.next() % std::size(kLines)]);
                if (!generation || !line) return false;
                step(life::Output{*generation, std::move(*line)});
                return true;
            }
            case kProbe: {
                auto* generation = bytes.pick(world_.watched);
                if (!generation) return false;
                const unsigned how = bytes.next();
                std::string addr = how % 3 == 0   ? in_.addr.value_or(kAddr)
                                   : how % 3 == 1 ? kAddr
                                                  : "127.0.0.1:1";
                Health health = Healthy{how / 3 % 3};
                if (how / 9 % 3 == 1) health = NotReady{};
                if (how / 9 % 3 == 2) health = Wrong{"someone else"};
                step(life::Probe{*generation, std::move(addr), std::move(health)});
                return true;
            }
            case kChildExit: {
                auto* generation = bytes.pick(world_.watched);
                if (!generation) return false;
                const unsigned how = bytes.next();
                step(life::ChildExit{*generation,
                                     how % 2 ? std::optional<int>(how << 8 & 0xff00) : std::nullopt});
                return true;
            }
            case kDeadline: {
                // The monitor's startup deadline, or a page's.
                auto* generation =
                    bytes.next() % 2 ? bytes.pick(world_.watched) : bytes.pick(world_.page_deadlines);
                if (!generation) return false;
                step(life::Deadline{*generation});
                return true;
            }
            case kRestartDue: {
                auto* generation = bytes.pick(world_.restarts);
                if (!generation) return false;
                step(life::RestartDue{*generation});
                return true;
            }
            case kFailure:
                step(life::Failure{window_generation(bytes), FailureKind::PageLoadTimeout, "gone"});
                return true;
            case kConsoleOpened:
                step(life::ConsoleOpened{window_generation(bytes)});
                return true;
            case kConsoleLoaded:
                step(life::ConsoleLoaded{window_generation(bytes)});
                return true;
            case kConsoleLoadError:
                step(life::ConsoleLoadError{window_generation(bytes), "refused"});
                return true;
            case kWindowsAttached:
                step(life::WindowsAttached{});
                return true;
            case kLeaving:
                step(life::Leaving{.hurried = bytes.next() % 2 == 1});
                return true;
            case kQuit:
                step(life::Quit{.hurried = bytes.next() % 2 == 1});
                return true;
            case kStopped:
                return answer_stop();
            case kTimePasses:
                facts_.now += bytes.next() * 250ms;
                return true;
        }
        return false;
    }

    // The shell quits: once every spawn and stop in flight has answered, the table rests with no server.
    void quit_and_drain() {
        step(life::Quit{});
        for (int rounds = 0; answer_spawn(true) || answer_stop(); ++rounds)
            QM_FUZZ_CHECK(rounds < 4);
        QM_FUZZ_CHECK(in_.state == life::State::Idle && !in_.child && in_.busy == 0);
        QM_FUZZ_CHECK(world_.handler_child == 0 && world_.handler_stopping == 0);
    }

  private:
    // The spawn in flight reports its server (whose pid the spawn gave the handler first), or its failure.
    bool answer_spawn(bool with_server) {
        if (world_.spawns.empty()) return false;
        const std::uint64_t generation = world_.spawns.front();
        world_.spawns.pop_front();
        if (!with_server) {
            step(life::Spawned{generation, nullptr, nullptr, nullptr, FailureKind::NotFound, "not there"});
            return true;
        }
        auto child = std::make_shared<os::Child>(world_.next_pid--);
        world_.handler_child = child->pid();
        step(life::Spawned{generation,
                           child,
                           std::make_shared<os::Fd>(),
                           std::make_shared<os::Fd>(),
                           FailureKind::SpawnFailed,
                           {}});
        return true;
    }

    bool answer_stop() {
        if (world_.stops.empty()) return false;
        world_.stops.erase(world_.stops.begin());
        step(life::Stopped{});
        return true;
    }

    // The windows report for the generation they read: the current one, or one before it.
    std::uint64_t window_generation(Bytes& bytes) {
        const std::uint64_t back = bytes.next() % 3;
        return in_.generation >= back ? in_.generation - back : 0;
    }

    const life::Setting setting_{i18n::Lang::English, Timings{}, "/nonexistent/quor-mirel.log", 30151};
    life::Facts facts_;
    life::Inner in_;
    World world_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    Bytes bytes{data, size};
    Driver driver;
    for (int events = 0; !bytes.empty() && events < 2000; ++events)
        driver.drive(bytes);
    driver.quit_and_drain();
    return 0;
}
