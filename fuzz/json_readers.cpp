// The server's JSON answers about running sessions and the page's heartbeat age: any body, including
// nonsense, gives a usable value.
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "flows/quit.hpp"
#include "flows/watchdog.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::optional<std::string> body(std::in_place, reinterpret_cast<const char*>(data), size);
    auto json = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    const bool object = !json.is_discarded() && json.is_object();

    const quit::RunningState state = quit::parse_running_state(body);
    QM_FUZZ_CHECK(state.lang.index() < 3);
    if (!object) QM_FUZZ_CHECK(state.sessions.empty() && state.lang == i18n::Lang::English);
    for (const auto& session : state.sessions)
        QM_FUZZ_CHECK(util::is_utf8(session));

    const auto age = watchdog::parse_age(body);
    if (!object) QM_FUZZ_CHECK(!age);
    if (age) QM_FUZZ_CHECK(json["ageMs"].is_number_unsigned() && json["ageMs"].get<std::uint64_t>() == *age);
    return 0;
}
