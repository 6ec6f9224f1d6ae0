#pragma once
// The snapshot a status page shows: built by the supervisor (or the fatal window), pushed by
// window::inject_status.
#include <optional>
#include <string>

struct StatusView {
    std::string status;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
    std::optional<std::string> log_path;
    bool failed = false;
    // A failed status offers Retry only where something can start again: not before a supervisor exists.
    bool retry = true;
    // A server that exited waits for its restart (the countdown).
    bool restarting = false;

    bool operator==(const StatusView&) const = default;
};
