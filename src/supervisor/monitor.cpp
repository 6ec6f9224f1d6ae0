// The monitor of one server generation: it probes the health endpoint as soon as the address is known and
// then every tick, and reports the end of the startup budget. It only reports; the table decides. The
// server's exit is the reader's to see.
#include "supervisor/health.hpp"
#include "supervisor/supervisor.hpp"

void Supervisor::monitor(std::uint64_t generation) {
    // The next probe; the first goes out the moment the address is known.
    std::optional<Clock::time_point> next;
    bool deadline_reported = false;
    for (;;) {
        std::optional<std::string> addr;
        bool starting = false;
        Clock::time_point deadline;
        {
            std::unique_lock lock(mutex_);
            auto woken = [&] { return inner_.generation != generation || (!next && inner_.addr); };
            std::optional<Clock::time_point> wake = next;
            if (!deadline_reported) wake = wake ? std::min(*wake, inner_.deadline) : inner_.deadline;
            if (wake)
                changed_.wait_until(lock, *wake, woken);
            else
                changed_.wait(lock, woken);
            if (inner_.generation != generation) return;
            if (inner_.state != life::State::Starting && inner_.state != life::State::Running) return;
            addr = inner_.addr;
            starting = inner_.state == life::State::Starting;
            deadline = inner_.deadline;
        }
        auto now = Clock::now();
        if (!deadline_reported && now >= deadline) {
            deadline_reported = true;
            post(life::Deadline{generation});
            continue;
        }
        if (addr && (!next || now >= *next)) {
            // No probe outlasts what is left of the startup budget.
            const auto limit = starting ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                        : std::chrono::milliseconds::max();
            if (limit.count() <= 0) continue;
            Health health = check_health(*addr, password_, lang, limit);
            post(life::Probe{generation, *addr, std::move(health)});
            next = Clock::now() + timings.monitor_tick;
        }
    }
}
