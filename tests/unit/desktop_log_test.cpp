#include "settings/desktop_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "without_dac.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(DesktopLog, EachCallAppendsItsMessageAndOneLineFeed) {
    struct Case {
        std::vector<std::string> messages;
        std::string content;
    };
    const Case cases[] = {
        {{"a", "b"}, "a\nb\n"},
        {{""}, "\n"},
        {{"one\ntwo", "three"}, "one\ntwo\nthree\n"},
        {{"写入桌面偏好失败：x"}, "写入桌面偏好失败：x\n"},
        {{std::string("nul\0inside", 10)}, std::string("nul\0inside\n", 11)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& m : c.messages)
            desktop::log(dir.path(), m);
        EXPECT_EQ(read_file(dir / "desktop.log"), c.content);
    }
}

TEST(DesktopLog, KeepsWhatIsAlreadyThere) {
    TempDir dir;
    testing_support::write_file(dir / "desktop.log", "old\n");
    desktop::log(dir.path(), "new");
    EXPECT_EQ(read_file(dir / "desktop.log"), "old\nnew\n");
}

TEST(DesktopLog, TheFileIsTheUsersAloneWhateverTheUmask) {
    TempDir dir;
    mode_t old = ::umask(0);
    desktop::log(dir.path(), "x");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "desktop.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DesktopLog, UnwritablePlacesAreSilentlySkipped) {
    TempDir dir;
    desktop::log(dir / "missing", "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    testing_support::run_without_dac([&] { desktop::log(dir.path(), "x"); });
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.log"));

    // A directory in place of the file.
    TempDir other;
    std::filesystem::create_directory(other / "desktop.log");
    desktop::log(other.path(), "x");
    EXPECT_TRUE(std::filesystem::is_directory(other / "desktop.log"));
}

TEST(DesktopLog, EntriesFromManyThreadsStayWhole) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string line(100, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i)
                desktop::log(dir.path(), line);
        });
    for (auto& thread : threads)
        thread.join();

    const std::string content = read_file(dir / "desktop.log");
    ASSERT_EQ(content.size(), static_cast<std::size_t>(kThreads * kEntries * 101));
    for (std::size_t at = 0; at < content.size(); at += 101) {
        const std::string_view entry(content.data() + at, 101);
        ASSERT_EQ(entry.back(), '\n') << "at " << at;
        ASSERT_EQ(entry.find_first_not_of(entry.front()), 100u) << "at " << at;
    }
}

}  // namespace
