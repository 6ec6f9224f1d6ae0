/*
 * Exercises desktop::log, which appends a message and a line feed to desktop.log in the given
 * directory. The tests work in temporary directories and judge the call by what it leaves on disk:
 * content, mode and kind of file. They cover ordinary appends, places where nothing can be
 * written, obstacles that are swapped for a fresh file, and concurrent writers. The call reports
 * no failure, so the state of the directory afterwards is the evidence used.
 */
#include "os/desktop_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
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
    // Messages go in byte for byte: an empty one still yields a line feed, and inner line feeds
    // are not escaped. The NUL case gives explicit lengths, 3 + 1 + 6 = 10 bytes and 11 with the
    // line feed, because a string built from the bare literal would stop at the NUL.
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
    // A zero mask removes no bits, so 0600 must be what the code itself asks for. The mask is
    // process-wide and is put back right after the call.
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
    // The missing directory is not created for the sake of the log.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // Without write permission on the directory no new file can be made in it. Root would ignore
    // that, so the call runs through run_without_dac.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    testing_support::run_without_dac([&] { desktop::log(dir.path(), "x"); });
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.log"));

    // A directory in place of the file.
    TempDir other;
    std::filesystem::create_directory(other / "desktop.log");
    desktop::log(other.path(), "x");
    // Unlike the links, FIFO and socket in the next test, a directory is left where it is and the
    // message is dropped.
    EXPECT_TRUE(std::filesystem::is_directory(other / "desktop.log"));
}

// What a page can put into a line must not end up in another file, and a FIFO must not hold the event loop:
// whatever stands in place of the log is not written through but replaced by a fresh private file.
TEST(DesktopLog, AnythingButARegularFileIsReplacedAndWhatItLedToIsUntouched) {
    const struct {
        const char* kind;
        // Puts the obstacle at the log's path. The second argument is a separate directory, which
        // the link cases point into so that a write through the link would show there.
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& outside)> plant;
    } cases[] = {
        {"link to a file",
         [](const auto& log, const auto& outside) {
             std::filesystem::create_symlink(outside / ".bashrc", log);
         }},
        {"dangling link",
         [](const auto& log, const auto& outside) {
             std::filesystem::create_symlink(outside / "made-by-the-log", log);
         }},
        {"FIFO", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
        {"socket",
         [](const auto& log, const auto&) {
             // Binding creates the socket's entry in the file system, and closing the descriptor
             // does not remove it, so it is still in place when the log is written.
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // The comparison is strict because strcpy also writes the terminating NUL, and
             // sun_path is a small fixed array.
             ASSERT_LT(log.string().size(), sizeof addr.sun_path);
             std::strcpy(addr.sun_path, log.c_str());
             EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
             ::close(s);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir, outside;
        testing_support::write_file(outside / ".bashrc", "alias ll='ls -l'\n");
        // Set explicitly so that the umask has no say, and different from the log's 0600, so a
        // mode change made through the link would be noticed below.
        ASSERT_EQ(::chmod((outside / ".bashrc").c_str(), 0644), 0);
        const auto log = dir / "desktop.log";
        c.plant(log, outside.path());

        // Opening a FIFO for writing blocks until a reader appears. A separate thread with a
        // five-second limit turns such a hang into a failure.
        auto written = std::async(std::launch::async, [&] { desktop::log(dir.path(), "touch ~/owned"); });
        if (written.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Held by a FIFO: a reader lets the write go through, so the test ends.
            const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The reader stays open until the write has finished. Leaving the test earlier would
            // hang as well, since the destructor of a future from std::async waits for its task.
            written.wait();
            if (reader >= 0) ::close(reader);
            FAIL() << "the log waited on what stood in its place";
        }

        EXPECT_EQ(read_file(outside / ".bashrc"), "alias ll='ls -l'\n");
        struct stat st {};
        ASSERT_EQ(::stat((outside / ".bashrc").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Opening a dangling link with a create flag can make its target, so the absence of this
        // file shows that the link was not followed.
        EXPECT_FALSE(std::filesystem::exists(outside / "made-by-the-log"));
        // lstat looks at the entry itself; stat would follow a leftover link and report the file
        // behind it as regular.
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The replacement file opens with a note naming the path, and the message that triggered
        // the replacement follows it and is not lost.
        EXPECT_EQ(read_file(log),
                  log.string() + " 不是普通文件（链接、FIFO 或其他），已换成新的空日志\ntouch ~/owned\n");
        // The fresh file is the log from now on, with no second note.
        desktop::log(dir.path(), "next");
        EXPECT_EQ(
            read_file(log),
            log.string() + " 不是普通文件（链接、FIFO 或其他），已换成新的空日志\ntouch ~/owned\nnext\n");
    }
}

// Someone reading the FIFO would get the line; the log still goes to a file of its own.
TEST(DesktopLog, AFifoWithAReaderGetsNothing) {
    TempDir dir;
    const auto log = dir / "desktop.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // The read end opens at once without a writer when O_NONBLOCK is set. With a reader present
    // even a nonblocking open for writing succeeds, so a failed open cannot be what keeps the line
    // out of the FIFO.
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    desktop::log(dir.path(), "secret");
    char buf[64];
    // Zero means no writer has it open, and -1 that there is nothing to read; either way no byte
    // of the message arrived.
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log)));
    EXPECT_NE(read_file(log).find("secret\n"), std::string::npos);
}

TEST(DesktopLog, EntriesFromManyThreadsStayWhole) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own letter, 'a' to 'h', so a mixed line can be recognized.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string line(100, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i)
                desktop::log(dir.path(), line);
        });
    for (auto& thread : threads)
        thread.join();

    const std::string content = read_file(dir / "desktop.log");
    // 8 threads × 200 entries × 101 bytes, line feed included, make 161600. The exact size also
    // keeps the 101-byte views below within the content.
    ASSERT_EQ(content.size(), static_cast<std::size_t>(kThreads * kEntries * 101));
    for (std::size_t at = 0; at < content.size(); at += 101) {
        const std::string_view entry(content.data() + at, 101);
        ASSERT_EQ(entry.back(), '\n') << "at " << at;
        // The first byte that differs from the leading letter must be the line feed at index 100;
        // an entry torn by another thread would differ sooner or be shifted.
        ASSERT_EQ(entry.find_first_not_of(entry.front()), 100u) << "at " << at;
    }
}

}  // namespace
