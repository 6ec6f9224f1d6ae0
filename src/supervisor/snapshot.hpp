#pragma once
// The supervisor as the windows and the quit flow see it: a consistent copy of its state, and the few
// reports they send back. Nothing here reaches into the supervisor's lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"
#include "supervisor/status_view.hpp"

// What the close guard, the quit flow and the status page go by.
enum class Phase : std::uint8_t { Starting = 0, Running = 1, Failed = 3 };

struct Snapshot {
    Phase phase = Phase::Starting;
    bool quitting = false;
    std::uint64_t generation = 0;
    std::optional<std::string> addr;  // the running server's address
    StatusView status;
    std::uint64_t status_sequence = 0;  // of `status`, as in StatusUpdate
    i18n::Lang lang;
    std::filesystem::path log_path;
};

class SupervisorLink {
  public:
    virtual ~SupervisorLink() = default;

    // Any thread.
    virtual Snapshot snapshot() = 0;
    // A main window was made for the console of `generation`.
    virtual void console_opened(std::uint64_t generation) = 0;
    // The console page of `generation` has finished loading in the main window.
    virtual void console_loaded(std::uint64_t generation) = 0;
    // The console of `generation` cannot be shown (a page-load failure); a report for an older server is
    // dropped.
    virtual void console_failed(std::uint64_t generation, std::string detail) = 0;
    // The console page of `generation` did not load, for WebKit's reason `error`; should the page not load in
    // time, the page-load failure names the last such reason.
    virtual void console_load_error(std::uint64_t generation, std::string error) = 0;
};
