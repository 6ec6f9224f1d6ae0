// The bounds on what a later launch hands the running instance, and what a later launch sends to stay within
// them.
#include "platform/hand_over.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::LaunchToken;

namespace {

std::vector<std::string> many(std::size_t count, const std::string& arg = "a") {
    return std::vector<std::string>(count, arg);
}

TEST(HandOver, TokensAreShortPrintableAscii) {
    const struct {
        std::string token;
        bool acceptable;
    } cases[] = {
        {"", true},
        {"dock-launch-7_TIME0", true},
        {" !~", true},
        {std::string(4096, 'x'), true},
        {std::string(4097, 'x'), false},
        {std::string(17 * 1024 * 1024, 'x'), false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"del\x7f", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0", 4), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::acceptable_token(c.token), c.acceptable) << c.token.substr(0, 40);
        // Either key of the platform data.
        EXPECT_EQ(!platform::hand_over_refusal({"shell"}, "/", LaunchToken{c.token, ""}), c.acceptable);
        EXPECT_EQ(!platform::hand_over_refusal({"shell"}, "/", LaunchToken{"", c.token}), c.acceptable);
    }
}

TEST(HandOver, AtMost256ArgumentsAnd64KiBWithTheWorkingDirectory) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string cwd;
        bool refused;
    } cases[] = {
        {"none", {}, "", false},
        {"256 arguments", many(256), "/", false},
        {"257 arguments", many(257), "/", true},
        {"64 KiB of arguments", many(64, std::string(1024, 'a')), "", false},
        {"64 KiB and the working directory", many(64, std::string(1024, 'a')), "/", true},
        {"a working directory of 64 KiB", {}, std::string(65536, '/'), false},
        {"one more byte", {"x"}, std::string(65536, '/'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::hand_over_refusal(c.args, c.cwd, {}).has_value(), c.refused) << c.what;
}

TEST(HandOver, ALaterLaunchSendsWhatTheBoundsLeaveRoomFor) {
    const auto sent = platform::fit_hand_over(many(300), "/home/ada", {"caf\xc3\xa9", "id_TIME1"});
    EXPECT_EQ(sent.args, many(256));
    EXPECT_EQ(sent.cwd, "/home/ada");
    EXPECT_EQ(sent.token, (LaunchToken{"", "id_TIME1"}));

    // Leading arguments only: the first that does not fit ends the list.
    const std::vector<std::string> args = {"shell", std::string(65530, 'x'), "small"};
    EXPECT_EQ(platform::fit_hand_over(args, "/tmp", {}).args, (std::vector<std::string>{"shell"}));
    EXPECT_EQ(platform::fit_hand_over({"shell"}, std::string(70000, '/'), {}).cwd, "");

    for (const auto& [args_in, cwd] :
         {std::pair{many(300), std::string("/")}, std::pair{args, std::string(65000, '/')}}) {
        const auto fitted = platform::fit_hand_over(args_in, cwd, {std::string(5000, 't'), "\n"});
        EXPECT_FALSE(platform::hand_over_refusal(fitted.args, fitted.cwd, fitted.token));
    }
}

}  // namespace
