#pragma once
// Standard output is a pipe the shell reads line by line: every write goes out at once, whole.
#include <string_view>

namespace companion {

// Writes `text` to stdout completely (retrying short writes), without adding anything.
void write_stdout(std::string_view text);
// One line: `text` and "\n".
void emit_line(std::string_view text);
// A diagnostic line on stderr, which the shell keeps in the server log.
void diagnose(std::string_view text);

}  // namespace companion
