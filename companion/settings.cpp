/*
 * Turns the argument list and the environment into a Settings; a returned text is an error and
 * nullopt means success. parse_command_line checks everything before it assigns, whereas
 * read_environment stores fields as it goes and stops at the first bad value, so an error there
 * leaves the Settings partly filled. Both rely on parse_number for strict numbers, and the
 * environment side reads its variables through env, which treats an empty variable as unset.
 */
#include "settings.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>

namespace companion {
namespace {

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars succeeds on a leading number and stops at the first other character, so the end
    // check is what rejects "80x". Overflow arrives in ec: 65536 fails for a 16-bit type.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Empty items vanish and blanks are kept: "a,, b," gives "a" and " b", while "," alone gives an
// empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = text.substr(0, comma);
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

std::string bad_value(std::string_view name, std::string_view value) {
    return std::string(name) + ": unusable value \"" + std::string(value) + "\"";
}

// Success covers both an unset variable and a stored number; when unset or unusable, `out` keeps
// the value it had, which is how the defaults in Settings survive.
std::optional<std::string> read_number(const char* name, std::uint64_t& out) {
    auto value = env(name);
    if (!value) return std::nullopt;
    auto number = parse_number<std::uint64_t>(*value);
    if (!number) return bad_value(name, *value);
    out = *number;
    return std::nullopt;
}

std::optional<std::string> read_health(Settings& s) {
    auto value = env("QUOR_COMPANION_HEALTH");
    if (!value) return std::nullopt;
    std::string_view v = *value;
    if (v == "ok")
        s.health = HealthMode::Ok;
    else if (v == "foreign")
        s.health = HealthMode::Foreign;
    else if (v == "spaced")
        s.health = HealthMode::Spaced;
    else if (v == "never")
        s.health = HealthMode::Never;
    else if (v == "nofiles")
        s.health = HealthMode::NoFiles;
    else if (v == "trickle")
        s.health = HealthMode::Trickle;
    else if (v.starts_with("status:")) {
        // Seven is the length of "status:", so "status:503" leaves "503". A bare "status:" leaves
        // nothing and is refused, as is any code without exactly three digits' worth of value,
        // such as 99 or 1000.
        auto code = parse_number<int>(v.substr(7));
        if (!code || *code < 100 || *code > 999) return bad_value("QUOR_COMPANION_HEALTH", v);
        s.health = HealthMode::Status;
        s.health_status = *code;
    } else {
        return bad_value("QUOR_COMPANION_HEALTH", v);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_command_line(const std::vector<std::string_view>& args, Settings& settings) {
    // Checked first because the lines below index args[0] to args[3] without looking at the size
    // again.
    if (args.size() != 4 && args.size() != 5) return "wrong number of arguments";
    if (args[0] != "--hostname") return "expected --hostname first";
    in_addr addr{};
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // Only the verdict is used; names such as "localhost" and IPv6 addresses fail here.
    if (::inet_pton(AF_INET, std::string(args[1]).c_str(), &addr) != 1)
        return "the hostname must be an IPv4 address";
    if (args[2] != "--port") return "expected --port after the hostname";
    auto port = parse_number<std::uint16_t>(args[3]);
    if (!port) return "the port must be a number from 0 to 65535";
    if (args.size() == 5 && args[4] != "--exit-on-stdin-eof")
        return "unknown argument " + std::string(args[4]);
    settings.host = std::string(args[1]);
    settings.port = *port;
    // A fifth argument has already been matched against the flag, so the count alone decides.
    settings.exit_on_stdin_eof = args.size() == 5;
    return std::nullopt;
}

std::optional<std::string> read_environment(Settings& s) {
    s.password = env("QUOR_WEB_PASSWORD");

    // The field stays optional instead of going through read_number, because 0 is a meaningful
    // delay and must differ from unset.
    if (auto value = env("QUOR_COMPANION_CRASH_AFTER_MS")) {
        auto ms = parse_number<std::uint64_t>(*value);
        if (!ms) return bad_value("QUOR_COMPANION_CRASH_AFTER_MS", *value);
        s.crash_after_ms = *ms;
    }
    // An unset optional never equals "1", so the switch is on for exactly "1" and off for anything
    // else, "true" included.
    s.ignore_sigterm = env("QUOR_COMPANION_IGNORE_SIGTERM") == "1";
    s.ignore_stdin_eof = env("QUOR_COMPANION_IGNORE_STDIN_EOF") == "1";
    if (auto value = env("QUOR_COMPANION_BIND_FAIL")) {
        if (*value == "permission-denied")
            s.bind_fail = BindFail::PermissionDenied;
        else if (*value == "in-use")
            s.bind_fail = BindFail::InUse;
        else
            return bad_value("QUOR_COMPANION_BIND_FAIL", *value);
    }
    if (auto error = read_health(s)) return error;
    // The opposite sense: the event stays on unless the variable is exactly "1".
    s.listening_event = env("QUOR_COMPANION_NO_LISTENING_EVENT") != "1";
    if (auto error = read_number("QUOR_COMPANION_ASSET_FILES", s.asset_files)) return error;
    if (auto value = env("QUOR_COMPANION_SESSIONS")) s.sessions = split_list(*value);
    s.lang = env("QUOR_COMPANION_LANG");
    const auto grandchild = env("QUOR_COMPANION_GRANDCHILD");
    // Unlike the bind and health modes, an unknown value is no error here; it means None, just
    // like unset.
    s.grandchild = grandchild == "output" ? Settings::Grandchild::HoldsOutput
                   : grandchild == "1"    ? Settings::Grandchild::Quiet
                                          : Settings::Grandchild::None;
    s.page_owns_f5 = env("QUOR_COMPANION_PAGE_OWNS_F5") == "1";
    s.record_path = env("QUOR_COMPANION_RECORD");
    s.marks_path = env("QUOR_COMPANION_MARKS");
    if (auto error = read_number("QUOR_COMPANION_STARTUP_DELAY_MS", s.startup_delay_ms)) return error;
    if (auto error = read_number("QUOR_COMPANION_RUNNING_DELAY_MS", s.running_delay_ms)) return error;
    if (auto error = read_number("QUOR_COMPANION_ALIVE_DELAY_MS", s.alive_delay_ms)) return error;
    s.reset_first_page = env("QUOR_COMPANION_RESET_FIRST_PAGE") == "1";
    // Assigned only when set, so that the default link in Settings is not overwritten.
    if (auto value = env("QUOR_COMPANION_FOREIGN_URL")) s.foreign_url = *value;
    if (auto value = env("QUOR_COMPANION_FRAME_URL")) s.frame_url = *value;
    if (auto value = env("QUOR_COMPANION_NOISE")) {
        s.noise = split_list(*value);
        // One unknown kind refuses the whole list, and the error quotes all of it. Order and
        // repeats are kept.
        for (const auto& kind : s.noise)
            if (kind != "garbage" && kind != "invalid-utf8" && kind != "long-line" &&
                kind != "long-utf8-line" && kind != "stderr-invalid-utf8")
                return bad_value("QUOR_COMPANION_NOISE", *value);
    }
    if (auto error = read_number("QUOR_COMPANION_TRICKLE_MS", s.trickle_ms)) return error;
    s.announce_addr = env("QUOR_COMPANION_ANNOUNCE_ADDR");
    if (auto value = env("QUOR_COMPANION_LATE_LISTENING_MS")) {
        auto ms = parse_number<std::uint64_t>(*value);
        if (!ms) return bad_value("QUOR_COMPANION_LATE_LISTENING_MS", *value);
        s.late_listening_ms = *ms;
    }
    s.late_addr = env("QUOR_COMPANION_LATE_ADDR");
    if (auto value = env("QUOR_COMPANION_LATE_BIND_FAILED_MS")) {
        auto ms = parse_number<std::uint64_t>(*value);
        if (!ms) return bad_value("QUOR_COMPANION_LATE_BIND_FAILED_MS", *value);
        s.late_bind_failed_ms = *ms;
    }
    return std::nullopt;
}

}  // namespace companion
