#pragma once
// The HTTP endpoints: health, running sessions, heartbeats, the fake sessions API and the console page.
#include "listener.hpp"
#include "recorder.hpp"
#include "settings.hpp"
#include "state.hpp"

namespace companion {

// Registers every endpoint on `server`; the references must outlive it.
void install_routes(Server& server, const Settings& settings, State& state, Recorder& recorder);

}  // namespace companion
