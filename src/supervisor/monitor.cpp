// The monitor of one server generation: it looks at the child every tick, probes the health endpoint as soon
// as the address is known and then every tick, and reports the end of the startup budget. It only reports;
// the table decides.
#include "supervisor/health.hpp"
#include "supervisor/supervisor.hpp"

void Supervisor::monitor(std::uint64_t generation) {
    auto next = Clock::now() + timings.monitor_tick;
    bool probe_due = true;  // the first probe goes out the moment the address is known
    bool deadline_reported = false;
    for (;;) {
        std::optional<std::string> addr;
        bool starting = false;
        bool exited = false;
        Clock::time_point deadline;
        {
            std::unique_lock lock(mutex);
            changed_.wait_until(lock, deadline_reported ? next : std::min(next, inner.deadline),
                                [&] { return inner.generation != generation || (probe_due && inner.addr); });
            if (inner.generation != generation) return;
            if (inner.state != State::Starting && inner.state != State::Running) return;
            if (inner.child) {
                auto status = inner.child->try_wait();
                exited = !status || status->has_value();
            }
            addr = inner.addr;
            starting = inner.state == State::Starting;
            deadline = inner.deadline;
        }
        auto now = Clock::now();
        if (exited) return post(life::ChildExit{generation});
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
            Health health = check_health(*addr, password, lang, limit);
            probe_due = false;
            post(life::Probe{generation, *addr, std::move(health)});
            next = Clock::now() + timings.monitor_tick;
            continue;
        }
        if (now >= next) next = now + timings.monitor_tick;
    }
}
