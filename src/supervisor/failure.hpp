#pragma once
// How a failure of the server is classified, and what the status page says about each kind.
#include <cstdint>
#include <string_view>

#include "i18n/i18n.hpp"

enum class FailureKind : std::uint8_t {
    NotFound = 0,
    NoExecPermission = 1,
    SpawnFailed = 2,
    PortInUse = 3,
    PortPermission = 4,
    ForeignServer = 5,
    UiEmpty = 6,
    Exited = 7,
    StartupTimeout = 8,
    PageLoadTimeout = 9,
    StoppedAnswering = 10,  // a running server gave no healthy answer for a whole startup budget
};

struct FailureText {
    std::string_view title;
    std::string_view hint;

    static FailureText of(FailureKind kind, i18n::Lang lang);
};
