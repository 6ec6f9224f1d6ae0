// Server output as the reader thread hands it to the supervisor, line by line, through the supervisor's
// table (`step`) from a server just spawned. A "bind-failed" line must end in the port-conflict failure shown
// on the status page, and a "listening" line with an address that is not loopback in the foreign-server
// failure; a line of an older generation must change nothing.
#include <string>

#include "check.hpp"
#include "supervisor/health.hpp"
#include "supervisor/life.hpp"
#include "supervisor/output_event.hpp"

namespace {

struct Seen {
    std::optional<std::string> addr;
    std::optional<std::uint64_t> assets;
    Phase phase;
    std::optional<FailureKind> failure;
    std::string status;
    bool operator==(const Seen&) const = default;
};

Seen seen(const life::Inner& in) {
    return {in.addr, in.assets, life::phase_of(in), in.failure, in.status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the generation each line is tagged with: bit i for line i, set meaning stale.
    const unsigned stale_mask = data[0];
    std::string_view output = fuzz::bytes(data + 1, size - 1);

    const life::Setting setting{i18n::Lang::SimplifiedChinese, Timings{}, "/nonexistent/quor-mirel.log", 1};
    life::Facts facts;
    facts.tail_read = true;
    auto step = [&](const life::Inner& in, const life::Event& event) {
        life::Step s = life::step(setting, in, event, facts);
        QM_FUZZ_CHECK(!s.needs_tail);
        return s;
    };
    // A server just spawned, waiting to announce its address. Its pid is no process's: the table only hands
    // it on, and this Child never signals or waits.
    life::Inner in = step(life::first_state(setting.lang), life::WindowsAttached{}).next;
    in = step(in, life::Start{}).next;
    in = step(in, life::Spawned{in.generation,
                                std::make_shared<os::Child>(-1),
                                std::make_shared<os::Fd>(),
                                std::make_shared<os::Fd>(),
                                FailureKind::SpawnFailed,
                                {}})
             .next;
    QM_FUZZ_CHECK(in.state == life::State::Starting && in.child);
    const std::uint64_t generation = in.generation;

    std::optional<FailureKind> failed;
    for (unsigned index = 0; !output.empty(); ++index) {
        auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);

        auto event = parse_output_event(line);
        if (!event) continue;  // any other output is only logged
        const bool stale = index < 8 && (stale_mask >> index) & 1u;
        const Seen before = seen(in);
        life::Step s = step(in, life::Output{stale ? generation - 1 : generation, *event});
        const Seen after = seen(s.next);
        if (stale || failed) {
            QM_FUZZ_CHECK(before == after && s.actions.empty());
            in = std::move(s.next);
            continue;
        }
        if (event->name == "bind-failed") {
            failed = after.failure;
            QM_FUZZ_CHECK(failed == FailureKind::PortInUse || failed == FailureKind::PortPermission);
        } else if (event->name == "listening") {
            // No address says nothing; only a loopback address is taken.
            auto addr = event->get("addr");
            if (addr && listen_address_problem(*addr, setting.port, setting.lang)) {
                failed = after.failure;
                QM_FUZZ_CHECK(failed == FailureKind::ForeignServer);
            } else {
                QM_FUZZ_CHECK(after.addr == (addr ? std::optional<std::string>(*addr) : before.addr));
            }
        } else if (event->name == "assets") {
            auto files = event->get("files");
            QM_FUZZ_CHECK(after.assets == (files ? parse_unsigned(*files) : std::nullopt));
        } else {
            QM_FUZZ_CHECK(before == after);
        }
        if (failed) {
            // Shown at once, as the page will show it, while the server is stopped.
            QM_FUZZ_CHECK(after.phase == Phase::Failed && s.next.state == life::State::Stopping &&
                          !s.next.child);
            QM_FUZZ_CHECK(s.actions.size() == 2 && std::holds_alternative<life::StopServer>(s.actions[1]));
            auto* shown = std::get_if<life::ShowStatus>(&s.actions[0]);
            QM_FUZZ_CHECK(shown && shown->update.view == life::view_of(s.next, setting));
        } else {
            QM_FUZZ_CHECK(s.actions.empty() && s.next.state == life::State::Starting);
        }
        in = std::move(s.next);
    }
    QM_FUZZ_CHECK((seen(in).phase == Phase::Failed) == failed.has_value());
    return 0;
}
