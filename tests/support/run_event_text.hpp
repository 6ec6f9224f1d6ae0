#pragma once
// Application run events as tests record them: "ready", "exit-requested", "exit-requested 3", "exiting".
#include <string>

#include "platform/app.hpp"

namespace testing_support {

inline std::string run_event_text(platform::RunEventKind kind, const platform::ExitRequest* request) {
    std::string event = kind == platform::RunEventKind::Ready           ? "ready"
                        : kind == platform::RunEventKind::ExitRequested ? "exit-requested"
                                                                        : "exiting";
    if (request && request->code()) event += " " + std::to_string(*request->code());
    return event;
}

}  // namespace testing_support
