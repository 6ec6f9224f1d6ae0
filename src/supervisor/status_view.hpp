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

    bool operator==(const StatusView&) const = default;
};
