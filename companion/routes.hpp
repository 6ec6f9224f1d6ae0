#pragma once
// The HTTP endpoints: health, running sessions, heartbeats, the fake sessions API and the console page.
#include "listener.hpp"
#include "recorder.hpp"
#include "settings.hpp"
#include "state.hpp"

#include <string_view>

namespace companion {

// The body of GET /files/report.txt.
inline constexpr std::string_view kReportText = "Quor Mirel report\n";

// Registers every endpoint on `server`; the references must outlive it.
void install_routes(Server& server, const Settings& settings, State& state, Recorder& recorder);

}  // namespace companion
