// The password leaves the shell's environment at entry, whatever its value.
#include "os/password.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(Password, TakenOnceAndGoneFromTheEnvironment) {
    const struct {
        const char* value;  // nullptr: not set
        std::optional<std::string> taken;
    } cases[] = {{"s3cret: ü", "s3cret: ü"}, {"", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(password::kVariable, c.value, 1);
        else
            ::unsetenv(password::kVariable);
        const char* before = std::getenv(password::kVariable);
        const std::size_t length = before ? std::strlen(before) : 0;

        EXPECT_EQ(password::take_from_environment(), c.taken) << (c.value ? c.value : "<unset>");
        EXPECT_EQ(std::getenv(password::kVariable), nullptr);
        // Nothing of the entry is left in memory the environment once pointed to.
        if (before) {
            for (const char* at = before - std::strlen(password::kVariable) - 1; at < before + length; ++at)
                ASSERT_EQ(*at, '\0');
        }
        EXPECT_EQ(password::take_from_environment(), std::nullopt);
    }
}

}  // namespace
