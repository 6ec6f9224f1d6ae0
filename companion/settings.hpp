#pragma once
// What the companion was asked to do: its command line and the fault modes chosen through the environment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace companion {

enum class HealthMode { Ok, Foreign, Spaced, Status, Never, NoFiles, Trickle };
enum class BindFail { None, PermissionDenied, InUse };

struct Settings {
    std::string host;
    std::uint16_t port = 0;
    bool exit_on_stdin_eof = false;

    std::optional<std::string> password;          // QUOR_WEB_PASSWORD, when non-empty
    std::optional<std::uint64_t> crash_after_ms;  // exit 3 this long after listening; 0: before binding
    bool ignore_sigterm = false;
    bool ignore_stdin_eof = false;
    BindFail bind_fail = BindFail::None;
    HealthMode health = HealthMode::Ok;
    int health_status = 200;  // for HealthMode::Status
    bool listening_event = true;
    std::uint64_t asset_files = 24;
    std::vector<std::string> sessions;
    std::optional<std::string> lang;  // fixed running language; else the last heartbeat's
    // A grandchild in the companion's group: none, one whose stdout is /dev/null, or one that writes where
    // the companion does (it holds the output open once the companion has gone).
    enum class Grandchild { None, Quiet, HoldsOutput } grandchild = Grandchild::None;
    std::optional<std::string> record_path;
    std::optional<std::string> marks_path;  // when it started and when it listened
    std::uint64_t startup_delay_ms = 0;
    std::uint64_t running_delay_ms = 0;              // GET /api/desktop/running answers this late
    std::uint64_t alive_delay_ms = 0;                // GET /api/desktop/alive answers this late
    std::vector<std::string> noise;                  // "garbage", "invalid-utf8", "long-line", ... in order
    std::uint64_t trickle_ms = 100;                  // HealthMode::Trickle: the pause before each byte
    std::optional<std::string> announce_addr;        // the listening line names this instead of the socket
    std::optional<std::uint64_t> late_listening_ms;  // a second listening line this long after the first
    std::optional<std::string> late_addr;            // ... naming this address; without it, none
    std::optional<std::uint64_t>
        late_bind_failed_ms;        // a bind-failed line of another listener, this long after
    bool page_owns_f5 = false;      // the console page handles F5 itself
    bool reset_first_page = false;  // the first GET / is answered with a TCP reset
    std::string foreign_url = "https://example.org/elsewhere";  // the console page's cross-origin link
    std::string frame_url;  // a page of another site the console page embeds; empty: none
};

inline constexpr std::string_view usage =
    "usage: quor-mirel --hostname 127.0.0.1 --port PORT [--exit-on-stdin-eof]";

// The command line (without argv[0]); an error text when it is not the accepted form.
std::optional<std::string> parse_command_line(const std::vector<std::string_view>& args, Settings& settings);

// The QUOR_* variables of the environment; an error text for a value that makes no sense.
std::optional<std::string> read_environment(Settings& settings);

}  // namespace companion
