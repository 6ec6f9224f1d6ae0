/*
 * Holds a launch's arguments, working directory and tokens to fixed bounds: one path rejects what
 * exceeds them, the other trims it. Both use acceptable_token and the same two limits, so a bound
 * changed in one path must change in the other, or trimmed data would be refused.
 */
#include "platform/hand_over.hpp"

#include <algorithm>

#include "util/fill.hpp"

namespace platform {

bool acceptable_token(std::string_view token) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7e).
    return token.size() <= kTokenMaxBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<std::string> hand_over_refusal(const std::vector<std::string>& args, std::string_view cwd,
                                             const LaunchToken& token) {
    if (!acceptable_token(token.activation_token) || !acceptable_token(token.startup_id))
        return util::fill("a launch token is at most {} bytes of printable ASCII", kTokenMaxBytes);
    if (args.size() > kHandOverMaxArgs) return util::fill("at most {} arguments", kHandOverMaxArgs);
    std::size_t bytes = cwd.size();
    for (const auto& arg : args)
        bytes += arg.size();
    if (bytes > kHandOverMaxBytes)
        return util::fill("at most {} bytes of arguments and working directory", kHandOverMaxBytes);
    return std::nullopt;
}

HandOver fit_hand_over(const std::vector<std::string>& args, const std::string& cwd,
                       const LaunchToken& token) {
    HandOver sent;
    if (acceptable_token(token.activation_token)) sent.token.activation_token = token.activation_token;
    if (acceptable_token(token.startup_id)) sent.token.startup_id = token.startup_id;
    if (cwd.size() <= kHandOverMaxBytes) sent.cwd = cwd;
    // Cannot wrap, since an oversized cwd was left empty; a 1000-byte one leaves 64536 bytes.
    std::size_t room = kHandOverMaxBytes - sent.cwd.size();
    for (const auto& arg : args) {
        // Stopping at the first misfit, not skipping it, keeps the arguments an unbroken prefix.
        if (sent.args.size() == kHandOverMaxArgs || arg.size() > room) break;
        room -= arg.size();
        sent.args.push_back(arg);
    }
    return sent;
}

}  // namespace platform
