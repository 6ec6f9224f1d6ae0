#pragma once
// Misbehaviour on request, for tests of the shell: output noise and a grandchild process.
#include <string>
#include <vector>

namespace companion {

// Writes the asked kinds of noise to stdout, in order: "garbage", "invalid-utf8", "long-line".
void write_noise(const std::vector<std::string>& kinds);

// Starts `sleep 1000` in the companion's own process group (so only a kill of the group ends it), with its
// standard streams on /dev/null so it holds none of the shell's pipes; prints its pid. A thread reaps it
// should it end while the companion still runs.
void start_grandchild();

}  // namespace companion
