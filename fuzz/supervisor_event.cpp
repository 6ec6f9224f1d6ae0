// Server output as the reader thread hands it to the supervisor, line by line, with the real Supervisor on
// the recording App. A "bind-failed" line must end in the port-conflict failure on the status page, and a
// "listening" line with an address that is not loopback in the foreign-server failure; a line of an older
// generation must change nothing.
#include <string>

#include "check.hpp"
#include "entry/session.hpp"
#include "fake_app.hpp"
#include "supervisor/health.hpp"
#include "supervisor/output_event.hpp"
#include "supervisor/supervisor.hpp"
#include "temp_dir.hpp"
#include "window/status_page.hpp"

namespace {

struct Seen {
    std::optional<std::string> addr;
    std::optional<std::uint64_t> assets;
    Phase phase;
    std::optional<FailureKind> failure;
    std::string status;
    bool operator==(const Seen&) const = default;
};

Seen seen(Supervisor& sup) {
    std::lock_guard lock(sup.mutex);
    return {sup.inner.addr, sup.inner.assets, sup.inner.phase, sup.inner.failure, sup.inner.status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static testing_support::TempDir dir;  // removed when libFuzzer ends the run with exit()
    if (size == 0) return 0;
    // The first byte picks the generation each line is tagged with: bit i for line i, set meaning stale.
    const unsigned stale_mask = data[0];
    std::string_view output = fuzz::bytes(data + 1, size - 1);

    testing_support::FakeApp app;
    auto sup = make_supervisor(app, std::filesystem::path("/nonexistent/quor-mirel"),
                               AppConfig{dir.path(), 1}, i18n::Lang::SimplifiedChinese);
    {
        // Generation 0 as it is right after a spawn: waiting for the server's address.
        std::lock_guard lock(sup->mutex);
        sup->inner.state = State::Starting;
    }
    std::optional<FailureKind> failed;
    for (unsigned index = 0; !output.empty(); ++index) {
        auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);

        const bool stale = index < 8 && (stale_mask >> index) & 1u;
        const Seen before = seen(*sup);
        sup->handle_event(stale ? 7 : 0, line);
        const Seen after = seen(*sup);
        auto event = parse_output_event(line);
        if (stale || !event || failed) {
            QM_FUZZ_CHECK(before == after);
            continue;
        }
        if (event->name == "bind-failed") {
            failed = after.failure;
            QM_FUZZ_CHECK(failed == FailureKind::PortInUse || failed == FailureKind::PortPermission);
        } else if (event->name == "listening") {
            // No address says nothing; only a loopback address is taken.
            auto addr = event->get("addr");
            if (addr && listen_address_problem(*addr, sup->lang)) {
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
    }

    app.run_pending();
    QM_FUZZ_CHECK(sup->wait_for_workers(std::chrono::seconds(10)));
    const Seen last = seen(*sup);
    QM_FUZZ_CHECK((last.phase == Phase::Failed) == failed.has_value());
    if (failed) {
        QM_FUZZ_CHECK(last.failure == failed);
        auto splash = app.fake("splash");
        QM_FUZZ_CHECK(splash &&
                      splash->last_script() == window::status_script(sup->status_view(), sup->lang));
    }
    return 0;
}
