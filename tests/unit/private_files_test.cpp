// Folders and files only the user may use, whatever the umask, also when they exist from before.
#include "os/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The usual umask, which leaves folders 0755 and files 0644 readable by everyone.
class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override { old_ = ::umask(022); }
    void TearDown() override { ::umask(old_); }
    TempDir dir;

  private:
    mode_t old_ = 0;
};

TEST_F(PrivateFiles, NewFoldersAndTheirMissingParentsAre0700) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path leaf = dir / "share" / "app" / "webkit";
    ASSERT_TRUE(os::make_private_dirs(leaf));
    EXPECT_EQ(mode_of(dir / "share"), 0700u);
    EXPECT_EQ(mode_of(dir / "share" / "app"), 0700u);
    EXPECT_EQ(mode_of(leaf), 0700u);
    // A parent that was there already is not ours to change.
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    // Again, and with a trailing separator: the same folder, still fine.
    ASSERT_TRUE(os::make_private_dirs(leaf));
    ASSERT_TRUE(os::make_private_dirs(leaf.string() + "/"));
}

TEST_F(PrivateFiles, AnExistingFolderIsMadePrivateWithItsContent) {
    fs::create_directories(dir / "data");
    ASSERT_EQ(::chmod((dir / "data").c_str(), 0755), 0);
    write_file(dir / "data" / "kept", "x");
    ASSERT_TRUE(os::make_private_dirs(dir / "data"));
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
    EXPECT_EQ(read_file(dir / "data" / "kept"), "x");
}

struct ModeCase {
    mode_t before;
    mode_t after;
};

// Making private only takes away: the group's and others' bits go, the owner's stay as the user set them, so
// a folder or file made read-only stays read-only.
const ModeCase kNarrowed[] = {
    {0755, 0700}, {0700, 0700}, {0555, 0500}, {0511, 0500}, {0500, 0500}, {0644, 0600},
    {0664, 0600}, {0444, 0400}, {0400, 0400}, {0604, 0600}, {0711, 0700}, {0777, 0700},
};

TEST_F(PrivateFiles, AnExistingFolderOnlyLosesTheGroupAndOtherBits) {
    for (const auto& c : kNarrowed) {
        const fs::path folder = dir / ("folder-" + std::to_string(c.before));
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
        ASSERT_TRUE(os::make_private_dirs(folder)) << std::oct << c.before;
        EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before;
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
}

TEST_F(PrivateFiles, AnExistingFileOnlyLosesTheGroupAndOtherBits) {
    for (const auto& c : kNarrowed) {
        const fs::path file = dir / ("file-" + std::to_string(c.before));
        write_file(file, "x");
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        os::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        os::make_private(fd);
        EXPECT_EQ(mode_of(file), c.after) << std::oct << c.before;
    }
    // The same when the shell opens a log that is there already.
    write_file(dir / "old.log", "x");
    ASSERT_EQ(::chmod((dir / "old.log").c_str(), 0640), 0);
    ASSERT_TRUE(os::open_private(dir / "old.log", O_RDONLY));
    EXPECT_EQ(mode_of(dir / "old.log"), 0600u);
    // A read-only file is read, and stays read-only.
    write_file(dir / "pinned", "keep");
    ASSERT_EQ(::chmod((dir / "pinned").c_str(), 0444), 0);
    EXPECT_EQ(os::read_private_file(dir / "pinned", 100), "keep");
    EXPECT_EQ(mode_of(dir / "pinned"), 0400u);
}

TEST_F(PrivateFiles, AFileInTheWayIsAnError) {
    write_file(dir / "file", "x");
    for (const fs::path& path : {dir / "file", dir / "file" / "below"}) {
        auto made = os::make_private_dirs(path);
        ASSERT_FALSE(made) << path;
        EXPECT_NE(made.error().find("Not a directory"), std::string::npos) << made.error();
    }
    EXPECT_EQ(mode_of(dir / "file"), 0644u);
}

TEST_F(PrivateFiles, FilesAre0600NewOrOldAndKeepTheirContent) {
    {
        auto fd = os::open_private(dir / "new.log", O_WRONLY | O_APPEND);
        ASSERT_TRUE(fd) << fd.error();
        EXPECT_EQ(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    EXPECT_EQ(mode_of(dir / "new.log"), 0600u);

    write_file(dir / "old.log", "before\n");
    ASSERT_EQ(::chmod((dir / "old.log").c_str(), 0664), 0);
    {
        auto fd = os::open_private(dir / "old.log", O_WRONLY | O_APPEND);
        ASSERT_TRUE(fd) << fd.error();
        ASSERT_EQ(::write(fd->get(), "after\n", 6), 6);
    }
    EXPECT_EQ(mode_of(dir / "old.log"), 0600u);
    EXPECT_EQ(read_file(dir / "old.log"), "before\nafter\n");
}

TEST_F(PrivateFiles, OnlyRegularFilesAreNarrowed) {
    // A device the shell may be pointed at is not its file: /dev/null stays writable for everyone.
    const mode_t null_mode = mode_of("/dev/null");
    ASSERT_TRUE(os::open_private("/dev/null", O_WRONLY));
    EXPECT_EQ(mode_of("/dev/null"), null_mode);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    os::Fd fifo(::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    os::make_private(fifo);
    EXPECT_EQ(mode_of(dir / "fifo"), 0644u);

    auto missing = os::open_private(dir / "no" / "such", O_WRONLY);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

}  // namespace
