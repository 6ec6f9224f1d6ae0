#include "util/file_name.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(SafeFileName, KeepsOnlyAPlainVisibleName) {
    const struct {
        std::string suggested;
        std::string safe;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"...hidden", "hidden"},
        {" .profile ", "profile"},
        {"a\nb\x01.txt", "ab.txt"},
        {"报告 2024.pdf", "报告 2024.pdf"},
        {"dir/", "download"},
        {"..", "download"},
        {"", "download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::safe_file_name(c.suggested), c.safe) << c.suggested;
}
