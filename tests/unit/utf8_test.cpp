#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii \x7f", true},
        {std::string("\0", 1), true},
        {"é日\U0001F600", true},
        {"\xc2\x80", true},           // U+0080, the smallest two-byte form
        {"\xed\x9f\xbf", true},       // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},       // U+E000, just above them
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xef\xbb\xbf", true},       // a byte order mark is a character like any other
        {"\x80", false},              // continuation without a lead
        {"\xc0\xaf", false},          // overlong
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"ok\xe6\x97", false},  // cut off at the end
        {"\xe6\x97x", false},   // cut off in the middle
        {"\xc3\x28", false},
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(util::is_utf8(bytes), valid) << testing::PrintToString(bytes);
}

// Where a line too long for one piece is cut: never inside a character.
TEST(Utf8, BoundaryStepsBackOverContinuationBytes) {
    const std::string e = "\xC3\xA9";       // é
    const std::string ri = "\xE6\x97\xA5";  // 日
    const std::string face = "\xF0\x9F\x98\x80";
    const struct {
        std::string text;
        std::size_t at;
        std::size_t cut;
    } cases[] = {
        {"abcdef", 3, 3},
        {"a" + e + "b", 2, 1},
        {"a" + e + "b", 3, 3},
        {"a" + ri, 3, 1},
        {"a" + face, 4, 1},
        {"a" + face, 1, 1},
        {"abc", 7, 3},
        {e, 1, 1},
        {"\x80\x80\x80\x80\x80", 4, 4},  // no character starts there: the cut stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::utf8_boundary(c.text, c.at), c.cut) << c.at << " in " << c.text.size();
}

}  // namespace
