/*
 * Exercises reading and rewriting desktop.toml on real files, links, FIFOs and folders, each set
 * up in a temporary folder. The load tests plant something at that path and check the outcome and
 * port, and through Prefs::read also the reason text and the unusable_link flag. The save tests
 * compare the result byte for byte with written(), then look for leftovers such as the .tmp and
 * .invalid files beside it. Many messages are compared literally, so rewording one in the code
 * under test breaks tests here. Checks that depend on permission bits stopping the process go
 * through run_without_dac, since those bits do not stop root.
 */
#include "settings/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Must match what Prefs::save puts ahead of the port line, byte for byte. With that port line it
// makes the four lines that a saved file consists of.
const std::string kHeader =
    "# 由 Quor Mirel 桌面壳维护；手工修改端口后需重启应用生效。\n"
    "# 修改 port 会改变 webview 的 origin，主题/侧边栏/登录状态会重置。\n"
    "schema = 2\n";

// Besides being the expected result of a save, written(9000) is also fed to the loader below, so
// the saved format is known to parse back.
std::string written(unsigned port) {
    return kHeader + "port = " + std::to_string(port) + "\n";
}

// There is no default case, so a compiler that checks switches over enums can point here when an
// outcome is added.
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
    // Reached only for a value that is none of the four enumerators.
    return "?";
}

// The content is a std::string, not a C string, so that a case can hold a NUL byte. A port is
// expected only together with Loaded; every other outcome goes with nullopt.
struct LoadCase {
    std::string content;
    std::optional<std::uint16_t> port;
    PrefsLoadOutcome outcome;
};

// Loaded needs a valid document with a top-level integer port from 0 to 65535; unknown keys,
// tables and another schema number do not matter. A port of the wrong type or range, a repeated
// key or a syntax error gives Invalid, even when a good port line comes first. A valid document
// without a top-level port, the empty one included, gives NoPort. Bytes that are not UTF-8 count
// as unreadable and give Missing, even inside a comment.
TEST(PrefsLoad, ShapeOfTheFileDecidesTheOutcome) {
    // Integers may use any TOML spelling: 0x1F90 is 8080 and 1_000 is 1000. The NUL case passes
    // the length 13, twelve characters plus the NUL, because a plain literal would end before it.
    // The bytes ed a0 80 would encode the surrogate U+D800, which UTF-8 forbids.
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
        // Only the bytes are compared. The mode may change on load, as a later test shows.
        EXPECT_EQ(read_file(dir / "desktop.toml"), c.content) << "load must not touch the file";
    }
}

// Missing means that no content could be had, not just that the file is absent: a missing folder,
// a folder in the file's place and a denied open all end the same way.
TEST(PrefsLoad, UnreadableFileIsMissing) {
    TempDir none;
    EXPECT_EQ(Prefs::load(none.path()).second, PrefsLoadOutcome::Missing);
    EXPECT_EQ(Prefs::load(none / "no-such-dir").second, PrefsLoadOutcome::Missing);

    // On Linux a folder can be opened read-only without an error, so a successful open alone does
    // not prove there is a file to read.
    TempDir as_dir;
    std::filesystem::create_directory(as_dir / "desktop.toml");
    EXPECT_EQ(Prefs::load(as_dir.path()).second, PrefsLoadOutcome::Missing);

    TempDir locked;
    write_file(locked / "desktop.toml", "port = 8080\n");
    ASSERT_EQ(::chmod((locked / "desktop.toml").c_str(), 0), 0);
    // Root could read the file in spite of mode 0, and the outcome would then be Loaded.
    testing_support::run_without_dac(
        [&] { EXPECT_EQ(Prefs::load(locked.path()).second, PrefsLoadOutcome::Missing); });
}

// Each document stays under the 64 KiB limit, the longest being 65004 bytes, so it gets to the
// parser instead of being turned away for its size. Deep nesting could exhaust the stack of a
// parser that recurses without a limit.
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
        // Which of the two comes out is left open; Missing would mean that the content was never
        // parsed.
        EXPECT_TRUE(outcome == PrefsLoadOutcome::Invalid || outcome == PrefsLoadOutcome::NoPort)
            << name(outcome);
    }
}

// The limit is inclusive: 65536 bytes are read, 65537 are not.
TEST(PrefsLoad, A64KiBFileIsReadAndALargerOneIsUnreadable) {
    const std::string port = "port = 4242\n";
    for (const std::size_t size : {std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
        TempDir dir;
        // For 65536 bytes this is 65523 hash signs, a newline and the 12 bytes of the port line.
        // The port comes last on purpose: a reader that cut the larger file at 64 KiB would lose
        // only the final newline, still find 4242 and be caught by the Missing check.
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

// Uses lstat, so for a link this is the mode of the link itself and not of its target. The mask
// keeps the setuid, setgid and sticky bits too, so an unexpected one fails the comparison. If
// lstat fails, the failure is recorded and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A start must not wait on a FIFO: it is unreadable, and the rewrite puts a plain file in its place.
TEST(PrefsLoad, AFifoIsUnreadableAndTheRewriteReplacesIt) {
    TempDir dir;
    const auto file = dir / "desktop.toml";
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // A blocking open of a FIFO for reading waits for a writer, and none ever comes here. The
    // bound also catches a load that gives up only after a delay.
    const auto started = std::chrono::steady_clock::now();
    const auto [prefs, outcome] = Prefs::load(dir.path());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(outcome, PrefsLoadOutcome::Missing);
    EXPECT_EQ(prefs.port, std::nullopt);
    ASSERT_TRUE(Prefs::save(prefs, dir.path()));
    // symlink_status does not follow links, so a link to a regular file would not pass here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(read_file(file), written(30151));
}

// Dotfile managers keep desktop.toml as a link into the user's own folder, also through further links.
TEST(PrefsLoad, TheUsersLinkIsReadThroughAndWhatItLeadsToKeepsItsMode) {
    TempDir dotfiles;
    write_file(dotfiles / "desktop.toml", "port = 30458 # mine\n");
    ASSERT_EQ(::chmod((dotfiles / "desktop.toml").c_str(), 0644), 0);
    std::filesystem::create_symlink(dotfiles / "desktop.toml", dotfiles / "current.toml");
    // The first target is one link away from the file, the second goes through current.toml and so
    // takes two.
    for (const auto& target : {dotfiles / "desktop.toml", dotfiles / "current.toml"}) {
        TempDir dir;
        std::filesystem::create_symlink(target, dir / "desktop.toml");
        const PrefsFile file = Prefs::read(dir.path());
        EXPECT_EQ(file.outcome, PrefsLoadOutcome::Loaded) << target << ": " << file.reason;
        EXPECT_EQ(file.prefs.port, 30458) << target;
        EXPECT_FALSE(file.unusable_link);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "desktop.toml"));
        // A plain desktop.toml would be narrowed to 0600 by the same read; a file reached through
        // a link keeps its 0644.
        EXPECT_EQ(mode_of(dotfiles / "desktop.toml"), 0644u);
        EXPECT_EQ(read_file(dotfiles / "desktop.toml"), "port = 30458 # mine\n");
    }
}

// A link that leads to no regular file of the user's of at most 64 KiB is not read through, not waited on,
// and says why.
TEST(PrefsLoad, ALinkToAnythingElseIsUnusable) {
    TempDir outside;
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(outside / "folder");
    // This is 9 bytes over the limit and starts with a valid port, so reading just the first 64
    // KiB would wrongly yield port 1.
    write_file(outside / "large.toml", "port = 1\n" + std::string(64 * 1024, '#'));
    // The link to-none exists but leads to nothing, so the failure lies one step further on than
    // with none, which is never created.
    std::filesystem::create_symlink(outside / "none", outside / "to-none");
    // A link to itself can never be resolved; the open fails with ELOOP, which is error 40 on
    // Linux.
    std::filesystem::create_symlink(outside / "loop", outside / "loop");
    const struct {
        const char* target;
        const char* reason;
    } cases[] = {
        {"none", "指向的文件不存在"},
        {"to-none", "指向的文件不存在"},
        {"fifo", "指向的不是普通文件"},
        {"folder", "指向的不是普通文件"},
        {"large.toml", "指向的文件超过 64 KiB"},
        {"loop", "无法打开指向的文件：Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_symlink(outside / c.target, dir / "desktop.toml");
        const auto started = std::chrono::steady_clock::now();
        const PrefsFile file = Prefs::read(dir.path());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.target;
        EXPECT_EQ(file.outcome, PrefsLoadOutcome::Missing) << c.target;
        EXPECT_EQ(file.prefs.port, std::nullopt) << c.target;
        // The outcome is Missing for an absent file as well, so this flag is what tells a bad link
        // from no file at all.
        EXPECT_TRUE(file.unusable_link) << c.target;
        EXPECT_EQ(file.reason, c.reason) << c.target;
    }
}

// Link and target are checked for their owner separately. Each block makes just one of them
// foreign and expects its own reason text, so neither check can stand in for the other.
TEST(PrefsLoad, ALinkOrAFileOfSomebodyElsesIsNotReadThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    TempDir outside;
    write_file(outside / "theirs.toml", "port = 8080\n");
    write_file(outside / "mine.toml", "port = 8080\n");
    ASSERT_EQ(::chown((outside / "theirs.toml").c_str(), 65534, 65534), 0);
    {
        TempDir dir;
        std::filesystem::create_symlink(outside / "theirs.toml", dir / "desktop.toml");
        const PrefsFile file = Prefs::read(dir.path());
        EXPECT_TRUE(file.unusable_link);
        EXPECT_EQ(file.reason, "指向的文件不属于当前用户");
    }
    {
        TempDir dir;
        std::filesystem::create_symlink(outside / "mine.toml", dir / "desktop.toml");
        // lchown changes the link itself; chown would follow it and give away mine.toml instead.
        ASSERT_EQ(::lchown((dir / "desktop.toml").c_str(), 65534, 65534), 0);
        const PrefsFile file = Prefs::read(dir.path());
        EXPECT_TRUE(file.unusable_link);
        EXPECT_EQ(file.reason, "链接不属于当前用户");
    }
}

TEST(PrefsLoad, WhyAFileGivesNoPort) {
    const std::pair<std::string, std::string> cases[] = {
        {"port = 304588\n", "port 不是 0 到 65535 之间的整数"},
        {"port = '8080'\n", "port 不是 0 到 65535 之间的整数"},
        {"schema = 2\n", "没有 port"},
        {"schema = 2\nport = \n", "第 2 行第 8 列："},
    };
    for (const auto& [content, reason] : cases) {
        TempDir dir;
        write_file(dir / "desktop.toml", content);
        const PrefsFile file = Prefs::read(dir.path());
        EXPECT_TRUE(file.reason.starts_with(reason)) << content << " -> " << file.reason;
        // The bytes come back even when they are unusable, because a caller hands them to
        // Prefs::save to have them set aside.
        EXPECT_EQ(file.content, content);
        EXPECT_FALSE(file.unusable_link);
    }
}

TEST(PrefsLoad, AFileThatIsReadBecomesTheUsersAloneAndKeepsItsContent) {
    // Only the group's and others' bits go: a file made read-only to pin the port stays read-only.
    for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0644, 0600}, {0444, 0400}}) {
        TempDir dir;
        write_file(dir / "desktop.toml", "port = 8080 # mine\n");
        ASSERT_EQ(::chmod((dir / "desktop.toml").c_str(), before), 0);
        EXPECT_EQ(Prefs::load(dir.path()).second, PrefsLoadOutcome::Loaded);
        // Clearing the bits 0077 turns 0644 into 0600 and 0444 into 0400.
        EXPECT_EQ(mode_of(dir / "desktop.toml"), after);
        EXPECT_EQ(read_file(dir / "desktop.toml"), "port = 8080 # mine\n");
    }
}

// An absent port and port 0 are both written as 30151; any other value is written as it is.
// Loading accepts 0, so the replacement happens on saving.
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
    // nullopt stands for no file at all. The others cover a port out of range or of the wrong
    // type, a document without a port, bytes that are not UTF-8 and a syntax error.
    const std::optional<std::string> cases[] = {
        std::nullopt,   "port = 70000\n", "port = -1\n", "port = \"8080\"\n",
        "schema = 2\n", "\xff garbage",   "x="};
    for (const auto& content : cases) {
        TempDir dir;
        if (content) write_file(dir / "desktop.toml", *content);
        const auto [prefs, outcome] = Prefs::load(dir.path());
        ASSERT_NE(outcome, PrefsLoadOutcome::Loaded);
        // The loaded prefs are passed on unchanged; they hold no port, which is why the default is
        // written.
        ASSERT_TRUE(Prefs::save(prefs, dir.path()));
        EXPECT_EQ(read_file(dir / "desktop.toml"), written(30151)) << content.value_or("<none>");
    }
}

// A rewrite through the user's link replaces the file it leads to, beside itself, and keeps the link and
// that file's mode.
TEST(PrefsSave, ThroughTheUsersLinkTheFileItLeadsToIsReplaced) {
    // The chain is desktop.toml in dir, then current.toml, then desktop.toml in dotfiles. Only the
    // last is a regular file, and only it may change.
    TempDir dotfiles;
    write_file(dotfiles / "desktop.toml", "port = 304588\n");
    ASSERT_EQ(::chmod((dotfiles / "desktop.toml").c_str(), 0644), 0);
    std::filesystem::create_symlink(dotfiles / "desktop.toml", dotfiles / "current.toml");
    TempDir dir;
    std::filesystem::create_symlink(dotfiles / "current.toml", dir / "desktop.toml");
    ASSERT_EQ(Prefs::read(dir.path()).outcome, PrefsLoadOutcome::Invalid);

    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path()));
    // read_symlink returns the stored target without resolving it, so these two checks prove that
    // neither link was replaced or redirected.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "desktop.toml"), dotfiles / "current.toml");
    EXPECT_EQ(std::filesystem::read_symlink(dotfiles / "current.toml"), dotfiles / "desktop.toml");
    EXPECT_EQ(read_file(dotfiles / "desktop.toml"), written(30151));
    // A save to a plain path gives 0600, so 0644 shows that the mode was taken over from the
    // replaced file.
    EXPECT_EQ(mode_of(dotfiles / "desktop.toml"), 0644u);
    EXPECT_FALSE(std::filesystem::exists(dotfiles / "desktop.toml.tmp"));
    // exists() on a path follows links and would call a dangling leftover absent; asking through
    // symlink_status notices it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "desktop.toml.tmp")));
    EXPECT_EQ(Prefs::load(dir.path()).second, PrefsLoadOutcome::Loaded);
}

// Saving has to fail here instead of falling back to a plain file in the link's place, which would
// cut the user's folder off without a word.
TEST(PrefsSave, ALinkThatLeadsNowhereUsableIsNeverReplaced) {
    TempDir outside;
    std::filesystem::create_directory(outside / "folder");
    for (const auto& target : {outside / "none", outside / "folder"}) {
        TempDir dir;
        std::filesystem::create_symlink(target, dir / "desktop.toml");
        const auto saved = Prefs::save(Prefs{}, dir.path());
        ASSERT_FALSE(saved) << target;
        EXPECT_TRUE(saved.error().starts_with("写入 " + (dir / "desktop.toml").string() + " 失败："))
            << saved.error();
        EXPECT_EQ(std::filesystem::read_symlink(dir / "desktop.toml"), target);
    }
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(std::filesystem::exists(outside / "none"));
    EXPECT_TRUE(std::filesystem::is_empty(outside / "folder"));
}

// A read-only desktop.toml, also one behind the user's link, is what the user wants kept: no write, no rename
// over it, nothing set aside.
TEST(PrefsSave, AReadOnlyFileIsNeverReplaced) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        TempDir dotfiles;
        TempDir dir;
        // This is the regular file in both rounds; when linked, dir holds only a link to it.
        const auto file = linked ? dotfiles / "desktop.toml" : dir / "desktop.toml";
        write_file(file, "port = 304588\n");
        // A rename needs write permission on the folder, not on the file it replaces, so the
        // read-only bit alone would not stop the rewrite. The test does not use run_without_dac,
        // so the refusal is expected for root as well.
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        if (linked) std::filesystem::create_symlink(file, dir / "desktop.toml");
        const PrefsFile read = Prefs::read(dir.path());
        ASSERT_EQ(read.outcome, PrefsLoadOutcome::Invalid);

        const auto saved = Prefs::save(Prefs{}, dir.path(), read.content);
        ASSERT_FALSE(saved);
        // The message names the file the link leads to, not the link.
        EXPECT_EQ(saved.error(), "写入 " + file.string() + " 失败：Permission denied (os error 13)");
        EXPECT_EQ(read_file(file), "port = 304588\n");
        // The read before the save has already narrowed the plain file from 0444 to 0400; the
        // linked one is left alone.
        EXPECT_EQ(mode_of(file), linked ? 0444u : 0400u);
        // The content was passed in, so its absence here shows that the refusal comes before
        // anything is set aside.
        EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.invalid"));
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    }
}

// The third argument of save is what goes to desktop.toml.invalid. Only the latest copy is kept:
// the older one is replaced, and its 0644 does not carry over to the new file.
TEST(PrefsSave, TheUnusableBytesAreSetAsideBeforeTheRewrite) {
    TempDir dir;
    const std::string mine = "# my port\nport = 304588\nother = 1\n";
    write_file(dir / "desktop.toml", mine);
    write_file(dir / "desktop.toml.invalid", "an older one\n");
    ASSERT_EQ(::chmod((dir / "desktop.toml.invalid").c_str(), 0644), 0);
    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path(), mine));
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(30151));
    EXPECT_EQ(read_file(invalid_prefs_path(dir.path())), mine);
    EXPECT_EQ(invalid_prefs_path(dir.path()), dir / "desktop.toml.invalid");
    EXPECT_EQ(mode_of(dir / "desktop.toml.invalid"), 0600u);
}

TEST(PrefsSave, BytesThatCannotBeSetAsideAreNotReplaced) {
    TempDir dir;
    write_file(dir / "desktop.toml", "port = 304588\n");
    // A folder with content where the copy belongs: it can be neither removed nor written over.
    std::filesystem::create_directories(dir / "desktop.toml.invalid" / "inside");
    const auto saved = Prefs::save(Prefs{}, dir.path(), std::string_view("port = 304588\n"));
    ASSERT_FALSE(saved);
    // EEXIST is what an exclusive create reports when the path is taken; opening a folder for
    // writing would give EISDIR instead.
    EXPECT_EQ(saved.error(),
              "写入 " + (dir / "desktop.toml.invalid").string() + " 失败：File exists (os error 17)");
    // Setting aside comes first, and its failure ends the save, so the user's only copy of these
    // bytes survives.
    EXPECT_EQ(read_file(dir / "desktop.toml"), "port = 304588\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "desktop.toml.invalid" / "inside"));
}

TEST(PrefsSave, StaleTemporaryFileIsOverwritten) {
    TempDir dir;
    // Much longer than the new content, so writing over it without truncating would leave a tail
    // of x in the result.
    write_file(dir / "desktop.toml.tmp", std::string(100000, 'x'));
    ASSERT_TRUE(Prefs::save(Prefs{1234}, dir.path()));
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(1234));
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
}

// A temporary file planted as a link must not make the shell write through it.
TEST(PrefsSave, APlantedTemporaryLinkIsNeverFollowed) {
    TempDir outside;
    write_file(outside / "victim", "precious\n");
    // An existing target could be overwritten through the link and an absent one could be created,
    // so both are tried.
    for (const auto& target : {outside / "victim", outside / "created"}) {
        TempDir dir;
        std::filesystem::create_symlink(target, dir / "desktop.toml.tmp");
        ASSERT_TRUE(Prefs::save(Prefs{1234}, dir.path())) << target;
        EXPECT_EQ(read_file(dir / "desktop.toml"), written(1234)) << target;
        // Checked without following the link, since the one to the absent target would look gone
        // to a plain exists().
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "desktop.toml.tmp")));
    }
    EXPECT_EQ(read_file(outside / "victim"), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "created"));
}

TEST(PrefsSave, TheFileIsTheUsersAloneWhateverTheUmask) {
    TempDir dir;
    // With no umask bits a new file gets exactly the mode asked for, so 0600 has to come from the
    // save itself.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path()));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "desktop.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nothing of the old document is merged in: its comment, its port and the extra key all disappear.
TEST(PrefsSave, ReplacesAnExistingFileWhole) {
    TempDir dir;
    write_file(dir / "desktop.toml", std::string(50000, '#') + "\nport = 1\nother = 2\n");
    ASSERT_TRUE(Prefs::save(Prefs{}, dir.path()));
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(30151));
}

TEST(PrefsSave, UnwritableDirectoryFailsAndKeepsTheOldFile) {
    TempDir dir;
    write_file(dir / "desktop.toml", "port = 1\n");
    // Without write permission on the folder no temporary file can be created, so the save stops
    // at its first step and the error names the .tmp path.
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

// The folder cannot be opened to be synced (it can be written, not read): the rename has put the file in
// place, so the save has succeeded and the failed sync is one desktop.log line.
TEST(PrefsSave, AFailedFolderSyncAfterTheRenameIsLoggedNotFailed) {
    TempDir dir;
    write_file(dir / "desktop.toml", "port = 1\n");
    // Write and search permission are enough to create and rename files in the folder, but opening
    // the folder itself, which a sync needs, takes the read bit.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0300), 0);
    testing_support::run_without_dac([&] { EXPECT_TRUE(Prefs::save(Prefs{4321}, dir.path())); });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(read_file(dir / "desktop.toml"), written(4321));
    // The whole log is compared, so a second line would fail the test too.
    EXPECT_EQ(read_file(dir / "desktop.log"), "已写入 " + (dir / "desktop.toml").string() +
                                                  "，但同步文件夹 " + dir.path().string() +
                                                  " 失败：Permission denied (os error 13)\n");
}

// The folder is not created on the way: the temporary file inside it cannot be opened, which gives
// ENOENT.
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
    // The message starts with the word for committing, not the one for writing used in the tests
    // above, so it tells that the temporary file was written and the rename failed.
    EXPECT_TRUE(saved.error().starts_with("提交 " + (dir / "desktop.toml").string() + " 失败："))
        << saved.error();
    // The temporary file was complete by then, so it has to be removed explicitly on this path.
    EXPECT_FALSE(std::filesystem::exists(dir / "desktop.toml.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "desktop.toml" / "inside"));
}

}  // namespace
