// The server log's rotation and the tail a failure page shows.
#include <gtest/gtest.h>

#include "supervisor/server_log.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::TempDir;

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(ServerLogTail, KeepsTheLastTwentyLines) {
    std::string tail = server_log::tail_of(numbered_lines(25));
    EXPECT_TRUE(tail.starts_with("line 6\nline 7\n")) << tail;
    EXPECT_TRUE(tail.ends_with("line 24\nline 25")) << tail;
}

TEST(ServerLogTail, KeepsTheLastTwoThousandCharactersOfALongLine) {
    std::string line(3000, 'a');
    line += std::string(2000, 'b');
    EXPECT_EQ(server_log::tail_of(line), std::string(2000, 'b'));
    // Characters, not bytes: a cut never splits a UTF-8 sequence.
    std::string wide;
    for (int i = 0; i < 2500; ++i)
        wide += "日";
    EXPECT_EQ(server_log::tail_of(wide).size(), 2000u * 3);
}

TEST(ServerLogTail, ColourCodesAreRemoved) {
    EXPECT_EQ(server_log::tail_of("\x1b[31mred\x1b[0m plain \x1b[1;32mbold\x1b[m\n"), "red plain bold");
}

// One bad byte must not cost the page the whole text: it shows as U+FFFD, and the start of a read window that
// falls inside a character is dropped.
TEST(ServerLogTail, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    EXPECT_EQ(server_log::tail_of("ok\n\xff\xfe bad\n"), "ok\n\xEF\xBF\xBD\xEF\xBF\xBD bad");
    EXPECT_EQ(server_log::tail_of("\xA9 then\nline"), " then\nline");
    EXPECT_EQ(server_log::tail_of("cut \xE6\x97"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ServerLogTail, DetailMarkerAndTailInEveryLanguage) {
    TempDir dir;
    testing_support::write_file(dir / "quor-mirel.log", "one\ntwo\n");
    EXPECT_EQ(server_log::with_log_tail(dir / "quor-mirel.log", i18n::Lang::English, "Boom"),
              "Boom\n\n—— end of log ——\none\ntwo");
    EXPECT_EQ(server_log::with_log_tail(dir / "quor-mirel.log", i18n::Lang::SimplifiedChinese, "炸"),
              "炸\n\n—— 日志末尾 ——\none\ntwo");
    EXPECT_EQ(server_log::with_log_tail(dir / "quor-mirel.log", i18n::Lang::TraditionalChinese, "炸"),
              "炸\n\n—— 日誌末尾 ——\none\ntwo");
    EXPECT_EQ(server_log::with_log_tail(dir / "missing.log", i18n::Lang::English, "Boom"), "Boom");
}

// Only the end of a large log is read; what the page shows is the same as from the whole file.
TEST(ServerLogTail, LargeLogGivesTheSameTailAsReadingItWhole) {
    TempDir dir;
    std::string text = std::string(8 * 1024 * 1024, 'z') + "\n" + numbered_lines(30);
    testing_support::write_file(dir / "big.log", text);
    auto end = server_log::read_end(dir / "big.log");
    ASSERT_TRUE(end);
    EXPECT_LE(end->size(), 64u * 1024);
    EXPECT_EQ(server_log::tail_of(*end), server_log::tail_of(text));
}

TEST(ServerLogRotation, AboveFiveMiBOnly) {
    TempDir dir;
    auto log = dir / "quor-mirel.log";
    testing_support::write_file(log, std::string(server_log::kRotateAbove, 'x'));
    server_log::rotate(log);
    EXPECT_TRUE(std::filesystem::exists(log));
    testing_support::write_file(dir / "quor-mirel.log.1", "older");
    testing_support::write_file(log, std::string(server_log::kRotateAbove + 1, 'x'));
    server_log::rotate(log);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(std::filesystem::file_size(dir / "quor-mirel.log.1"), server_log::kRotateAbove + 1);
}

}  // namespace
