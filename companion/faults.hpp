#pragma once
// Misbehaviour on request, for tests of the shell: output noise and a grandchild process.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion {

// Writes the asked kinds of noise, in order: "garbage", "invalid-utf8", "long-line", "long-utf8-line" on
// stdout, "stderr-invalid-utf8" on stderr.
void write_noise(const std::vector<std::string>& kinds);

// A second listening line `ms` after the first, naming `addr` or no address at all.
void announce_late(std::uint64_t ms, const std::optional<std::string>& addr);
// A bind-failed line `ms` after the listening line, as for another listener on `host`; serving goes on.
void report_late_bind_failure(std::uint64_t ms, const std::string& host);

// Starts `sleep 1000` in the companion's own process group (so only a kill of the group ends it), with its
// standard streams on /dev/null so it holds none of the shell's pipes, or with `holds_output` its standard
// output the companion's own, which then stays open after the companion has gone; prints its pid. A thread
// reaps it should it end while the companion still runs.
void start_grandchild(bool holds_output);

// Ends the connection this process holds with the peer at `remote_port` by a TCP reset, at once. The
// descriptor stays valid (it becomes an unconnected socket), so whoever serves it only sees its writes fail.
void reset_connection(int remote_port);

}  // namespace companion
