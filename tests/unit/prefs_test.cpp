#include "settings/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "temp_dir.hpp"
#include "without_dac.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kHeader =
    "# 由 Quor Mirel 桌面壳维护；手工修改端口后需重启应用生效。\n"
    "# 修改 port 会改变 webview 的 origin，主题/侧边栏/登录状态会重置。\n"
    "schema = 2\n";

std::string written(unsigned port) {
    return kHeader + "port = " + std::to_string(port) + "\n";
}

const char* name(PrefsLoadOutcome outcome) {
    switch (outcome) {
        case PrefsLoadOutcome::Loaded:
            return "Loaded";
        case PrefsLoadOutcome::Missing:
            return "Missing";
        case PrefsLoadOutcome::NoPort:
            return "NoPort";
        case PrefsLoadOutcome::Invalid:
            return "Invalid";
    }
    return "?";
}

struct LoadCase {
    std::string content;
    std::optional<std::uint16_t> port;
    PrefsLoadOutcome outcome;
};

TEST(PrefsLoad, ShapeOfTheFileDecidesTheOutcome) {
    const LoadCase cases[] = {
        {"port = 8080\n", 8080, PrefsLoadOutcome::Loaded},
        {"port = 0", 0, PrefsLoadOutcome::Loaded},
        {"port = 65535", 65535, PrefsLoadOutcome::Loaded},
        {"port = +8080", 8080, PrefsLoadOutcome::Loaded},
        {"port = 0x1F90", 8080, PrefsLoadOutcome::Loaded},
        {"port = 1_000", 1000, PrefsLoadOutcome::Loaded},
        {written(9000), 9000, PrefsLoadOutcome::Loaded},
        {"schema = 7\nport = 8080\nextra = 'x'\n[table]\nport = 'other'\n", 8080, PrefsLoadOutcome::Loaded},
        {"\xef\xbb\xbfport = 8080\n", 8080, PrefsLoadOutcome::Loaded},
        {"port = 70000", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = 65536", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = -1", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = \"8080\"", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = 8080.0", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = true", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = [8080]", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = 99999999999999999999", std::nullopt, PrefsLoadOutcome::Invalid},
        {"[port]\nvalue = 1", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = 8080\nport = 8081", std::nullopt, PrefsLoadOutcome::Invalid},
        {"garbage ===", std::nullopt, PrefsLoadOutcome::Invalid},
        {"port = 8080\n[", std::nullopt, PrefsLoadOutcome::Invalid},
        {std::string("port = 8080\n\0", 13), std::nullopt, PrefsLoadOutcome::Invalid},
        {"schema = 2", std::nullopt, PrefsLoadOutcome::NoPort},
        {"", std::nullopt, PrefsLoadOutcome::NoPort},
        {"# only a comment\n", std::nullopt, PrefsLoadOutcome::NoPort},
        {"[server]\nport = 8080", std::nullopt, PrefsLoadOutcome::NoPort},
        {"\xff\xfe", std::nullopt, PrefsLoadOutcome::Missing},
        {"port = 8080 # caf\xe9\n", std::nullopt, PrefsLoadOutcome::Missing},
        {"port = 8080\n# \xed\xa0\x80\n", std::nullopt, PrefsLoadOutcome::Missing},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "desktop.toml", c.content);
        const auto [prefs, outcome] = Prefs::load(dir.path());
        EXPECT_EQ(outcome, c.outcome) << c.content << " -> " << name(outcome);
        EXPECT_EQ(prefs.port, c.port) << c.content;
        EXPECT_EQ(read_file(dir / "desktop.toml"), c.content) << "load must not touch the file";
    }
}

TEST(PrefsLoad, UnreadableFileIsMissing) {
    TempDir none;
    EXPECT_EQ(Prefs::load(none.path()).second, PrefsLoadOutcome::Missing);
    EXPECT_EQ(Prefs::load(none / "no-such-dir").second, PrefsLoadOutcome::Missing);

    TempDir as_dir;
    std::filesystem::create_directory(as_dir / "desktop.toml");
    EXPECT_EQ(Prefs::load(as_dir.path()).second, PrefsLoadOutcome::Missing);

    TempDir locked;
    write_file(locked / "desktop.toml", "port = 8080\n");
    ASSERT_EQ(::chmod((locked / "desktop.toml").c_str(), 0), 0);
    testing_support::run_without_dac(
        [&] { EXPECT_EQ(Prefs::load(locked.path()).second, PrefsLoadOutcome::Missing); });
}

TEST(PrefsLoad, HostileDocumentsEndAsInvalidNotAsACrash) {
    const std::string cases[] = {
        "a = " + std::string(65000, '['),
        "a = " + std::string(65000, '{'),
        "[" + std::string(32000, 'a') + std::string(32000, '.') + "]",
    };
    for (const auto& content : cases) {
        TempDir dir;
        write_file(dir / "desktop.toml", content);
        const auto outcome = Prefs::load(dir.path()).second;
        EXPECT_TRUE(outcome == PrefsLoadOutcome::Invalid || outcome == PrefsLoadOutcome::NoPort)
            << name(outcome);
    }
}

TEST(PrefsLoad, A64KiBFileIsReadAndALargerOneIsUnreadable) {
    const std::string port = "port = 4242\n";
    for (const std::size_t size : {std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
        TempDir dir;
        const std::string content = std::string(size - port.size() - 1, '#') + "\n" + port;
        write_file(dir / "desktop.toml", content);
        const auto [prefs, outcome] = Prefs::load(dir.path());
        if (size == 64 * 1024) {
            EXPECT_EQ(outcome, PrefsLoadOutcome::Loaded);
            EXPECT_EQ(prefs.port, 4242);
        } else {
            EXPECT_EQ(outcome, PrefsLoadOutcome::Missing);
            EXPECT_EQ(prefs.port, std::nullopt);
        }
    }
}

// Things a start must neither wait on nor follow: each is unreadable, and the rewrite puts a plain file in
// its place, leaving whatever it pointed to alone.
TEST(PrefsLoad, OnlyARegularFileIsReadAndTheRewriteReplacesAnythingElse) {
    TempDir outside;
    write_file(outside / "target.toml", "port = 8080\n");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"link", [&](const auto& path) { std::filesystem::create_symlink(outside / "target.toml", path); }},
        {"dangling link", [&](const auto& path) { std::filesystem::create_symlink(outside / "none", path); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "desktop.toml";
        c.make(file);
        const auto started = std::chrono::steady_clock::now();
        const auto [prefs, outcome] = Prefs::load(dir.path());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(outcome, PrefsLoadOutcome::Missing) << c.name;
        EXPECT_EQ(prefs.port, std::nullopt) << c.name;

        ASSERT_TRUE(Prefs::save(prefs, dir.path())) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.name;
        EXPECT_EQ(read_file(file), written(30151)) << c.name;
        EXPECT_EQ(read_file(outside / "target.toml"), "port = 8080\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside / "none")) << c.name;
    }
}

TEST(PrefsLoad, AFileThatIsReadBecomesTheUsersAloneAndKeepsItsContent) {
    TempDir dir;
    write_file(dir / "desktop.toml", "port = 8080 # mine\n");
    ASSERT_EQ(::chmod((dir / "desktop.toml").c_str(), 0644), 0);
    EXPECT_EQ(Prefs::load(dir.path()).second, PrefsLoadOutcome::Loaded);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "desktop.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(dir / "desktop.toml"), "port = 8080 # mine\n");
}

TEST(PrefsSave, WritesExactlyTheFourLines) {
    const std::pair<std::optional<std::uint16_t>, unsigned> cases[] = {
        {std::nullopt, 30151}, {0, 30151}, {8080, 8080}, {1, 1}, {65535, 65535}};
    for (const auto& [port, expected] : cases) {
        TempDir dir;
        ASSERT_TRUE(Prefs::save(Prefs{port}, dir.path()));
        EXPECT_EQ(read_file(dir / "desktop.toml"), written(expected));
        EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
        const auto [prefs, outcome] = Prefs::load(dir.path());
        EXPECT_EQ(outcome, PrefsLoadOutcome::Loaded);
        EXPECT_EQ(prefs.port, expected);
    }
}

// What startup does with the file: load, and rewrite unless it was Loaded.
TEST(PrefsSave, EveryOutcomeButLoadedEndsWithTheDefaults) {
    const std::optional<std::string> cases[] = {
        std::nullopt,   "port = 70000\n", "port = -1\n", "port = \"8080\"\n",
        "schema = 2\n", "\xff garbage",   "x="};
    for (const auto& content : cases) {
        TempDir dir;
        if (content) write_file(dir / "desktop.toml", *content);
        const auto [prefs, outcome] = Prefs::load(dir.path());
        ASSERT_NE(outcome, PrefsLoadOutcome::Loaded);
        ASSERT_TRUE(Prefs::save(prefs, dir.path()));
        EXPECT_EQ(read_file(dir / "desktop.toml"), written(30151)) << content.value_or("<none>");
    }
}

TEST(PrefsSave, StaleTemporaryFileIsOverwritten) {
    TempDir dir;
    write_file(dir / "desktop.toml.tmp", std::string(100000, 'x'));
    ASSERT_TRUE(Prefs::save(Prefs{1234}, dir.path()));
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(1234));
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
}

// A temporary file planted as a link must not make the shell write through it.
TEST(PrefsSave, APlantedTemporaryLinkIsNeverFollowed) {
    TempDir outside;
    write_file(outside / "victim", "precious\n");
    for (const auto& target : {outside / "victim", outside / "created"}) {
        TempDir dir;
        std::filesystem::create_symlink(target, dir / "desktop.toml.tmp");
        ASSERT_TRUE(Prefs::save(Prefs{1234}, dir.path())) << target;
        EXPECT_EQ(read_file(dir / "desktop.toml"), written(1234)) << target;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "desktop.toml.tmp")));
    }
    EXPECT_EQ(read_file(outside / "victim"), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "created"));
}

TEST(PrefsSave, TheFileIsTheUsersAloneWhateverTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(0);
    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path()));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "desktop.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PrefsSave, ReplacesAnExistingFileWhole) {
    TempDir dir;
    write_file(dir / "desktop.toml", std::string(50000, '#') + "\nport = 1\nother = 2\n");
    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path()));
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(30151));
}

TEST(PrefsSave, UnwritableDirectoryFailsAndKeepsTheOldFile) {
    TempDir dir;
    write_file(dir / "desktop.toml", "port = 1\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    testing_support::run_without_dac([&] {
        const auto saved = Prefs::save(Prefs{}, dir.path());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(),
                  "写入 " + (dir / "desktop.toml.tmp").string() + " 失败：Permission denied (os error 13)");
    });
    EXPECT_EQ(read_file(dir / "desktop.toml"), "port = 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
}

TEST(PrefsSave, MissingDirectoryFailsAndCreatesNothing) {
    TempDir dir;
    const auto saved = Prefs::save(Prefs{}, dir / "gone");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "写入 " + (dir / "gone" / "desktop.toml.tmp").string() +
                                 " 失败：No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(PrefsSave, FailedCommitRemovesTheTemporaryFile) {
    TempDir dir;
    // A non-empty directory where the file should go: the rename cannot replace it.
    std::filesystem::create_directories(dir / "desktop.toml" / "inside");
    const auto saved = Prefs::save(Prefs{}, dir.path());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("提交 " + (dir / "desktop.toml").string() + " 失败："))
        << saved.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "desktop.toml" / "inside"));
}

}  // namespace
