#pragma once
// What a later launch may hand the running instance over the session bus. Any program of the user's may
// call there, so the instance takes only what a launch could have brought: a token a desktop makes (short,
// printable ASCII; a huge one once made the window system end the shell) and a command line of a sensible
// size.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch_token.hpp"

namespace platform {

inline constexpr std::size_t kTokenMaxBytes = 4 * 1024;
inline constexpr std::size_t kHandOverMaxArgs = 256;
// The arguments and the working directory together.
inline constexpr std::size_t kHandOverMaxBytes = 64 * 1024;

// At most 4 KiB of printable ASCII; empty stands for no token.
bool acceptable_token(std::string_view token);

// Why the running instance refuses a hand-over, or nothing when it is within the bounds: both tokens
// acceptable, at most 256 arguments, at most 64 KiB of arguments and working directory in all.
std::optional<std::string> hand_over_refusal(const std::vector<std::string>& args, std::string_view cwd,
                                             const LaunchToken& token);

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
    LaunchToken token;
};

// What a later launch sends, so that the running instance never refuses it: the tokens that are acceptable,
// the working directory when it fits, and as many leading arguments as the bounds leave room for (the
// running instance uses none of them).
HandOver fit_hand_over(const std::vector<std::string>& args, const std::string& cwd,
                       const LaunchToken& token);

}  // namespace platform
