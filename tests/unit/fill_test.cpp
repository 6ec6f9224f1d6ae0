#include "util/fill.hpp"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Fill, ReplacesHolesInOrder) {
    EXPECT_EQ(util::fill("{} and {}", "a", std::string("b")), "a and b");
    EXPECT_EQ(util::fill("port {}", std::uint16_t{30151}), "port 30151");
    EXPECT_EQ(util::fill("{}{}", -1, std::uint64_t{18446744073709551615u}), "-118446744073709551615");
}

TEST(Fill, HolesWithoutArgumentsAndArgumentsWithoutHolesStay) {
    EXPECT_EQ(util::fill("{} {}", "x"), "x {}");
    EXPECT_EQ(util::fill("none", "x"), "none");
    EXPECT_EQ(util::fill("{", "x"), "{");
}

TEST(Fill, ArgumentTextIsNotScannedForHoles) {
    EXPECT_EQ(util::fill("{} {}", "{}", "b"), "{} b");
}

TEST(Fill, MultiByteTextAroundHoles) {
    EXPECT_EQ(util::fill("无法监听 {}（{}）。", "127.0.0.1:1", "in-use"), "无法监听 127.0.0.1:1（in-use）。");
}
