#include "util/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    std::string text;
    std::string literal;
};

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"a\nb", R"("a\nb")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01", R"("\u0001")"},
        {"\x0b\x1f\x1b", R"("\u000b\u001f\u001b")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"/", R"("/")"},
        {"\x7f", "\"\x7f\""},
        {"é", "\"é\""},
        {"日志：\U0001F600", "\"日志：\U0001F600\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"</script>", R"("</script>")"},
        {"q\"b\\n\nc\x01"
         "d\x7f"
         "é",
         "\"q\\\"b\\\\n\\nc\\u0001d\x7f"
         "é\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::json_string(c.text), c.literal) << c.text;
}

// A path or log line with a byte that is not UTF-8 keeps everything else; each such byte reads U+FFFD.
TEST(JsonString, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const Case cases[] = {
        {"\xff", "\"\uFFFD\""},
        {"ok\xc3", "\"ok\uFFFD\""},                            // truncated sequence at the end
        {"\xc3\x28", "\"\uFFFD(\""},                           // bad continuation
        {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                      // overlong solidus
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},            // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
        {"\x80", "\"\uFFFD\""},
        {"/home/u/data\xff/quor-mirel.log", "\"/home/u/data\uFFFD/quor-mirel.log\""},
        {"日志：\xfe\n\"x\"", "\"日志：\uFFFD\\n\\\"x\\\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::json_string(c.text), c.literal) << testing::PrintToString(c.text);
}

TEST(JsonOption, NullWhenAbsentElseTheLiteral) {
    EXPECT_EQ(util::json_option(std::nullopt), "null");
    EXPECT_EQ(util::json_option(std::string()), R"("")");
    EXPECT_EQ(util::json_option(std::string("null")), R"("null")");
    EXPECT_EQ(util::json_option(std::string("a\"b")), R"("a\"b")");
    EXPECT_EQ(util::json_option(std::string("a\xff")), "\"a\uFFFD\"");
}

TEST(JsonString, LargeTextRoundTrips) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += (i % 7 == 0) ? "\n\"" : "日x";
    const std::string literal = util::json_string(text);
    ASSERT_GT(literal.size(), text.size());
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    EXPECT_EQ(literal.find('\n'), std::string::npos);
}

}  // namespace
