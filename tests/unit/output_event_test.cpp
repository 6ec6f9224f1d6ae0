// The server's output lines as events.
#include <gtest/gtest.h>

#include "supervisor/output_event.hpp"

namespace {

TEST(OutputEvent, LinesThatAreNoEventsAreIgnored) {
    for (const char* line : {"", "quor-mirel:", "quor-mirel:listening addr=1", "quor-mirel",
                             "xquor-mirel: listening", "QUOR-MIREL: listening addr=1", "quor-mirel:  "}) {
        auto event = parse_output_event(line);
        EXPECT_TRUE(!event || event->name.empty()) << line;
    }
}

TEST(OutputEvent, WordsWithEqualsBecomeValuesAndTheLastRepeatWins) {
    auto event = parse_output_event("quor-mirel: listening addr=127.0.0.1:30151 extra  kind=a=b addr=2\t x=");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "listening");
    EXPECT_EQ(event->get("addr"), "2");
    EXPECT_EQ(event->get("kind"), "a=b");
    EXPECT_EQ(event->get("x"), "");
    EXPECT_FALSE(event->get("extra"));
}

TEST(OutputEvent, ExtraWordIsIgnoredAndTheAddressKept) {
    auto event = parse_output_event("quor-mirel: listening addr=127.0.0.1:30151 extra");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->get("addr"), "127.0.0.1:30151");
}

TEST(OutputEvent, UnsignedNumbers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {{"12", 12},
                 {"+12", 12},
                 {"0", 0},
                 {"18446744073709551615", UINT64_MAX},
                 {"18446744073709551616", std::nullopt},
                 {"-1", std::nullopt},
                 {"++1", std::nullopt},
                 {"", std::nullopt},
                 {"+", std::nullopt},
                 {"12a", std::nullopt},
                 {" 12", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_unsigned(c.text), c.value) << c.text;
}

}  // namespace
