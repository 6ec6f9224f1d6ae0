// The monitor of one server generation: it looks at the child every tick, probes the health endpoint as soon
// as the address is known and then every tick, and reports the end of the startup budget. It only reports;
// the table decides.
#include "supervisor/health.hpp"
#include "supervisor/supervisor.hpp"

void Supervisor::monitor(std::uint64_t generation) {
    auto next = Clock::now() + timings.monitor_tick;
    bool probe_due = true;  // the first probe goes out the moment the address is known
    bool deadline_reported = false;
    std::optional<Clock::time_point> closed_at;  // when the server's output was seen closed
    for (;;) {
        std::optional<std::string> addr;
        bool starting = false;
        bool exited = false;
        std::optional<int> exit_status;
        Clock::time_point deadline;
        {
            std::unique_lock lock(mutex_);
            auto wake = deadline_reported ? next : std::min(next, inner_.deadline);
            if (closed_at && Clock::now() < *closed_at + timings.monitor_tick)
                wake = std::min(wake, Clock::now() + timings.exit_poll);
            changed_.wait_until(lock, wake, [&] {
                return inner_.generation != generation || (probe_due && inner_.addr) ||
                       (!closed_at && output_closed_ == generation);
            });
            if (inner_.generation != generation) return;
            if (!closed_at && output_closed_ == generation) closed_at = Clock::now();
            if (inner_.state != State::Starting && inner_.state != State::Running) return;
            if (inner_.child) {
                auto status = inner_.child->try_wait();
                exited = !status || status->has_value();
                if (status) exit_status = *status;
            }
            addr = inner_.addr;
            starting = inner_.state == State::Starting;
            deadline = inner_.deadline;
        }
        auto now = Clock::now();
        if (exited) return post(life::ChildExit{generation, exit_status});
        if (!deadline_reported && now >= deadline) {
            deadline_reported = true;
            post(life::Deadline{generation});
            continue;
        }
        if (addr && (probe_due || now >= next)) {
            // No probe outlasts what is left of the startup budget.
            const auto limit = starting ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                        : std::chrono::milliseconds::max();
            if (limit.count() <= 0) continue;
            Health health = check_health(*addr, password_, lang, limit);
            probe_due = false;
            post(life::Probe{generation, *addr, std::move(health)});
            next = Clock::now() + timings.monitor_tick;
            continue;
        }
        if (now >= next) next = now + timings.monitor_tick;
    }
}
